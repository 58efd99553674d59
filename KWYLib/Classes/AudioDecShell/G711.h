// G.711 expansion to 16-bit linear samples (ITU-T G.711, A-law and mu-law).
#pragma once

#include <cstdint>

namespace omtx2_sdk {

constexpr int16_t G711AlawToLinear(uint8_t code)
{
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else {
        t = (t + 0x108) << (segment - 1);
    }
    return static_cast<int16_t>(a & 0x80 ? t : -t);
}

constexpr int16_t G711UlawToLinear(uint8_t code)
{
    const int u = ~code & 0xFF;
    const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<int16_t>(u & 0x80 ? 0x84 - t : t - 0x84);
}

}  // namespace omtx2_sdk
