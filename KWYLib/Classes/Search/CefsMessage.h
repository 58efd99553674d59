// The binary CEFS messages that travel through the transparent channel: a
// fixed 24-byte request, and a reply of a 12-byte header, fixed-size records
// and a short trailer. Header, requests and trailers are big-endian; GPS
// records are little-endian as the device stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace omtx2_sdk {

inline constexpr uint32_t CEFS_GET_LINK_RECORDFILES = 0x00010014;
inline constexpr uint32_t CEFS_GET_LINK_PICTRUEFILES = 0x00010024;
inline constexpr uint32_t CEFS_CMD_GPSData = 0x00010061;

inline constexpr std::size_t kCefsRequestLen = 24;
inline constexpr std::size_t kCefsReplyHeaderLen = 12;
inline constexpr std::size_t kCefsRecordLen = 12;
inline constexpr std::size_t kCefsPictureLen = 8;
inline constexpr std::size_t kCefsGpsLen = 36;
// Every CEFS query takes its reply into a buffer of this size.
inline constexpr int kCefsReplyBufferSize = 102400;
// The fixed word of the list requests, sent as it stands.
inline constexpr uint32_t kCefsListWord = 31;
// Size of a CEFS snapshot as the lists report it.
inline constexpr uint32_t kCefsPictureSize = 92160;

inline void PutBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t GetBE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline uint32_t GetLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A reply whose header said success and whose layout was checked: the
// records (count of recordLen bytes each) and the trailer behind them.
struct TCefsReply {
    const uint8_t* records = nullptr;
    std::size_t count = 0;
    std::size_t recordLen = 0;
    std::size_t trailerLen = 0;
    const uint8_t* trailer = nullptr;

    const uint8_t* record(std::size_t i) const { return records + i * recordLen; }
};

// The outcome of reading a reply: 0 and the layout, the device's non-zero
// status word, or 9005 for a reply shorter than its header, of another
// command, of another record length, or with a trailer size not in
// `trailers` (a bit per accepted size: bit n accepts n bytes).
struct TCefsReplyCheck {
    int32_t status = 0;
    TCefsReply reply;
};
TCefsReplyCheck CheckCefsReply(const uint8_t* data, std::size_t len, uint32_t command, std::size_t recordLen,
                               uint32_t trailers);

inline constexpr uint32_t CefsTrailer(std::size_t bytes)
{
    return 1u << bytes;
}

// A CEFS timestamp as the local time text "%04d%02d%02d%02d%02d%02d".
std::string CefsTimeText(uint32_t seconds);

// A CEFS snapshot name ("YYYYMMDDhhmmss_NN" and anything after): the capture
// time read as local time and the number within the second. Nothing when the
// name does not start with 14 digits, "_" and 2 digits, or names no time.
struct TCefsFileTime {
    int32_t time = 0;
    int32_t number = 0;
};
std::optional<TCefsFileTime> ParseCefsFileTime(const std::string& name);

}  // namespace omtx2_sdk
