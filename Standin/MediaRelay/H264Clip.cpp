/*
 * Splits a raw H.264 Annex B byte stream into access units for playback, and reads the picture
 * size from the first readable sequence parameter set. splitNals finds the start codes and gives
 * the span of each NAL unit. fromAnnexB walks those spans and closes an access unit when a slice
 * has been seen and then an SEI, parameter set or delimiter follows, or a slice that starts a new
 * picture. spsPictureSize strips emulation prevention bytes and reads Exp-Golomb fields through
 * BitReader, which fails instead of reading past the data. load only reads the file and passes its
 * bytes to fromAnnexB.
 */
#include "Standin/MediaRelay/H264Clip.h"

#include <fstream>
#include <iterator>

namespace standin {
namespace {

// 64 << 20 = 67,108,864 bytes; load compares the file size with this before it allocates the
// buffer.
constexpr std::size_t kMaxClipBytes = 64u << 20;

// Reads bits of an RBSP; every read past the end fails instead of guessing.
class BitReader {
public:
    explicit BitReader(std::string rbsp) : data_(std::move(rbsp)) {}
    // Bits are read from the most significant bit first: at pos_ 10 it reads byte 1, shifted right
    // by 7 - 2 = 5.
    bool bit(uint32_t& out) {
        if (pos_ >= data_.size() * 8) {
            return false;
        }
        out = (static_cast<uint8_t>(data_[pos_ / 8]) >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return true;
    }
    // Reads n bits, first bit highest, into out; n of 0 gives 0 and succeeds. Callers here pass at
    // most 31 bits.
    bool bits(int n, uint32_t& out) {
        out = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t b;
            if (!bit(b)) {
                return false;
            }
            out = (out << 1) | b;
        }
        return true;
    }
    // Exp-Golomb unsigned: it counts zero bits up to the first 1, reads that many more bits, and
    // returns 2^zeros - 1 + rest. Example: 00101 gives zeros 2 and rest 01, so 3 + 1 = 4. More
    // than 31 zeros fails, which keeps 1u << zeros within 32 bits.
    bool ue(uint32_t& out) {
        int zeros = 0;
        uint32_t b = 0;
        while (true) {
            if (!bit(b)) {
                return false;
            }
            if (b) {
                break;
            }
            if (++zeros > 31) {
                return false;
            }
        }
        uint32_t rest;
        if (!bits(zeros, rest)) {
            return false;
        }
        out = ((1u << zeros) - 1) + rest;
        return true;
    }
    bool se(int32_t& out) {
        uint32_t v;
        if (!ue(v)) {
            return false;
        }
        // Odd codes map to positive values and even codes to negative ones: 0→0, 1→1, 2→-1, 3→2,
        // 4→-2.
        out = (v & 1) ? static_cast<int32_t>((v + 1) / 2) : -static_cast<int32_t>(v / 2);
        return true;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
};

// Removes emulation prevention bytes: a 0x03 after two or more zero bytes is dropped and the zero
// count restarts, so 00 00 03 01 becomes 00 00 01.
std::string unescape(const std::string& nal) {
    std::string out;
    int zeros = 0;
    for (char ch : nal) {
        auto c = static_cast<uint8_t>(ch);
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        zeros = c == 0 ? zeros + 1 : 0;
        out.push_back(ch);
    }
    return out;
}

// Consumes one scaling list of `size` entries without keeping it. Once next reaches 0, the
// remaining entries read no bits.
bool skipScalingList(BitReader& r, int size) {
    int32_t last = 8;
    int32_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int32_t delta;
            if (!r.se(delta)) {
                return false;
            }
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

struct Nal {
    std::size_t start;  // offset of its start code
    std::size_t body;   // offset of its header byte
    // Offset of the next start code, or the stream size for the last unit.
    std::size_t end;
};

// Bytes before the first start code are skipped. Each returned Nal holds at least its header byte
// at body.
std::vector<Nal> splitNals(const std::string& s) {
    std::vector<Nal> nals;
    std::size_t i = 0;
    // The 3-byte form is checked first. On 00 00 00 01 that check fails because the third byte is
    // 0, and the 4-byte check then matches.
    auto startCodeAt = [&](std::size_t p, std::size_t& len) {
        if (p + 3 <= s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1) {
            len = 3;
            return true;
        }
        if (p + 4 <= s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 0 && s[p + 3] == 1) {
            len = 4;
            return true;
        }
        return false;
    };
    std::size_t len = 0;
    while (i < s.size() && !startCodeAt(i, len)) {
        ++i;
    }
    while (i < s.size()) {
        // Sets len for the start code at i; at this point i always sits on a start code.
        startCodeAt(i, len);
        Nal n{i, i + len, s.size()};
        std::size_t j = n.body;
        while (j < s.size() && !startCodeAt(j, len)) {
            ++j;
        }
        n.end = j;
        // A start code directly followed by another, as in 00 00 01 00 00 01, gives end == body
        // and is dropped.
        if (n.end > n.body) {
            nals.push_back(n);
        }
        i = j;
    }
    return nals;
}

}  // namespace

std::optional<std::pair<uint16_t, uint16_t>> spsPictureSize(const std::string& nal) {
    // The low five bits of the header byte are the NAL unit type, and 7 is a sequence parameter
    // set.
    if (nal.empty() || (static_cast<uint8_t>(nal[0]) & 0x1F) != 7) {
        return std::nullopt;
    }
    BitReader r(unescape(nal.substr(1)));
    uint32_t profile, skip, chroma = 1, v, fmo, w, h;
    // profile_idc, then 16 bits of constraint flags and level that are skipped, then
    // seq_parameter_set_id.
    if (!r.bits(8, profile) || !r.bits(16, skip) || !r.ue(v)) {
        return std::nullopt;
    }
    // Only the listed profiles carry chroma format, bit depths and scaling matrices. For all other
    // profiles chroma keeps its default of 1 (4:2:0).
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
    case 139: case 134: case 135: {
        if (!r.ue(chroma) || (chroma == 3 && !r.bit(v)) || !r.ue(v) || !r.ue(v) || !r.bit(v)) {
            return std::nullopt;
        }
        uint32_t matrices;
        if (!r.bit(matrices)) {
            return std::nullopt;
        }
        // Eight lists, or twelve for 4:4:4. The first six have 16 entries and the rest have 64.
        for (int i = 0; matrices && i < (chroma == 3 ? 12 : 8); ++i) {
            uint32_t present;
            if (!r.bit(present) || (present && !skipScalingList(r, i < 6 ? 16 : 64))) {
                return std::nullopt;
            }
        }
        break;
    }
    default: break;
    }
    uint32_t pocType;
    if (!r.ue(v) || !r.ue(pocType)) {
        return std::nullopt;
    }
    // Type 0 adds one ue field. Type 1 adds a flag, two se values and a cycle of se values. Other
    // types add nothing here.
    if (pocType == 0) {
        if (!r.ue(v)) {
            return std::nullopt;
        }
    } else if (pocType == 1) {
        int32_t s;
        uint32_t cycle;
        if (!r.bit(v) || !r.se(s) || !r.se(s) || !r.ue(cycle) || cycle > 255) {
            return std::nullopt;
        }
        for (uint32_t i = 0; i < cycle; ++i) {
            if (!r.se(s)) {
                return std::nullopt;
            }
        }
    }
    // max_num_ref_frames, a gaps flag, width and height in macroblocks minus one, and
    // frame_mbs_only.
    if (!r.ue(v) || !r.bit(v) || !r.ue(w) || !r.ue(h) || !r.bit(fmo)) {
        return std::nullopt;
    }
    // An adaptive-frame-field bit is present only when fmo is 0; direct_8x8_inference always
    // follows.
    if ((!fmo && !r.bit(v)) || !r.bit(v)) {
        return std::nullopt;
    }
    uint32_t crop, cl = 0, cr = 0, ct = 0, cb = 0;
    if (!r.bit(crop) || (crop && (!r.ue(cl) || !r.ue(cr) || !r.ue(ct) || !r.ue(cb)))) {
        return std::nullopt;
    }
    // With at most 1024 macroblocks per side, width reaches at most 16,384 and height at most
    // 32,768, so both fit in uint16_t.
    if (w > 1023 || h > 1023) {
        return std::nullopt;
    }
    // Crop units are 2 across for 4:2:0 and 4:2:2, and 1 for monochrome and 4:4:4. Down they are 2
    // for 4:2:0, and the value doubles when fmo is 0.
    uint32_t unitX = chroma == 0 || chroma == 3 ? 1 : 2;
    uint32_t unitY = (chroma == 1 ? 2 : 1) * (2 - fmo);
    // Example 1080p: w 119, h 67, fmo 1 and bottom crop 4 give 1920 × 1088, minus 4 × 2 = 8, which
    // is 1920 × 1080.
    uint64_t width = (w + 1) * 16ull;
    uint64_t height = (2 - fmo) * (h + 1) * 16ull;
    uint64_t cropW = (static_cast<uint64_t>(cl) + cr) * unitX;
    uint64_t cropH = (static_cast<uint64_t>(ct) + cb) * unitY;
    if (cropW >= width || cropH >= height) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<uint16_t>(width - cropW), static_cast<uint16_t>(height - cropH));
}

std::optional<H264Clip> H264Clip::fromAnnexB(const std::string& s) {
    H264Clip clip;
    AccessUnit current;
    std::size_t auStart = 0;
    bool hasSlice = false;
    // Closes the current unit at `end` and keeps it only when it holds a slice. Because auStart
    // moves to `end` either way, parameter sets and SEI that come before a picture's slices belong
    // to that picture's unit.
    auto finish = [&](std::size_t end) {
        if (hasSlice) {
            current.data = s.substr(auStart, end - auStart);
            clip.units.push_back(current);
        }
        current = AccessUnit{};
        hasSlice = false;
        auStart = end;
    };
    const std::vector<Nal> nals = splitNals(s);
    // Bytes before the first start code go into no unit.
    auStart = nals.empty() ? 0 : nals.front().start;
    for (const Nal& n : nals) {
        auto type = static_cast<uint8_t>(s[n.body]) & 0x1F;
        bool slice = type == 1 || type == 5;
        // A new picture begins with a parameter set, SEI or delimiter after a
        // slice, or with a slice whose first macroblock is 0 (ue(0) is the bit 1).
        bool firstSlice = slice && n.body + 1 < n.end && (static_cast<uint8_t>(s[n.body + 1]) & 0x80);
        // Types 6 to 9 close a unit only after a slice, so a run of SPS, PPS and SEI before the
        // first slice stays together.
        if (hasSlice && ((type >= 6 && type <= 9) || firstSlice)) {
            finish(n.start);
        }
        // A parameter set whose size cannot be read leaves width at 0, so the next SPS is tried.
        if (type == 7 && clip.width == 0) {
            if (auto size = spsPictureSize(s.substr(n.body, n.end - n.body))) {
                clip.width = size->first;
                clip.height = size->second;
            }
        }
        if (slice) {
            hasSlice = true;
            // A unit is key once any of its slices has type 5 (IDR).
            current.key = current.key || type == 5;
        }
    }
    // Non-slice units after the last slice never join a unit, because this final call drops any
    // unit without a slice.
    finish(s.size());
    if (clip.units.empty()) {
        return std::nullopt;
    }
    return clip;
}

std::optional<H264Clip> H264Clip::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The size comes from seeking to the end. A failed tellg gives -1 and fails the check, as an
    // empty file does.
    in.seekg(0, std::ios::end);
    auto size = in.tellg();
    if (size <= 0 || static_cast<std::size_t>(size) > kMaxClipBytes) {
        return std::nullopt;
    }
    in.seekg(0);
    std::string data(static_cast<std::size_t>(size), '\0');
    if (!in.read(data.data(), size)) {
        return std::nullopt;
    }
    return fromAnnexB(data);
}

}  // namespace standin
