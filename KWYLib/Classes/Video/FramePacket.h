// One received frame in a pool, the 40-byte media header in front of every
// video frame, and the video callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace omtx2_sdk {

inline constexpr int KWY_PACKET_COUNT = 35;
inline constexpr int KWY_MEDIA_HEADER_LEN = 40;
// More waiting packets than this start the frame-loss rule.
inline constexpr std::size_t KWY_FRAME_LOSS_THRESHOLD = 32;

inline constexpr uint8_t KWY_FRAME_TYPE_VIDEO = 1;
inline constexpr uint8_t KWY_FRAME_TYPE_AUDIO = 2;

// The longest side, in pixels, that a packet's head and the video data callback
// can carry: 255 units of 8.
inline constexpr uint32_t KWY_MAX_PICTURE_SIDE = 255 * 8;

// A picture size in units of 8 pixels, as packets and the video data callback
// carry it.
struct TPictureSize8 {
    uint8_t width8 = 0;
    uint8_t height8 = 0;
};

// The size, in units of 8, that a picture announced as width x height pixels is
// decoded to. While both sides are at most KWY_MAX_PICTURE_SIDE it is the
// announced size cut to a multiple of 8. A larger picture is scaled down: its
// longer side becomes KWY_MAX_PICTURE_SIDE and its shorter side keeps the
// aspect, to the nearest unit and at least one. A side under 8 pixels stays 0,
// so that picture is not shown, whatever its other side.
constexpr TPictureSize8 FitPictureSize8(uint16_t width, uint16_t height)
{
    const uint32_t w = width;
    const uint32_t h = height;
    if (w <= KWY_MAX_PICTURE_SIDE && h <= KWY_MAX_PICTURE_SIDE) {
        return {static_cast<uint8_t>(w >> 3), static_cast<uint8_t>(h >> 3)};
    }
    constexpr uint32_t maxUnits = KWY_MAX_PICTURE_SIDE / 8;
    const uint32_t longer = w > h ? w : h;
    const uint32_t shorter = w > h ? h : w;
    uint32_t units = 0;
    if (shorter >= 8) {
        units = (2 * shorter * maxUnits + longer) / (2 * longer);  // rounded to the nearest
        units = units < 1 ? 1 : units;
    }
    const auto longUnits = static_cast<uint8_t>(maxUnits);
    const auto shortUnits = static_cast<uint8_t>(units);
    return w > h ? TPictureSize8{longUnits, shortUnits} : TPictureSize8{shortUnits, longUnits};
}

struct _TFramePacket {
    uint8_t flags = 0;     // bit 7: key frame
    uint8_t codec = 0;     // low 4 bits algorithm, high 4 bits frame type
    uint8_t width8 = 0;    // width / 8 of the picture as decoded (FitPictureSize8)
    uint8_t height8 = 0;   // height / 8 likewise
    uint32_t timestamp = 0;
    uint32_t length = 0;   // capacity before a read, bytes received after it
    uint8_t* pData = nullptr;  // owned by the pool; made on first use
    // Bytes of pData the last read wrote: the pool clears only these before the
    // packet is handed out again.
    uint32_t filled = 0;

    bool isKey() const { return (flags & 0x80) != 0; }
    // The size of a picture announced as width x height pixels.
    void setPictureSize(uint16_t width, uint16_t height)
    {
        const TPictureSize8 size = FitPictureSize8(width, height);
        width8 = size.width8;
        height8 = size.height8;
    }
};

// The fields of the little-endian media header that the SDK reads.
struct TMediaFrameHeader {
    uint32_t headerWord = 0;
    uint32_t timestamp = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t frameRate = 0;  // 0 means 25
    uint32_t algorithm = 0;

    // Nothing when fewer than 40 bytes are given.
    static std::optional<TMediaFrameHeader> parse(const uint8_t* p, std::size_t len)
    {
        if (!p || len < static_cast<std::size_t>(KWY_MEDIA_HEADER_LEN)) {
            return std::nullopt;
        }
        auto u32 = [p](std::size_t o) {
            return static_cast<uint32_t>(p[o]) | static_cast<uint32_t>(p[o + 1]) << 8 |
                   static_cast<uint32_t>(p[o + 2]) << 16 | static_cast<uint32_t>(p[o + 3]) << 24;
        };
        auto u16 = [p](std::size_t o) { return static_cast<uint16_t>(p[o] | p[o + 1] << 8); };
        TMediaFrameHeader h;
        h.headerWord = u32(0);
        h.timestamp = u32(4);
        h.width = u16(12);
        h.height = u16(14);
        h.frameRate = p[18];
        h.algorithm = u32(28);
        return h;
    }
};

// Where a receive thread hands a copy of every received video frame (media
// header included): the local recorder. Called on that receive thread.
class IVideoFrameSink {
public:
    virtual ~IVideoFrameSink() = default;
    virtual void OfferVideoFrame(const uint8_t* data, uint32_t length, bool key) = 0;
};

// Video data callback: data, length (RGB line size, or the frame's byte
// count in pass-through), timestamp in ms, header word, name (always ""),
// user pointer, width / 8, height / 8 (the picture's size as decoded: the
// announced size, scaled down to fit KWY_MAX_PICTURE_SIDE when larger). Runs on
// the video decode thread.
using TVideoDataCallBack = void (*)(uint8_t* pData, uint32_t nLen, uint32_t nTimestamp, uint32_t nHeaderWord,
                                    const char* pszName, void* pUser, uint8_t nWidth8, uint8_t nHeight8);
// Decoded-picture record callback: stored, never called.
using TYUVDataCallBack = void (*)(void* pPicture, void* pUser);
// Stream-error callback: the read result and the user pointer. Runs on the
// video receive thread.
using TStreamErrorCallBack = void (*)(uint32_t nCode, void* pUser);

}  // namespace omtx2_sdk
