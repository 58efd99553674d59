// What the MP4 writer reads of an H.264 stream: the parameter sets of a
// frame and the picture size of its sequence parameter set.
//
// The SPS is read from its RBSP (emulation-prevention bytes removed), never
// past its end: a bit beyond the data fails the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace omtx2_sdk {

// Most significant bit first, at most 32 bits a read.
class CBitstream {
public:
    void init(const uint8_t* data, std::size_t bytes);
    // False (and *out untouched) when fewer than n bits remain or n > 32.
    bool GetBits(int n, uint32_t& out);
    bool PeekBits(int n, uint32_t& out);
    void bookmark(bool set);  // set: remember the position; clear: go back to it
    std::size_t bits_remain() const { return m_nBits - m_nPos; }

private:
    const uint8_t* m_pData = nullptr;
    std::size_t m_nBits = 0;
    std::size_t m_nPos = 0;
    std::size_t m_nMark = 0;
};

bool ReadUe(CBitstream& bs, uint32_t& out);
bool ReadSe(CBitstream& bs, int32_t& out);

struct TSpsInfo {
    uint8_t profile_idc = 0;
    uint8_t constraints = 0;  // the byte after profile_idc
    uint8_t level_idc = 0;
    uint32_t chroma_format_idc = 1;
    bool separate_colour_plane = false;
    uint32_t bit_depth_luma_minus8 = 0;
    uint32_t bit_depth_chroma_minus8 = 0;
    uint32_t pic_width_in_mbs_minus1 = 0;
    uint32_t pic_height_in_map_units_minus1 = 0;
    bool frame_mbs_only = true;
    bool frame_cropping = false;
    uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

// Reads an SPS RBSP from the byte after its NAL header up to the VUI flag.
// 0, or -1 when the data ends first or a value is out of its range.
int ParseSps(const uint8_t* rbsp, std::size_t length, TSpsInfo& sps);

// The RBSP of a NAL unit: every 00 00 03 becomes 00 00.
std::vector<uint8_t> NalToRbsp(const uint8_t* nal, std::size_t length);

// The picture size an SPS NAL unit (header byte first) describes, frame
// cropping applied. 0, or -1 when it cannot be read or is empty.
int ParseSpsSize(const uint8_t* nal, std::size_t length, int& width, int& height);

// A NAL unit of an Annex B stream: where its header byte is and how many
// bytes it has (trailing zero bytes before the next start code left out).
struct TNalUnit {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool lastInBuffer = false;  // no start code follows: it runs to the end of the buffer
};

// Every NAL unit of an Annex B buffer, in order.
std::vector<TNalUnit> SplitAnnexB(const uint8_t* data, std::size_t length);

inline constexpr std::size_t kMaxParamSetLen = 256;

struct TH264ParamSets {
    std::vector<uint8_t> sps;  // NAL header byte first, no start code
    std::vector<uint8_t> pps;
    uint8_t profile = 0;  // SPS bytes 1, 2 and 3
    uint8_t compatibility = 0;
    uint8_t level = 0;
};

// Finds the PPS (NAL type 8) and the SPS (type 7) of a frame's H.264 data.
// 0, or -5 when one is missing, has no following start code (it would run
// to the end of the frame) or is longer than 256 bytes.
int MP4REC_GetParamSets(const uint8_t* data, std::size_t length, TH264ParamSets& out);

}  // namespace omtx2_sdk
