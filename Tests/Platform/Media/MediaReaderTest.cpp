/*
 * Tests decoding of clips from KV_MEDIA_CLIP_DIR into RGB pictures stored three bytes per pixel,
 * row by row. It covers the first picture, rotation taken from the display matrix, reading
 * pictures in time order, seeking, and truncated or non-video input. The fixture makes a temporary
 * folder per process for cut copies and fake files, and removes it afterwards.
 */
#include "Platform/Media/MediaReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;

std::string clip(const char* name)
{
    return std::string(KV_MEDIA_CLIP_DIR) + "/" + name;
}

class MediaReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("kv-media-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// testsrc draws coloured bars: a decoded row holds many colours, a blank one does not.
bool looksLikeTestPattern(const media::Picture& p)
{
    std::set<uint32_t> colours;
    // Byte offset of the middle row: for 160×120 it is 60 × 160 × 3 = 28800.
    const size_t row = static_cast<size_t>(p.height / 2) * p.width * 3;
    for (int x = 0; x < p.width; ++x) {
        const uint8_t* px = p.rgb.data() + row + static_cast<size_t>(x) * 3;
        // Packs R, G and B into one 24-bit value. More than five distinct values on the row means
        // the coloured bars were decoded.
        colours.insert(px[0] << 16 | px[1] << 8 | px[2]);
    }
    return colours.size() > 5;
}

TEST_F(MediaReaderTest, FirstPictureOfAPlainClip)
{
    const auto p = media::firstPicture(clip("testsrc.mp4"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 160);
    EXPECT_EQ(p->height, 120);
    EXPECT_EQ(p->rgb.size(), 160u * 120u * 3u);
    EXPECT_EQ(p->timeMs, 0);
    EXPECT_TRUE(looksLikeTestPattern(*p));
    EXPECT_EQ(media::rotationOf(clip("testsrc.mp4")), 0);
}

TEST_F(MediaReaderTest, AQuarterTurnInTheDisplayMatrixStandsThePictureUpright)
{
    // A rotation of 270 swaps the sides from 160×120 to 120×160. Turning the plain clip's picture
    // by 270 must match the rotated clip byte for byte.
    EXPECT_EQ(media::rotationOf(clip("rotated.mp4")), 270);
    const auto p = media::firstPicture(clip("rotated.mp4"));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 120);
    EXPECT_EQ(p->height, 160);
    // The stored picture's top-left corner comes out at the bottom-left.
    const auto plain = media::firstPicture(clip("testsrc.mp4"));
    ASSERT_TRUE(plain);
    const auto turned = media::rotated(*plain, 270);
    EXPECT_EQ(turned.rgb, p->rgb);
}

TEST_F(MediaReaderTest, RotatedTurnsEveryQuarter)
{
    media::Picture p;
    p.width = 2;
    p.height = 1;
    p.rgb = {1, 1, 1, 2, 2, 2};
    // A 2×1 picture becomes 1×2: a turn of 90 keeps pixel 1 on top, 180 and 270 put pixel 2 first,
    // and 45 is not a quarter turn, so the bytes come back unchanged.
    EXPECT_EQ(media::rotated(p, 90).rgb, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(media::rotated(p, 90).width, 1);
    EXPECT_EQ(media::rotated(p, 180).rgb, (std::vector<uint8_t>{2, 2, 2, 1, 1, 1}));
    EXPECT_EQ(media::rotated(p, 270).rgb, (std::vector<uint8_t>{2, 2, 2, 1, 1, 1}));
    EXPECT_EQ(media::rotated(p, 45).rgb, p.rgb);
}

TEST_F(MediaReaderTest, TimedFramesInOrder)
{
    media::MovieReader reader(clip("testsrc.mp4"));
    ASSERT_TRUE(reader.isOpen());
    std::vector<int64_t> times;
    // next gives an empty result at the end. Ten pictures 100 ms apart run from 0 to 900.
    while (auto p = reader.next())
        times.push_back(p->timeMs);
    ASSERT_EQ(times.size(), 10u);
    EXPECT_EQ(times.front(), 0);
    EXPECT_EQ(times.back(), 900);
}

TEST_F(MediaReaderTest, ASeekToTheMiddleGivesThePictureOfThatTime)
{
    // One key frame for the whole plain clip; one every 5 pictures in the fragmented one.
    for (const char* name : {"testsrc.mp4", "fragmented.mp4"}) {
        SCOPED_TRACE(name);
        media::MovieReader reader(clip(name));
        ASSERT_TRUE(reader.isOpen());
        const int64_t interval = reader.frameIntervalMs();
        EXPECT_EQ(interval, 100);
        const int64_t duration = reader.durationMs();
        ASSERT_GT(duration, 0);
        // For a 1000 ms clip, middle is 530. The picture after the seek must be at or after 530
        // and less than one interval later, which gives 600.
        const int64_t middle = duration / 2 + 30; // between two pictures
        // One picture is read first, so the seek is made on a reader that has already started.
        ASSERT_TRUE(reader.next());
        ASSERT_TRUE(reader.seek(middle));
        auto p = reader.next();
        ASSERT_TRUE(p);
        EXPECT_GE(p->timeMs, middle);
        EXPECT_LT(p->timeMs - middle, interval);
        // Back to the start after the end: the first picture again, then in order.
        while (reader.next()) {
        }
        // The reader is drained to the end first, so this checks that a seek brings back a reader
        // that has run out.
        ASSERT_TRUE(reader.seek(0));
        p = reader.next();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->timeMs, 0);
        p = reader.next();
        ASSERT_TRUE(p);
        EXPECT_EQ(p->timeMs, interval);
    }
}

TEST_F(MediaReaderTest, AFragmentedFileCutShortStillReads)
{
    const fs::path cut = dir / "cut.mp4";
    fs::copy_file(clip("fragmented.mp4"), cut);
    // Halving the file leaves some fragments whole. Reading must still give the first picture and
    // at least one picture without failing.
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const auto first = media::firstPicture(cut.string());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 160);
    media::MovieReader reader(cut.string());
    int n = 0;
    while (reader.next())
        ++n;
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 20);
}

TEST_F(MediaReaderTest, WhatIsNotAVideoGivesNothing)
{
    const fs::path text = dir / "not-a-video.mp4";
    std::ofstream(text) << "plain text, no video here";
    // Both text named .mp4 and a missing file give an empty result. The reader reports that it is
    // not open and gives nothing, rather than failing.
    EXPECT_FALSE(media::firstPicture(text.string()));
    EXPECT_FALSE(media::firstPicture((dir / "missing.mp4").string()));
    media::MovieReader reader(text.string());
    EXPECT_FALSE(reader.isOpen());
    EXPECT_FALSE(reader.next());
}

} // namespace
