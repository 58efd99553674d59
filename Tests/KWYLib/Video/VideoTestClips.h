// Test clips: solid-colour H.264 made at build time, split into access units
// at their delimiters, and wrapped as the data channel delivers them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace videotest {

struct Unit {
    std::string data;
    bool key = false;
};

inline std::vector<Unit> loadClip(const std::string& name)
{
    std::ifstream in(std::string(KWY_VIDEO_CLIP_DIR) + "/" + name, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Unit> units;
    // Every access unit starts with a delimiter: 00 00 00 01 09.
    const std::string aud("\0\0\0\x01\x09", 5);
    std::size_t at = all.find(aud);
    while (at != std::string::npos) {
        std::size_t next = all.find(aud, at + aud.size());
        Unit u;
        u.data = all.substr(at, next == std::string::npos ? std::string::npos : next - at);
        u.key = u.data.find(std::string("\0\0\x01\x65", 4)) != std::string::npos;
        units.push_back(std::move(u));
        at = next;
    }
    return units;
}

// The frame as the receive thread reads it: 40-byte media header, then data.
inline std::string mediaFrame(const Unit& u, uint32_t timestamp, uint16_t width, uint16_t height,
                              uint32_t algorithm = 1, uint32_t headerWord = 0x11223344)
{
    std::string f(40, '\0');
    auto put = [&f](std::size_t o, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[o + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(0, headerWord, 4);
    put(4, timestamp, 4);
    f[8] = u.key ? 1 : 0;
    put(12, width, 2);
    put(14, height, 2);
    f[18] = 15;
    put(28, algorithm, 4);
    return f + u.data;
}

struct Rgb {
    int r, g, b;
};

// Mean colour of an RGB24 picture.
inline Rgb meanColour(const uint8_t* p, int width, int height, int lineSize)
{
    long long s[3] = {0, 0, 0};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) s[c] += p[y * lineSize + x * 3 + c];
        }
    }
    const long long n = static_cast<long long>(width) * height;
    return {static_cast<int>(s[0] / n), static_cast<int>(s[1] / n), static_cast<int>(s[2] / n)};
}

// Largest distance of any pixel from the expected colour.
inline int worstPixel(const uint8_t* p, int width, int height, int lineSize, Rgb want)
{
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* px = p + y * lineSize + x * 3;
            worst = std::max({worst, std::abs(px[0] - want.r), std::abs(px[1] - want.g), std::abs(px[2] - want.b)});
        }
    }
    return worst;
}

inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kLime{0, 255, 0};
// Limited-range 4:2:0 round trip through fast bilinear conversion.
inline constexpr int kTolerance = 12;

// Whether an RGB24 picture of a "quad" clip (red, its top-left quarter blue) shows
// the whole camera picture, neither cut nor squashed: blue well inside the top-left
// quarter, red well inside the other three, on both sides of the middle and at the
// corners.
inline bool showsTheWholeQuadPicture(const uint8_t* p, int width, int height, int lineSize)
{
    if (!p || width <= 0 || height <= 0 || lineSize < width * 3) return false;
    const auto near = [&](double fx, double fy, Rgb want) {
        const auto x = static_cast<std::size_t>(fx * width);
        const auto y = static_cast<std::size_t>(fy * height);
        return worstPixel(p + y * static_cast<std::size_t>(lineSize) + x * 3, 1, 1, lineSize, want) <= kTolerance;
    };
    return near(0.02, 0.02, kBlue) && near(0.25, 0.25, kBlue) && near(0.45, 0.45, kBlue) &&
           near(0.55, 0.45, kRed) && near(0.45, 0.55, kRed) && near(0.75, 0.25, kRed) && near(0.25, 0.75, kRed) &&
           near(0.75, 0.75, kRed) && near(0.98, 0.98, kRed);
}

}  // namespace videotest
