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

struct _TFramePacket {
    uint8_t flags = 0;     // bit 7: key frame
    uint8_t codec = 0;     // low 4 bits algorithm, high 4 bits frame type
    uint8_t width8 = 0;    // width / 8
    uint8_t height8 = 0;   // height / 8
    uint32_t timestamp = 0;
    uint32_t length = 0;   // capacity before a read, bytes received after it
    uint8_t* pData = nullptr;  // owned by the pool; made on first use
    // Bytes of pData the last read wrote: the pool clears only these before the
    // packet is handed out again.
    uint32_t filled = 0;

    bool isKey() const { return (flags & 0x80) != 0; }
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
// user pointer, width / 8, height / 8. Runs on the video decode thread.
using TVideoDataCallBack = void (*)(uint8_t* pData, uint32_t nLen, uint32_t nTimestamp, uint32_t nHeaderWord,
                                    const char* pszName, void* pUser, uint8_t nWidth8, uint8_t nHeight8);
// Decoded-picture record callback: stored, never called.
using TYUVDataCallBack = void (*)(void* pPicture, void* pUser);
// Stream-error callback: the read result and the user pointer. Runs on the
// video receive thread.
using TStreamErrorCallBack = void (*)(uint32_t nCode, void* pUser);

}  // namespace omtx2_sdk
