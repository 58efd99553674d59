// The snapshot cache: file names per camera and per name, the 320 × 180 thumbnail, PUIDs
// that would leave the folder, resource indices above 127, and removing everything.
#include "Classes/video/SnapshotCache.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QPainter>

#include <filesystem>
#include <fstream>

using namespace kv::video;
namespace fs = std::filesystem;

namespace {

// Fills the picture with the colour and paints its top-left quarter white, so a thumbnail's
// scaling can be checked from two pixels near that corner.
ui::Image picture(QColor colour, int w = 640, int h = 360)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QPainter p(&img);
    p.fillRect(0, 0, w / 4, h / 4, Qt::white);
    return ui::Image(img, 1.0);
}

// Lists regular files relative to root, sorted; ec keeps a missing root from throwing, and the
// list is then empty.
std::vector<std::string> filesUnder(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

class SnapshotCacheTest : public uitest::UiTest {};

TEST(PuidFileComponentTest, OnlyWhatCouldLeaveTheFolderIsEncoded)
{
    // Only '/', '\\', '%', NUL and a leading '.' are percent-encoded; "a.b" and the second dot of
    // ".." stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"ABC", "ABC"},
        {"1100-0001-0002", "1100-0001-0002"},
        {"a.b", "a.b"},
        {"../x", "%2E.%2Fx"},
        {"a/b", "a%2Fb"},
        {".h", "%2Eh"},
        {"a\\b", "a%5Cb"},
        {"50%", "50%25"},
        {std::string("a\0b", 3), "a%00b"},
        {"..", "%2E."},
    };
    for (const auto& [puid, name] : cases)
        EXPECT_EQ(puidFileComponent(puid), name) << puid;
}

TEST_F(SnapshotCacheTest, ACamerasPictureAndThumbnailByPuidAndIndex)
{
    // A PUID never cached gives a null image rather than failing.
    EXPECT_TRUE(SnapshotCache::thumnalImageForPUID("ABC", 0).isNull()) << "never watched";
    SnapshotCache::cacheImage(picture(Qt::red), "ABC", 0);
    const fs::path folder = SnapshotCache::folder();
    EXPECT_EQ(folder, platform::Paths::cachesDir() / "SnapshotCache");
    // Each camera picture is two files, "<puid>_<index>.png" and the same name ending
    // "_thumnail.png".
    EXPECT_EQ(filesUnder(folder), (std::vector<std::string>{"ABC_0.png", "ABC_0_thumnail.png"}));
    const ui::Image thumb = SnapshotCache::thumnalImageForPUID("ABC", 0);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSizeF(320, 180));
    const ui::Image full = SnapshotCache::orginImageForPUID("ABC", 0);
    EXPECT_EQ(full.size(), QSizeF(640, 360));
    // Pixel 600,300 lies outside the white 160 × 90 quarter, so it shows the fill colour.
    EXPECT_EQ(QColor(full.pixels().pixel(600, 300)), QColor(Qt::red));

    // Watching again replaces both.
    SnapshotCache::cacheImage(picture(Qt::blue), "ABC", 0);
    EXPECT_EQ(QColor(SnapshotCache::orginImageForPUID("ABC", 0).pixels().pixel(600, 300)), QColor(Qt::blue));
    // Pixel 300,170 of the 320 × 180 thumbnail lies outside its white 80 × 45 quarter.
    EXPECT_EQ(QColor(SnapshotCache::thumnalImageForPUID("ABC", 0).pixels().pixel(300, 170)), QColor(Qt::blue));
    // Caching again rewrites the same two files rather than adding more.
    EXPECT_EQ(filesUnder(folder).size(), 2u);
}

TEST_F(SnapshotCacheTest, IndicesAbove127AreFoundAgainAndOthersAreRefused)
{
    SnapshotCache::cacheImage(picture(Qt::green), "CAM", 200);
    EXPECT_TRUE(fs::exists(SnapshotCache::folder() / "CAM_200_thumnail.png"));
    EXPECT_FALSE(SnapshotCache::thumnalImageForPUID("CAM", 200).isNull());
    // -56 is 200 read as a signed byte; it finds nothing, so 200 is not wrapped on the way in or
    // out.
    EXPECT_TRUE(SnapshotCache::thumnalImageForPUID("CAM", -56).isNull());
    // 300 and -1 are refused: neither writes a file, leaving only the index-200 pair.
    SnapshotCache::cacheImage(picture(Qt::green), "CAM", 300);
    SnapshotCache::cacheImage(picture(Qt::green), "CAM", -1);
    EXPECT_EQ(filesUnder(SnapshotCache::folder()), (std::vector<std::string>{"CAM_200.png", "CAM_200_thumnail.png"}));
    EXPECT_TRUE(SnapshotCache::thumnalImageForPUID("CAM", 300).isNull());
}

TEST_F(SnapshotCacheTest, PuidsThatWouldLeaveTheFolderStayInIt)
{
    for (const char* puid : {"../x", "a/b", ".h"})
        SnapshotCache::cacheImage(picture(Qt::yellow), puid, 1);
    // Listing the whole caches folder shows each file inside SnapshotCache under its encoded name
    // and nothing written anywhere else.
    EXPECT_EQ(filesUnder(platform::Paths::cachesDir()),
              (std::vector<std::string>{"SnapshotCache/%2E.%2Fx_1.png", "SnapshotCache/%2E.%2Fx_1_thumnail.png",
                                        "SnapshotCache/%2Eh_1.png", "SnapshotCache/%2Eh_1_thumnail.png",
                                        "SnapshotCache/a%2Fb_1.png", "SnapshotCache/a%2Fb_1_thumnail.png"}));
    // Lookup encodes the PUID the same way, so the PUID as given finds its file.
    EXPECT_FALSE(SnapshotCache::thumnalImageForPUID("../x", 1).isNull());
    EXPECT_FALSE(SnapshotCache::thumnalImageForPUID("a/b", 1).isNull());
}

TEST_F(SnapshotCacheTest, ByNameWithA290PointThumbnail)
{
    EXPECT_FALSE(SnapshotCache::isCached("clip"));
    SnapshotCache::cacheImage(picture(Qt::cyan), "clip");
    EXPECT_TRUE(SnapshotCache::isCached("clip"));
    // Best fit of a 16:9 picture for 290 × 180 covers it without cutting: 320 × 180.
    EXPECT_EQ(SnapshotCache::thumnalImageForPUID("clip").size(), QSizeF(320, 180));
    EXPECT_EQ(SnapshotCache::orginImageForPUID("clip").size(), QSizeF(640, 360));
}

// A thumbnail is the picture best fitted to its size with its proportions kept: a 4:3 or
// CIF camera is never squashed into 16:9.
TEST_F(SnapshotCacheTest, ThumbnailsKeepThePicturesProportions)
{
    struct Case {
        int width, height;
        bool byName;
        QSizeF thumbnail;
    };
    // CIF: 288 × 320 / 352 ≈ 261.8, rounded to 262; 4:3 by name: 480 × 290 / 640 = 217.5, rounded
    // to 218.
    const Case cases[] = {
        {640, 360, false, {320, 180}},  // 16:9
        {1280, 720, false, {320, 180}}, // 16:9, larger
        {640, 480, false, {320, 240}},  // 4:3
        {352, 288, false, {320, 262}},  // CIF
        {704, 576, false, {320, 262}},  // 4CIF
        {176, 144, false, {220, 180}},  // QCIF, lower than the thumbnail: cut to 220 × 180
        {640, 480, true, {290, 218}},   // 4:3 by name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.byName ? " by name" : ""));
        // The comma operator caches first and then reads the thumbnail back; every case reuses
        // "named" or CAM 1, so each overwrites the last.
        const ui::Image thumb = c.byName ? (SnapshotCache::cacheImage(picture(Qt::red, c.width, c.height), "named"),
                                            SnapshotCache::thumnalImageForPUID("named"))
                                         : (SnapshotCache::cacheImage(picture(Qt::red, c.width, c.height), "CAM", 1),
                                            SnapshotCache::thumnalImageForPUID("CAM", 1));
        ASSERT_FALSE(thumb.isNull());
        EXPECT_EQ(thumb.size(), c.thumbnail);
        // The white quarter of the picture is a quarter of the thumbnail both ways.
        const QImage px = thumb.pixels();
        // For 220 × 180 this gives 55 × 45: three pixels inside that corner must be white and
        // three outside red.
        const int whiteWidth = static_cast<int>(c.thumbnail.width() / 4);
        const int whiteHeight = static_cast<int>(c.thumbnail.height() / 4);
        EXPECT_EQ(QColor(px.pixel(whiteWidth - 3, whiteHeight - 3)), QColor(Qt::white));
        EXPECT_EQ(QColor(px.pixel(whiteWidth + 3, whiteHeight + 3)), QColor(Qt::red));
    }
}

TEST_F(SnapshotCacheTest, RemoveAllWithAndWithoutAFolder)
{
    // removeAll with no folder yet does not fail and leaves none.
    SnapshotCache::removeAll();
    EXPECT_FALSE(fs::exists(SnapshotCache::folder()));
    SnapshotCache::cacheImage(picture(Qt::red), "ABC", 0);
    ASSERT_TRUE(fs::exists(SnapshotCache::folder()));
    SnapshotCache::removeAll();
    EXPECT_FALSE(fs::exists(SnapshotCache::folder()));
    EXPECT_TRUE(SnapshotCache::thumnalImageForPUID("ABC", 0).isNull());
}

TEST_F(SnapshotCacheTest, AnEmptyFileReadsAsNoPicture)
{
    fs::create_directories(SnapshotCache::folder());
    {
        // The inner block closes the stream, so the zero-byte file exists before it is read.
        std::ofstream(SnapshotCache::folder() / "E_0_thumnail.png");
    }
    EXPECT_TRUE(SnapshotCache::thumnalImageForPUID("E", 0).isNull());
}

} // namespace
