/*
 * Extracts H.264 parameter sets and picture size from Annex B data. SplitAnnexB cuts a buffer at
 * 00 00 01 start codes and MP4REC_GetParamSets takes the first SPS and PPS from it; ParseSpsSize
 * strips the NAL header and emulation-prevention bytes, then ParseSps reads the SPS fields through
 * CBitstream and the Exp-Golomb readers. Every reader reports running out of bits with false,
 * which each caller turns into its error code.
 */
#include "KWYLib/Classes/Record/H264Sps.h"

#include <algorithm>

namespace omtx2_sdk {

namespace {

// NAL unit types are the low five bits of a unit's first byte.
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

// Pictures larger than this in either direction are not H.264 any decoder here takes.
constexpr uint32_t kMaxPictureSide = 16384;

// Profiles whose SPS carries chroma_format_idc, bit depths and scaling matrices; for the others
// ParseSps keeps the 4:2:0 default.
bool HasChromaFormat(uint8_t profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
    case 144: return true;
    default: return false;
    }
}

bool Bit(CBitstream& bs, bool& out)
{
    uint32_t v = 0;
    if (!bs.GetBits(1, v)) {
        return false;
    }
    out = v != 0;
    return true;
}

bool Skip(CBitstream& bs, int bits)
{
    uint32_t v = 0;
    return bs.GetBits(bits, v);
}

bool SkipUe(CBitstream& bs)
{
    uint32_t v = 0;
    return ReadUe(bs, v);
}

bool SkipSe(CBitstream& bs)
{
    int32_t v = 0;
    return ReadSe(bs, v);
}

// Reads delta_scale values until size are read or the next scale becomes 0, which ends the list.
// The double modulo keeps negative sums in 0..255: last 8 with delta -10 gives 254.
bool SkipScalingList(CBitstream& bs, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        int32_t delta = 0;
        if (!ReadSe(bs, delta)) {
            return false;
        }
        next = ((last + delta) % 256 + 256) % 256;
        if (next != 0) {
            last = next;
        }
    }
    return true;
}

}  // namespace

void CBitstream::init(const uint8_t* data, std::size_t bytes)
{
    m_pData = data;
    m_nBits = data ? bytes * 8 : 0;
    m_nPos = 0;
    m_nMark = 0;
}

bool CBitstream::GetBits(int n, uint32_t& out)
{
    // A read of more bits than remain fails without moving the position; n of 0 succeeds with 0.
    if (n < 0 || n > 32 || static_cast<std::size_t>(n) > bits_remain()) {
        return false;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++m_nPos) {
        // Most significant bit first: position 10 is byte 1, shifted right by 5.
        v = v << 1 | ((m_pData[m_nPos / 8] >> (7 - m_nPos % 8)) & 1u);
    }
    out = v;
    return true;
}

bool CBitstream::PeekBits(int n, uint32_t& out)
{
    bookmark(true);
    const bool ok = GetBits(n, out);
    bookmark(false);
    return ok;
}

void CBitstream::bookmark(bool set)
{
    if (set) {
        m_nMark = m_nPos;
    } else {
        m_nPos = m_nMark;
    }
}

// Exp-Golomb: counts zeros up to the first 1, then reads that many bits; 00101 has 2 zeros and
// rest 01, giving 4 - 1 + 1 = 4.
bool ReadUe(CBitstream& bs, uint32_t& out)
{
    int zeros = 0;
    for (;;) {
        uint32_t bit = 0;
        if (!bs.GetBits(1, bit)) {
            return false;
        }
        if (bit) {
            break;
        }
        if (++zeros > 31) {
            return false;  // no ue value of 32 bits has more leading zeros
        }
    }
    uint32_t rest = 0;
    if (!bs.GetBits(zeros, rest)) {
        return false;
    }
    out = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
    return true;
}

bool ReadSe(CBitstream& bs, int32_t& out)
{
    uint32_t k = 0;
    if (!ReadUe(bs, k)) {
        return false;
    }
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2; the 64-bit sum keeps k + 1 from overflowing.
    const int64_t v = (k & 1) ? (static_cast<int64_t>(k) + 1) / 2 : -static_cast<int64_t>(k) / 2;
    out = static_cast<int32_t>(v);
    return true;
}

// Takes the SPS payload after the NAL header, with emulation prevention removed; fields are
// written as they are read, so after -1 sps may be partly filled.
int ParseSps(const uint8_t* rbsp, std::size_t length, TSpsInfo& sps)
{
    CBitstream bs;
    bs.init(rbsp, length);
    uint32_t v = 0;
    if (!bs.GetBits(8, v)) {
        return -1;
    }
    sps.profile_idc = static_cast<uint8_t>(v);
    if (!bs.GetBits(8, v)) {  // four constraint flags and 4 reserved bits (tolerated when not zero)
        return -1;
    }
    sps.constraints = static_cast<uint8_t>(v);
    if (!bs.GetBits(8, v)) {
        return -1;
    }
    sps.level_idc = static_cast<uint8_t>(v);
    if (!SkipUe(bs)) {  // seq_parameter_set_id
        return -1;
    }
    sps.chroma_format_idc = 1;
    sps.separate_colour_plane = false;
    if (HasChromaFormat(sps.profile_idc)) {
        if (!ReadUe(bs, sps.chroma_format_idc) || sps.chroma_format_idc > 3) {
            return -1;
        }
        if (sps.chroma_format_idc == 3 && !Bit(bs, sps.separate_colour_plane)) {
            return -1;
        }
        bool scaling = false;
        if (!ReadUe(bs, sps.bit_depth_luma_minus8) || !ReadUe(bs, sps.bit_depth_chroma_minus8) || !Skip(bs, 1) ||
            !Bit(bs, scaling)) {
            return -1;
        }
        if (scaling) {
            // Twelve lists for 4:4:4, otherwise eight; the first six are 4x4 lists of 16 values,
            // the rest 8x8 lists of 64.
            const int lists = sps.chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                bool present = false;
                if (!Bit(bs, present) || (present && !SkipScalingList(bs, i < 6 ? 16 : 64))) {
                    return -1;
                }
            }
        }
    }
    uint32_t pocType = 0;
    if (!SkipUe(bs) || !ReadUe(bs, pocType)) {  // log2_max_frame_num_minus4, pic_order_cnt_type
        return -1;
    }
    // Type 0 carries log2_max_pic_order_cnt_lsb_minus4; type 1 a flag, two signed offsets and up
    // to 255 per-frame offsets; type 2 nothing more.
    if (pocType == 0) {
        if (!SkipUe(bs)) {
            return -1;
        }
    } else if (pocType == 1) {
        uint32_t cycle = 0;
        if (!Skip(bs, 1) || !SkipSe(bs) || !SkipSe(bs) || !ReadUe(bs, cycle) || cycle > 255) {
            return -1;
        }
        for (uint32_t i = 0; i < cycle; ++i) {
            if (!SkipSe(bs)) {
                return -1;
            }
        }
    }
    if (!SkipUe(bs) || !Skip(bs, 1) || !ReadUe(bs, sps.pic_width_in_mbs_minus1) ||
        !ReadUe(bs, sps.pic_height_in_map_units_minus1) || !Bit(bs, sps.frame_mbs_only)) {
        return -1;
    }
    if (!sps.frame_mbs_only && !Skip(bs, 1)) {  // mb_adaptive_frame_field_flag
        return -1;
    }
    if (!Skip(bs, 1) || !Bit(bs, sps.frame_cropping)) {  // direct_8x8_inference_flag
        return -1;
    }
    if (sps.frame_cropping && (!ReadUe(bs, sps.crop_left) || !ReadUe(bs, sps.crop_right) || !ReadUe(bs, sps.crop_top) ||
                               !ReadUe(bs, sps.crop_bottom))) {
        return -1;
    }
    return Skip(bs, 1) ? 0 : -1;  // vui_parameters_present_flag; the VUI itself is not read
}

// Removes each 03 byte that follows two zeros: 00 00 03 01 becomes 00 00 01. The zero count
// restarts after the drop, so 00 00 03 00 00 03 loses both 03 bytes.
std::vector<uint8_t> NalToRbsp(const uint8_t* nal, std::size_t length)
{
    std::vector<uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

int ParseSpsSize(const uint8_t* nal, std::size_t length, int& width, int& height)
{
    // A unit needs its header byte, at least one byte after it, and the SPS type.
    if (!nal || length < 2 || (nal[0] & 0x1F) != kNalSps) {
        return -1;
    }
    const std::vector<uint8_t> rbsp = NalToRbsp(nal + 1, length - 1);
    TSpsInfo sps;
    if (ParseSps(rbsp.data(), rbsp.size(), sps) != 0) {
        return -1;
    }
    // For 1920x1080: width_in_mbs_minus1 119 gives 1920, height_in_map_units_minus1 67 gives 1088,
    // and with 4:2:0 a crop_bottom of 4 removes 2 * 4 = 8 rows, leaving 1080; without
    // frame_mbs_only the height doubles.
    const uint64_t mbWidth = uint64_t{sps.pic_width_in_mbs_minus1} + 1;
    const uint64_t mapHeight = uint64_t{sps.pic_height_in_map_units_minus1} + 1;
    const uint64_t frameHeightFactor = sps.frame_mbs_only ? 1 : 2;
    uint64_t w = mbWidth * 16;
    uint64_t h = frameHeightFactor * mapHeight * 16;
    if (sps.frame_cropping) {
        // Crop units by chroma array type (0 with separate colour planes).
        const uint32_t chromaType = sps.separate_colour_plane ? 0 : sps.chroma_format_idc;
        const uint64_t unitX = (chromaType == 1 || chromaType == 2) ? 2 : 1;
        const uint64_t unitY = (chromaType == 1 ? 2 : 1) * frameHeightFactor;
        const uint64_t cropX = unitX * (uint64_t{sps.crop_left} + sps.crop_right);
        const uint64_t cropY = unitY * (uint64_t{sps.crop_top} + sps.crop_bottom);
        // A crop as large as the picture is refused, so both sides stay positive.
        if (cropX >= w || cropY >= h) {
            return -1;
        }
        w -= cropX;
        h -= cropY;
    }
    if (w > kMaxPictureSide || h > kMaxPictureSide) {
        return -1;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return 0;
}

std::vector<TNalUnit> SplitAnnexB(const uint8_t* data, std::size_t length)
{
    std::vector<TNalUnit> units;
    if (!data) {
        return units;
    }
    // Index of the next 00 00 01 at or after from, or length when none is left.
    auto nextStart = [&](std::size_t from) {
        for (std::size_t i = from; i + 2 < length; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                return i;
            }
        }
        return length;
    };
    std::size_t at = nextStart(0);
    while (at < length) {
        const std::size_t begin = at + 3;
        const std::size_t next = nextStart(begin);
        std::size_t end = next;
        // Zero bytes after a unit belong to the byte stream (a unit never
        // ends in one), so a 4-byte start code leaves none in the unit before it.
        while (end > begin && data[end - 1] == 0) {
            --end;
        }
        if (end > begin) {
            // lastInBuffer marks a unit with no start code after it, which runs to the buffer's
            // end.
            units.push_back({begin, end - begin, next >= length});
        }
        at = next;
    }
    return units;
}

int MP4REC_GetParamSets(const uint8_t* data, std::size_t length, TH264ParamSets& out)
{
    const TNalUnit* sps = nullptr;
    const TNalUnit* pps = nullptr;
    const std::vector<TNalUnit> units = SplitAnnexB(data, length);
    for (const TNalUnit& u : units) {
        // Units are never empty, so their first byte can be read; only the first SPS and PPS
        // count.
        const uint8_t type = data[u.offset] & 0x1F;
        if (type == kNalSps && !sps) {
            sps = &u;
        } else if (type == kNalPps && !pps) {
            pps = &u;
        }
    }
    for (const TNalUnit* u : {sps, pps}) {
        // -5 when either is missing, has no start code after it, or is longer than
        // kMaxParamSetLen.
        if (!u || u->lastInBuffer || u->length > kMaxParamSetLen) {
            return -5;
        }
    }
    if (sps->length < 4) {
        return -5;
    }
    out.sps.assign(data + sps->offset, data + sps->offset + sps->length);
    out.pps.assign(data + pps->offset, data + pps->offset + pps->length);
    // Bytes 1 to 3 of the SPS unit, after its header, hold profile_idc, the constraint flags and
    // level_idc; the length check above keeps them inside it.
    out.profile = out.sps[1];
    out.compatibility = out.sps[2];
    out.level = out.sps[3];
    return 0;
}

}  // namespace omtx2_sdk
