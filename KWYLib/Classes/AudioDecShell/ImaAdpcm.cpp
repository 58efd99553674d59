/*
 * Implements an IMA ADPCM codec with the usual step and index tables. Decoding walks the input in
 * chunks of at most kImaChunkLimit bytes. Each chunk is a 4-byte head (little-endian predictor,
 * step index, one byte that is not read) followed by code bytes, high nibble first.
 * ImaAdpcmDecodedSamples and ImaAdpcmStepIndexesValid walk the same chunk split as ImaAdpcmDecode,
 * so a caller can size and check input before decoding it. Expand is the single state update
 * shared by the decoder and the encoder, which keeps the encoder's tracked predictor equal to the
 * one a decoder rebuilds. The encoder writes code bytes only; the caller writes the head.
 */
#include "KWYLib/Classes/AudioDecShell/ImaAdpcm.h"

#include <algorithm>

namespace omtx2_sdk {

namespace {

constexpr int16_t kStepTable[kImaMaxStepIndex + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr std::size_t kHead = 4;

// Applies one code to the state and gives the sample it stands for.
int16_t Expand(uint8_t code, int& predictor, int& index)
{
    const int step = kStepTable[index];
    // Example: with step 16 and code 5, diff is 2 + 16 + 4 = 22, so the predictor rises by 22 and
    // the index by 4.
    int diff = step >> 3;
    if (code & 4) {
        diff += step;
    }
    if (code & 2) {
        diff += step >> 1;
    }
    if (code & 1) {
        diff += step >> 2;
    }
    // The predictor is clamped to the int16 range, so the cast below cannot wrap.
    predictor = std::clamp(code & 8 ? predictor - diff : predictor + diff, -32768, 32767);
    // The index is clamped to 0..kImaMaxStepIndex, so the next kStepTable lookup stays in bounds.
    index = std::clamp(index + kIndexTable[code & 15], 0, kImaMaxStepIndex);
    return static_cast<int16_t>(predictor);
}

}  // namespace

std::size_t ImaAdpcmDecodedSamples(std::size_t length)
{
    std::size_t samples = 0;
    // A remainder of 3 bytes or fewer is skipped: it cannot hold a head. Example: 10 bytes within
    // the limit form one chunk and give 2 x (10 - 4) = 12 samples.
    while (length > kHead - 1) {
        const std::size_t chunk = std::min(length, kImaChunkLimit);
        samples += 2 * (chunk - kHead);
        length -= chunk;
    }
    return samples;
}

bool ImaAdpcmStepIndexesValid(const uint8_t* in, std::size_t length)
{
    while (length > kHead - 1) {
        const std::size_t chunk = std::min(length, kImaChunkLimit);
        // This is the same per-chunk check ImaAdpcmDecode makes, so input that passes here never
        // makes it return -1.
        if (in[2] > kImaMaxStepIndex) {
            return false;
        }
        in += chunk;
        length -= chunk;
    }
    return true;
}

long ImaAdpcmDecode(const uint8_t* in, std::size_t length, int16_t* out)
{
    long written = 0;
    while (length > kHead - 1) {
        const std::size_t chunk = std::min(length, kImaChunkLimit);
        // The two head bytes are read as a signed 16-bit value, so 0xFFFE starts the predictor at
        // -2.
        int predictor = static_cast<int16_t>(in[0] | in[1] << 8);
        int index = in[2];
        // On -1 the count of samples already written from earlier chunks is not returned.
        if (index > kImaMaxStepIndex) {
            return -1;
        }
        for (std::size_t i = kHead; i < chunk; ++i) {
            out[written++] = Expand(static_cast<uint8_t>(in[i] >> 4), predictor, index);
            out[written++] = Expand(static_cast<uint8_t>(in[i] & 15), predictor, index);
        }
        in += chunk;
        length -= chunk;
    }
    return written;
}

void ImaAdpcmEncode(const int16_t* samples, uint8_t* out, std::size_t count, TImaState& state)
{
    int predictor = state.predictor;
    // A stored index above the maximum is clamped, so kStepTable is never read past its end.
    int index = std::min<int>(state.stepIndex, kImaMaxStepIndex);
    for (std::size_t i = 0; i < count; ++i) {
        const int step = kStepTable[index];
        int diff = samples[i] - predictor;
        uint8_t code = 0;
        // Example: with step 16 and a difference of -23, the sign sets 8; 23 >= 16 adds 4 and
        // leaves 7; 7 < 8 adds nothing; 7 >= 4 adds 1, giving code 13. Expand then lowers the
        // predictor by 22.
        if (diff < 0) {
            code = 8;
            diff = -diff;
        }
        if (diff >= step) {
            code |= 4;
            diff -= step;
        }
        if (diff >= step >> 1) {
            code |= 2;
            diff -= step >> 1;
        }
        if (diff >= step >> 2) {
            code |= 1;
        }
        // The same arithmetic as the decoder, so both sides track one predictor.
        Expand(code, predictor, index);
        // An even sample overwrites the byte with its high nibble and the odd sample ORs in the
        // low nibble, so an odd count leaves the last low nibble zero.
        if (i % 2 == 0) {
            out[i / 2] = static_cast<uint8_t>(code << 4);
        } else {
            out[i / 2] = static_cast<uint8_t>(out[i / 2] | code);
        }
    }
    // The state is saved so the next call continues from where this block ended.
    state.predictor = static_cast<int16_t>(predictor);
    state.stepIndex = static_cast<uint8_t>(index);
}

}  // namespace omtx2_sdk
