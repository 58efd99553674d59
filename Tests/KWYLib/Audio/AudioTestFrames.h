// Audio frames built by the tests themselves (head, blocks, IMA payloads),
// and a reference IMA ADPCM encoder of the test's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audiotest {

// `head` and then `tail`, made at their joined size at once: growing a short vector by a
// range (insert or resize) draws a false out-of-bounds report from GCC 12 at -O3.
inline std::vector<uint8_t> Joined(const std::vector<uint8_t>& head, const std::vector<uint8_t>& tail)
{
    std::vector<uint8_t> out(head.size() + tail.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(tail.begin(), tail.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
}

// A frame: the 28-byte head (block size, count, field 20 = 1, decoded bytes) and the blocks.
inline std::vector<uint8_t> FrameOf(uint16_t blockSize, uint16_t count, uint16_t decoded,
                                    const std::vector<uint8_t>& blocks)
{
    std::vector<uint8_t> f(28, 0);
    auto put = [&f](std::size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 1700000000, 4);
    f[8] = 1;
    put(12, blockSize, 2);
    f[14] = 1;
    f[15] = 16;
    put(16, 80, 2);
    put(18, count, 2);
    put(20, 1, 2);
    put(22, decoded, 2);
    return Joined(f, blocks);
}

inline std::vector<uint8_t> Repeat(const std::vector<uint8_t>& v, int n)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i)
        out.insert(out.end(), v.begin(), v.end());
    return out;
}

// A 248-byte IMA payload: head, predictor, step index, codes all `code`.
inline std::vector<uint8_t> ImaPayload(int16_t predictor, uint8_t index, uint8_t code)
{
    std::vector<uint8_t> p(248, code);
    p[0] = 0x00;
    p[1] = 0x01;
    p[2] = 0x7A;
    p[3] = 0x00;
    p[4] = static_cast<uint8_t>(predictor & 0xFF);
    p[5] = static_cast<uint8_t>((predictor >> 8) & 0xFF);
    p[6] = index;
    p[7] = 0;
    return p;
}

inline std::vector<uint8_t> ImaBlock(const std::vector<uint8_t>& payload)
{
    return Joined({1, 0, 0, 0}, payload);
}

inline std::vector<uint8_t> ImaFrame(const std::vector<std::vector<uint8_t>>& payloads)
{
    std::vector<uint8_t> blocks;
    for (const auto& p : payloads) {
        auto b = ImaBlock(p);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    return FrameOf(252, static_cast<uint16_t>(payloads.size()), 960, blocks);
}

inline std::vector<uint8_t> G711Block(uint8_t codec, const std::vector<uint8_t>& codes)
{
    return Joined({codec, 0, 0, 0, 0, 0, 0, 0}, codes);
}

inline std::vector<uint8_t> AmrBlock(const std::vector<uint8_t>& frame)
{
    return Joined({5, 0, 0, 0}, frame);
}

inline std::vector<int16_t> Samples(const std::vector<uint8_t>& pcm)
{
    std::vector<int16_t> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    return s;
}

// IMA ADPCM as a reference: the classic step and index tables, each code
// chosen by comparing with step, step/2 and step/4.
class RefIma {
public:
    // The 248-byte payload of 480 samples, and the samples a decoder rebuilds.
    std::vector<uint8_t> encode(const std::vector<int16_t>& pcm, std::vector<int16_t>& predicted)
    {
        static const int steps[89] = {
            7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
            31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
            130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
            544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
            2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
            9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
        static const int moves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        std::vector<uint8_t> out(248, 0);
        out[1] = 0x01;
        out[2] = 0x7A;
        out[4] = static_cast<uint8_t>(pred_ & 0xFF);
        out[5] = static_cast<uint8_t>((pred_ >> 8) & 0xFF);
        out[6] = static_cast<uint8_t>(index_);
        predicted.clear();
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            const int step = steps[index_];
            int diff = pcm[i] - pred_;
            int code = diff < 0 ? 8 : 0;
            diff = std::abs(diff);
            int vp = step >> 3;
            if (diff >= step) {
                code |= 4;
                diff -= step;
                vp += step;
            }
            if (diff >= step / 2) {
                code |= 2;
                diff -= step / 2;
                vp += step / 2;
            }
            if (diff >= step / 4) {
                code |= 1;
                vp += step / 4;
            }
            pred_ = std::clamp(code & 8 ? pred_ - vp : pred_ + vp, -32768, 32767);
            index_ = std::clamp(index_ + moves[code & 7], 0, 88);
            predicted.push_back(static_cast<int16_t>(pred_));
            out[8 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? code << 4 : code);
        }
        return out;
    }

private:
    int pred_ = 0;
    int index_ = 0;
};

}  // namespace audiotest
