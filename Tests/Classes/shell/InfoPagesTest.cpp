// The about, help, service introduction and web pages, on the recording web engine and
// the recording share sheet: what each loads, the profile links handed to the system, a
// share button that presents one sheet at a time, and each page's picture.
#include "AccountTestSupport.h"

#include "Classes/shell/AboutController.h"
#include "Classes/shell/LTWebViewController.h"
#include "Classes/shell/ServiceIntroViewController.h"
#include "Classes/shell/SystemHelpController.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Pasteboard.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/Services.h"
#include "Platform/UI/TextView.h"
#include "Tests/Platform/UI/FacilityFakes.h"

#include <QFontMetricsF>

namespace kv::shell::test {
namespace {

// Every test starts and ends with the UrlOpener record cleared. TearDown also sets the share sheet
// back to no backend, so a fake installed by one test cannot reach the next. `nav` holds the
// navigation controller that pushOnRoot returned for the page under test, and tests compare its
// top against `base` after popping.
class InfoPagesTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        ui::UrlOpener::clearForTesting();
    }
    void TearDown() override
    {
        ui::ShareSheet::setBackend(nullptr);
        ui::UrlOpener::clearForTesting();
        AccountFixture::TearDown();
    }

    // Builds the screen from the registry by its registered name and casts it to T. A null result,
    // from an unknown name or a screen of another type, fails the test through EXPECT_NE but is
    // still returned, so callers ASSERT on it. Only a non-null screen is pushed, and only then is
    // `nav` replaced.
    template <typename T>
    std::shared_ptr<T> openByName(const char* name)
    {
        auto screen = std::dynamic_pointer_cast<T>(ui::ViewControllerRegistry::make(name));
        EXPECT_NE(screen, nullptr) << name;
        if (screen) nav = pushOnRoot(screen);
        return screen;
    }

    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(InfoPagesTest, TheAboutPageTellsWhatTheApplicationIsAndGoesBackEitherWay)
{
    // The whole check runs twice. In round 0 the page is popped with the right "确定" item, and in
    // round 1 with the left back arrow. Each round opens a fresh page, so the second round also
    // shows the page can be opened again after a pop.
    for (int way = 0; way < 2; ++way) {
        auto about = openByName<AboutController>("AboutController");
        ASSERT_TRUE(about);
        EXPECT_EQ(about->title(), QStringLiteral("关于我们"));
        ASSERT_TRUE(about->navigationItem().rightBarButtonItem);
        EXPECT_EQ(about->navigationItem().rightBarButtonItem->title(), QStringLiteral("确定"));
        ASSERT_TRUE(about->navigationItem().leftBarButtonItem) << "the standard back arrow";
        // Each of the three text views must exist, hold some text and refuse editing.
        for (ui::TextView* t : {about->textView1(), about->textView2(), about->textView3()}) {
            ASSERT_NE(t, nullptr);
            EXPECT_FALSE(t->text().isEmpty());
            EXPECT_FALSE(t->isEditable());
        }
        EXPECT_FALSE(about->companyLabel()->text().isEmpty());
        EXPECT_FALSE(about->descriptionLabel()->text().isEmpty());
        // "确定" and the back arrow both pop the page.
        auto& item = way == 0 ? about->navigationItem().rightBarButtonItem : about->navigationItem().leftBarButtonItem;
        item->trigger();
        pump();
        // After either item fires and one pump runs, the top is again the base screen that the
        // page was pushed on.
        EXPECT_EQ(nav->topViewController(), base.get());
    }
}

TEST_F(InfoPagesTest, TheHelpPageLoadsItsResourceWithTheResourcesFolderAsBase)
{
    auto help = openByName<SystemHelpController>("SystemHelpController");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->title(), QStringLiteral("系统帮助"));
    EXPECT_EQ(help->navigationItem().leftBarButtonItem->title(), QStringLiteral("返回"));
    ui::RecordingWebEngine* engine = ui::RecordingWebEngine::of(*help->webView());
    ASSERT_NE(engine, nullptr);
    // Exactly one load is recorded: the resource's HTML handed to the engine together with a base
    // URL.
    ASSERT_EQ(engine->loads().size(), 1u);
    const auto& load = engine->loads()[0];
    EXPECT_TRUE(load.html.contains(QStringLiteral("使用帮助")));
    EXPECT_TRUE(load.html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    // The base URL is the resources folder with a trailing slash. Relative links inside the HTML
    // then resolve within that folder, because URL resolution replaces everything after the last
    // slash.
    EXPECT_EQ(load.url,
              QUrl::fromLocalFile(QString::fromStdString(platform::Paths::resourcesDir().string()) + QLatin1Char('/')));
    EXPECT_FALSE(help->webView()->isOpaque());
    EXPECT_TRUE(help->webView()->scalesPageToFit());
    EXPECT_FALSE(engine->editMenu());
    EXPECT_FALSE(help->canPerformAction(QStringLiteral("copy:")));
    // No alert shows before the failure, so the single alert counted after fail() is the one it
    // raised.
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());

    // Makes the recording engine report a failed load. The controller answers with exactly one
    // alert, carrying the title, message and button texts checked below.
    engine->fail({-1004, "could not connect"});
    const auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), QStringLiteral("提 示"));
    EXPECT_EQ(alerts[0]->message(), QStringLiteral("加载网页出现错误"));
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), QStringLiteral("确 定"));

    // The left "返回" item pops the page back to the base screen.
    help->navigationItem().leftBarButtonItem->trigger();
    pump();
    EXPECT_EQ(nav->topViewController(), base.get());
}

TEST_F(InfoPagesTest, AMissingHelpResourceGivesTheLoadError)
{
    // Points the resources folder at a fresh empty directory under the fixture's root_, so the
    // help file cannot be found. The folder is set back straight after the page opens and before
    // any assertion, so a failed assertion cannot leave later tests with the empty folder.
    const std::filesystem::path empty = root_ / "no-resources";
    std::filesystem::create_directories(empty);
    platform::Paths::setResourcesDir(empty);
    auto help = openByName<SystemHelpController>("SystemHelpController");
    platform::Paths::setResourcesDir(KV_UI_RESOURCES_DIR);
    ASSERT_TRUE(help);
    // With no file there is no load at all. The same load-error alert that a failed load gives is
    // shown instead.
    EXPECT_TRUE(ui::RecordingWebEngine::of(*help->webView())->loads().empty());
    const auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(), QStringLiteral("加载网页出现错误"));
}

TEST_F(InfoPagesTest, TheServiceIntroductionIsOneTallPictureAsWideAsTheScreen)
{
    auto intro = openByName<ServiceIntroViewController>("ServiceIntroViewController");
    ASSERT_TRUE(intro);
    const ui::Image picture = ui::Image::named(QStringLiteral("service_intro.png"));
    ASSERT_FALSE(picture.isNull());
    // Guards against the name resolving to a small image. The layout and scroll checks below only
    // mean something for a picture taller than the screen.
    EXPECT_GT(picture.size().height(), 1000) << "a tall page, not an icon";
    EXPECT_EQ(intro->imageView()->image(), picture);
    // The image view sits at the origin, as wide as the screen and exactly as tall as the picture.
    // The scroll view's content is that frame, and the scroll view fills the page's view.
    EXPECT_EQ(intro->imageView()->frame(), QRectF(0, 0, app().device().screenSize.width(), picture.size().height()));
    EXPECT_EQ(intro->scrollView()->contentSize(), intro->imageView()->frame().size());
    EXPECT_EQ(intro->scrollView()->frame(), intro->view()->bounds());
    ASSERT_TRUE(intro->navigationItem().leftBarButtonItem) << "the standard back arrow";
    // It scrolls down to the picture's end.
    intro->scrollView()->setContentOffset(QPointF(0, 1e6));
    // An offset far past the end is clamped to the last screenful. For example, a picture 2000
    // tall in a scroll view 600 tall stops at y 1400.
    EXPECT_DOUBLE_EQ(intro->scrollView()->contentOffset().y(),
                     picture.size().height() - intro->scrollView()->frame().height());
}

// Links with ".mobileconfig" anywhere, in any letter case, go to the system; others load.
TEST_F(InfoPagesTest, ProfileLinksGoToTheSystemOtherLinksLoad)
{
    auto page = openByName<LTWebViewController>("LTWebViewController");
    ASSERT_TRUE(page);
    ui::RecordingWebEngine* engine = ui::RecordingWebEngine::of(*page->webView());
    // handedOver means the link goes to the system through UrlOpener and the engine does not load
    // it. The last case has "mobileconfig" without the dot, so it loads.
    const struct {
        const char* url;
        bool handedOver;
    } cases[] = {{"http://127.0.0.1:1983/configs/A.mobileconfig", true},
                 {"http://127.0.0.1:1983/configs/A.MobileConfig", true},
                 {"http://127.0.0.1:1983/get?file=a.MOBILECONFIG&x=1", true},
                 {"http://127.0.0.1:1983/index.htm", false},
                 {"http://127.0.0.1:1983/mobileconfig.htm", false}};
    // Each case starts with an empty opener record. Loads are counted relative to the number
    // before the case, because one engine collects loads across all cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ui::UrlOpener::clearForTesting();
        const size_t loads = engine->loads().size();
        // navigate answers whether the engine may load the link. It answers false exactly for the
        // links handed to the system.
        EXPECT_EQ(engine->navigate(QUrl(c.url)), !c.handedOver);
        EXPECT_EQ(engine->loads().size(), loads + (c.handedOver ? 0 : 1));
        EXPECT_EQ(ui::UrlOpener::openedUrls(), c.handedOver ? QStringList{QString::fromUtf8(c.url)} : QStringList{});
    }
}

TEST_F(InfoPagesTest, TheWebPageShowsItsAddressAsTitleOrNothingWithoutOne)
{
    // Opened from the registry with no address set, the page has an empty title and loads nothing.
    auto empty = openByName<LTWebViewController>("LTWebViewController");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->title().isEmpty());
    EXPECT_TRUE(ui::RecordingWebEngine::of(*empty->webView())->loads().empty());

    // A page given its address before being pushed takes the whole address, query included, as its
    // title and loads it once.
    auto page = std::make_shared<LTWebViewController>();
    page->setURLString(QStringLiteral("http://127.0.0.1:8080/school.html?u_id=17"));
    nav->pushViewController(page, false);
    pump();
    EXPECT_EQ(page->title(), QStringLiteral("http://127.0.0.1:8080/school.html?u_id=17"));
    const auto& loads = ui::RecordingWebEngine::of(*page->webView())->loads();
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].url, QUrl("http://127.0.0.1:8080/school.html?u_id=17"));
}

TEST_F(InfoPagesTest, TwoQuickShareTapsPresentOneSheet)
{
    // The fake backend records each sheet presented and lets the test end a presentation when it
    // chooses.
    auto sheet = std::make_shared<uitest::FakeShareSheet>();
    ui::ShareSheet::setBackend(sheet);
    auto page = std::make_shared<LTWebViewController>();
    page->setURLString(QStringLiteral("http://127.0.0.1:8080/p"));
    nav = pushOnRoot(page);
    auto item = page->navigationItem().rightBarButtonItem;
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title(), QStringLiteral("分享"));
    // The taps go to the button view on the bar, the thing a user would touch, rather than to the
    // item.
    auto* button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(button, nullptr);
    button->tap();
    // The second tap comes while the first sheet is still presenting. The item and its button are
    // disabled by then, so the tap adds no sheet.
    button->tap();
    ASSERT_EQ(sheet->sheets.size(), 1u);
    EXPECT_EQ(sheet->sheets[0], QStringList{"http://127.0.0.1:8080/p"});
    EXPECT_FALSE(item->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    // Finishing the presentation enables both again, and a later tap presents a second sheet.
    ASSERT_TRUE(sheet->finishPresenting());
    EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(button->isEnabled());
    button->tap();
    EXPECT_EQ(sheet->sheets.size(), 2u);
}

TEST_F(InfoPagesTest, OnTheDesktopSharingCopiesTheAddress)
{
    // No share backend is installed here, so triggering the item copies the address to the general
    // pasteboard and the item stays enabled.
    auto page = std::make_shared<LTWebViewController>();
    page->setURLString(QStringLiteral("http://127.0.0.1:8080/share-me"));
    nav = pushOnRoot(page);
    page->navigationItem().rightBarButtonItem->trigger();
    EXPECT_EQ(ui::Pasteboard::general().string(), QStringLiteral("http://127.0.0.1:8080/share-me"));
    EXPECT_TRUE(page->navigationItem().rightBarButtonItem->isEnabled());
}

TEST_F(InfoPagesTest, Screenshots)
{
    // Each page is pushed without animation, pumped so it has laid out before its picture is
    // taken, then popped before the next one.
    auto about = openByName<AboutController>("AboutController");
    ASSERT_TRUE(about);
    screenshot(QStringLiteral("about"),
               {about->textView1()->text(), about->textView2()->text(), about->textView3()->text(),
                about->companyLabel()->text(), about->descriptionLabel()->text()},
               ui::Label::systemFont(15));
    nav->popViewController(false);

    // The help page is built from the registry directly rather than through openByName. It
    // therefore goes onto the nav already made for the about page instead of a new one.
    auto help =
        std::dynamic_pointer_cast<SystemHelpController>(ui::ViewControllerRegistry::make("SystemHelpController"));
    nav->pushViewController(help, false);
    pump();
    screenshot(QStringLiteral("system_help"), {help->title()}, ui::Label::systemFont(17, true));
    nav->popViewController(false);

    auto intro = std::dynamic_pointer_cast<ServiceIntroViewController>(
        ui::ViewControllerRegistry::make("ServiceIntroViewController"));
    nav->pushViewController(intro, false);
    pump();
    screenshot(QStringLiteral("service_intro"), {QStringLiteral("童窗视界服务介绍实时视频收听与对讲录像与抓拍")},
               ui::Label::systemFont(18, true));
    nav->popViewController(false);

    auto page = std::make_shared<LTWebViewController>();
    page->setURLString(QStringLiteral("http://127.0.0.1:8080/school.html"));
    nav->pushViewController(page, false);
    pump();
    screenshot(QStringLiteral("web_page_share"), {QStringLiteral("分享")}, ui::Label::systemFont(17));
}

// The bar of a page whose title is its long address, opened from the teacher's main
// screen: the back button still says where it goes, the address is cut short.
class OwnListsAndTextsBar : public InfoPagesTest {};

TEST_F(OwnListsAndTextsBar, ALongTitleLeavesTheBackButtonItsTitle)
{
    const QString address = QStringLiteral("http://127.0.0.1:8080/school/notice/detail.html?class_index=5&u_id=17");
    // The previous screen has a title of its own, yet the back button is expected to read "返回".
    auto main = std::make_shared<ui::ViewController>();
    main->setTitle(QStringLiteral("乐园视窗（老师版）"));
    nav = std::make_shared<ui::NavigationController>(main);
    app().window().setRootViewController(nav);
    auto page = std::make_shared<LTWebViewController>();
    page->setURLString(address);
    nav->pushViewController(page, false);
    pump();
    ui::NavigationBar* bar = nav->navigationBar();
    ASSERT_EQ(bar->titleLabel()->text(), address);
    ASSERT_NE(bar->backButton(), nullptr);
    EXPECT_EQ(bar->backButton()->titleForState(ui::StateNormal), QStringLiteral("返回"));
    const QRectF back = bar->backButton()->frame();
    // The back title's rect must be at least as wide as "返回" measured in the button's font, so the
    // title is drawn whole.
    EXPECT_GE(bar->backButton()->titleRect().width(),
              QFontMetricsF(bar->backButton()->titleFont()).horizontalAdvance(QStringLiteral("返回")))
        << "the back title is whole";
    EXPECT_LE(bar->backButton()->titleRect().right(), back.width()) << "inside the button";
    // The address gives way: cut short between the back button and the share button.
    const QRectF title = bar->titleLabel()->frame();
    // The title frame must lie between the back button's right edge and the share view's left
    // edge. The address measured in the title font is wider than that frame, so it has to be
    // truncated.
    EXPECT_GE(title.left(), back.right());
    ASSERT_NE(bar->rightView(), nullptr);
    EXPECT_LE(title.right(), bar->rightView()->frame().left());
    EXPECT_GT(QFontMetricsF(bar->titleLabel()->font()).horizontalAdvance(address), title.width());
    screenshot(QStringLiteral("web_page_long_title"), {QStringLiteral("返回分享")}, ui::Label::systemFont(15));
}

// A long title beside the web page's "分享" uses the room up to it, as a phone's bar
// does: it is cut short no earlier than 8 points before "分享", and never runs under the
// back button, at every phone width.
class NothingForNobodyBar : public InfoPagesTest {};

TEST_F(NothingForNobodyBar, ALongTitleIsCutNoEarlierThanEightPointsFromShare)
{
    const QString address = QStringLiteral("http://127.0.0.1:8080/school/notice/detail.html?class_index=5&u_id=17");
    // Each round builds its own window root and stack under the phone preset it sets.
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(std::to_string(phone.width) + " points wide");
        const uitest::ScopedPhoneScreen screenGuard(phone.preset);
        auto main = std::make_shared<ui::ViewController>();
        main->setTitle(QStringLiteral("乐园视窗（老师版）"));
        nav = std::make_shared<ui::NavigationController>(main);
        app().window().setRootViewController(nav);
        auto page = std::make_shared<LTWebViewController>();
        page->setURLString(address);
        nav->pushViewController(page, false);
        pump();
        ui::NavigationBar* bar = nav->navigationBar();
        ASSERT_EQ(bar->titleLabel()->text(), address);
        ASSERT_NE(bar->backButton(), nullptr);
        auto* share = dynamic_cast<ui::Button*>(bar->rightView());
        ASSERT_NE(share, nullptr);
        ASSERT_EQ(share->currentTitle(), QStringLiteral("分享"));
        const QRectF title = bar->titleLabel()->frame();
        EXPECT_GT(QFontMetricsF(bar->titleLabel()->font()).horizontalAdvance(address), title.width()) << "cut short";
        // The title's right edge must fall in the 8-point band before the share button. For
        // example, with share at x 320 the title ends between x 312 and x 320.
        EXPECT_GE(title.right(), share->frame().left() - 8) << "cut short of the room before 分享";
        EXPECT_LE(title.right(), share->frame().left()) << "under 分享";
        EXPECT_GE(title.left(), bar->backButton()->frame().right()) << "under the back button";
        // The root is cleared and nav dropped before the next round, so the next preset lays out a
        // fresh bar.
        app().window().setRootViewController(nullptr);
        nav.reset();
        pump();
    }
}

} // namespace
} // namespace kv::shell::test
