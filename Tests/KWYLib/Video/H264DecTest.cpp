// H.264 decoding to RGB24: colours, sizes, size changes, the parameter-set
// prefix and bad input.
#include "KWYLib/Classes/Video/H264Dec.h"

#include <gtest/gtest.h>

#include <random>

#include "Tests/KWYLib/Video/VideoTestClips.h"

using namespace omtx2_sdk;
using namespace videotest;

namespace {

// The fields are filled only when decode() gets a picture back (result 1). worst starts at 255, so
// a Picture the decoder never filled does not look like a close colour match.
struct Picture {
    int width = 0, height = 0, lineSize = 0;
    Rgb mean{0, 0, 0};
    int worst = 255;
};

class H264DecTest : public ::testing::Test {
protected:
    // H264Dec_Register runs before the decoder is created. Each test gets its own decoder, so size
    // changes in one test do not carry into the next.
    void SetUp() override
    {
        H264Dec_Register();
        // The 352x288 given here is not the picture size. The tests ask for their output size on
        // each decode call, for example 160x120.
        dec_ = H264Dec_Create(352, 288);
        ASSERT_NE(dec_, nullptr);
    }
    void TearDown() override { H264Dec_Free(dec_); }

    // Decodes `u` (copied behind zeroed padding) at the given output size.
    int decode(const Unit& u, int w, int h, Picture* pic, Rgb want, bool prefix = false)
    {
        // The copy ends in KWY_DECODER_PADDING zero bytes that nDataLen leaves out, so the decoder
        // can read past the unit's end into zeros.
        std::vector<uint8_t> buf(u.data.size() + KWY_DECODER_PADDING, 0);
        std::memcpy(buf.data(), u.data.data(), u.data.size());
        TDecodeInput in;
        in.pData = buf.data();
        in.nDataLen = static_cast<int>(u.data.size());
        // With nPrefix set, the decoder puts its built-in parameter sets in front of the frame's
        // own.
        in.nPrefix = prefix ? 1 : 0;
        // The result comes back in the input struct, in pRGBData and nRGBLineSize. The tests treat
        // 1 as a picture and 0 as none; junk may also give a negative value.
        int r = H264Dec_Decode(dec_, &in, w, h);
        if (r == 1 && pic) {
            pic->width = w;
            pic->height = h;
            pic->lineSize = in.nRGBLineSize;
            pic->mean = meanColour(in.pRGBData, w, h, in.nRGBLineSize);
            pic->worst = worstPixel(in.pRGBData, w, h, in.nRGBLineSize, want);
        }
        return r;
    }
    H264Dec* dec_ = nullptr;
};

TEST(ParameterSetPrefix, HoldsFortyEightUnitsBehindStartCodes)
{
    const uint8_t* p = KWY_PARAMETER_SET_PREFIX();
    std::string s(reinterpret_cast<const char*>(p), KWY_PARAMETER_SET_PREFIX_LEN);
    int sps = 0, pps = 0;
    // Each step looks for the next three-byte start code after the previous one. The byte right
    // after the start code decides whether the unit counts as sps or pps, and 16 plus 32 make the
    // forty-eight.
    for (std::size_t at = s.find(std::string("\0\0\x01", 3)); at != std::string::npos;
         at = s.find(std::string("\0\0\x01", 3), at + 3)) {
        if (static_cast<uint8_t>(s[at + 3]) == 0x67) ++sps;
        if (static_cast<uint8_t>(s[at + 3]) == 0x68) ++pps;
    }
    EXPECT_EQ(sps, 16);
    EXPECT_EQ(pps, 32);
    EXPECT_EQ(s.substr(0, 12), std::string("\0\0\x01\x67\x58\x00\x15\x96\x56\x0B\x04\xA2", 12));
    EXPECT_EQ(s.substr(s.size() - 9), std::string("\0\0\x01\x68\x04\x01\x03\x8F\x20", 9));
}

TEST_F(H264DecTest, DecodesSolidColourToPackedRgb)
{
    auto units = loadClip("red-160x120.h264");
    ASSERT_EQ(units.size(), 12u);
    ASSERT_TRUE(units[0].key);
    int pictures = 0;
    for (const auto& u : units) {
        Picture pic;
        int r = decode(u, 160, 120, &pic, kRed);
        ASSERT_GE(r, 0);
        if (r == 1) {
            ++pictures;
            // 160 * 3 = 480 means packed RGB24 with no padding at the end of each row.
            EXPECT_EQ(pic.lineSize, 160 * 3);
            EXPECT_LE(pic.worst, kTolerance);
        }
    }
    // Low delay: every frame gives its picture at once.
    EXPECT_EQ(pictures, 12);
}

struct SizeCase {
    const char* name;
    int firstW, firstH;    // output size for the red 160x120 part
    int secondW, secondH;  // output size for the blue 320x240 part
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

// The parameter interface is mixed into the plain fixture, so each case gets a fresh decoder from
// SetUp.
class H264DecSizeTest : public H264DecTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(H264DecSizeTest, SizeChangeMidStreamDecodesWithoutFault)
{
    const auto& c = GetParam();
    auto red = loadClip("red-160x120.h264");
    auto blue = loadClip("blue-320x240.h264");
    int redPictures = 0, bluePictures = 0;
    for (const auto& u : red) {
        Picture pic;
        if (decode(u, c.firstW, c.firstH, &pic, kRed) == 1) {
            ++redPictures;
            EXPECT_EQ(pic.lineSize, c.firstW * 3);
            EXPECT_LE(pic.worst, kTolerance);
        }
    }
    for (const auto& u : blue) {
        Picture pic;
        if (decode(u, c.secondW, c.secondH, &pic, kBlue) == 1) {
            ++bluePictures;
            EXPECT_EQ(pic.lineSize, c.secondW * 3);
            EXPECT_LE(pic.worst, kTolerance);
        }
    }
    // Each clip gives 12 pictures at any output size. In AnnouncedLargerThanCoded both clips are
    // scaled up to 704x576.
    EXPECT_EQ(redPictures, 12);
    EXPECT_EQ(bluePictures, 12);
}

INSTANTIATE_TEST_SUITE_P(Sizes, H264DecSizeTest,
                         ::testing::Values(SizeCase{"OutputFollowsStream", 160, 120, 320, 240},
                                           SizeCase{"FixedOutput", 160, 120, 160, 120},
                                           SizeCase{"AnnouncedLargerThanCoded", 704, 576, 704, 576}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(H264DecTest, ZeroOutputSizeGivesNoPicture)
{
    auto units = loadClip("red-160x120.h264");
    // A zero width or height gives result 0 and no picture. The third unit then still decodes, so
    // a refused size leaves the decoder usable.
    EXPECT_EQ(decode(units[0], 0, 120, nullptr, kRed), 0);
    EXPECT_EQ(decode(units[1], 160, 0, nullptr, kRed), 0);
    Picture pic;
    EXPECT_EQ(decode(units[2], 160, 120, &pic, kRed), 1);
    EXPECT_LE(pic.worst, kTolerance);
}

TEST_F(H264DecTest, PrefixedFrameStillDecodes)
{
    // The frame's own parameter sets follow the built-in ones and win.
    auto units = loadClip("lime-176x144.h264");
    Picture pic;
    ASSERT_EQ(decode(units[0], 176, 144, &pic, kLime, true), 1);
    EXPECT_LE(pic.worst, kTolerance);
    ASSERT_EQ(decode(units[1], 176, 144, &pic, kLime, false), 1);
    EXPECT_LE(pic.worst, kTolerance);
}

TEST_F(H264DecTest, GarbageIsRefusedAndNextKeyFrameRecovers)
{
    // The fixed seed 7 makes the 3000 random bytes behind the start code the same on every run.
    std::mt19937 rng(7);
    Unit junk;
    junk.data = std::string("\0\0\x01\x65", 4);
    for (int i = 0; i < 3000; ++i) junk.data += static_cast<char>(rng() & 0xFF);
    EXPECT_LE(decode(junk, 160, 120, nullptr, kRed), 0);
    Unit empty;
    // An empty unit passes only padding with nDataLen 0 and must give 0.
    EXPECT_EQ(decode(empty, 160, 120, nullptr, kRed), 0);
    auto units = loadClip("red-160x120.h264");
    Picture pic;
    // The clip's first unit, a key frame as the solid-colour test asserts, brings back a correct
    // picture after the junk.
    EXPECT_EQ(decode(units[0], 160, 120, &pic, kRed), 1);
    EXPECT_LE(pic.worst, kTolerance);
}

TEST(H264DecNull, NullDecoderGivesNoPicture)
{
    TDecodeInput in;
    // A null decoder gives 0 without reading the input, and H264Dec_Free(nullptr) must return
    // without fault.
    EXPECT_EQ(H264Dec_Decode(nullptr, &in, 160, 120), 0);
    H264Dec_Free(nullptr);
}

}  // namespace
