/*
 * Drives view controllers through navigation stacks, modal presentation, root swaps and tabs, and
 * checks the order of their appearance callbacks. It also checks how the navigation bar lays out
 * titles, back buttons and items, how it draws them, how rotation follows the visible screen, and
 * how a translucent bar lets a screen reach under it. `LifecycleScreen` appends "name.event"
 * strings to one global log. Each test clears that log right before the step it checks, then
 * compares the whole sequence.
 */
#include "Platform/UI/Button.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TabBarController.h"
#include "UiTestSupport.h"

#include <QFontMetricsF>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

namespace {

// One ordered log shared by every `LifecycleScreen`, so events from several screens interleave
// exactly as the controllers fired them.
std::vector<std::string> g_lifecycleEvents;

class LifecycleScreen : public ui::ViewController {
public:
    // Only the instance built with no arguments is named "Registered".
    LifecycleScreen() : LifecycleScreen("Registered") {}
    // The title is the name, so bar tests can expect the previous screen's name on the back
    // button.
    explicit LifecycleScreen(std::string name) : name_(std::move(name)) { setTitle(QString::fromStdString(name_)); }
    void viewDidLoad() override { g_lifecycleEvents.push_back(name_ + ".load"); }
    void viewWillAppear(bool) override { g_lifecycleEvents.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { g_lifecycleEvents.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { g_lifecycleEvents.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { g_lifecycleEvents.push_back(name_ + ".didDisappear"); }

private:
    std::string name_;
};

using Events = std::vector<std::string>;

class ControllerLifecycle : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Cleared per test so events left over from an earlier test cannot appear in this one's
        // comparisons.
        g_lifecycleEvents.clear();
    }
};

TEST_F(ControllerLifecycle, PushAndPopCallAppearanceInOrder)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    auto b = std::make_shared<LifecycleScreen>("B");
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    // Installing the root loads A lazily, then brings it on screen.
    EXPECT_EQ(g_lifecycleEvents, (Events{"A.load", "A.willAppear", "A.didAppear"}));

    g_lifecycleEvents.clear();
    nav->pushViewController(b, true);
    // The outgoing screen hears `willDisappear` before the incoming one loads. Its `didDisappear`
    // comes after the incoming `willAppear` and before the incoming `didAppear`.
    EXPECT_EQ(g_lifecycleEvents,
              (Events{"A.willDisappear", "B.load", "B.willAppear", "A.didDisappear", "B.didAppear"}));
    EXPECT_EQ(b->navigationController(), nav.get());
    EXPECT_FALSE(a->isVisible());
    EXPECT_TRUE(b->isVisible());

    g_lifecycleEvents.clear();
    auto popped = nav->popViewController(true);
    EXPECT_EQ(popped, b);
    // Popping reloads nothing, because A has already loaded once; B is detached from the
    // controller.
    EXPECT_EQ(g_lifecycleEvents, (Events{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
    EXPECT_EQ(b->navigationController(), nullptr);

    g_lifecycleEvents.clear();
    // With only the root left, the pop returns null and fires no callbacks.
    EXPECT_EQ(nav->popViewController(true), nullptr) << "the root is never popped";
    EXPECT_TRUE(g_lifecycleEvents.empty());
}

TEST_F(ControllerLifecycle, PopToRootSkipsTheMiddleScreens)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    nav->pushViewController(std::make_shared<LifecycleScreen>("B"), false);
    nav->pushViewController(std::make_shared<LifecycleScreen>("C"), false);
    g_lifecycleEvents.clear();
    auto popped = nav->popToRootViewController(true);
    ASSERT_EQ(popped.size(), 2u);
    // `popToRootViewController` returns both removed screens, but only the top one (C) and the
    // root hear anything; B, in the middle, is skipped.
    EXPECT_EQ(g_lifecycleEvents, (Events{"C.willDisappear", "A.willAppear", "C.didDisappear", "A.didAppear"}));
    EXPECT_EQ(nav->topViewController(), a.get());
    // Popping to the screen already on top removes nothing.
    EXPECT_TRUE(nav->popToViewController(a.get(), false).empty());
}

TEST_F(ControllerLifecycle, PresentAndDismissCoverTheWholeChain)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    auto m = std::make_shared<LifecycleScreen>("M");
    auto modalNav = std::make_shared<ui::NavigationController>(m);
    g_lifecycleEvents.clear();
    bool done = false;
    // Presenting from a child presents from its outermost container.
    ASSERT_TRUE(a->presentViewController(modalNav, true, [&] { done = true; }));
    // The completion has already run when the call returns, even with animation asked for.
    EXPECT_TRUE(done);
    EXPECT_EQ(g_lifecycleEvents,
              (Events{"A.willDisappear", "M.load", "M.willAppear", "A.didDisappear", "M.didAppear"}));
    EXPECT_EQ(nav->presentedViewController(), modalNav.get());
    // Presentation is recorded on `nav`, A's outermost container, not on A itself.
    EXPECT_EQ(modalNav->presentingViewController(), nav.get());

    // A second presentation from the same container is refused.
    EXPECT_FALSE(nav->presentViewController(std::make_shared<LifecycleScreen>("X"), false));

    auto n = std::make_shared<LifecycleScreen>("N");
    modalNav->pushViewController(n, false);
    // `topVisible` follows the presentation into `modalNav` and then down to its top screen.
    EXPECT_EQ(ui::ViewController::topVisible(nav.get()), n.get());

    auto top = std::make_shared<LifecycleScreen>("T");
    // `modalNav` has presented nothing yet, so a presentation from its child N is allowed and
    // stacks a second level.
    ASSERT_TRUE(n->presentViewController(top, false));
    EXPECT_EQ(ui::ViewController::topVisible(nav.get()), top.get());

    // Dismissing from the bottom takes the whole chain away; only the ends hear it.
    g_lifecycleEvents.clear();
    nav->dismissViewController(true);
    // Dismissing from `nav` removes `modalNav` and T together; only the topmost screen, T, and the
    // screen shown again, A, hear callbacks.
    EXPECT_EQ(g_lifecycleEvents, (Events{"T.willDisappear", "A.willAppear", "T.didDisappear", "A.didAppear"}));
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(ui::ViewController::topVisible(nav.get()), a.get());
}

TEST_F(ControllerLifecycle, RootSwapMovesAppearance)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    auto b = std::make_shared<LifecycleScreen>("B");
    app().window().setRootViewController(a);
    g_lifecycleEvents.clear();
    app().window().setRootViewController(b);
    // Swapping the root follows the same ordering as a push.
    EXPECT_EQ(g_lifecycleEvents,
              (Events{"A.willDisappear", "B.load", "B.willAppear", "A.didDisappear", "B.didAppear"}));
    EXPECT_EQ(app().window().rootViewController(), b.get());
    // The replaced root's view is taken out of the window.
    EXPECT_EQ(a->view()->parentWidget(), nullptr);
}

TEST_F(ControllerLifecycle, TabSelectionSwitchesAppearance)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    auto b = std::make_shared<LifecycleScreen>("B");
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({a, b});
    app().window().setRootViewController(tabs);
    g_lifecycleEvents.clear();
    tabs->setSelectedIndex(1);
    EXPECT_EQ(g_lifecycleEvents,
              (Events{"A.willDisappear", "B.load", "B.willAppear", "A.didDisappear", "B.didAppear"}));
    EXPECT_EQ(b->tabBarController(), tabs.get());
    g_lifecycleEvents.clear();
    // Index 5 is past the two tabs, so the change is ignored without any callbacks.
    tabs->setSelectedIndex(5);
    EXPECT_TRUE(g_lifecycleEvents.empty());
}

TEST_F(ControllerLifecycle, ATabWithPicturesShowsThePictureOfItsState)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    auto b = std::make_shared<LifecycleScreen>("B");
    b->tabBarItem().title = QStringLiteral("关于我园");
    b->tabBarItem().imageName = QStringLiteral("school_main");
    b->tabBarItem().selectedImageName = QStringLiteral("school_main_sel");
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({a, b});
    app().window().setRootViewController(tabs);
    // The tab buttons are found by tag, 1 for the first tab and 2 for the second.
    auto* plain = dynamic_cast<ui::Button*>(tabs->view()->viewWithTag(1));
    auto* pictured = dynamic_cast<ui::Button*>(tabs->view()->viewWithTag(2));
    ASSERT_TRUE(plain && pictured);
    // A sets no image name, so its button has no image.
    EXPECT_TRUE(plain->imageForState(ui::StateNormal).isNull());
    const ui::Image normal = ui::Image::named(QStringLiteral("school_main"));
    const ui::Image chosen = ui::Image::named(QStringLiteral("school_main_sel"));
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(chosen.isNull());
    // Each tab image name is loaded through `Image::named`, one for the normal state and one for
    // the selected state.
    EXPECT_EQ(pictured->imageForState(ui::StateNormal), normal);
    EXPECT_EQ(pictured->imageForState(ui::StateSelected), chosen);
    tabs->setSelectedIndex(1);
    // Selecting the tab selects its button; the title stays the same in the selected state.
    EXPECT_TRUE(pictured->isSelected());
    EXPECT_EQ(pictured->currentTitle(), QStringLiteral("关于我园"));
}

TEST_F(ControllerLifecycle, TopVisibleGoesThroughTheSelectedTab)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    auto b = std::make_shared<LifecycleScreen>("B");
    auto c = std::make_shared<LifecycleScreen>("C");
    auto nav = std::make_shared<ui::NavigationController>(a);
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({nav, c});
    app().window().setRootViewController(tabs);
    nav->pushViewController(b, false);
    // `topVisible` goes through the selected tab and then down to the top of that tab's navigation
    // stack.
    EXPECT_EQ(ui::ViewController::topVisible(tabs.get()), b.get());
    tabs->setSelectedIndex(1);
    EXPECT_EQ(ui::ViewController::topVisible(tabs.get()), c.get());

    auto m = std::make_shared<LifecycleScreen>("M");
    ASSERT_TRUE(c->presentViewController(m, false));
    EXPECT_EQ(ui::ViewController::topVisible(tabs.get()), m.get());
    // C is a child of `tabs`, so the presentation belongs to `tabs`, and dismissing from there
    // removes M.
    tabs->dismissViewController(false);
}

TEST_F(ControllerLifecycle, RegistryMakesScreensByClassName)
{
    // Static, so this registration runs once however often the test body runs.
    static ui::RegisterScreen<LifecycleScreen> reg("RegisteredScreen");
    (void)reg;
    ui::ViewControllerRegistry::registerClass("NamedScreen", [] { return std::make_shared<LifecycleScreen>("N"); });
    auto vc = ui::ViewControllerRegistry::make("NamedScreen");
    ASSERT_NE(vc, nullptr);
    // `className` reports the name the factory was registered under, not "Registered" or the C++
    // type.
    EXPECT_EQ(vc->className(), "NamedScreen");
    EXPECT_EQ(ui::ViewControllerRegistry::make("NoSuchViewController"), nullptr);
    // Unknown names and the empty name both yield null.
    EXPECT_EQ(ui::ViewControllerRegistry::make(""), nullptr);
}

TEST_F(ControllerLifecycle, BarShowsTitleAndBackItem)
{
    auto a = std::make_shared<LifecycleScreen>("首页");
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    auto b = std::make_shared<LifecycleScreen>("详情");
    bool right = false;
    b->navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>("编辑", ui::BarButtonItem::Style::Bordered, [&] { right = true; });
    nav->pushViewController(b, false);
    ui::NavigationBar* bar = nav->navigationBar();
    EXPECT_EQ(bar->titleLabel()->text(), QString("详情"));
    ASSERT_NE(bar->backButton(), nullptr);
    // The back button's title contains the previous screen's title.
    EXPECT_TRUE(bar->backButton()->titleForState(ui::StateNormal).contains("首页"));
    ASSERT_NE(bar->rightView(), nullptr);
    // The right item becomes a button in the bar; tapping it runs the item's action.
    dynamic_cast<ui::Button*>(bar->rightView())->tap();
    EXPECT_TRUE(right);
    bar->backButton()->tap();
    EXPECT_EQ(nav->topViewController(), a.get());
    // Back pops to the root, and the root's bar has no back button.
    EXPECT_EQ(bar->backButton(), nullptr);
}

// A long back title gives way before the screen's title: "返回"; a screen title too long
// even for that is cut short, and the back button keeps "返回".
TEST_F(ControllerLifecycle, ALongBackTitleIsShortenedBeforeTheScreenTitle)
{
    // The narrowest screen preset, so a long previous title really runs out of room.
    app().setScreenPreset(ui::ScreenPreset::Phone320x568);
    struct Case {
        QString previous, title, back;
        bool titleWhole;
    };
    // The second case's long previous title is replaced by the fixed back title. The third keeps
    // that back title, but its own title is still too wide, so it is cut.
    for (const Case& c : std::vector<Case>{{"首页", "详情", "首页", true},
                                           {"乐园视窗（老师版）", "设置", "返回", true},
                                           {"乐园视窗（老师版）", "一二三四五六七八九十一二三四五", "返回", false}}) {
        auto a = std::make_shared<LifecycleScreen>(c.previous.toStdString());
        auto nav = std::make_shared<ui::NavigationController>(a);
        app().window().setRootViewController(nav);
        nav->pushViewController(std::make_shared<LifecycleScreen>(c.title.toStdString()), false);
        ui::NavigationBar* bar = nav->navigationBar();
        ASSERT_NE(bar->backButton(), nullptr);
        EXPECT_EQ(bar->backButton()->titleForState(ui::StateNormal), c.back) << c.title.toStdString();
        // The title is whole when its full width in the label's font fits within the label's
        // frame.
        const double titleWidth = QFontMetricsF(bar->titleLabel()->font()).horizontalAdvance(c.title);
        EXPECT_EQ(titleWidth <= bar->titleLabel()->frame().width(), c.titleWhole) << c.title.toStdString();
        if (c.title == QStringLiteral("设置")) {
            // A picture is taken only for the middle case; a non-empty path means it was written.
            EXPECT_FALSE(uitest::shot(nav->view(), QStringLiteral("nav_back_title_shortened")).isEmpty());
        }
        // The root is cleared between cases, so each one starts with a new bar.
        app().window().setRootViewController(nullptr);
    }
}

TEST_F(ControllerLifecycle, ADisabledBarItemIgnoresTapsAndItsButtonFollows)
{
    auto a = std::make_shared<LifecycleScreen>("注册");
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    int taps = 0;
    auto item = std::make_shared<ui::BarButtonItem>("发送验证码", ui::BarButtonItem::Style::Bordered, [&] { ++taps; });
    a->navigationItem().rightBarButtonItem = item;
    // The item is assigned after the screen is already shown, so the bar is rebuilt explicitly to
    // pick it up.
    nav->updateBar();
    auto* button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(button, nullptr);

    item->setEnabled(false);
    // Disabling the item reaches its existing button. Neither a tap on the button nor `trigger` on
    // the item runs the action.
    EXPECT_FALSE(button->isEnabled());
    button->tap();
    item->trigger();
    EXPECT_EQ(taps, 0);

    item->setEnabled(true);
    EXPECT_TRUE(button->isEnabled());
    button->tap();
    EXPECT_EQ(taps, 1);

    // A bar rebuilt for a disabled item shows it disabled.
    item->setEnabled(false);
    nav->updateBar();
    button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(button, nullptr);
    // A button built from an item that is already disabled starts out disabled.
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(ControllerLifecycle, TheAddItemIsAPlusSignOfTheBarsIconSize)
{
    auto a = std::make_shared<LifecycleScreen>("家人信息");
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    int taps = 0;
    a->navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Add, [&] { ++taps; });
    nav->updateBar();
    // The Add system item is titled "+", but its button draws an image, not that text.
    EXPECT_EQ(a->navigationItem().rightBarButtonItem->title(), QStringLiteral("+")) << "what the item is called";
    auto* button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->titleForState(ui::StateNormal).isEmpty()) << "a sign, not a glyph of the title font";
    const ui::Image sign = button->imageForState(ui::StateNormal);
    EXPECT_EQ(sign.size(), QSizeF(22, 22));
    // Drawn in the bar's tint: its middle is the tint, its corners are clear.
    const QImage& px = sign.pixels();
    // The centre pixel is the bar's tint colour, and a corner pixel is fully transparent.
    EXPECT_EQ(px.pixelColor(px.width() / 2, px.height() / 2), ui::NavigationBar::appearance().tintColor);
    EXPECT_EQ(px.pixelColor(1, 1).alpha(), 0);
    // The button is at most 44 points wide.
    EXPECT_LE(button->frame().width(), 44);
    button->tap();
    EXPECT_EQ(taps, 1);
}

// The title is laid out as a phone's own bar lays it out: centred on the bar while it fits
// there between the items, moved toward the narrower item when it needs the room beside
// it, and cut short only when it fills the whole room between the items (8 points from
// each), whichever side the narrower item is on.
class NothingForNobodyBarTitle : public ControllerLifecycle {};

TEST_F(NothingForNobodyBarTitle, ATitleStaysCentredWhileItFitsAndUsesTheRoomBesideTheNarrowerItem)
{
    // On a 320-point-wide bar, the case widths separate the three layouts.
    app().setScreenPreset(ui::ScreenPreset::Phone320x568);
    enum class Shown { Centred, Moved, Cut };
    const struct {
        const char* what;
        double left, right; // the items' widths
        QString title;
        Shown shown;
    } cases[] = {
        {"short", 30, 90, QStringLiteral("设置"), Shown::Centred},
        {"short, items alike", 60, 60, QStringLiteral("一二三四五六七八"), Shown::Centred},
        {"beside a narrow left item", 30, 90, QStringLiteral("一二三四五六七"), Shown::Moved},
        {"beside a narrow right item", 90, 30, QStringLiteral("一二三四五六七"), Shown::Moved},
        {"long", 30, 90, QStringLiteral("一二三四五六七八九十一二"), Shown::Cut},
        {"long, items alike", 60, 60, QStringLiteral("一二三四五六七八九十一二"), Shown::Cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto screen = std::make_shared<LifecycleScreen>(c.title.toStdString());
        screen->navigationItem().leftBarButtonItem =
            std::make_shared<ui::BarButtonItem>(new ui::View(QRectF(0, 0, c.left, 30)));
        screen->navigationItem().rightBarButtonItem =
            std::make_shared<ui::BarButtonItem>(new ui::View(QRectF(0, 0, c.right, 30)));
        auto nav = std::make_shared<ui::NavigationController>(screen);
        app().window().setRootViewController(nav);
        ui::NavigationBar* bar = nav->navigationBar();
        const double w = bar->frame().width();
        const QRectF title = bar->titleLabel()->frame();
        const double needs = QFontMetricsF(bar->titleLabel()->font()).horizontalAdvance(c.title);
        // The room between the items, 8 points from each.
        const double from = bar->leftView()->frame().right() + 8;
        const double to = bar->rightView()->frame().left() - 8;
        const double centredRoom = w - 2 * (8 + std::max(c.left, c.right) + 8);
        switch (c.shown) {
        case Shown::Centred:
            // Each case first checks that its title really belongs to its class, so a font change
            // that moves a title into another class fails here rather than testing the wrong
            // layout.
            ASSERT_LE(needs, centredRoom) << "a case of a title that fits centred";
            EXPECT_NEAR(title.center().x(), w / 2, 0.5);
            EXPECT_GE(title.width(), needs) << "whole";
            break;
        case Shown::Moved:
            ASSERT_GT(needs, centredRoom) << "a case of a title too long to be centred";
            ASSERT_LE(needs, to - from) << "a case of a title that fits between the items";
            EXPECT_GE(title.width(), needs) << "whole";
            EXPECT_GE(title.left(), from - 0.5);
            EXPECT_LE(title.right(), to + 0.5);
            // The title shifts toward the narrower item, where the extra room is.
            if (c.left < c.right)
                EXPECT_LT(title.center().x(), w / 2) << "toward the narrower left item";
            else
                EXPECT_GT(title.center().x(), w / 2) << "toward the narrower right item";
            break;
        case Shown::Cut:
            ASSERT_GT(needs, to - from) << "a case of a title longer than the room";
            // A cut title fills the room between the items exactly, within half a point on each
            // side.
            EXPECT_NEAR(title.left(), from, 0.5);
            EXPECT_NEAR(title.right(), to, 0.5);
            break;
        }
        app().window().setRootViewController(nullptr);
    }
}

class FirstGlanceBar : public ControllerLifecycle {};

// A screen that keeps the platform's back button shows a chevron as large as the app's
// own back arrow (11 x 18 points) before the title it goes back to, on every phone width.
TEST_F(FirstGlanceBar, TheDefaultBackButtonIsAChevronAsLargeAsTheAppsOwnArrow)
{
    // Runs on every listed phone preset; the scoped object applies each preset for its iteration.
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(phone.width);
        uitest::ScopedPhoneScreen screen(phone.preset);
        auto a = std::make_shared<LifecycleScreen>("班级列表");
        auto nav = std::make_shared<ui::NavigationController>(a);
        app().window().setRootViewController(nav);
        nav->pushViewController(std::make_shared<LifecycleScreen>("发放奖励"), false);
        ui::NavigationBar* bar = nav->navigationBar();
        ui::Button* back = bar->backButton();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->titleForState(ui::StateNormal), QStringLiteral("班级列表"));
        // Drawn at scale 3. The ink inside the back button's frame that stands out from the bar
        // colour (threshold 60) is taken as the chevron.
        const QImage drawn = ui::renderView(bar, 3);
        const QColor barColour = ui::NavigationBar::appearance().barTintColor;
        const QRectF chevron = uitest::inkBounds(drawn, back->frame(), barColour, 60, true);
        EXPECT_NEAR(chevron.width(), 11, 1) << "the chevron is " << chevron.width() << " points wide";
        EXPECT_NEAR(chevron.height(), 18, 1) << "the chevron is " << chevron.height() << " points high";
        EXPECT_NEAR(chevron.center().y(), back->frame().center().y(), 1) << "level with the title";
        // The chevron ends at least 4 points before the title starts; `titleRect` is in button
        // coordinates, so the button's left edge is added.
        EXPECT_LE(chevron.right() + 4, back->frame().left() + back->titleRect().left()) << "apart from the title";
        // The chevron must reach a contrast of at least 3:1 against the bar.
        EXPECT_GE(uitest::strongestContrast(drawn, chevron, barColour), 3.0);
        // A picture is kept only at the 375-point width.
        if (phone.width == 375) {
            EXPECT_FALSE(uitest::shot(nav->view(), QStringLiteral("nav_back_chevron")).isEmpty());
        }
        back->tap();
        EXPECT_EQ(nav->topViewController(), a.get());
        app().window().setRootViewController(nullptr);
    }
}

// A disabled item on the app's blue bar (a resend countdown, an add sign) still reads (a
// contrast of 2:1 at least), and stays disabled: a tap does nothing.
TEST_F(FirstGlanceBar, ADisabledItemIsReadableOnTheBarAndStaysDisabled)
{
    struct Case {
        const char* what;
        // Each case builds its item around a given action, so every pass counts taps in its own
        // counter.
        std::function<std::shared_ptr<ui::BarButtonItem>(std::function<void()>)> make;
    };
    const std::vector<Case> cases = {
        {"a titled item",
         [](std::function<void()> f) {
             return std::make_shared<ui::BarButtonItem>(QStringLiteral("重新发送(115)"),
                                                        ui::BarButtonItem::Style::Bordered, std::move(f));
         }},
        {"the add sign",
         [](std::function<void()> f) {
             return std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Add, std::move(f));
         }},
    };
    const QColor barColour = ui::NavigationBar::appearance().barTintColor;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = std::make_shared<LifecycleScreen>("注册");
        auto nav = std::make_shared<ui::NavigationController>(a);
        app().window().setRootViewController(nav);
        int taps = 0;
        auto item = c.make([&] { ++taps; });
        a->navigationItem().rightBarButtonItem = item;
        item->setEnabled(false);
        nav->updateBar();
        auto* button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
        ASSERT_NE(button, nullptr);
        // Rendered at scale 2 with the item disabled; `strongestContrast` looks only inside the
        // button's frame.
        const QImage disabled = ui::renderView(nav->navigationBar(), 2);
        const double dimmed = uitest::strongestContrast(disabled, button->frame(), barColour);
        EXPECT_GE(dimmed, 2.0) << "drawn at a contrast of " << dimmed;
        // The tap goes to the window at the button's centre, so it reaches the button through hit
        // testing, as a touch would.
        uitest::tapAt(&app().window(), button->convertPointTo(button->bounds().center(), &app().window()));
        EXPECT_EQ(taps, 0) << "still disabled";
        EXPECT_FALSE(button->isEnabled());

        item->setEnabled(true);
        const QImage enabled = ui::renderView(nav->navigationBar(), 2);
        // Enabling the same item must make it read more strongly than the disabled drawing
        // measured above.
        EXPECT_GT(uitest::strongestContrast(enabled, button->frame(), barColour), dimmed) << "enabled reads stronger";
        button->tap();
        EXPECT_EQ(taps, 1);
        app().window().setRootViewController(nullptr);
    }
}

class SecondGlanceBar : public ControllerLifecycle {};

// White reaches only about 3.4:1 on the app's blue bar: a disabled item is drawn clearly
// dimmer than that (2:1 to 2.6:1), so a teacher tells it from an enabled one, while an
// enabled item stays white. Both a titled item and the add sign.
TEST_F(SecondGlanceBar, ADisabledItemIsClearlyDimmerThanAnEnabledOneWhichStaysWhite)
{
    // The items are built once, and each pass attaches one to a fresh navigation stack.
    const std::vector<std::pair<const char*, std::shared_ptr<ui::BarButtonItem>>> cases = {
        {"a titled item",
         std::make_shared<ui::BarButtonItem>(QStringLiteral("保存"), ui::BarButtonItem::Style::Bordered, [] {})},
        {"the add sign", std::make_shared<ui::BarButtonItem>(ui::BarButtonItem::SystemItem::Add, [] {})},
    };
    const QColor barColour = ui::NavigationBar::appearance().barTintColor;
    // White's contrast on the bar is the reference; the assert below makes the tint white, so an
    // enabled item should match it.
    const double white = uitest::contrastRatio(Qt::white, barColour);
    ASSERT_EQ(ui::NavigationBar::appearance().tintColor, QColor(Qt::white));
    for (const auto& [what, item] : cases) {
        SCOPED_TRACE(what);
        auto a = std::make_shared<LifecycleScreen>("配置APN");
        auto nav = std::make_shared<ui::NavigationController>(a);
        app().window().setRootViewController(nav);
        a->navigationItem().rightBarButtonItem = item;
        item->setEnabled(false);
        nav->updateBar();
        auto* button = dynamic_cast<ui::Button*>(nav->navigationBar()->rightView());
        ASSERT_NE(button, nullptr);
        const double disabled =
            uitest::strongestContrast(ui::renderView(nav->navigationBar(), 2), button->frame(), barColour);
        EXPECT_GE(disabled, 2.0) << "disabled, drawn at a contrast of " << disabled;
        // A disabled item must fall between 2:1 and 2.6:1, readable but clearly below white.
        EXPECT_LE(disabled, 2.6) << "disabled, drawn at a contrast of " << disabled << " (white has " << white << ")";

        item->setEnabled(true);
        const double enabled =
            uitest::strongestContrast(ui::renderView(nav->navigationBar(), 2), button->frame(), barColour);
        // Enabled, the item is drawn in the white tint, so its strongest contrast matches white's
        // within 0.01.
        EXPECT_NEAR(enabled, white, 0.01) << "enabled, drawn white";
        app().window().setRootViewController(nullptr);
    }
}

TEST_F(ControllerLifecycle, RotationFollowsTheVisibleScreen)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    app().window().setRootViewController(a);
    // Rotation is refused, so the orientation and the window size stay as before.
    EXPECT_FALSE(app().rotateTo(ui::Orientation::LandscapeLeft)) << "portrait only by default";
    EXPECT_EQ(app().orientation(), ui::Orientation::Portrait);
    EXPECT_EQ(app().window().frame().size(), app().device().screenSize);
}

class Turning : public LifecycleScreen {
public:
    Turning() : LifecycleScreen("Turning") {}
    // Allows every orientation, so rotation is accepted while this screen decides.
    unsigned supportedInterfaceOrientations() override { return ui::kOrientationMaskAll; }
};

// A screen presented over the root covers it: its answer decides, not the root's.
TEST_F(ControllerLifecycle, RotationAsksThePresentedScreen)
{
    auto a = std::make_shared<LifecycleScreen>("A");
    app().window().setRootViewController(a);
    auto t = std::make_shared<Turning>();
    ASSERT_TRUE(a->presentViewController(t, false));
    EXPECT_TRUE(app().rotateTo(ui::Orientation::LandscapeLeft));
    QSizeF s = app().device().screenSize;
    // After turning, the window takes the screen's size with width and height swapped.
    EXPECT_EQ(app().window().frame().size(), QSizeF(s.height(), s.width()));
    EXPECT_TRUE(app().rotateTo(ui::Orientation::Portrait));
    a->dismissViewController(false);
    // Rotated back to portrait first; once T is dismissed, A decides again and refuses landscape.
    EXPECT_FALSE(app().rotateTo(ui::Orientation::LandscapeLeft));
    EXPECT_EQ(app().window().frame().size(), s);
}

// A screen whose first view is a list, with a red first row band to see where it is.
class ListScreen : public ui::ViewController {
public:
    void viewDidLoad() override
    {
        // The list fills the view and resizes with it, so it follows the view when the view moves
        // under the bar.
        list = new ui::ScrollView(view()->bounds(), view());
        list->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        list->setContentSize(QSizeF(view()->bounds().width(), 2000));
        // The band sits at content y 0, so its window position shows where the list's first row is
        // drawn.
        band = new ui::View(QRectF(0, 0, view()->bounds().width(), 30), list);
        band->setBackgroundColor(Qt::red);
    }
    ui::ScrollView* list = nullptr;
    ui::View* band = nullptr;
};

TEST_F(ControllerLifecycle, ATranslucentBarLetsTheScreenReachUnderItWithItsListBelowTheBar)
{
    auto screen = std::make_shared<ListScreen>();
    auto nav = std::make_shared<ui::NavigationController>(screen);
    app().window().setRootViewController(nav);
    ui::NavigationBar* bar = nav->navigationBar();
    // The bar's bottom edge in window coordinates: the status bar height plus the bar height.
    const double barBottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight;
    EXPECT_FALSE(bar->isTranslucent());
    // Under an opaque bar, the screen's view starts at the bar's bottom.
    EXPECT_EQ(screen->view()->convertPointTo(QPointF(0, 0), &app().window()).y(), barBottom);

    bar->setTranslucent(true);
    // With a translucent bar, the view starts at the window top. The list is inset by the bar's
    // bottom, and its offset of −barBottom puts the first row just below the bar.
    EXPECT_EQ(screen->view()->convertPointTo(QPointF(0, 0), &app().window()).y(), 0) << "under the bar";
    EXPECT_EQ(screen->list->contentInset().top, barBottom);
    EXPECT_EQ(screen->list->contentOffset().y(), -barBottom) << "its first row shows below the bar";
    EXPECT_LT(ui::NavigationBar::drawnColor(true).alpha(), 255);
    // What scrolls under the bar shows through it: red mixed into the bar's tint (over
    // white the tint would mix with white, as much green and blue as red).
    screen->list->setContentOffset(QPointF(0, -20));
    const QImage shot = [&] {
        // Drawing the window to look at a pixel is the test's work (Qt converts a large
        // picture on threads of its own).
        uitest::TestBodyWork looking;
        return ui::renderView(&app().window()).convertToFormat(QImage::Format_RGB32);
    }();
    const QColor through = shot.pixelColor(20, 2 * 30);
    const QColor tint = ui::NavigationBar::drawnColor(true);
    const double a = tint.alphaF();
    // Tint at alpha a over pure red: red = tint.red·a + 255·(1 − a), while green and blue get only
    // tint·a, because red adds nothing to them.
    EXPECT_NEAR(through.red(), tint.red() * a + 255 * (1 - a), 3) << "red under the bar shows";
    EXPECT_NEAR(through.green(), tint.green() * a, 3) << "through the bar's tint";
    EXPECT_NEAR(through.blue(), tint.blue() * a, 3) << "through the bar's tint";

    // Set on the bar, it is the top screen's choice: a screen pushed now has its own
    // opaque bar, and the first one's comes back with it.
    EXPECT_TRUE(screen->navigationBarTranslucent());
    auto next = std::make_shared<ListScreen>();
    nav->pushViewController(next, false);
    // The pushed screen asked for nothing, so the bar turns opaque, its view starts below the bar
    // and its list has no inset.
    EXPECT_FALSE(bar->isTranslucent());
    EXPECT_EQ(next->view()->convertPointTo(QPointF(0, 0), &app().window()).y(), barBottom);
    EXPECT_EQ(next->list->contentInset().top, 0);
    nav->popViewController(false);
    EXPECT_TRUE(bar->isTranslucent());
    // Popping back restores the first screen's translucency without adding its inset a second
    // time.
    EXPECT_EQ(screen->list->contentInset().top, barBottom) << "given once";
    bar->setTranslucent(false);
    // Making the bar opaque again removes the inset completely.
    EXPECT_EQ(screen->list->contentInset().top, 0) << "and taken back once";
}

// A screen whose first content is a band at the top of its view (a switch, a search
// field), with no list to move below a translucent bar.
class BandScreen : public ui::ViewController {
public:
    void viewDidLoad() override
    {
        // A band 30 high at the top of the view, stretched to the view's width.
        band = new ui::View(QRectF(0, 0, view()->bounds().width(), 30), view());
        band->setAutoresizingMask(ui::FlexibleWidth);
    }
    ui::View* band = nullptr;
};

class TranslucentListScreen : public ListScreen {
public:
    void viewDidLoad() override
    {
        ListScreen::viewDidLoad();
        // Translucency is asked for while loading, so it holds whenever this screen comes on top.
        setNavigationBarTranslucent(true);
    }
};

// A list screen that lies under the opaque bar, as under a translucent one (a screen that
// lays itself out below the bar and keeps the bar's colour).
class UnderOpaqueBarScreen : public ListScreen {
public:
    void viewDidLoad() override
    {
        ListScreen::viewDidLoad();
        // The screen extends under the opaque bar, so it is laid out as under a translucent bar,
        // but the bar keeps its opaque colour.
        setExtendedLayoutIncludesOpaqueBars(true);
    }
};

TEST_F(ControllerLifecycle, TheBarIsTranslucentOnlyWhileTheScreenThatAskedForItIsOnTop)
{
    // Steps: "+name" pushes a new screen of that kind, "-" pops, "root" pops to the root,
    // "swap:name" replaces the stack above the root with a new screen of that kind.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases{
        {"translucent, back, then a band screen", {"+translucent", "-", "+band"}},
        {"translucent, back, then a list screen", {"+translucent", "-", "+list"}},
        {"translucent, back to the root", {"+translucent", "-"}},
        {"a band screen on top of a translucent one", {"+translucent", "+band", "-", "-"}},
        {"translucent on top of a band screen", {"+band", "+translucent", "-", "+list", "root"}},
        {"two translucent, back to the root at once", {"+translucent", "+list", "+translucent", "root", "+band"}},
        {"a new stack", {"+translucent", "swap:band", "swap:translucent", "root"}},
        {"under an opaque bar, back, then a list screen", {"+under", "-", "+list"}},
        {"translucent on top of one under an opaque bar", {"+under", "+translucent", "-", "+band", "-", "-"}},
        {"under an opaque bar on top of a translucent one", {"+translucent", "+under", "-", "swap:under", "root"}},
    };
    const double barBottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight;
    for (const Case& c : cases) {
        auto root = std::make_shared<ListScreen>();
        auto nav = std::make_shared<ui::NavigationController>(root);
        app().window().setRootViewController(nav);
        ui::NavigationBar* bar = nav->navigationBar();
        // The root is drawn once before the steps, so the end can show no inset or offset was left
        // behind.
        const QImage rootBefore = ui::renderView(&app().window(), 1);
        // Any kind not named here, such as "list", makes a plain `ListScreen`.
        const auto make = [](const std::string& kind) -> std::shared_ptr<ui::ViewController> {
            if (kind == "translucent")
                return std::make_shared<TranslucentListScreen>();
            if (kind == "band")
                return std::make_shared<BandScreen>();
            if (kind == "under")
                return std::make_shared<UnderOpaqueBarScreen>();
            return std::make_shared<ListScreen>();
        };
        for (const std::string& step : c.steps) {
            if (step == "-") {
                nav->popViewController(false);
            } else if (step == "root") {
                nav->popToRootViewController(false);
            } else if (step.rfind("swap:", 0) == 0) {
                nav->setViewControllers({root, make(step.substr(5))}, false);
            } else {
                nav->pushViewController(make(step.substr(1)), false);
            }
            const std::string where = std::string(c.name) + ", after " + step;
            ui::ViewController* top = nav->topViewController();
            ASSERT_NE(top, nullptr) << where;
            // The expected state comes from the top screen's type alone. Only
            // `TranslucentListScreen` makes the bar translucent, while both it and
            // `UnderOpaqueBarScreen` lie under the bar.
            const bool translucent = dynamic_cast<TranslucentListScreen*>(top) != nullptr;
            const bool under = translucent || dynamic_cast<UnderOpaqueBarScreen*>(top) != nullptr;
            EXPECT_EQ(bar->isTranslucent(), translucent) << where;
            // The bar's background follows translucency only, so a screen under an opaque bar
            // keeps the opaque colour.
            EXPECT_EQ(bar->backgroundColor(), ui::NavigationBar::drawnColor(translucent)) << where;
            EXPECT_EQ(top->view()->convertPointTo(QPointF(0, 0), &app().window()).y(), under ? 0 : barBottom)
                << where << ": the screen lies under the bar";
            // The top screen's first content starts right below the bar.
            double contentTop = -1;
            // A band screen's view starts below the bar, so its band lands there directly. A list
            // screen's band reaches the same spot through the list's inset when the screen lies
            // under the bar.
            if (auto* band = dynamic_cast<BandScreen*>(top)) {
                contentTop = band->band->convertPointTo(QPointF(0, 0), &app().window()).y();
            } else if (auto* list = dynamic_cast<ListScreen*>(top)) {
                contentTop = list->band->convertPointTo(QPointF(0, 0), &app().window()).y();
                EXPECT_EQ(list->list->contentInset().top, under ? barBottom : 0) << where;
            }
            // Every screen built here is a `ListScreen` or `BandScreen`, so `contentTop` is always
            // set before this check.
            EXPECT_EQ(contentTop, barBottom) << where;
        }
        nav->popToRootViewController(false);
        // Back at the root, no inset is left from any screen that lay under the bar.
        EXPECT_EQ(root->list->contentInset().top, 0) << c.name;
        EXPECT_EQ(ui::renderView(&app().window(), 1), rootBefore) << c.name << ": the root looks as before";
        app().window().setRootViewController(nullptr);
    }
}

} // namespace
