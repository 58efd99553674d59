#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/NavigationController.h"
#include "UiTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;
Events g_events;

class Screen : public ui::ViewController {
public:
    explicit Screen(std::string name) : name_(std::move(name)) { setTitle(QString::fromStdString(name_)); }
    void loadView() override
    {
        ui::ViewController::loadView();
        view()->setBackgroundColor(Qt::white);
        button = new ui::Button(QRectF(100, 200, 150, 60), view());
        button->setTitle(QString::fromStdString(name_));
        button->addTarget(ui::ControlEvent::TouchUpInside, [this] { g_events.push_back(name_ + ".tap"); });
    }
    void viewWillAppear(bool animated) override { g_events.push_back(name_ + ".willAppear" + (animated ? "" : "!")); }
    void viewDidAppear(bool) override { g_events.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { g_events.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { g_events.push_back(name_ + ".didDisappear"); }
    ui::Button* button = nullptr;

private:
    std::string name_;
};

class ScreenTransitionTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        g_events.clear();
        a = std::make_shared<Screen>("A");
        nav = std::make_shared<ui::NavigationController>(a);
        app().window().setRootViewController(nav);
        g_events.clear();
    }
    // x of a screen's view in the window.
    static double xOf(ui::ViewController& s) { return s.view()->convertPointTo(QPointF(0, 0), &app().window()).x(); }
    static double yOf(ui::ViewController& s) { return s.view()->convertPointTo(QPointF(0, 0), &app().window()).y(); }

    std::shared_ptr<Screen> a;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(ScreenTransitionTest, APushSlidesInAndAPopOutWithTheSameCallsInTheSameOrder)
{
    // The calls as an instant push and pop make them.
    auto b = std::make_shared<Screen>("B");
    nav->pushViewController(b, true);
    nav->popViewController(true);
    const Events instant = g_events;
    ASSERT_EQ(instant, (Events{"A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear", "B.willDisappear",
                               "A.willAppear", "B.didDisappear", "A.didAppear"}));

    g_events.clear();
    ui::ScreenTransition::setDuration(0.4);
    const double w = app().window().bounds().width();
    nav->pushViewController(b, true);
    EXPECT_EQ(g_events, (Events{"A.willDisappear", "B.willAppear"})) << "the did-calls wait for the slide";
    EXPECT_EQ(nav->topViewController(), b.get());
    EXPECT_EQ(xOf(*b), w) << "it starts beyond the right edge";
    advance(0.2);
    EXPECT_GT(xOf(*b), 0);
    EXPECT_LT(xOf(*b), w) << "half-way it is on its way in";
    EXPECT_LT(xOf(*a), 0) << "the old screen gives way to the left";
    EXPECT_TRUE(ui::ScreenTransition::isRunning());
    advance(0.25);
    EXPECT_FALSE(ui::ScreenTransition::isRunning());
    EXPECT_EQ(xOf(*b), 0);
    EXPECT_EQ(a->view()->parentWidget(), nullptr) << "the old screen's view has left";
    EXPECT_TRUE(b->isVisible());

    nav->popViewController(true);
    advance(0.2);
    EXPECT_GT(xOf(*b), 0) << "the popped screen moves out to the right";
    EXPECT_LT(xOf(*b), w);
    EXPECT_LE(xOf(*a), 0);
    advance(0.25);
    EXPECT_EQ(xOf(*a), 0);
    EXPECT_EQ(b->view()->parentWidget(), nullptr);
    EXPECT_EQ(g_events, instant) << "nothing but the look changes";
}

TEST_F(ScreenTransitionTest, AScreenSlidingUnderABarOfAnotherLookKeepsItsPlaceOnTheWindow)
{
    // B asks for a translucent bar and reaches up under it; A, opaque, starts below it.
    class Translucent : public Screen {
    public:
        Translucent() : Screen("B") {}
        void viewDidLoad() override { setNavigationBarTranslucent(true); }
    };
    auto b = std::make_shared<Translucent>();
    const double barBottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight;
    ui::ScreenTransition::setDuration(0.4);
    nav->pushViewController(b, true);
    EXPECT_TRUE(nav->navigationBar()->isTranslucent()) << "the bar takes the new screen's look at once";
    advance(0.2);
    EXPECT_EQ(yOf(*a), barBottom) << "the screen going stays where it was";
    EXPECT_EQ(yOf(*b), 0);
    advance(0.25);
    nav->popViewController(true);
    EXPECT_FALSE(nav->navigationBar()->isTranslucent());
    advance(0.2);
    EXPECT_EQ(yOf(*b), 0) << "the screen going stays where it was";
    EXPECT_EQ(yOf(*a), barBottom);
    advance(0.25);
    EXPECT_EQ(xOf(*a), 0);
    EXPECT_EQ(yOf(*a), barBottom);
}

TEST_F(ScreenTransitionTest, ATapDuringASlideWaitsForItAndLandsOnTheNewScreen)
{
    ui::ScreenTransition::setDuration(0.4);
    auto b = std::make_shared<Screen>("B");
    nav->pushViewController(b, true);
    advance(0.05);
    // Where both screens have their button; just now the old one is still under it.
    const QPointF inWindow = b->button->convertPointTo(QPointF(75, 30), &app().window()) - QPointF(xOf(*b), 0);
    ASSERT_EQ(uitest::hit(&app().window(), inWindow).first, a->button);
    uitest::tapAt(&app().window(), inWindow);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "A.tap"), 0);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "B.tap"), 0) << "held while the slide runs";
    advance(0.4);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "B.tap"), 1) << g_events.size();
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "A.tap"), 0);
    const auto appeared = std::find(g_events.begin(), g_events.end(), "B.didAppear");
    const auto tapped = std::find(g_events.begin(), g_events.end(), "B.tap");
    EXPECT_LT(appeared, tapped) << "the tap comes after the slide has ended";
}

TEST_F(ScreenTransitionTest, APresentedScreenSlidesUpAndDownAndASecondChangeEndsTheFirst)
{
    ui::ScreenTransition::setDuration(0.4);
    const double h = app().window().bounds().height();
    auto modal = std::make_shared<Screen>("M");
    bool presented = false;
    nav->presentViewController(modal, true, [&] { presented = true; });
    EXPECT_EQ(yOf(*modal), h);
    advance(0.2);
    EXPECT_GT(yOf(*modal), 0);
    EXPECT_LT(yOf(*modal), h);
    EXPECT_FALSE(presented) << "the completion runs once it is up";
    advance(0.25);
    EXPECT_TRUE(presented);
    EXPECT_EQ(yOf(*modal), 0);

    bool dismissed = false;
    modal->dismissViewController(true, [&] { dismissed = true; });
    advance(0.2);
    EXPECT_GT(yOf(*modal), 0) << "on its way down";
    EXPECT_FALSE(dismissed);
    // A push now ends the dismissal at once, then slides on its own.
    auto b = std::make_shared<Screen>("B");
    nav->pushViewController(b, true);
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(modal->view()->parentWidget(), nullptr);
    advance(0.45);
    EXPECT_TRUE(b->isVisible());
    EXPECT_EQ(g_events, (Events{"A.willDisappear", "M.willAppear", "A.didDisappear", "M.didAppear", "M.willDisappear",
                                "A.willAppear", "M.didDisappear", "A.didAppear", "A.willDisappear", "B.willAppear",
                                "A.didDisappear", "B.didAppear"}));
}

} // namespace
