// The main screen's banner: which moments it pages through, a moment's page, the resize
// rule per screen, the rebuild after a change of the moments, and taps.
#include "MainScreenFixture.h"

#include "Classes/session/Notifications.h"
#include "Classes/shell/MainAdView.h"
#include "Classes/shell/MultiColTableViewCell.h"
#include "Classes/shell/PersonaDetailCell.h"
#include "Classes/views/AutoSlideScrollView.h"
#include "Classes/views/OpenedScreens.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/WebBrowser.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QPointer>

namespace kv::shell::test {
namespace {

// Receives the moment handed to the detail screen and keeps only its title; a topic without a
// title is kept as an empty string, so the tap test can compare titles directly.
class MomentDetailDouble : public ui::ViewController, public NiceTopicReceiver {
public:
    void setNiceTopic(const model::TopicInfo& topic) override { title = topic.title().value_or(""); }
    std::string title;
};

// Each test signs in the teacher, whose account data the fixture fills with five moments, then
// checks the banner's cached pages and the views placed in its scroller's slots.
class MainScreenBannerTest : public MainScreenFixture {
protected:
    // The moments of the stand-in in the store, then the screen built on them.
    MainRootViewController& signedInTeacher()
    {
        signedIn(kTeacherPhone, kTeacherPassword);
        // show(4) builds the screen for kind 4, and fetched() waits until the fetch that fills
        // localTopics has ended; a failed wait is recorded, but the screen is still returned.
        MainRootViewController& screen = show(4);
        EXPECT_TRUE(fetched());
        return screen;
    }
    // Null when the page has not been built yet or is not a moment page; page 0, for instance, is
    // an image view.
    MainAdView* momentPage(int page) { return dynamic_cast<MainAdView*>(main->cachedPage(page)); }
    // The page views on the banner's scroller, in slot order.
    std::vector<ui::View*> pageViews()
    {
        std::vector<ui::View*> out;
        // The scroller keeps one holder per slot; each holder's subviews are flattened into one
        // list in slot order, so a holder with no view adds nothing.
        for (ui::View* holder : main->infiniteScrollView()->contentViews()) {
            for (ui::View* v : holder->subviews())
                out.push_back(v);
        }
        return out;
    }
};

TEST_F(MainScreenBannerTest, TheWelcomePictureThenTheMomentsWithPhotos)
{
    MainRootViewController& screen = signedInTeacher();
    // Five moments; the second and the fourth have no photo.
    std::vector<std::string> titles;
    for (const model::TopicInfo& t : screen.localTopics())
        titles.push_back(t.title().value_or(""));
    // Only moments with a photo take part, newest first: indices 5, 3 and 1, because the fixture
    // gives photos to odd indices only.
    EXPECT_EQ(titles, (std::vector<std::string>{"第5条动态", "第3条动态", "第1条动态"}));
    AutoSlideScrollView* banner = screen.infiniteScrollView();
    ASSERT_NE(banner, nullptr);
    // The welcome page plus the three moments gives 4 pages, and the page control has one dot per
    // page.
    EXPECT_EQ(banner->totalPageCount(), 4);
    EXPECT_EQ(banner->frame().height(), 90);
    ASSERT_NE(banner->pageControl(), nullptr);
    EXPECT_EQ(banner->pageControl()->numberOfPages(), 4);

    // Page 0: the welcome picture across the screen.
    auto* welcome = dynamic_cast<ui::ImageView*>(screen.cachedPage(0));
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->frame().size(), QSizeF(375, 90));
    EXPECT_EQ(welcome->image(), ui::Image::named(QStringLiteral("banner.png")));
    EXPECT_EQ(welcome->contentMode(), ui::ContentMode::ScaleToFill);

    // Page 1: the newest moment with a photo.
    MainAdView* first = momentPage(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->label()->text(), QStringLiteral("第5条动态"));
    EXPECT_EQ(first->senderLabel()->text(), QStringLiteral("张老师"));
    EXPECT_EQ(first->timeLabel()->text(), QStringLiteral("03-05 09:05"));
    // In the 90-point banner the photo is an 80-point square with a 5-point margin on each side (5
    // + 80 + 5 = 90). The sender label runs from 110 to 365, leaving 10 points at the right of the
    // 375-point screen, and the time label ends flush at 375.
    EXPECT_EQ(first->imageView()->frame(), QRectF(5, 5, 80, 80));
    EXPECT_EQ(first->senderLabel()->frame(), QRectF(110, 10, 255, 25));
    EXPECT_EQ(first->label()->frame(), QRectF(110, 32.5, 255, 35));
    EXPECT_EQ(first->timeLabel()->frame(), QRectF(300, 5, 75, 16));
    // The photo arrives through a download, so the loop is spun until the image view holds an
    // image.
    EXPECT_TRUE(runUntil([&] { return !first->imageView()->image().isNull(); })) << "the photo is downloaded";

    // The pages 3 (the oldest moment) and 2 are on either side of page 0 and built on
    // demand; each page view is built once.
    const std::vector<ui::View*> shown = pageViews();
    // At page 0 the previous slot wraps round to the last page, 3, and the next slot holds page 1;
    // page 2 is in no slot yet.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], screen.cachedPage(3));
    EXPECT_EQ(shown[1], screen.cachedPage(0));
    EXPECT_EQ(shown[2], screen.cachedPage(1));
    EXPECT_EQ(momentPage(3)->label()->text(), QStringLiteral("第1条动态"));
    // One interval plus a second lets the timer slide exactly once, to page 1. That puts page 2 in
    // the next slot and builds it.
    advance(MainRootViewController::kBannerSeconds + 1);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    ASSERT_NE(momentPage(2), nullptr);
    EXPECT_EQ(momentPage(2)->label()->text(), QStringLiteral("第3条动态"));
    // After the slide the previous slot holds page 0; comparing it with the pointer taken earlier
    // proves the cache returned the same view.
    EXPECT_EQ(pageViews()[0], welcome) << "page 0 is shown again, not built again";
}

TEST_F(MainScreenBannerTest, NoMomentWithAPhotoLeavesTheWelcomePictureAlone)
{
    // One moment with an empty theme and no photo. It is dropped from localTopics, so only the
    // welcome page remains.
    web.setAccountData(kTeacherPhone, {{"topics",
                                        {{{"index", "1"},
                                          {"theme", ""},
                                          {"photourl", nlohmann::json::array()},
                                          {"sendtime", "2015-03-04 09:00:00"}}}}});
    MainRootViewController& screen = signedInTeacher();
    EXPECT_TRUE(screen.localTopics().empty());
    EXPECT_EQ(screen.infiniteScrollView()->totalPageCount(), 1);
    EXPECT_EQ(pageViews().size(), 1u);
    // With a single page the scroller cannot be dragged, and two whole intervals of virtual time
    // leave the current page at 0, so the timer does not move it either.
    EXPECT_FALSE(screen.infiniteScrollView()->scrollView()->isScrollEnabled());
    advance(MainRootViewController::kBannerSeconds * 2);
    EXPECT_EQ(screen.infiniteScrollView()->currentPageIndex(), 0);
}

TEST_F(MainScreenBannerTest, AMomentWithoutCreationTimeLeavesTheTimeEmpty)
{
    // The theme is sent base64-encoded, as in the fixture, and the page shows it decoded; the
    // moment has no sendtime key at all.
    web.setAccountData(kTeacherPhone, {{"topics",
                                        {{{"index", "7"},
                                          {"theme", platform::base64Encode("没有时间")},
                                          {"photourl", {web.baseUrl() + "/photos/p1.png"}},
                                          {"sender_user_index", "17"},
                                          {"sender_user_name", "张老师"}}}}});
    MainRootViewController& screen = signedInTeacher();
    ASSERT_EQ(screen.localTopics().size(), 1u);
    MainAdView* page = momentPage(1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->label()->text(), QStringLiteral("没有时间"));
    EXPECT_TRUE(page->timeLabel()->text().isEmpty());

    // Two pages: the moment on both sides of the welcome picture, each side its own view.
    const std::vector<ui::View*> shown = pageViews();
    // With two pages, both neighbours of page 0 are page 1. A view has one parent, so the next
    // slot gets a second view with the same text rather than the cached one.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], page);
    EXPECT_EQ(shown[1], screen.cachedPage(0));
    auto* other = dynamic_cast<MainAdView*>(shown[2]);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, page);
    EXPECT_EQ(other->label()->text(), QStringLiteral("没有时间"));
    // After one slide the current slot is page 1, and there the cached view itself is shown.
    advance(MainRootViewController::kBannerSeconds + 1);
    EXPECT_EQ(screen.infiniteScrollView()->currentPageIndex(), 1);
    EXPECT_EQ(pageViews()[1], page) << "the moment's own view shows it";
}

TEST_F(MainScreenBannerTest, ThePhotosRuleFollowsTheLongerSideOfTheScreen)
{
    // Each preset's longer side maps to one photo side: 736 to 298, 667 to 270, and 568 to 230.
    const struct {
        ui::ScreenPreset preset;
        double side;
    } cases[] = {{ui::ScreenPreset::Phone414x736, 298},
                 {ui::ScreenPreset::Phone375x667, 270},
                 {ui::ScreenPreset::Phone320x568, 230}};
    // A picture larger than every rule: the rule's size decides what is kept.
    QImage big(1000, 1000, QImage::Format_ARGB32);
    big.fill(Qt::red);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        // The preset is set before signing in, so the screen that show() builds is laid out for
        // that screen size.
        ui::Application::shared().setScreenPreset(c.preset);
        EXPECT_EQ(MainRootViewController::bannerPhotoSide(), c.side);
        signedIn(kTeacherPhone, kTeacherPassword);
        show(4);
        ASSERT_TRUE(fetched());
        const std::string photo = main->localTopics().at(0).photoArray().at(0);
        // The transform the manager applies to a downloaded banner photo; given the 1000-pixel
        // square, the result is exactly the preset's side.
        const ui::Image kept =
            WebImageTransformManager::shareManager().transformDownloadedImage(nullptr, ui::Image(big), photo);
        EXPECT_EQ(kept.size(), QSizeF(c.side, c.side));
        // The welcome page spans the preset's screen width.
        EXPECT_EQ(main->cachedPage(0)->frame().width(), ui::Application::shared().device().screenSize.width());
        // Logging out ends the case's session so the next case signs in afresh; show() replaces
        // main, releasing the previous screen.
        session->logout();
    }
}

TEST_F(MainScreenBannerTest, AfterAChangeOfTheMomentsEveryPageIsBuiltAgain)
{
    MainRootViewController& screen = signedInTeacher();
    // A QPointer clears itself when its QObject is destroyed, so holding these shows whether the
    // old views survive the rebuild.
    std::vector<QPointer<ui::View>> before;
    for (int page = 0; page < 4; ++page)
        before.emplace_back(screen.cachedPage(page));
    for (ui::View* v : pageViews())
        before.emplace_back(v);
    // Deleting moment 5, the newest with a photo, leaves moments 3 and 1.
    ASSERT_TRUE(topics->deleteTopic(5));

    // The reload notification starts the rebuild, and pump() runs the work it queues before
    // anything is checked.
    platform::NotificationCenter::defaultCenter().post(kv::kReloadNiceMoment);
    pump();
    std::vector<std::string> titles;
    for (const model::TopicInfo& t : screen.localTopics())
        titles.push_back(t.title().value_or(""));
    EXPECT_EQ(titles, (std::vector<std::string>{"第3条动态", "第1条动态"}));
    EXPECT_EQ(screen.infiniteScrollView()->totalPageCount(), 3);
    EXPECT_EQ(screen.infiniteScrollView()->pageControl()->numberOfPages(), 3);
    // Every cached page and every slot view from before the rebuild must be destroyed, not reused.
    for (const QPointer<ui::View>& v : before)
        EXPECT_TRUE(v.isNull()) << "a page view from before the rebuild";
    for (ui::View* v : pageViews()) {
        if (auto* ad = dynamic_cast<MainAdView*>(v)) {
            EXPECT_NE(ad->label()->text(), QStringLiteral("第5条动态"));
        }
    }
    ASSERT_NE(momentPage(1), nullptr);
    EXPECT_EQ(momentPage(1)->label()->text(), QStringLiteral("第3条动态"));
}

TEST_F(MainScreenBannerTest, TapsOpenTheApplicationPageAndTheMomentsDetail)
{
    MainRootViewController& screen = signedInTeacher();
    ui::Window& w = ui::Application::shared().window();
    // A point 20 points above the banner's centre, converted to window coordinates so the tap goes
    // through the window's hit-testing.
    const QPointF centre = screen.infiniteScrollView()->convertPointTo(
        screen.infiniteScrollView()->bounds().center() + QPointF(0, -20), &w);

    // Page 0: the application's information page in the in-app browser.
    uitest::tapAt(&w, centre);
    pump();
    // The tap pushed exactly one screen over the main screen.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto* browser = dynamic_cast<ui::WebBrowserViewController*>(nav->topViewController());
    ASSERT_NE(browser, nullptr);
    // The browser opens the session's application information URL, and its web view loads it
    // exactly once.
    EXPECT_EQ(browser->url().toString().toStdString(), session->info().appInfoUrl);
    ui::RecordingWebEngine* engine = ui::RecordingWebEngine::of(*browser->webView());
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->loads().size(), 1u);
    EXPECT_EQ(engine->loads()[0].url, browser->url());
    // The pop is done without animation, so the stack is back to the main screen before the timer
    // runs.
    nav->popViewController(false);

    // Page 2 (after two moves): the detail of the second moment; without the detail
    // screen in the build nothing opens.
    advance(2 * MainRootViewController::kBannerSeconds + 1);
    ASSERT_EQ(screen.infiniteScrollView()->currentPageIndex(), 2);
    uitest::tapAt(&w, centre);
    pump();
    // With no screen registered under kMomentDetailScreen, the tap pushes nothing.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    // The registration is static, so it is made once and stays for the rest of the run; the next
    // tap on the same page then opens the detail with that page's moment.
    static ui::RegisterScreen<MomentDetailDouble> reg(MainRootViewController::kMomentDetailScreen);
    uitest::tapAt(&w, centre);
    pump();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto* detail = dynamic_cast<MomentDetailDouble*>(nav->topViewController());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->title, "第3条动态");
}

TEST_F(MainScreenBannerTest, TheBannerMovesOnlyWhileTheScreenShows)
{
    MainRootViewController& screen = signedInTeacher();
    // Covering the main screen with another controller keeps the banner on page 0 through two
    // intervals; after the pop, one interval moves it to page 1.
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    advance(2 * MainRootViewController::kBannerSeconds + 1);
    EXPECT_EQ(screen.infiniteScrollView()->currentPageIndex(), 0);
    nav->popViewController(false);
    advance(MainRootViewController::kBannerSeconds + 1);
    EXPECT_EQ(screen.infiniteScrollView()->currentPageIndex(), 1);
}

// A separate suite name that reuses the same banner helpers.
class ThirdGlanceGreysMainScreen : public MainScreenBannerTest {};

// The main screen's greys are the phone's: a banner moment's text and time and the
// teacher's row in its grey, the menu's captions and the banner's other dots in its light
// grey; no text of the screen is drawn in Qt's grey (#A0A0A4).
TEST_F(ThirdGlanceGreysMainScreen, TheBannerTheTeachersRowAndTheMenuUseThePhonesGreys)
{
    MainRootViewController& screen = signedInTeacher();
    MainAdView* moment = momentPage(1);
    ASSERT_NE(moment, nullptr);
    EXPECT_EQ(moment->label()->textColor(), ui::grayColor());
    EXPECT_EQ(moment->timeLabel()->textColor(), ui::grayColor());
    // The dots of the other pages, as drawn: their middles are the light grey.
    ui::PageControl* dots = screen.infiniteScrollView()->pageControl();
    ASSERT_NE(dots, nullptr);
    // The page control is rendered at scale 2, and each pixel is compared exactly with the light
    // grey; at least one such pixel must appear.
    const QImage drawnDots = ui::renderView(dots, 2);
    int lightGrey = 0;
    for (int y = 0; y < drawnDots.height(); ++y)
        for (int x = 0; x < drawnDots.width(); ++x)
            lightGrey += drawnDots.pixelColor(x, y).rgba() == ui::lightGrayColor().rgba();
    EXPECT_GT(lightGrey, 0) << "no dot in the light grey";

    // Section 0, row 0 is the teacher's row.
    auto* person = dynamic_cast<PersonaDetailCell*>(screen.tableView()->cellForRow({0, 0}));
    ASSERT_NE(person, nullptr);
    for (ui::Label* l : {person->birthdayLabel(), person->prizeNameLabel(), person->dutyLabel()})
        EXPECT_EQ(l->textColor(), ui::grayColor());
    EXPECT_EQ(uitest::textsDrawnIn(&ui::Application::shared().window(), uitest::kQtGray), "");

    // The grid's section is the count of keys() plus one; the row is scrolled into view before
    // cellForRow is asked for it.
    const int gridSection = static_cast<int>(screen.keys().size()) + 1;
    screen.tableView()->scrollToRow({gridSection, 0}, ui::TableView::ScrollPosition::Bottom, false);
    pump();
    auto* grid = dynamic_cast<MultiColTableViewCell*>(screen.tableView()->cellForRow({gridSection, 0}));
    ASSERT_NE(grid, nullptr);
    ASSERT_FALSE(grid->buttonArray().empty());
    for (size_t i = 0; i < grid->buttonArray().size(); ++i)
        EXPECT_EQ(grid->captionAt(static_cast<int>(i))->textColor(), ui::lightGrayColor()) << i;
    EXPECT_EQ(uitest::textsDrawnIn(&ui::Application::shared().window(), uitest::kQtGray), "");
}

} // namespace
} // namespace kv::shell::test
