/*
 * Encodes talk-back audio with an encoder shell that wraps one IMA state (predictor and step
 * index) carried from call to call. Encode checks its arguments, writes the fixed head and a
 * snapshot of the state as it stands before the block, and then has ImaAdpcmEncode write the code
 * bytes, which advances the state for the next call.
 */
#include <cstring>
#include <new>

#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/AudioDecShell/ImaAdpcm.h"

using namespace omtx2_sdk;

struct omtx2_sdk::TAudioEncShell {
    TImaState state;
};

namespace {

// Every payload starts with these: 0x7A = 122 16-bit words follow.
constexpr uint8_t kPayloadHead[4] = {0x00, 0x01, 0x7A, 0x00};

}  // namespace

int AudioEncShell_Create(TAudioEncShell** out)
{
    if (!out) {
        return -2;
    }
    *out = new (std::nothrow) TAudioEncShell;
    return *out ? 0 : -2;
}

int AudioEncShell_Encode(TAudioEncShell* shell, const int16_t* samples, int count, uint8_t* out, int* size)
{
    if (!shell || !samples || !out || !size) {
        return -2;
    }
    if (count != static_cast<int>(KWY_TALK_SAMPLES)) {
        return -3;
    }
    if (*size < static_cast<int>(KWY_IMA_PAYLOAD_LEN)) {
        return -5;
    }
    std::memcpy(out, kPayloadHead, sizeof kPayloadHead);
    // The predictor is stored little-endian as its 16-bit two's complement: -2 becomes 0xFFFE, so
    // out[4] is 0xFE and out[5] is 0xFF.
    const uint16_t predictor = static_cast<uint16_t>(shell->state.predictor);
    out[4] = static_cast<uint8_t>(predictor & 0xFF);
    out[5] = static_cast<uint8_t>(predictor >> 8);
    // The state is written before encoding, so a decoder starts this block from the same predictor
    // and index the encoder used.
    out[6] = shell->state.stepIndex;
    out[7] = 0;
    // 480 samples at two per byte fill 240 bytes from offset 8, ending exactly at 248.
    ImaAdpcmEncode(samples, out + 8, KWY_TALK_SAMPLES, shell->state);
    *size = static_cast<int>(KWY_IMA_PAYLOAD_LEN);
    return 0;
}

void AudioEncShell_Destroy(TAudioEncShell* shell)
{
    delete shell;
}
