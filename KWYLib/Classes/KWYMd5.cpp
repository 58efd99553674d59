/*
 * Computes MD5 digests: KWYMd5 runs Block over each full 64-byte chunk, then pads the remainder
 * with 0x80, zeros and the bit length into one or two final blocks, and writes the four state
 * words out little-endian. The padding buffer holds a copy of the input's tail, so KWYWipe clears
 * it before the digest is returned.
 */
#include "KWYLib/Classes/KWYMd5.h"

#include <cstring>

namespace omtx2_sdk {

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                        14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t Rotl(uint32_t x, int c)
{
    // Callers pass c from kS, between 4 and 23, so neither shift reaches 32 bits.
    return (x << c) | (x >> (32 - c));
}

void Block(uint32_t h[4], const uint8_t* p)
{
    uint32_t m[16];
    // Words are built little-endian whatever the host's byte order: bytes 01 02 03 04 give
    // 0x04030201.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t{p[i * 4]} | (uint32_t{p[i * 4 + 1]} << 8) | (uint32_t{p[i * 4 + 2]} << 16) |
               (uint32_t{p[i * 4 + 3]} << 24);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round reads all 16 words in its own order: in round two, i = 17 gives g = 86 %
            // 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four words rotate each step, and only b takes the newly mixed value.
        uint32_t tmp = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kT[i] + m[g], kS[i]);
        a = tmp;
    }
    // The block's result is added to the running state, not stored over it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

}  // namespace

std::array<uint8_t, 16> KWYMd5(const void* data, std::size_t len)
{
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto* p = static_cast<const uint8_t*>(data);
    std::size_t full = len / 64;
    for (std::size_t i = 0; i < full; ++i)
        Block(h, p + i * 64);
    uint8_t tail[128] = {};
    std::size_t rest = len % 64;
    if (rest)
        std::memcpy(tail, p + full * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes fit in one block only when rest is below 56: len 60
    // gives rest 60, a 128-byte tail and two Block calls.
    std::size_t tailLen = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(len) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailLen - 8 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    Block(h, tail);
    if (tailLen == 128)
        Block(h, tail + 64);
    KWYWipe(tail, sizeof tail);
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[static_cast<std::size_t>(i * 4 + j)] = static_cast<uint8_t>(h[i] >> (8 * j));
    return out;
}

void KWYWipe(void* data, std::size_t len)
{
    volatile auto* p = static_cast<volatile uint8_t*>(data);
    for (std::size_t i = 0; i < len; ++i)
        p[i] = 0;
}

}  // namespace omtx2_sdk
