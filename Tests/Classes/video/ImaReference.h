// IMA ADPCM written from the algorithm's description, apart from the SDK's encoder, so
// the talk frames can be checked against an encoder that shares no code with them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace videotest {

struct ImaReference {
    int predictor = 0;
    int index = 0;

    // The 248-byte payload of 480 samples: 00 01 7A 00, the state before the block
    // (predictor low, high, step index, 0), two codes a byte, the earlier one high.
    std::vector<uint8_t> encodeBlock(const int16_t* samples)
    {
        static const int steps[89] = {
            7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
            25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
            88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
            307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
            1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
            3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
            12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
        static const int indexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        std::vector<uint8_t> out = {0x00, 0x01, 0x7A, 0x00, static_cast<uint8_t>(predictor & 0xFF),
                                    static_cast<uint8_t>((predictor >> 8) & 0xFF), static_cast<uint8_t>(index), 0};
        out.resize(248, 0);
        for (int i = 0; i < 480; ++i) {
            const int step = steps[index];
            int diff = samples[i] - predictor;
            int code = diff < 0 ? 8 : 0;
            diff = std::abs(diff);
            int delta = step >> 3;
            if (diff >= step) {
                code |= 4;
                diff -= step;
                delta += step;
            }
            if (diff >= step / 2) {
                code |= 2;
                diff -= step / 2;
                delta += step / 2;
            }
            if (diff >= step / 4) {
                code |= 1;
                delta += step / 4;
            }
            predictor = std::clamp(predictor + ((code & 8) ? -delta : delta), -32768, 32767);
            index = std::clamp(index + indexMoves[code & 7], 0, 88);
            out[8 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? code << 4 : code);
        }
        return out;
    }
};

} // namespace videotest
