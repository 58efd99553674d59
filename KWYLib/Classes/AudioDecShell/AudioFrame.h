// The audio frame of listening and talk-back (TAudioFrameHeader): a 28-byte
// little-endian head, then block count equal blocks, each one codec frame
// behind a 4-byte codec head. The data channel treats the head's first 12
// bytes as its frame block (byte 8, always 1, is the key-frame flag), so the
// decoder is handed the frame from offset 12.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace omtx2_sdk {

inline constexpr uint32_t KWY_AUDIO_HEAD_LEN = 28;
// Where the decoder's input starts in a frame, and where the blocks start in it.
inline constexpr uint32_t KWY_AUDIO_DECODE_OFFSET = 12;
inline constexpr uint32_t KWY_AUDIO_BLOCKS_IN_INPUT = KWY_AUDIO_HEAD_LEN - KWY_AUDIO_DECODE_OFFSET;
inline constexpr uint32_t KWY_AUDIO_BLOCK_HEAD_LEN = 4;

// Codec byte of a block.
inline constexpr uint8_t KWY_AUDIO_CODEC_IMA = 1;
inline constexpr uint8_t KWY_AUDIO_CODEC_ALAW = 3;
inline constexpr uint8_t KWY_AUDIO_CODEC_ULAW = 4;
inline constexpr uint8_t KWY_AUDIO_CODEC_AMR = 5;

// The talk-back block: codec head and one IMA ADPCM payload of 480 samples.
inline constexpr uint32_t KWY_TALK_SAMPLES = 480;
inline constexpr uint32_t KWY_IMA_PAYLOAD_LEN = 248;
inline constexpr uint32_t KWY_TALK_BLOCK_LEN = KWY_AUDIO_BLOCK_HEAD_LEN + KWY_IMA_PAYLOAD_LEN;
inline constexpr uint32_t KWY_TALK_DECODED_LEN = KWY_TALK_SAMPLES * 2;

// Audio data callback: 16-bit mono PCM, its byte count, the user pointer; the
// result is ignored. Runs on the audio decode thread.
using TAudioDataCallBack = int (*)(uint8_t* pPCM, uint32_t nLen, void* pUser);

struct TAudioFrameHeader {
    uint32_t nSeconds = 0;       // capture time, seconds since 1970
    uint32_t nMilliseconds = 0;  // seconds x 1000 + ms, kept modulo 2^32
    uint16_t nBlockSize = 0;     // codec head included
    uint8_t nChannels = 1;
    uint8_t nBitsPerSample = 16;
    uint16_t nRate100 = 80;  // capture rate / 100
    uint16_t nBlockCount = 0;
    uint16_t nField20 = 1;
    uint16_t nDecodedPerBlock = 0;  // PCM16 bytes one block yields
    uint8_t nLevel = 0;

    // Writes the 28 head bytes.
    void Write(uint8_t* out) const
    {
        std::memset(out, 0, KWY_AUDIO_HEAD_LEN);
        Put(out, 0, nSeconds, 4);
        Put(out, 4, nMilliseconds, 4);
        out[8] = 1;
        Put(out, 12, nBlockSize, 2);
        out[14] = nChannels;
        out[15] = nBitsPerSample;
        Put(out, 16, nRate100, 2);
        Put(out, 18, nBlockCount, 2);
        Put(out, 20, nField20, 2);
        Put(out, 22, nDecodedPerBlock, 2);
        out[24] = nLevel;
    }

private:
    static void Put(uint8_t* out, std::size_t at, uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
};

}  // namespace omtx2_sdk
