// What the MP4 writer reads of H.264: picture sizes from sequence parameter
// sets written bit by bit by the test (frame and field coding, cropping,
// every High-family profile, scaling lists, emulation-prevention bytes, cut
// sets), the parameter sets of a frame, and the timestamp rule.
#include "KWYLib/Classes/Record/H264Sps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KWYLib/Classes/Record/MP4Rec.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"

using namespace omtx2_sdk;

namespace {

// Writes bits most significant first, with Exp-Golomb codes.
class BitWriter {
public:
    // Writes the low n bits of v, highest first; for example u(8, 66) writes 01000010.
    void u(int n, uint32_t v)
    {
        for (int i = n - 1; i >= 0; --i)
            bit((v >> i) & 1);
    }
    // Unsigned Exp-Golomb: len zero bits, then x = v + 1 in len + 1 bits. For v = 6, x = 7 = 111
    // and len = 2, giving 00111, the pattern the Bitstream test reads back from 0x38. The 64-bit x
    // keeps v = UINT32_MAX from wrapping to 0.
    void ue(uint32_t v)
    {
        const uint64_t x = uint64_t{v} + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        for (int i = len; i >= 0; --i)
            bit(static_cast<int>((x >> i) & 1));
    }
    // Maps positive v to 2v - 1 and the others to -2v, so -8 becomes 16 and 3 becomes 5. The int64
    // product avoids overflow, and -1073741824 becomes 2147483648, which is coded with 31 leading
    // zero bits.
    void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t{v})); }
    // rbsp_trailing_bits, then the bytes.
    std::vector<uint8_t> finish()
    {
        // The stop bit is always written, so a stream that is already byte-aligned gains a whole
        // 0x80 byte.
        bit(1);
        while (n_ % 8)
            bit(0);
        return bytes_;
    }

private:
    // Opens a new zero byte at each byte boundary and ORs in the bit at position n_ % 8 from the
    // top; n_ counts the bits written so far.
    void bit(int b)
    {
        if (n_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
        ++n_;
    }
    std::vector<uint8_t> bytes_;
    int n_ = 0;
};

// The defaults give profile 66, 4:2:0, POC type 2, frame coding, no cropping and 11x9 macroblocks,
// which is 176x144.
struct Sps {
    uint32_t profile = 66;
    uint32_t chroma = 1;
    bool separatePlanes = false;
    bool scaling = false;
    uint32_t pocType = 2;
    int32_t offsetForNonRef = 0;  // with pocType 1
    uint32_t widthMbs = 11;       // minus 1 is written
    // Counted in map units, which are macroblock pairs when frameMbsOnly is false, so the coded
    // height doubles.
    uint32_t heightMapUnits = 9;
    bool frameMbsOnly = true;
    bool crop = false;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
};

// Rbsp writes chroma_format_idc, the bit depths and the scaling fields only for these profiles;
// the per-profile size cases below read correctly only if these fields are skipped the same way.
bool ChromaProfile(uint32_t p)
{
    for (uint32_t q : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u, 144u}) {
        if (p == q) return true;
    }
    return false;
}

// The RBSP after the NAL header byte.
std::vector<uint8_t> Rbsp(const Sps& s)
{
    BitWriter w;
    // profile_idc, then constraint flags 0, then level_idc 30, which MP4REC_GetParamSets reports
    // back as level.
    w.u(8, s.profile);
    w.u(8, 0);
    w.u(8, 30);
    w.ue(0);
    if (ChromaProfile(s.profile)) {
        w.ue(s.chroma);
        // separate_colour_plane_flag is present only for chroma format 3.
        if (s.chroma == 3) w.u(1, s.separatePlanes);
        // Luma and chroma bit depth minus 8 are both 0, followed by the transform bypass flag 0.
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(1, s.scaling);
        if (s.scaling) {
            // Chroma format 3 has 12 lists and the other formats have 8. Lists with i % 3 == 1 (1,
            // 4, 7, 10) are absent. Lists 0 to 5 hold 16 entries and the rest hold 64.
            for (int i = 0; i < (s.chroma == 3 ? 12 : 8); ++i) {
                const bool present = i % 3 != 1;
                w.u(1, present);
                if (!present) continue;
                const int size = i < 6 ? 16 : 64;
                if (i % 3 == 2) {
                    w.se(-8);  // next scale 0 at once: the default list, one delta only
                } else {
                    for (int j = 0; j < size; ++j)
                        w.se(j % 2 ? 3 : -2);
                }
            }
        }
    }
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(s.pocType);
    // POC type 0 adds log2_max_pic_order_cnt_lsb_minus4. Type 1 adds the always-zero flag, the
    // non-ref offset, the top-to-bottom offset, a cycle of 2 and its two offsets. Type 2 adds
    // nothing.
    if (s.pocType == 0) {
        w.ue(2);
    } else if (s.pocType == 1) {
        w.u(1, 0);
        w.se(s.offsetForNonRef);
        w.se(0);
        w.ue(2);
        w.se(-1);
        w.se(1);
    }
    w.ue(1);  // num_ref_frames
    // gaps_in_frame_num_value_allowed_flag 0.
    w.u(1, 0);
    w.ue(s.widthMbs - 1);
    w.ue(s.heightMapUnits - 1);
    w.u(1, s.frameMbsOnly);
    // mb_adaptive_frame_field_flag exists only when frame_mbs_only_flag is 0.
    if (!s.frameMbsOnly) w.u(1, 1);
    // direct_8x8_inference_flag 1.
    w.u(1, 1);
    w.u(1, s.crop);
    if (s.crop) {
        w.ue(s.cropLeft);
        w.ue(s.cropRight);
        w.ue(s.cropTop);
        w.ue(s.cropBottom);
    }
    // vui_parameters_present_flag 0; finish then appends the trailing bits.
    w.u(1, 0);
    return w.finish();
}

// NAL header 0x67, then the RBSP with emulation-prevention bytes put in.
std::vector<uint8_t> Nal(const std::vector<uint8_t>& rbsp, int* inserted = nullptr)
{
    // 0x67 is nal_ref_idc 3 with type 7 (SPS).
    std::vector<uint8_t> nal = {0x67};
    int zeros = 0;
    int n = 0;
    for (uint8_t b : rbsp) {
        // After two zero bytes, any byte from 0 to 3 gets a 03 put in front of it and the zero run
        // restarts, so 00 00 00 becomes 00 00 03 00; n counts the bytes put in.
        if (zeros >= 2 && b <= 3) {
            nal.push_back(3);
            zeros = 0;
            ++n;
        }
        nal.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (inserted) *inserted = n;
    return nal;
}

struct SizeCase {
    std::string name;
    Sps sps;
    int width;
    int height;
};

// Takes a copy, so every field the lambda leaves alone keeps its Sps{} default.
Sps With(Sps s, auto&& change)
{
    change(s);
    return s;
}

std::vector<SizeCase> SizeCases()
{
    std::vector<SizeCase> v;
    v.push_back({"Baseline176x144", Sps{}, 176, 144});
    v.push_back({"Frame320x240",
                 With(Sps{},
                      [](Sps& s) {
                          s.widthMbs = 20;
                          s.heightMapUnits = 15;
                      }),
                 320, 240});
    // 22 x 16 = 352 wide; 9 map units are 18 macroblock rows when field coded, and 18 x 16 = 288.
    v.push_back({"FieldCodingDoublesHeight",
                 With(Sps{},
                      [](Sps& s) {
                          s.profile = 77;
                          s.widthMbs = 22;
                          s.heightMapUnits = 9;
                          s.frameMbsOnly = false;
                      }),
                 352, 288});
    // 20x12 macroblocks are 320x192; a 4:2:0 frame crops in units of 2 rows, so bottom 6 removes
    // 12 rows, leaving 180.
    v.push_back({"CropTo320x180",
                 With(Sps{},
                      [](Sps& s) {
                          s.widthMbs = 20;
                          s.heightMapUnits = 12;
                          s.crop = true;
                          s.cropBottom = 6;
                      }),
                 320, 180});
    // 120 x 16 = 1920 and 34 x 2 x 16 = 1088. Field coding makes the vertical crop unit 4, so left
    // 2 plus right 6 removes 8 x 2 = 16 columns and top 1 plus bottom 1 removes 2 x 4 = 8 rows.
    v.push_back({"CropAllSidesFieldCoded",
                 With(Sps{},
                      [](Sps& s) {
                          s.profile = 77;
                          s.widthMbs = 120;
                          s.heightMapUnits = 34;
                          s.frameMbsOnly = false;
                          s.crop = true;
                          s.cropLeft = 2;
                          s.cropRight = 6;
                          s.cropTop = 1;
                          s.cropBottom = 1;
                      }),
                 1920 - 16, 1088 - 8});
    // 40x23 macroblocks are 640x368, and bottom 4 x 2 = 8 leaves 360; the size is right only if
    // the scaling lists and the POC type 0 field are skipped exactly.
    v.push_back({"High420ScalingLists",
                 With(Sps{},
                      [](Sps& s) {
                          s.profile = 100;
                          s.scaling = true;
                          s.widthMbs = 40;
                          s.heightMapUnits = 23;
                          s.pocType = 0;
                          s.crop = true;
                          s.cropBottom = 4;
                      }),
                 640, 360});
    // 4:2:2 crops in units of 2 across and 1 down, so right 1 gives 318 and bottom 12 gives 180.
    v.push_back({"High422Crop",
                 With(Sps{},
                      [](Sps& s) {
                          s.profile = 122;
                          s.chroma = 2;
                          s.widthMbs = 20;
                          s.heightMapUnits = 12;
                          s.crop = true;
                          s.cropBottom = 12;
                          s.cropRight = 1;
                      }),
                 318, 180});
    // 4:4:4 crops in units of 1 by 1, so left 1 gives 319; this case also writes all twelve
    // scaling lists, six of them 8x8.
    v.push_back({"High444TwelveScalingLists",
                 With(Sps{},
                      [](Sps& s) {
                          s.profile = 244;
                          s.chroma = 3;
                          s.scaling = true;
                          s.widthMbs = 20;
                          s.heightMapUnits = 12;
                          s.crop = true;
                          s.cropBottom = 12;
                          s.cropLeft = 1;
                      }),
                 319, 180});
    // Separate planes crop in units of 1 across and 1 down, so bottom 12 leaves 180 and the width
    // stays 320.
    v.push_back({"SeparateColourPlanes",
                 With(Sps{},
                      [](Sps& s) {
                          s.profile = 244;
                          s.chroma = 3;
                          s.separatePlanes = true;
                          s.widthMbs = 20;
                          s.heightMapUnits = 12;
                          s.crop = true;
                          s.cropBottom = 12;
                      }),
                 320, 180});
    // Monochrome crops in units of 1 by 1, so right 3 gives 317.
    v.push_back({"Monochrome",
                 With(Sps{},
                      [](Sps& s) {
                          s.profile = 100;
                          s.chroma = 0;
                          s.widthMbs = 20;
                          s.heightMapUnits = 12;
                          s.crop = true;
                          s.cropBottom = 12;
                          s.cropRight = 3;
                      }),
                 317, 180});
    // 45x36 macroblocks are 720x576 for every chroma-carrying profile; skipping that profile's
    // chroma fields would shift every later field.
    for (uint32_t p : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u, 144u}) {
        v.push_back({"Profile" + std::to_string(p) + "ReadsChromaFormat",
                     With(Sps{},
                          [p](Sps& s) {
                              s.profile = p;
                              s.chroma = 1;
                              s.widthMbs = 45;
                              s.heightMapUnits = 36;
                          }),
                     720, 576});
    }
    return v;
}

class SpsSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SpsSize, PictureSizeAsTheDecoderShowsIt)
{
    const std::vector<uint8_t> nal = Nal(Rbsp(GetParam().sps));
    int w = 0, h = 0;
    // 0 means the SPS parsed; any other value fails the case before the sizes are compared.
    ASSERT_EQ(ParseSpsSize(nal.data(), nal.size(), w, h), 0);
    EXPECT_EQ(w, GetParam().width);
    EXPECT_EQ(h, GetParam().height);
}

// The case name becomes the test name, so each name must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SpsSize, ::testing::ValuesIn(SizeCases()),
                         [](const auto& info) { return info.param.name; });

TEST(SpsParse, EmulationPreventionBytesAreRemovedFirst)
{
    // A large offset gives an Exp-Golomb code with a long run of zero bits.
    Sps s;
    s.pocType = 1;
    s.offsetForNonRef = -1073741824;  // 31 zero bits: at least three zero bytes in a row
    s.widthMbs = 20;
    s.heightMapUnits = 15;
    int inserted = 0;
    const std::vector<uint8_t> nal = Nal(Rbsp(s), &inserted);
    // Checks that this SPS really gets 03 bytes put in, so the case exercises their removal.
    ASSERT_GT(inserted, 0);
    int w = 0, h = 0;
    // 320x240 comes out only if the 03 bytes are dropped before the bits are read.
    ASSERT_EQ(ParseSpsSize(nal.data(), nal.size(), w, h), 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

TEST(SpsParse, EveryCutOfASetFailsInsteadOfReadingOn)
{
    // Profile 100 with scaling lists, cropping and POC type 0, so a cut can fall inside many
    // different fields.
    Sps s = With(Sps{}, [](Sps& x) {
        x.profile = 100;
        x.scaling = true;
        x.crop = true;
        x.cropBottom = 2;
        x.pocType = 0;
    });
    const std::vector<uint8_t> whole = Nal(Rbsp(s));
    // Exactly sized copies let the sanitizer see any read beyond a cut.
    std::size_t firstWhole = whole.size() + 1;
    for (std::size_t n = 0; n <= whole.size() && firstWhole > whole.size(); ++n) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        int w = -1, h = -1;
        if (ParseSpsSize(cut.data(), cut.size(), w, h) == 0) {
            firstWhole = n;
        } else {
            // A failed parse must leave the output width untouched.
            EXPECT_EQ(w, -1);
        }
    }
    // Only the trailing bits after the VUI flag may be missing.
    EXPECT_GE(firstWhole, whole.size() - 1);
    EXPECT_LE(firstWhole, whole.size());
}

TEST(SpsParse, CropBeyondThePictureOrNoSpsFails)
{
    Sps s = With(Sps{}, [](Sps& x) {
        x.crop = true;
        // bottom 72 x 2 = 144 removes all 144 rows of the default picture, which is refused.
        x.cropBottom = 72;
    });
    std::vector<uint8_t> nal = Nal(Rbsp(s));
    int w = 0, h = 0;
    EXPECT_EQ(ParseSpsSize(nal.data(), nal.size(), w, h), -1);
    nal[0] = 0x68;  // a PPS header
    // The same bytes under a type 8 header are refused.
    EXPECT_EQ(ParseSpsSize(nal.data(), nal.size(), w, h), -1);
}

TEST(Bitstream, ReadsPeeksAndStopsAtTheEnd)
{
    const uint8_t data[2] = {0xA5, 0x0F};
    CBitstream bs;
    bs.init(data, sizeof data);
    uint32_t v = 0;
    // A peek returns the top 4 bits, 0xA, without consuming them, so all 16 bits remain.
    ASSERT_TRUE(bs.PeekBits(4, v));
    EXPECT_EQ(v, 0xAu);
    EXPECT_EQ(bs.bits_remain(), 16u);
    ASSERT_TRUE(bs.GetBits(12, v));
    EXPECT_EQ(v, 0xA50u);
    // Asking for 5 bits with 4 left fails and leaves v as it was.
    EXPECT_FALSE(bs.GetBits(5, v));
    EXPECT_EQ(v, 0xA50u);
    ASSERT_TRUE(bs.GetBits(4, v));
    EXPECT_EQ(v, 0xFu);
    const uint8_t ue[1] = {0x38};  // 0011 1: ue 6, then 000
    bs.init(ue, 1);
    ASSERT_TRUE(ReadUe(bs, v));
    EXPECT_EQ(v, 6u);
    int32_t se = 0;
    // What remains after ue 6 is 000 with no closing 1 bit, so ReadSe fails.
    EXPECT_FALSE(ReadSe(bs, se));  // only zeros remain
}

// ---- parameter sets of a frame --------------------------------------------------------

std::vector<uint8_t> Bytes(std::initializer_list<int> v)
{
    std::vector<uint8_t> b;
    for (int x : v)
        b.push_back(static_cast<uint8_t>(x));
    return b;
}

TEST(ParamSets, FourByteStartCodesLeaveTheirZeroOut)
{
    const std::vector<uint8_t> sps = Nal(Rbsp(Sps{}));
    // A 4-byte start code, an access unit delimiter, then another 4-byte start code before the
    // SPS.
    std::vector<uint8_t> f = Bytes({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1});
    f.insert(f.end(), sps.begin(), sps.end());
    for (int b : {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88, 0x84})
        f.push_back(static_cast<uint8_t>(b));
    TH264ParamSets sets;
    ASSERT_EQ(MP4REC_GetParamSets(f.data(), f.size(), sets), 0);
    // The SPS must match byte for byte, so the first zero of the next four-byte start code must
    // not be counted as part of it.
    EXPECT_EQ(sets.sps, sps);
    EXPECT_EQ(sets.pps, Bytes({0x68, 0xCE, 0x38, 0x80}));
    // Profile, compatibility and level are SPS bytes 1 to 3, which Rbsp writes as 66, 0 and 30.
    EXPECT_EQ(sets.profile, 66);
    EXPECT_EQ(sets.compatibility, 0);
    EXPECT_EQ(sets.level, 30);
}

TEST(ParamSets, ThreeByteStartCodes)
{
    const std::vector<uint8_t> sps = Nal(Rbsp(Sps{}));
    std::vector<uint8_t> f = Bytes({0, 0, 1});
    f.insert(f.end(), sps.begin(), sps.end());
    for (int b : {0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 1, 0x65, 0x88})
        f.push_back(static_cast<uint8_t>(b));
    TH264ParamSets sets;
    ASSERT_EQ(MP4REC_GetParamSets(f.data(), f.size(), sets), 0);
    EXPECT_EQ(sets.sps, sps);
    EXPECT_EQ(sets.pps, Bytes({0x68, 0xCE, 0x38, 0x80}));
}

TEST(ParamSets, MissingLastOrOversizeSetsGive5)
{
    const std::vector<uint8_t> sps = Nal(Rbsp(Sps{}));
    auto frame = [&](const std::vector<uint8_t>& spsNal, bool withPps, bool ppsLast) {
        std::vector<uint8_t> f = Bytes({0, 0, 0, 1});
        f.insert(f.end(), spsNal.begin(), spsNal.end());
        if (withPps && !ppsLast) {
            for (int b : {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80})
                f.push_back(static_cast<uint8_t>(b));
        }
        for (int b : {0, 0, 0, 1, 0x65, 0x88})
            f.push_back(static_cast<uint8_t>(b));
        if (withPps && ppsLast) {
            for (int b : {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80})
                f.push_back(static_cast<uint8_t>(b));
        }
        return f;
    };
    TH264ParamSets sets;
    // An SPS and a slice with no PPS.
    auto noPps = frame(sps, false, false);
    EXPECT_EQ(MP4REC_GetParamSets(noPps.data(), noPps.size(), sets), -5);
    // The PPS comes only after the slice.
    auto ppsLast = frame(sps, true, true);
    EXPECT_EQ(MP4REC_GetParamSets(ppsLast.data(), ppsLast.size(), sets), -5);
    std::vector<uint8_t> big = sps;
    // The SPS is padded with 0x55 to 257 bytes.
    big.resize(257, 0x55);
    auto oversize = frame(big, true, false);
    EXPECT_EQ(MP4REC_GetParamSets(oversize.data(), oversize.size(), sets), -5);
    std::vector<uint8_t> noSps = Bytes({0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 0, 1, 0x65, 0x88});
    EXPECT_EQ(MP4REC_GetParamSets(noSps.data(), noSps.size(), sets), -5);
    // The same builder with the PPS before the slice succeeds, so each failure above comes from
    // its own change.
    auto good = frame(sps, true, false);
    EXPECT_EQ(MP4REC_GetParamSets(good.data(), good.size(), sets), 0);
}

// ---- the timestamp rule ---------------------------------------------------------------

class TimestampRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = std::filesystem::path(KV_TEST_RUN_DIR) / "timestamp-rule.mp4";
        units_ = videotest::loadClip("lime-176x144.h264");
        // The clip needs at least four units, and the first must be a key frame, because the tests
        // pump units 0 to 2.
        ASSERT_GE(units_.size(), 4u);
        ASSERT_TRUE(units_[0].key);
        ASSERT_EQ(MP4REC_Create(path_.c_str(), &w_), 0);
    }
    void TearDown() override
    {
        MP4REC_Close(w_);
        std::filesystem::remove(path_);
    }
    // Wraps a clip unit at the given millisecond timestamp and sets frame byte 18 to 25; the
    // comments below compute the rule at 25 fps.
    int pump(std::size_t unit, uint32_t timestamp)
    {
        std::string f = videotest::mediaFrame(units_[unit], timestamp, 176, 144);
        f[18] = 25;
        return MP4REC_PumpVideoFrame(w_, reinterpret_cast<const uint8_t*>(f.data()), static_cast<uint32_t>(f.size()),
                                     units_[unit].key);
    }
    std::filesystem::path path_;
    std::vector<videotest::Unit> units_;
    MP4REC_HANDLE w_ = nullptr;
};

TEST_F(TimestampRule, FortyMsAt25FpsIsOneIntervalTheSameOrFortyOneSecondsLaterIsRefused)
{
    // The first frame, at 1000 ms, sets the point the next timestamps are measured against.
    ASSERT_EQ(pump(0, 1000), 0);
    EXPECT_EQ(pump(1, 1040), 0);           // (40 + 20) x 25 / 1000 = 1.5: one interval
    EXPECT_EQ(pump(2, 1040), -9);          // 0.5: none
    EXPECT_EQ(pump(2, 1040 + 41000), -9);  // 1025.5: more than 1000
    EXPECT_EQ(pump(2, 1000), -9);          // backwards
    EXPECT_EQ(pump(2, 1080), 0);           // measured against the last written frame
    // Only units 0, 1 and the last unit 2 were written; the refused pumps added nothing.
    EXPECT_EQ(MP4REC_WrittenFrames(w_), 3u);
}

TEST_F(TimestampRule, FrameWithoutSliceOrBeforeItsParameterSetsIsNotWritten)
{
    // A frame without parameter sets first: no track, and the next frame tries again.
    videotest::Unit slice = units_[1];
    // A slice with no SPS or PPS before it gives -5 and leaves the writer free to take the key
    // frame that follows.
    std::string f = videotest::mediaFrame(slice, 0, 176, 144);
    EXPECT_EQ(
        MP4REC_PumpVideoFrame(w_, reinterpret_cast<const uint8_t*>(f.data()), static_cast<uint32_t>(f.size()), false),
        -5);
    ASSERT_EQ(pump(0, 0), 0);
    // A frame holding only an access unit delimiter has no slice, so it is refused with -6.
    const std::string head =
        videotest::mediaFrame(videotest::Unit{std::string("\0\0\0\x01\x09\xF0", 6), false}, 66, 176, 144);
    EXPECT_EQ(MP4REC_PumpVideoFrame(w_, reinterpret_cast<const uint8_t*>(head.data()),
                                    static_cast<uint32_t>(head.size()), false),
              -6);
    EXPECT_EQ(MP4REC_PumpVideoFrame(w_, reinterpret_cast<const uint8_t*>(head.data()), 39, false), -6);
    // A null handle is refused with -4.
    EXPECT_EQ(MP4REC_PumpVideoFrame(nullptr, reinterpret_cast<const uint8_t*>(head.data()), 39, false), -4);
}

TEST(Mp4Writer, FileThatCannotBeMadeGives3AndOneWithoutFrameIsRemoved)
{
    MP4REC_HANDLE w = nullptr;
    // A missing directory and an empty path both give -3 and leave the handle null.
    EXPECT_EQ(MP4REC_Create("/nonexistent-dir/x.mp4", &w), -3);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(MP4REC_Create("", &w), -3);
    const std::filesystem::path p = std::filesystem::path(KV_TEST_RUN_DIR) / "no-frame.mp4";
    ASSERT_EQ(MP4REC_Create(p.c_str(), &w), 0);
    EXPECT_TRUE(std::filesystem::exists(p));  // made at once
    MP4REC_Close(w);
    // Closing a writer that never received a frame removes its file, and Close on nullptr is
    // accepted.
    EXPECT_FALSE(std::filesystem::exists(p));
    MP4REC_Close(nullptr);
}

// A recording named like one that is there (two in one second) never writes over it:
// the start is refused and the earlier file keeps its bytes and its mode.
TEST(ChangeKeptMp4Writer, AnExistingFileIsNeverWrittenOver)
{
    const std::filesystem::path p = std::filesystem::path(KV_TEST_RUN_DIR) / "earlier-recording.mp4";
    std::filesystem::remove(p);
    // The earlier file gets known content and mode 0644, so both can be checked unchanged
    // afterwards.
    std::ofstream(p) << "an earlier recording";
    std::filesystem::permissions(p, std::filesystem::perms(0644));
    MP4REC_HANDLE w = nullptr;
    EXPECT_EQ(MP4REC_Create(p.c_str(), &w), -3);
    EXPECT_EQ(w, nullptr);
    std::ifstream in(p);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "an earlier recording");
    EXPECT_EQ(std::filesystem::status(p).permissions(), std::filesystem::perms(0644));
    std::filesystem::remove(p);
}

}  // namespace
