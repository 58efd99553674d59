#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"

#include <opencore-amrnb/interf_dec.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/AudioDecShell/G711.h"
#include "KWYLib/Classes/AudioDecShell/ImaAdpcm.h"

using namespace omtx2_sdk;

struct omtx2_sdk::TAudioDecShell {
    void* amr = nullptr;  // the AMR-NB decoder state
};

namespace {

// The decoder's input (the frame from offset 12): block size at 0, block
// count at 6, the caller's field at 8, decoded bytes per block at 10, the
// blocks from 16.
constexpr uint32_t kInputHeadLen = 12;

// Where a block's IMA state head and G.711 samples start, and its AMR frame.
constexpr uint32_t kImaOffset = 8;
constexpr uint32_t kG711Offset = 8;
constexpr uint32_t kAmrOffset = KWY_AUDIO_BLOCK_HEAD_LEN;
constexpr uint32_t kAmrSamples = 160;

// Bytes of an AMR-NB frame in the storage format, its header byte included,
// by frame type; 0 for the types no decoder in this system knows (9 to 14).
constexpr uint8_t kAmrFrameBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 0, 0, 0, 0, 0, 0, 1};

uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PutSample(uint8_t* out, std::size_t index, int16_t sample)
{
    std::memcpy(out + index * 2, &sample, sizeof sample);
}

struct Layout {
    uint32_t size;     // block size
    uint32_t count;    // block count
    uint32_t decoded;  // PCM bytes per block
    const uint8_t* blocks;
};

// Whether one block holds what its codec reads and writes within its share
// of the output.
bool BlockIsDecodable(const uint8_t* b, const Layout& l)
{
    switch (b[0]) {
    case KWY_AUDIO_CODEC_IMA:
        return l.size >= 12 && 4ull * (l.size - 12) <= l.decoded &&
               ImaAdpcmStepIndexesValid(b + kImaOffset, l.size - kImaOffset);
    case KWY_AUDIO_CODEC_ALAW:
    case KWY_AUDIO_CODEC_ULAW: return l.size >= kG711Offset && l.decoded / 2 <= l.size - kG711Offset;
    case KWY_AUDIO_CODEC_AMR: {
        if (l.size <= kAmrOffset || l.decoded < kAmrSamples * 2) {
            return false;
        }
        const uint8_t need = kAmrFrameBytes[(b[kAmrOffset] >> 3) & 0x0F];
        return need != 0 && l.size - kAmrOffset >= need;
    }
    default: return false;
    }
}

void DecodeBlock(TAudioDecShell* shell, const uint8_t* b, const Layout& l, uint8_t* out)
{
    std::size_t samples = 0;
    switch (b[0]) {
    case KWY_AUDIO_CODEC_IMA: {
        int16_t pcm[2 * (kImaChunkLimit - 4)];
        const uint8_t* in = b + kImaOffset;
        std::size_t left = l.size - kImaOffset;
        // One chunk at a time into an aligned buffer (the output may be odd-aligned).
        while (left > 3) {
            const std::size_t chunk = std::min(left, kImaChunkLimit);
            const long n = ImaAdpcmDecode(in, chunk, pcm);
            for (long i = 0; i < n; ++i) {
                PutSample(out, samples++, pcm[i]);
            }
            in += chunk;
            left -= chunk;
        }
        break;
    }
    case KWY_AUDIO_CODEC_ALAW:
    case KWY_AUDIO_CODEC_ULAW:
        for (uint32_t j = 0; j < l.decoded / 2; ++j) {
            const uint8_t code = b[kG711Offset + j];
            PutSample(out, samples++, b[0] == KWY_AUDIO_CODEC_ALAW ? G711AlawToLinear(code) : G711UlawToLinear(code));
        }
        break;
    case KWY_AUDIO_CODEC_AMR: {
        // The packaged decoder reads the storage-format header byte itself
        // (frame type in bits 6..3, whatever the quality bit says).
        int16_t pcm[kAmrSamples];
        Decoder_Interface_Decode(shell->amr, b + kAmrOffset, pcm, 0);
        for (int16_t s : pcm) {
            PutSample(out, samples++, s);
        }
        break;
    }
    default: break;
    }
    // The rest of the block's share of the output is silence, never stale bytes.
    std::memset(out + samples * 2, 0, l.decoded - samples * 2);
}

}  // namespace

TAudioDecShell* AudioDecShell_Create()
{
    auto* shell = new (std::nothrow) TAudioDecShell;
    if (!shell) {
        return nullptr;
    }
    shell->amr = Decoder_Interface_init();
    if (!shell->amr) {
        delete shell;
        return nullptr;
    }
    return shell;
}

void AudioDecShell_Destroy(TAudioDecShell* shell)
{
    if (!shell) {
        return;
    }
    Decoder_Interface_exit(shell->amr);
    delete shell;
}

int AudioDecShell_Decode(TAudioDecShell* shell, uint16_t* pField20, TAudioDecodeRecord* rec)
{
    if (!rec) {
        return KWY_AUDIO_ERR_FRAME;
    }
    const uint32_t capacity = rec->nOutLen;
    rec->nOutLen = 0;
    if (!shell || !rec->pIn || !rec->pOut || rec->nInLen < kInputHeadLen) {
        return KWY_AUDIO_ERR_FRAME;
    }
    const uint8_t* in = rec->pIn;
    if (pField20) {
        *pField20 = U16(in + 8);
    }
    const Layout l{U16(in), U16(in + 6), U16(in + 10), in + KWY_AUDIO_BLOCKS_IN_INPUT};
    const uint64_t blockBytes = static_cast<uint64_t>(l.size) * l.count;
    const uint64_t pcmBytes = static_cast<uint64_t>(l.decoded) * l.count;
    // Blocks that cannot hold their own codec head are no blocks, silent or not.
    const bool blocksTooSmall = l.count > 0 && l.size < KWY_AUDIO_BLOCK_HEAD_LEN;
    if (blocksTooSmall || KWY_AUDIO_BLOCKS_IN_INPUT + blockBytes > rec->nInLen || pcmBytes > capacity) {
        return KWY_AUDIO_ERR_FRAME;
    }
    if (std::all_of(l.blocks, l.blocks + blockBytes, [](uint8_t b) { return b == 0xFF; })) {
        std::memset(rec->pOut, 0, pcmBytes);
        rec->nOutLen = static_cast<uint32_t>(pcmBytes);
        return 0;
    }
    // Every block is checked before the first is decoded, so a refused
    // frame leaves the output as it was.
    for (uint32_t i = 0; i < l.count; ++i) {
        if (!BlockIsDecodable(l.blocks + static_cast<std::size_t>(i) * l.size, l)) {
            return KWY_AUDIO_ERR_FRAME;
        }
    }
    for (uint32_t i = 0; i < l.count; ++i) {
        DecodeBlock(shell, l.blocks + static_cast<std::size_t>(i) * l.size, l,
                    rec->pOut + static_cast<std::size_t>(i) * l.decoded);
    }
    rec->nOutLen = static_cast<uint32_t>(pcmBytes);
    return 0;
}
