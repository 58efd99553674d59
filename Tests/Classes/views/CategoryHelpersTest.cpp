/*
 * Checks the kv helper functions: colours from hex, image scaling, cropping, rounding and tinting,
 * C string decoding and percent escaping, folders under the documents folder, date formatting,
 * back buttons, label height fitting and button pictures. Plain TEST cases call the pure helpers
 * directly. Cases that need a window, the navigation stack or files under the documents folder use
 * uitest::UiTest fixtures. DateFormatting, and DateRange through it, set TZ in SetUp and restore
 * it in TearDown, so the expected strings are the same on any machine. Most tests are tables of
 * cases with a message naming the case that fails.
 */
#include "Classes/Categories/PercentEscape.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/DateFormatting.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/StringAdditions.h"
#include "Classes/views/ViewAdditions.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/ScopedUmask.h"

#include <QPainter>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// An opaque image of colour c at scale 1, so its point size equals its pixel size; fractional
// sizes are truncated to whole pixels.
ui::Image solid(double w, double h, QColor c = Qt::red)
{
    QImage px(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
    px.fill(c);
    return ui::Image(px, 1.0);
}

TEST(ColorAdditions, HexGivesChannelsOverTwoHundredFiftyFive)
{
    // Each byte of the value becomes a channel over 255: 0x5B is 91 red, 0xB6 is 182 green, 0xEB
    // is 235 blue, with alpha at 1.
    QColor c = kv::colorFromHex(0x5BB6EB);
    EXPECT_FLOAT_EQ(c.redF(), 91 / 255.0f);
    EXPECT_FLOAT_EQ(c.greenF(), 182 / 255.0f);
    EXPECT_FLOAT_EQ(c.blueF(), 235 / 255.0f);
    EXPECT_FLOAT_EQ(c.alphaF(), 1.0f);
    QColor d = kv::colorWithHexAlpa(0xFF000000u | 0x1B90E9, 0.5f);
    EXPECT_EQ(d.red(), 0x1B) << "bits above 23 play no part";
    // Compared within one 8-bit step, since 0.5 is not an exact multiple of 1/255.
    EXPECT_NEAR(d.alphaF(), 0.5f, 1.0 / 255);
}

TEST(ImageAdditions, CoverRectangle)
{
    struct Case { QSizeF image, target; QRectF want; };
    // Each want is the image scaled by the larger of the two target/image ratios and centred on
    // the target. For example, 100×50 into 100×100 scales by 2 to 200×100 at x = -50, and 30×7
    // into 10×10 scales by 10/7 to a width of 43 at x = -16.5. A smaller image is scaled up too:
    // 40×40 into 80×80 gives 80×80.
    const std::vector<Case> cases = {
        {{100, 50}, {50, 50}, {-25, 0, 100, 50}},
        {{100, 50}, {100, 100}, {-50, 0, 200, 100}},
        {{50, 100}, {50, 50}, {0, -25, 50, 100}},
        {{80, 80}, {80, 80}, {0, 0, 80, 80}},
        {{40, 40}, {80, 80}, {0, 0, 80, 80}},
        {{30, 7}, {10, 10}, {(10 - 43) / 2.0, 0, 43, 10}}, // ceil(30 * 10/7) = 43
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::scaleAndCropRectForSize(solid(c.image.width(), c.image.height()), c.target), c.want)
            << c.image.width() << "x" << c.image.height() << " for " << c.target.width() << "x" << c.target.height();
}

TEST(ImageAdditions, ResizeRules)
{
    struct Case {
        const char* rule;
        QSizeF image, target, wantPoints;
    };
    // fit takes the smaller ratio: 100×50 into 40×40 scales by 0.4 to 40×20. fill takes the larger
    // ratio, 0.8, giving 80×40. crop fills and then cuts to the target, 40×40.
    const std::vector<Case> cases = {
        {"fit", {100, 50}, {40, 40}, {40, 20}},
        {"fill", {100, 50}, {40, 40}, {80, 40}},
        {"crop", {100, 50}, {40, 40}, {40, 40}},
        {"best", {100, 50}, {80, 80}, {80, 80}},   // c = 160 > 100 and 50 < 80: cut
        {"best", {100, 200}, {80, 80}, {80, 160}}, // aspect fill
        {"best", {100, 50}, {300, 60}, {120, 60}}, // cut to min(W, c) = 120
    };
    for (const Case& c : cases) {
        ui::Image src = solid(c.image.width(), c.image.height());
        std::string rule = c.rule;
        ui::Image out = rule == "fit"    ? kv::imageByScaleToFitForSize(src, c.target)
                        : rule == "fill" ? kv::imageByAspectToFill(src, c.target)
                        : rule == "crop" ? kv::imageByScalingAndCroppingForSize(src, c.target)
                                         : kv::imageByBestFitForSize(src, c.target);
        ASSERT_FALSE(out.isNull()) << rule;
        EXPECT_EQ(out.size(), c.wantPoints) << rule << " " << c.image.width() << "x" << c.image.height();
        // Every result is drawn at scale 2, so its pixel size is twice its point size, 40×20
        // points being 80×40 pixels.
        EXPECT_EQ(out.scale(), 2.0);
        EXPECT_EQ(out.pixels().size(), (c.wantPoints * 2).toSize());
    }
}

// A photo of an odd shape (a peer's picture or avatar): an aspect fill more than 4
// times its target in a side is cut to the target, by itself and under best fit;
// ordinary shapes keep their fill.
TEST(ImageAdditions, AFillFarBeyondItsTargetIsCutToIt)
{
    struct Case {
        const char* rule;
        QSize pixels;
        double scale;
        QSizeF target, wantPoints;
    };
    // fill of 400×100 into 40×40 scales by 0.4 to 160×40, exactly four times the target and kept.
    // 401×100 gives 160.4, counted as 161, so it is cut to 40×40. 100×500 gives 40×200, five
    // times, also cut. The first case is 0.5×5000 points at scale 2, which would fill to 78×780000
    // and is cut to 78×78.
    const std::vector<Case> cases = {
        {"best", {1, 10000}, 2, {78, 78}, {78, 78}},
        {"best", {2, 65000}, 2, {50, 50}, {50, 50}},
        {"best", {10000, 1}, 2, {40, 40}, {40, 40}},
        {"fill", {1, 10000}, 2, {40, 40}, {40, 40}},
        {"fill", {400, 100}, 1, {40, 40}, {160, 40}}, // 4 times: kept
        {"fill", {100, 400}, 1, {40, 40}, {40, 160}},
        {"fill", {401, 100}, 1, {40, 40}, {40, 40}}, // 161 points wide: cut
        {"fill", {100, 500}, 1, {40, 40}, {40, 40}},
        {"best", {100, 200}, 1, {80, 80}, {80, 160}},
    };
    for (const Case& c : cases) {
        QImage pixels(c.pixels, QImage::Format_ARGB32_Premultiplied);
        pixels.fill(Qt::red);
        const ui::Image src(pixels, c.scale);
        const std::string rule = c.rule;
        const ui::Image out =
            rule == "fill" ? kv::imageByAspectToFill(src, c.target) : kv::imageByBestFitForSize(src, c.target);
        ASSERT_FALSE(out.isNull()) << rule << " " << c.pixels.width() << "x" << c.pixels.height();
        EXPECT_EQ(out.size(), c.wantPoints) << rule << " " << c.pixels.width() << "x" << c.pixels.height();
        EXPECT_EQ(out.pixels().size(), (c.wantPoints * 2).toSize());
        // Covered, not letterboxed.
        EXPECT_EQ(qAlpha(out.pixels().pixel(out.pixels().width() / 2, out.pixels().height() / 2)), 255);
    }
}

TEST(ImageAdditions, NothingToDrawGivesNoImage)
{
    // Each failing call below must log the "could not scale image" line; a null source, a zero
    // width and a negative width each give a null image.
    platform::ScopedLogCapture log;
    EXPECT_TRUE(kv::imageByScalingAndCroppingForSize(ui::Image(), {40, 40}).isNull());
    EXPECT_TRUE(kv::imageByScalingAndCroppingForSize(solid(10, 10), {0, 40}).isNull());
    EXPECT_TRUE(kv::imageByScaleToFitForSize(solid(10, 10), {-1, 40}).isNull());
    EXPECT_TRUE(log.contains("could not scale image"));
}

class ImageDrawing : public uitest::UiTest {};

TEST_F(ImageDrawing, AvatarTintAndColourImages)
{
    ui::Image avatar = kv::avatarImageSize(solid(100, 50), {40, 40});
    ASSERT_EQ(avatar.size(), QSizeF(40, 40));
    // At 2 pixels per point, pixel (40, 40) is the centre of the 40-point circle and (0, 0) is a
    // corner outside it.
    EXPECT_EQ(qAlpha(avatar.pixels().pixel(0, 0)), 0) << "corners lie outside the circle";
    EXPECT_EQ(qAlpha(avatar.pixels().pixel(40, 40)), 255);

    ui::Image rounded = kv::roundImage(solid(40, 40), {40, 40}, 10);
    EXPECT_EQ(qAlpha(rounded.pixels().pixel(0, 0)), 0);
    // A radius of 10 clears the corner pixel, while (40, 2) on the top edge between the corners
    // stays opaque.
    EXPECT_EQ(qAlpha(rounded.pixels().pixel(40, 2)), 255);

    // Left half opaque, right half clear: the tint keeps that shape.
    QImage px(20, 10, QImage::Format_ARGB32_Premultiplied);
    px.fill(Qt::transparent);
    QPainter p(&px);
    p.fillRect(QRect(0, 0, 10, 10), Qt::black);
    p.end();
    // The tint recolours every opaque pixel blue and leaves the clear right half clear; at 2
    // pixels per point, x = 35 lies in that right half.
    ui::Image tinted = kv::imageTinColor(ui::Image(px, 1.0), QColor(0, 0, 255));
    ASSERT_EQ(tinted.size(), QSizeF(20, 10));
    QColor left = QColor::fromRgba(tinted.pixels().pixel(5, 10));
    EXPECT_EQ(left, QColor(0, 0, 255));
    EXPECT_EQ(qAlpha(tinted.pixels().pixel(35, 10)), 0);

    ui::Image dot = kv::imageWithColor(kv::colorFromHex(0x6FC53B));
    EXPECT_EQ(dot.size(), QSizeF(1, 1));
    // A single colour gives a 1×1 image at scale 1.
    EXPECT_EQ(dot.scale(), 1.0);
    EXPECT_EQ(QColor(dot.pixels().pixel(0, 0)), QColor(0x6F, 0xC5, 0x3B));
}

TEST(CStringDecoding, CStringsAreUtf8ThenGb18030)
{
    struct Case { const char* bytes; std::optional<std::string> want; };
    // Decoding tries UTF-8 first and then GB 18030. A null pointer, bytes valid in neither, and a
    // lone byte that only starts a sequence all give nullopt. An empty string gives an empty
    // value, not nullopt.
    const std::vector<Case> cases = {
        {nullptr, std::nullopt},
        {"", std::string()},
        {"camera-01", std::string("camera-01")},
        {"\xE5\xB9\xBC\xE5\x84\xBF\xE5\x9B\xAD", std::string("幼儿园")},    // UTF-8
        {"\xD3\xD7\xB6\xF9\xD4\xB0", std::string("幼儿园")},                // GB 18030
        {"\xD6\xD0\xCE\xC4 A1", std::string("中文 A1")},                    // GB 18030 with ASCII
        {"\x81\x30\x81\x30", std::string("\xC2\x80")},                      // four-byte GB 18030
        {"\xFF\xFE", std::nullopt},                                         // neither
        {"\xD6", std::nullopt},                                             // cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::cstringToNSString(c.bytes), c.want) << (c.bytes ? c.bytes : "(null)");
}

TEST(CStringDecoding, PercentEscapingRoundTrips)
{
    const std::string text = "a b!*'();:@&=+$,/?%#[]~-._中";
    std::string enc = kv::encodeToPercentEscapeString(text);
    // Space and every reserved character become %XX in uppercase hex, while ~ - . _ stay as they
    // are; the non-ASCII character is escaped one byte at a time.
    EXPECT_EQ(enc, "a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D~-._%E4%B8%AD");
    EXPECT_EQ(kv::decodeFromPercentEscapeString(enc), text);
}

class DocumentFolders : public uitest::UiTest {};

TEST_F(DocumentFolders, MadeWhenMissingAndKeptWhenPresent)
{
    fs::path docs = platform::Paths::documentsDir();
    // A named snapshot folder goes under Documents/Snapshot/<name>; the helper names are used as
    // spelled.
    auto snap = kv::creatSnapshotDir("PUID-0001");
    ASSERT_TRUE(snap);
    EXPECT_EQ(fs::path(*snap), docs / "Snapshot" / "PUID-0001");
    EXPECT_TRUE(fs::is_directory(*snap));
    std::ofstream(fs::path(*snap) / "keep.png") << "x";
    // A second call returns the same path and leaves the file inside in place.
    EXPECT_EQ(kv::creatSnapshotDir("PUID-0001"), snap) << "called again: same path, folder untouched";
    EXPECT_TRUE(fs::exists(fs::path(*snap) / "keep.png"));

    // The forms without a name return the parent folder itself.
    struct Case { std::optional<std::string> (*make)(); const char* folder; };
    for (const Case& c : std::vector<Case>{{kv::creatSnapshotDir, "Snapshot"},
                                           {kv::createLocalRecordDir, "LocalRecord"},
                                           {kv::createPrizeDir, "Prize"}}) {
        auto p = c.make();
        ASSERT_TRUE(p) << c.folder;
        EXPECT_EQ(fs::path(*p), docs / c.folder);
        EXPECT_TRUE(fs::is_directory(*p));
    }
    auto rec = kv::createLocalRecordDir("cam");
    ASSERT_TRUE(rec);
    EXPECT_TRUE(fs::is_directory(docs / "LocalRecord" / "cam"));
}

// Snapshots, recordings and prize pictures are the owner's alone from the moment their
// folder is made, whatever the process's mask would let others read.
TEST_F(DocumentFolders, MadeForTheOwnerAlone)
{
    // With a mask of 022 a plain mkdir would give 0755; both the parent and the named folder must
    // come out 0700.
    kvtest::ScopedUmask mask(022);
    const fs::path docs = platform::Paths::documentsDir();
    struct Case {
        std::function<std::optional<std::string>()> make;
        std::vector<fs::path> made;
    };
    const std::vector<Case> cases = {
        {[] { return kv::creatSnapshotDir("PUID-0002"); }, {docs / "Snapshot", docs / "Snapshot" / "PUID-0002"}},
        {[] { return kv::createLocalRecordDir("cam"); }, {docs / "LocalRecord", docs / "LocalRecord" / "cam"}},
        {[] { return kv::createPrizeDir(); }, {docs / "Prize"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.make());
        for (const fs::path& folder : c.made) {
            SCOPED_TRACE(folder.string());
            struct stat st {};
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}

TEST_F(DocumentFolders, RefuseNamesThatLeaveTheirFolder)
{
    fs::path docs = platform::Paths::documentsDir();
    // The embedded NUL case is built with an explicit length of 3 so the NUL stays in the name.
    // Every one of these names, in either helper, must give nullopt.
    const std::vector<std::string> bad = {"", ".", "..", "../outside", "a/b", "/abs", "a\\b", std::string("a\0b", 3)};
    for (const std::string& name : bad) {
        EXPECT_FALSE(kv::creatSnapshotDir(name)) << "name " << name;
        EXPECT_FALSE(kv::createLocalRecordDir(name)) << "name " << name;
    }
    EXPECT_FALSE(fs::exists(docs / "outside"));
    EXPECT_FALSE(fs::exists(docs / "Snapshot" / "a"));
    EXPECT_FALSE(fs::exists(root_ / "abs"));
    // Names that only look odd are fine.
    EXPECT_TRUE(kv::creatSnapshotDir("..hidden"));
    EXPECT_TRUE(kv::creatSnapshotDir("摄像头 1"));
}

TEST_F(DocumentFolders, CreationFailureGivesNoPath)
{
    fs::path docs = platform::Paths::documentsDir();
    // A plain file where a parent folder must go.
    std::ofstream(docs / "LocalRecord") << "not a folder";
    EXPECT_EQ(kv::createLocalRecordDir(), (docs / "LocalRecord").string()) << "anything at the path is taken";
    // The child folder cannot be made under a file, so no path comes back.
    EXPECT_FALSE(kv::createLocalRecordDir("cam"));
}

// Dates under a fixed zone, UTC+8 with no daylight saving.
class DateFormatting : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TZ");
        // The old value is kept, or its absence, so TearDown can put the environment back as it
        // was.
        oldTz_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "CST-8", 1);
        // tzset makes the C library read the new TZ before any formatting in the test.
        tzset();
    }
    void TearDown() override
    {
        if (oldTz_)
            setenv("TZ", oldTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> oldTz_;
};

TEST_F(DateFormatting, FormatsInTheLocalZone)
{
    using namespace std::chrono;
    struct Case { std::int64_t seconds; std::string want; };
    // Epoch 0 is 08:00 in UTC+8. 59 seconds still shows 08:00, since seconds are dropped rather
    // than rounded. 16 hours reaches midnight of the next day.
    const std::vector<Case> cases = {
        {0, "1970-01-01 08:00"},
        {59, "1970-01-01 08:00"},
        {16 * 3600, "1970-01-02 00:00"},
        {1700000000, "2023-11-15 06:13"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kv::localTime(c.seconds), c.want);
        EXPECT_EQ(kv::formatTime(kv::Date(seconds(c.seconds))), c.want);
    }
    // Any date formats as "YYYY-MM-DD HH:MM", 16 characters.
    EXPECT_EQ(kv::formatTime(kv::Date{}).size(), 16u);
    // utcTime drops the milliseconds: 1999 ms gives 1 second.
    EXPECT_EQ(kv::utcTime(kv::Date(milliseconds(1999))), 1);
    EXPECT_EQ(kv::utcTime(kv::Date(seconds(1700000000) + milliseconds(999))), 1700000000);
}

TEST_F(DateFormatting, IntervalFromATextMoment)
{
    using namespace std::chrono;
    struct Case { std::string text; std::int64_t date; std::optional<std::string> want; };
    // The answer is the date minus the text's moment, in seconds, as text: "08:00:00" local is
    // epoch 0, so date 60 gives "60". A text without seconds, or one that does not parse, gives
    // nullopt.
    const std::vector<Case> cases = {
        {"1970-01-01 08:00:00", 60, "60"},
        {"1970-01-01 08:01:00", 0, "-60"},
        {"2023-11-15 06:13:20", 1700000000, "0"},
        {"2023-11-15 06:13", 1700000000, std::nullopt},
        {"not a date", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::intervalSinceNow(c.text, kv::Date(seconds(c.date))), c.want) << c.text;
}

class ViewHelpers : public uitest::UiTest {};

// A screen with its own goBack, which counts calls instead of popping.
class OwnBack : public ui::ViewController, public kv::GoBackHandler {
public:
    int backs = 0;
    void goBack() override { ++backs; }
};

TEST_F(ViewHelpers, BackItemPopsOrCallsTheScreensOwnGoBack)
{
    auto a = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    auto b = std::make_shared<ui::ViewController>();
    nav->pushViewController(b, false);
    // setupBackItem installs a 30×30 custom button whose normal and selected pictures are the
    // same, and the bar shows it as its left view.
    kv::setupBackItem(*b);
    auto item = b->navigationItem().leftBarButtonItem;
    ASSERT_NE(item, nullptr);
    auto* button = dynamic_cast<ui::Button*>(item->customView());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->frame().size(), QSizeF(30, 30));
    EXPECT_FALSE(button->imageForState(ui::StateNormal).isNull());
    EXPECT_EQ(button->imageForState(ui::StateSelected), button->imageForState(ui::StateNormal));
    EXPECT_EQ(nav->navigationBar()->leftView(), button);
    button->tap();
    EXPECT_EQ(nav->topViewController(), a.get());

    auto own = std::make_shared<OwnBack>();
    nav->pushViewController(own, false);
    kv::setupBackItem(*own);
    // For a screen that handles going back itself, the tap calls its goBack and the stack stays as
    // it is.
    dynamic_cast<ui::Button*>(own->navigationItem().leftBarButtonItem->customView())->tap();
    EXPECT_EQ(own->backs, 1);
    EXPECT_EQ(nav->topViewController(), own.get());
}

TEST_F(ViewHelpers, AFingerOnTheBackButtonPopsAScreenNobodyElseHolds)
{
    auto a = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    std::weak_ptr<ui::ViewController> weak;
    {
        auto b = std::make_shared<ui::ViewController>();
        weak = b;
        nav->pushViewController(b, false);
        kv::setupBackItem(*b);
    }
    ui::View* button = nav->navigationBar()->leftView();
    ASSERT_NE(button, nullptr);
    QPointF at = button->convertPointTo(button->bounds().center(), &app().window());
    uitest::tapAt(&app().window(), at);
    // pump lets the tap's pop finish before the stack and the weak pointer are checked.
    pump();
    EXPECT_EQ(nav->topViewController(), a.get());
    EXPECT_TRUE(weak.expired()) << "the popped screen is gone, and its button with it";
}

TEST_F(ViewHelpers, LabelHeightFollowsItsText)
{
    ui::Label label(QRectF(10, 20, 120, 5));
    label.setFont(ui::Label::systemFont(15));
    label.setText("一行");
    kv::autoAdjustHeight(label);
    double one = label.frame().height();
    EXPECT_GT(one, 10);
    label.setText("很长的一段文字，会在一百二十点宽的标签里折成好几行来显示。");
    kv::autoAdjustHeight(label);
    EXPECT_GT(label.frame().height(), 2 * one);
    EXPECT_EQ(label.frame().topLeft(), QPointF(10, 20));
    EXPECT_EQ(label.frame().width(), 120);
    // Empty text collapses the height to 0, while the position and width stay fixed throughout.
    label.setText("");
    kv::autoAdjustHeight(label);
    EXPECT_EQ(label.frame().height(), 0);
}

// A label with an attributed text draws it in the text's own fonts: its height fits the
// lines as they are drawn, a large run's line as high as that run, every character shown
// and no point to spare.
class RoughEdgesLabelHeight : public uitest::UiTest {};

TEST_F(RoughEdgesLabelHeight, AnAttributedTextIsMeasuredInItsOwnFonts)
{
    struct Part {
        QString text;
        double points;
    };
    struct Case {
        const char* what;
        double width;
        std::vector<Part> parts;
    };
    const std::vector<Case> cases = {
        {"one line", 300, {{QStringLiteral("小字"), 15}, {QStringLiteral("大字"), 30}}},
        {"large first", 300, {{QStringLiteral("大字"), 30}, {QStringLiteral("小字 small"), 15}}},
        {"wrapped",
         120,
         {{QStringLiteral("这是十五点的小字，"), 15},
          {QStringLiteral("三十点的大字"), 30},
          {QStringLiteral("，后面又是一段十五点的小字。"), 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Label label(QRectF(10, 20, c.width, 5));
        label.setFont(ui::Label::systemFont(15));
        label.setNumberOfLines(0);
        ui::AttributedString text;
        for (const Part& part : c.parts) {
            ui::Attributes font;
            font[ui::attr::Font] = ui::Label::systemFont(part.points);
            text.append(ui::AttributedString(part.text, font));
        }
        label.setAttributedText(text);
        kv::autoAdjustHeight(label);
        const double height = label.frame().height();
        EXPECT_EQ(label.frame().topLeft(), QPointF(10, 20));
        EXPECT_EQ(label.frame().width(), c.width);
        // The height the lines take as the label draws them, line limit none.
        const ui::TextFrame drawn(text, QRectF(0, 0, c.width, 1e6), label.textDefaults(), 0);
        ASSERT_FALSE(drawn.lines().empty());
        EXPECT_NEAR(height, drawn.usedSize().height(), 0.01);
        EXPECT_GE(height, 30) << "the large run's line is at least as high as its font";
        EXPECT_TRUE(uitest::showsWholeText(label));
        // A point less and the last line is left out.
        const ui::TextFrame shorter(text, QRectF(0, 0, c.width, height - 1), label.textDefaults(), 0);
        EXPECT_LT(shorter.visibleStringRange().length, text.length()) << "the height has a point to spare";
    }
}

TEST_F(ViewHelpers, NamedButtonPictures)
{
    ui::Button b;
    kv::setNormalHightlight(b, "toolbar-audio.png", "");
    EXPECT_FALSE(b.imageForState(ui::StateNormal).isNull());
    EXPECT_EQ(b.imageForState(ui::StateHighlighted), b.imageForState(ui::StateNormal)) << "falls back to normal";
    // The normal picture stays as the first call set it although the new normal name is empty; the
    // highlighted picture is set from the given name.
    kv::setNormalHightlight(b, "", "toolbar-audio-1.png");
    EXPECT_EQ(b.imageForState(ui::StateNormal), ui::Image::named("toolbar-audio.png"));
    EXPECT_EQ(b.imageForState(ui::StateHighlighted), ui::Image::named("toolbar-audio-1.png"));
}

} // namespace

namespace {

// The same fixed zone as the formatting cases.
class DateRange : public DateFormatting {};

// Seconds come from the server; a time in milliseconds sent by mistake, or garbage,
// must give some text, not undefined arithmetic.
TEST_F(DateRange, SecondsFarOutsideTheCalendarGiveTheNearestWrittenMoment)
{
    // Out-of-range seconds clamp to the end of the written calendar: anything past 9999-12-31
    // 23:59 local shows that minute, and anything before 0000-01-01 00:00 shows that. -28800 is
    // eight hours before the epoch, which is local midnight of the epoch day.
    struct Case { std::int64_t seconds; std::string want; };
    const std::vector<Case> cases = {
        {1700000000, "2023-11-15 06:13"},
        {-28800, "1970-01-01 00:00"},
        {253402271999, "9999-12-31 23:59"},   // the last minute a four-digit year holds
        {1700000000000, "9999-12-31 23:59"},  // milliseconds sent as seconds
        {INT64_MAX, "9999-12-31 23:59"},
        {-62167248000, "0000-01-01 00:00"},
        {INT64_MIN, "0000-01-01 00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::localTime(c.seconds), c.want) << c.seconds;
}

// The text comes from the server too: a year the clock cannot count to gives no value.
TEST_F(DateRange, IntervalFromAYearBeyondTheClockGivesNoValue)
{
    using namespace std::chrono;
    struct Case { std::string text; std::optional<std::string> want; };
    // 2200-01-01 08:00:00 local is 7258118400 seconds after the epoch (84006 days), so measured
    // against the default Date the interval is its negation. The later, earlier and zeroed texts
    // give nullopt.
    const std::vector<Case> cases = {
        {"2200-01-01 08:00:00", "-7258118400"},
        {"9999-12-31 23:59:59", std::nullopt},
        {"1000-01-01 00:00:00", std::nullopt},
        {"0000-00-00 00:00:00", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::intervalSinceNow(c.text, kv::Date{}), c.want) << c.text;
}

} // namespace
