// Numbers in platform documents: decimal, leading blanks allowed, reading
// stops at the first non-digit, no digits read as 0. The value wraps instead
// of overflowing, so a field that keeps the low 8 or 32 bits gets exactly
// those bits of any number, however long.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

inline uint64_t ReadDecimalBits(const char* text)
{
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+') {
        negative = *text == '-';
        ++text;
    }
    uint64_t v = 0;
    while (*text >= '0' && *text <= '9')
        v = v * 10u + static_cast<uint64_t>(*text++ - '0');
    return negative ? (~v + 1u) : v;
}

inline int32_t ReadDecimalInt32(const char* text)
{
    return static_cast<int32_t>(static_cast<uint32_t>(ReadDecimalBits(text)));
}

inline uint32_t ReadDecimalUInt32(const char* text)
{
    return static_cast<uint32_t>(ReadDecimalBits(text));
}

inline uint8_t ReadDecimalLow8(const char* text)
{
    return static_cast<uint8_t>(ReadDecimalBits(text));
}

}  // namespace omtx2_sdk
