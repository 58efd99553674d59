/*
 * Tests the baby safety screen, whose segmented title switches between two pages: an identity page
 * listing family members' pictures three to a row, and the weekly attendance page of the same
 * baby. The fixture signs an account in, builds the screen on the school services (sometimes with
 * its own SDImageCache) and waits for the identity page to load before checking. `family` writes
 * the account data so `get_user_info` returns n members, the first with a picture address. Viewer
 * tests tap a slot and read the PhotoViewer's first page. The picture-queue tests hold the queue
 * or its decodes to check order, and that a closed viewer receives nothing.
 */
#include "SchoolFixture.h"

#include "../shell/MainScreenFixture.h"
#include "Classes/school/BabySafetyViewController.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/PhotoViewer.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/WholePictures.h"

#include <QImage>
#include <QPointer>
#include <QVector3D>

#include <algorithm>
#include <cstdlib>

namespace kv::school::test {
namespace {

class BabySafety : public SchoolFixture {
protected:
    // Deletes any viewer left open, so no viewer stays current into the next test, and does so
    // before the screen is released.
    void TearDown() override
    {
        if (ui::PhotoViewer* v = ui::PhotoViewer::current())
            delete v;
        screen.reset();
        SchoolFixture::TearDown();
    }
    void open(const char* phone = kParentPhone, int64_t kind = kv::kClientKindParent, bool withBaby = true)
    {
        signedIn(phone, kind, withBaby);
        screen = std::make_shared<BabySafetyViewController>(schoolServices());
        show(screen, std::make_shared<ui::ViewController>());
        // The identity page is the screen's first page; waiting for its view means the family
        // answer has been shown.
        ASSERT_TRUE(loaded(identify()->view()));
    }
    IdentifyCheckViewController* identify() const { return screen->identifyViewController(); }
    // Gives null when row r has no cell or its cell is not an ImageViewCell.
    ImageViewCell* row(int r) const
    {
        return dynamic_cast<ImageViewCell*>(identify()->aTableView()->cellForRow({0, r}));
    }
    // The parent's baby with `n` family members, the first with a picture address.
    void family(int n)
    {
        nlohmann::json members = nlohmann::json::array();
        const char* names[] = {"王伟", "李娜", "王建国", "刘芳", "李明", "张兰", "王小红"};
        // Indexes start at "40", names cycle through seven, and every even member gets the true
        // flag. Only member 0 has a picture address, so with two members slot 0 has one and slot 1
        // has none.
        for (int i = 0; i < n; ++i) {
            const std::string index = std::to_string(40 + i);
            members.push_back(member(index.c_str(), names[i % 7], "13900000040", "其他", i % 2 == 0,
                                     i == 0 ? kPhotoUrl : std::string()));
        }
        // Replaces the account data as a whole: baby index 301 maps to the members, and the babies
        // list is left empty.
        web.setAccountData(kParentPhone, {{"profile", {{"name", "王伟"}, {"relation", "爸爸"}}},
                                          {"family", {{"301", members}}},
                                          {"babies", nlohmann::json::array()}});
    }

    static constexpr const char* kPhotoUrl = "http://127.0.0.1:1/photos/member40.png";
    std::shared_ptr<BabySafetyViewController> screen;
};

TEST_F(BabySafety, SevenMembersFillThreeRowsAndHiddenSlotsDoNothing)
{
    family(7);
    open();
    EXPECT_EQ(screen->title(), QStringLiteral("宝贝安全"));
    ASSERT_NE(screen->segmentControl(), nullptr);
    EXPECT_EQ(screen->navigationItem().titleView, screen->segmentControl());
    EXPECT_EQ(screen->segmentControl()->selectedSegmentIndex(), 0);
    EXPECT_EQ(lastContent("get_user_info")["babyindex"], "301");
    ui::TableView& t = *identify()->aTableView();
    // Seven members at three per row need 3 rows (3 + 3 + 1), the last holding one member.
    ASSERT_EQ(identify()->numberOfRows(t, 0), 3);
    std::vector<int> counts;
    for (int r = 0; r < 3; ++r)
        counts.push_back(row(r) ? row(r)->imageCount() : -1);
    EXPECT_EQ(counts, (std::vector<int>{3, 3, 1}));
    EXPECT_EQ(row(2)->textArray()[0]->text(), QStringLiteral("王小红"));
    EXPECT_TRUE(row(2)->textArray()[1]->text().isEmpty());
    // A hidden slot opens nothing; a shown one opens its picture.
    row(2)->handleTap(1);
    EXPECT_EQ(ui::PhotoViewer::current(), nullptr);
    row(2)->handleTap(0);
    EXPECT_NE(ui::PhotoViewer::current(), nullptr);
    delete ui::PhotoViewer::current();
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("宝贝安全 身份识别 安全接送 王伟 李娜 王建国"),
                                            ui::Label::systemFont(13)));
    EXPECT_FALSE(screenshot(QStringLiteral("baby_safety")).isEmpty());
}

// The switch the screen shows as its title reads on the app's blue bar: white outline
// and titles, the chosen segment white with its title in the bar's blue.
class OwnListsAndTextsBar : public BabySafety {};

TEST_F(OwnListsAndTextsBar, TheSwitchReadsInTheBarsColours)
{
    family(1);
    open();
    ui::SegmentedControl* seg = screen->segmentControl();
    ASSERT_NE(seg, nullptr);
    const QColor bar = ui::NavigationBar::appearance().barTintColor;
    ASSERT_EQ(bar, QColor(0x1B, 0x90, 0xE9)) << "the app's look";
    const QImage shot = ui::renderView(&ui::Application::shared().window()).convertToFormat(QImage::Format_RGB32);
    // The capture is taken at twice the point size, so the control's origin and size are doubled
    // into pixel space.
    const QRect area(seg->mapTo(&ui::Application::shared().window(), QPoint(0, 0)) * 2, seg->size() * 2);
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    // How far a colour lies from every blend of two (an antialiased title's edge).
    const auto offBlend = [](const QColor& c, const QColor& a, const QColor& b) {
        const QVector3D p(c.red(), c.green(), c.blue()), u(a.red(), a.green(), a.blue()),
            v(b.red(), b.green(), b.blue());
        // Projects c onto the line from a to b, clamped to the segment, and returns the distance
        // to that point. An even blend of white and blue scores near 0, while a third hue scores
        // high.
        const float t = std::clamp(QVector3D::dotProduct(p - u, v - u) / (v - u).lengthSquared(), 0.0f, 1.0f);
        return (p - (u + t * (v - u))).length();
    };
    // Each half: the chosen "身份识别" white with its title in the bar's blue, "安全接送" the
    // bar's blue with a white title; nothing in another colour (the platform's own blue).
    for (int half : {0, 1}) {
        const QColor ground = half == 0 ? QColor(Qt::white) : bar;
        const QColor text = half == 0 ? bar : QColor(Qt::white);
        int grounds = 0, texts = 0, other = 0;
        // Six pixels are kept off every edge of each half, so the outline and the middle divider
        // are not counted.
        for (int y = area.top() + 6; y < area.bottom() - 6; ++y) {
            for (int x = area.left() + half * area.width() / 2 + 6; x < area.left() + (half + 1) * area.width() / 2 - 6;
                 ++x) {
                const QColor c = shot.pixelColor(x, y);
                grounds += near(c, ground);
                texts += near(c, text);
                // A pixel further than 24 from every blend of ground and title counts as a foreign
                // colour.
                other += offBlend(c, ground, text) > 24;
            }
        }
        EXPECT_GT(grounds, texts) << "half " << half;
        EXPECT_GT(texts, 60) << "the title of half " << half << " is drawn in " << text.name().toStdString();
        EXPECT_EQ(other, 0) << "pixels of another colour in half " << half;
    }
    // The chosen segment's white stays inside the rounded outline at the bar's corner.
    EXPECT_TRUE(near(shot.pixelColor(area.topLeft() + QPoint(1, 1)), bar));
}

TEST_F(BabySafety, SlotsFollowTheScreensLargerDimension)
{
    struct Case {
        ui::ScreenPreset preset;
        double gap, side;
        std::vector<double> xs;
    };
    // Gap and side follow the screen's larger dimension. For 667: three slots of 117 with gaps of
    // 2 sit at x = 2, 2 + 117 + 2 = 121 and 121 + 117 + 2 = 240.
    const std::vector<Case> cases = {
        {ui::ScreenPreset::Phone375x667, 2, 117, {2, 121, 240}},
        {ui::ScreenPreset::Phone414x736, 2, 130, {2, 134, 266}},
        {ui::ScreenPreset::Phone320x568, 1.5, 99, {1.5, 102, 202.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        ui::Application::shared().setScreenPreset(c.preset);
        ImageViewCell cell(QStringLiteral("babyIdentifier"));
        std::vector<double> xs;
        for (ui::ImageView* slot : cell.imageArray()) {
            xs.push_back(slot->frame().x());
            EXPECT_EQ(slot->frame().width(), c.side);
            EXPECT_EQ(slot->frame().y(), 15);
        }
        EXPECT_EQ(xs, c.xs);
        // The case's side picks the dimension passed to gapAndSide: 99 maps to 568, 117 to 667,
        // anything else to 736.
        EXPECT_EQ(ImageViewCell::gapAndSide(c.side == 99    ? 568
                                            : c.side == 117 ? 667
                                                            : 736),
                  std::make_pair(c.gap, c.side));
        // The name label is 25 points high and runs along the bottom of its slot.
        EXPECT_EQ(cell.textArray()[0]->frame(), QRectF(0, c.side - 25, c.side, 25));
    }
    // Restores the default preset so later tests lay out at 375 x 667.
    ui::Application::shared().setScreenPreset(ui::ScreenPreset::Phone375x667);
}

TEST_F(BabySafety, AMemberDownloadedBeforeShowsTheFullSizePicture)
{
    family(2);
    signedIn(kParentPhone, kv::kClientKindParent);
    // The cache holds the resized picture and the bytes as downloaded, 300 x 300.
    SDImageCache cache("safety", root / "caches", &center);
    QImage small(50, 50, QImage::Format_RGB32);
    small.fill(Qt::red);
    // Stores a red 50-pixel resized image together with blue 300-pixel PNG bytes under the
    // member's address. A blue page later proves the bytes were shown, not the resized image.
    cache.storeImage(kv::toModelImage(ui::Image(small)), false, kv::shell::test::pngBytes(Qt::blue, 300), kPhotoUrl,
                     true);
    // Waits for the disk queue, so the stored bytes are in place before the screen can ask for
    // them.
    cache.waitForDiskQueue();
    kv::ScreenServices withCache = schoolServices();
    withCache.imageCache = &cache;
    screen = std::make_shared<BabySafetyViewController>(withCache);
    show(screen, std::make_shared<ui::ViewController>());
    ASSERT_TRUE(loaded(identify()->view()));
    ASSERT_NE(row(0), nullptr);
    row(0)->handleTap(0);
    ui::PhotoViewer* viewer = ui::PhotoViewer::current();
    ASSERT_NE(viewer, nullptr);
    auto* page = dynamic_cast<ui::ImageView*>(viewer->pageView(0));
    ASSERT_NE(page, nullptr);
    // The whole picture comes from the picture queue, fitted to the screen, and shows
    // once the viewer has grown.
    ASSERT_TRUE(kvtest::pictureQueueRan());
    advance(1);
    EXPECT_EQ(page->image().pixels().pixelColor(2, 2), QColor(Qt::blue));
    // Window width in points times the viewer's pixel ratio, rounded: the 300-pixel picture is
    // scaled to the screen rather than kept at its own size.
    EXPECT_EQ(page->image().pixels().width(),
              std::lround(ui::Application::shared().window().bounds().width() * viewer->devicePixelRatioF()))
        << "fitted to the screen's width";
    delete viewer;
    // Without an address the viewer shows what the slot shows.
    row(0)->handleTap(1);
    viewer = ui::PhotoViewer::current();
    ASSERT_NE(viewer, nullptr);
    page = dynamic_cast<ui::ImageView*>(viewer->pageView(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->image().pixels().size(), row(0)->imageArray()[1]->image().pixels().size());
}

// A member's picture opens in the viewer at once on what the slot shows; the full-size
// one, as downloaded, is read, decoded and fitted to the screen on the picture queue,
// never on the main thread. A viewer closed before its decode ends gets nothing, nor does
// the next one.
class OffTheMainThreadSafetyPhotos : public BabySafety {
protected:
    // Closes any viewer and lets the close run, then checks the picture queue finished. The cache
    // is reset only after the base teardown has released the screen that uses it.
    void TearDown() override
    {
        if (ui::PhotoViewer* v = ui::PhotoViewer::current())
            v->close();
        advance(1);
        EXPECT_TRUE(kvtest::pictureQueueRan());
        BabySafety::TearDown();
        cache.reset();
    }
    // The family of two, the first member's picture downloaded whole (`size`, `colour`),
    // and the screen on a cache that holds it.
    void openWithWhole(QSize size, QColor colour)
    {
        family(2);
        signedIn(kParentPhone, kv::kClientKindParent);
        cache = std::make_unique<SDImageCache>("safety", root / "caches", &center);
        // Stores the whole picture at `size` and a 50 x 50 small one under the first member's
        // address.
        ASSERT_TRUE(kvtest::storeWholeAndSmall(*cache, kPhotoUrl, size, colour, QSize(50, 50)));
        kv::ScreenServices withCache = schoolServices();
        withCache.imageCache = cache.get();
        screen = std::make_shared<BabySafetyViewController>(withCache);
        show(screen, std::make_shared<ui::ViewController>());
        ASSERT_TRUE(loaded(identify()->view()));
        ASSERT_NE(row(0), nullptr);
    }
    static ui::Image page(ui::PhotoViewer& viewer)
    {
        auto* view = dynamic_cast<ui::ImageView*>(viewer.pageView(0));
        return view ? view->image() : ui::Image();
    }
    std::unique_ptr<SDImageCache> cache;
};

TEST_F(OffTheMainThreadSafetyPhotos, TheViewerOpensOnTheSlotsPictureAndTheWholeOneComesFromThePictureQueue)
{
    openWithWhole(QSize(1600, 1200), QColor(0xF2, 0xA9, 0x42));
    kvtest::CountingWholeDecodes decodes;
    const ui::Image slot = row(0)->imageArray()[0]->image();
    QPointer<ui::PhotoViewer> viewer;
    {
        // While the queue is held no decode can run, so the viewer's page must already show the
        // slot's picture and nothing may be decoded on the main thread.
        kvtest::HeldQueue held(kv::pictureQueue());
        row(0)->handleTap(0);
        viewer = ui::PhotoViewer::current();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(page(*viewer).pixels(), slot.pixels()) << "the slot's picture at the tap";
        EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
        advance(1); // the viewer has grown
    }
    // The pixel size the 1600 x 1200 picture takes once fitted to the grown viewer. The page can
    // reach it only after the held queue is let go.
    const QSize fitted = kvtest::fittedPixels(*viewer, QSizeF(1600, 1200));
    ASSERT_TRUE(runUntil([&] { return viewer && page(*viewer).drawnPixels().size() == fitted; }));
    EXPECT_EQ(page(*viewer).pixels().size(), fitted) << "a screen's worth of pixels, not the whole photo's";
    EXPECT_EQ(kvtest::centreColour(page(*viewer)), QColor(0xF2, 0xA9, 0x42));
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
    EXPECT_EQ(decodes.elsewhere(), 1);
}

TEST_F(OffTheMainThreadSafetyPhotos, AViewerClosedBeforeItsDecodeEndsGetsNothingNorDoesTheNextOne)
{
    openWithWhole(QSize(800, 600), Qt::darkGreen);
    kvtest::CountingWholeDecodes decodes;
    // Stops the decode once it starts, so the viewer can be closed while it is still running.
    decodes.hold();
    row(0)->handleTap(0);
    QPointer<ui::PhotoViewer> closed = ui::PhotoViewer::current();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(runUntil([&] { return decodes.elsewhere() == 1; }));
    closed->close();
    advance(1);
    // The QPointer clears when the viewer is destroyed, which shows the close did not wait on the
    // pending decode.
    EXPECT_FALSE(closed) << "the viewer waited for its picture";
    // The second member has no picture address: the viewer shows what the slot shows.
    row(0)->handleTap(1);
    QPointer<ui::PhotoViewer> open = ui::PhotoViewer::current();
    ASSERT_TRUE(open);
    const ui::Image slot = row(0)->imageArray()[1]->image();
    advance(1);
    // The held decode finishes now, while another viewer is current. That viewer must keep its own
    // slot picture.
    decodes.release();
    ASSERT_TRUE(kvtest::pictureQueueRan());
    ASSERT_TRUE(open);
    EXPECT_EQ(page(*open).pixels(), slot.pixels()) << "the closed viewer's picture went to the next one";
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
}

TEST_F(BabySafety, SafePickUpShowsTheWeekOfTheSameBabyFillingTheScreen)
{
    family(1);
    open();
    // segmentValueChanged is called after setting the index, to run the switch to attendance.
    screen->segmentControl()->setSelectedSegmentIndex(1);
    screen->segmentValueChanged();
    BabyDutiyViewController* duty = screen->dutyViewController();
    ASSERT_TRUE(loaded(duty->view()));
    EXPECT_EQ(duty->view()->superview(), screen->view());
    // The attendance view replaces the identity view in the screen and fills its bounds.
    EXPECT_EQ(duty->view()->frame(), screen->view()->bounds());
    EXPECT_EQ(identify()->view()->superview(), nullptr);
    EXPECT_EQ(lastContent("query_baby_attendance")["babyindex"], "301");
    EXPECT_EQ(duty->weekDateTime().size(), 3u);
    // Back on the identity page, which asks for the family again.
    const size_t asked = sent("get_user_info");
    screen->segmentControl()->setSelectedSegmentIndex(0);
    screen->segmentValueChanged();
    ASSERT_TRUE(loaded(identify()->view()));
    EXPECT_EQ(sent("get_user_info"), asked + 1);
}

TEST_F(BabySafety, WithoutABabyNothingIsAsked)
{
    // Without a baby neither page sends a request, even after switching to attendance.
    open(kTeacherPhone, kv::kClientKindTeacher, false);
    EXPECT_EQ(identify()->numberOfRows(*identify()->aTableView(), 0), 0);
    screen->segmentControl()->setSelectedSegmentIndex(1);
    screen->segmentValueChanged();
    ASSERT_TRUE(loaded(screen->dutyViewController()->view()));
    EXPECT_EQ(sent("get_user_info"), 0u);
    EXPECT_EQ(sent("query_baby_attendance"), 0u);
}

} // namespace
} // namespace kv::school::test
