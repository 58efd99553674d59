/*
 * Encodes bytes as Base64 text and decodes Base64 text back into bytes, with a size helper and a
 * strict format check. Decoding reads only the leading run of alphabet characters, found by
 * AlphabetRun, so a "=", the zero byte or any other character ends it. DecodedBytes turns that
 * run's length into the byte count. The sized decode checks its room against that count and its
 * loop writes no more than it. The one-argument decode passes exactly that room, and
 * Base64DecodedSize rounds up to whole groups, so it asks for at least as much.
 */
#include "KWYLib/Classes/Base64.h"

#include <cstdint>

namespace omtx2_sdk {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Length of the leading alphabet run; a null text gives 0, and the zero byte stops the run because
// Value gives it -1.
std::size_t AlphabetRun(const char* text)
{
    std::size_t n = 0;
    while (text && Value(text[n]) >= 0)
        ++n;
    return n;
}

std::size_t DecodedBytes(std::size_t chars)
{
    // A group of 4 characters is 3 bytes, a rest of 3 is 2 bytes and a rest of 2 is 1 byte. A lone
    // rest character carries only 6 bits, so it gives none: 6 characters give 3 + 1 = 4 bytes.
    std::size_t rest = chars % 4;
    return (chars / 4) * 3 + (rest == 3 ? 2 : rest == 2 ? 1 : 0);
}

}  // namespace

int Base64Encode(char* out, const char* bytes, int len)
{
    const auto* in = reinterpret_cast<const uint8_t*>(bytes);
    char* p = out;
    int i = 0;
    // Whole 3-byte groups first; a tail of 1 or 2 bytes is padded below, so len 4 gives 4
    // characters and then "xx==".
    for (; i + 2 < len; i += 3) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = kAlphabet[v & 63];
    }
    if (len - i == 1) {
        uint32_t v = uint32_t{in[i]} << 16;
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (len - i == 2) {
        uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
        *p++ = kAlphabet[(v >> 18) & 63];
        *p++ = kAlphabet[(v >> 12) & 63];
        *p++ = kAlphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    *p = '\0';
    // The count includes the zero byte: len 4 gives 8 characters, so 9 is returned.
    return static_cast<int>(p - out) + 1;
}

int Base64Decode(char* out, const char* text)
{
    std::size_t chars = AlphabetRun(text);
    return Base64Decode(out, DecodedBytes(chars) + 1, text);
}

int Base64Decode(char* out, std::size_t outSize, const char* text)
{
    std::size_t chars = AlphabetRun(text);
    std::size_t bytes = DecodedBytes(chars);
    if (!out || outSize < bytes + 1)
        return -1;
    auto* o = reinterpret_cast<uint8_t*>(out);
    std::size_t k = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < chars; ++i) {
        // Bits collect in acc; once 8 are ready the top 8 of them form a byte. Two characters are
        // 12 bits, one byte with 4 bits left over.
        acc = (acc << 6) | static_cast<uint32_t>(Value(text[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (k < bytes)
                o[k++] = static_cast<uint8_t>((acc >> bits) & 0xFF);
        }
    }
    out[k] = '\0';
    return static_cast<int>(k);
}

int Base64DecodedSize(const char* text)
{
    std::size_t chars = AlphabetRun(text);
    // Rounds the run up to whole groups: 5 characters give 2 × 3 + 1 = 7, while the decode needs 3
    // + 1.
    return static_cast<int>(((chars + 3) / 4) * 3 + 1);
}

bool Base64IsWellFormed(const char* text)
{
    if (!text)
        return false;
    const std::size_t chars = AlphabetRun(text);
    std::size_t pad = 0;
    while (text[chars + pad] == '=')
        ++pad;
    if (text[chars + pad] != '\0' || pad > 2)
        return false;
    // Padded text must fill whole groups ("QQ==": 2 + 2). Unpadded text must not end in one lone
    // character.
    if (pad > 0)
        return (chars + pad) % 4 == 0;
    return chars % 4 != 1;
}

}  // namespace omtx2_sdk
