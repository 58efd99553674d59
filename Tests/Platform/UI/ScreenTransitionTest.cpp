/*
 * Tests the animated slides between screens, both on a navigation stack and for presented screens.
 * Each test checks where the views are half-way through a slide, when the appear and disappear
 * calls arrive, and that touches made during a slide are dropped. Screen records every lifecycle
 * call and button tap into the shared g_events list, so a test can compare that list with an
 * expected sequence. Tests set ScreenTransition's duration before a change, step time with
 * advance, and read each view's place in the window through xOf and yOf.
 */
#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/CollectionView.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TableView.h"
#include "UiTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;
// Shared by every Screen and Opener in this file. The fixture clears it in SetUp, and tests clear
// it again just before the part they compare.
Events g_events;

class Screen : public ui::ViewController {
public:
    explicit Screen(std::string name) : name_(std::move(name)) { setTitle(QString::fromStdString(name_)); }
    // Builds the view with a button whose tap records "<name>.tap". The touch test below works out
    // the same frame (100, 200, 150, 60) to know where B's button will be.
    void loadView() override
    {
        ui::ViewController::loadView();
        view()->setBackgroundColor(Qt::white);
        button = new ui::Button(QRectF(100, 200, 150, 60), view());
        button->setTitle(QString::fromStdString(name_));
        button->addTarget(ui::ControlEvent::TouchUpInside, [this] { g_events.push_back(name_ + ".tap"); });
    }
    // A non-animated appearance gets a trailing "!". None of the expected lists below has one, so
    // they also check that every willAppear in them was passed animated as true.
    void viewWillAppear(bool animated) override { g_events.push_back(name_ + ".willAppear" + (animated ? "" : "!")); }
    void viewDidAppear(bool) override { g_events.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { g_events.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { g_events.push_back(name_ + ".didDisappear"); }
    // Null until loadView has run.
    ui::Button* button = nullptr;

private:
    std::string name_;
};

class ScreenTransitionTest : public uitest::UiTest {
protected:
    // Events are cleared twice. The first clear drops leftovers from an earlier test. The second
    // drops A's own first appearance as the root, so no expected list has to include it.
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
    // Same as xOf but the vertical place; the translucent-bar test compares it with the bar's
    // bottom edge.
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
    // The reference order; the animated pair below must end up with exactly this list.
    const Events instant = g_events;
    ASSERT_EQ(instant, (Events{"A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear", "B.willDisappear",
                               "A.willAppear", "B.didDisappear", "A.didAppear"}));

    g_events.clear();
    // A 0.4 s slide: advance(0.2) lands half-way, and a further 0.25 passes the end.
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
    // Once the slide ends, the old screen's view is taken out of the hierarchy rather than left
    // off-screen.
    EXPECT_EQ(a->view()->parentWidget(), nullptr) << "the old screen's view has left";
    EXPECT_TRUE(b->isVisible());

    nav->popViewController(true);
    advance(0.2);
    EXPECT_GT(xOf(*b), 0) << "the popped screen moves out to the right";
    EXPECT_LT(xOf(*b), w);
    // While B slides out to the right, A is at or left of its final place.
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
    // The bottom of the status bar plus the navigation bar, which is where an opaque-bar screen's
    // view starts in the window.
    const double barBottom = ui::NavigationBar::kStatusBarHeight + ui::NavigationBar::kBarHeight;
    ui::ScreenTransition::setDuration(0.4);
    nav->pushViewController(b, true);
    EXPECT_TRUE(nav->navigationBar()->isTranslucent()) << "the bar takes the new screen's look at once";
    advance(0.2);
    EXPECT_EQ(yOf(*a), barBottom) << "the screen going stays where it was";
    EXPECT_EQ(yOf(*b), 0);
    // Lets the push finish before popping, so the pop starts from a settled layout.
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

// A screen that opens B from a row of its list or a tile of its grid, pushed animated.
class Opener : public Screen,
               public ui::TableViewDataSource,
               public ui::TableViewDelegate,
               public ui::CollectionViewDataSource,
               public ui::CollectionViewDelegate {
public:
    // open_ runs when a row or tile is selected; the touch test uses it to push B and record
    // "A.opens".
    Opener(bool grid, std::function<void()> open) : Screen("A"), grid_(grid), open_(std::move(open)) {}
    void loadView() override
    {
        Screen::loadView();
        // The list or grid covers y 150 to 450 of A's view, so it lies under the point where B's
        // button (y 200 to 260) will appear. A second tap at that point could reach either screen.
        const QRectF area(0, 150, view()->bounds().width(), 300);
        if (grid_) {
            ui::FlowLayout layout;
            layout.itemSize = QSizeF(100, 100);
            layout.minimumInteritemSpacing = 5;
            layout.minimumLineSpacing = 5;
            auto* tiles = new ui::CollectionView(area, layout, view());
            tiles->setDataSource(this);
            tiles->setCollectionDelegate(this);
            tiles->reloadData();
        } else {
            auto* rows = new ui::TableView(area, ui::TableView::Style::Plain, view());
            rows->setDataSource(this);
            rows->setTableDelegate(this);
            rows->reloadData();
        }
    }
    int numberOfRows(ui::TableView&, int) override { return 5; }
    // Cells carry no content; only their selection matters here.
    ui::TableViewCell* cellForRow(ui::TableView&, const ui::IndexPath&) override
    {
        return new ui::TableViewCell(ui::TableViewCell::Style::Default, QStringLiteral("row"));
    }
    void didSelectRow(ui::TableView&, const ui::IndexPath&) override { open_(); }
    int numberOfItems(ui::CollectionView&) override { return 6; }
    ui::CollectionViewCell* cellForItem(ui::CollectionView&, int) override
    {
        return new ui::CollectionViewCell(QStringLiteral("tile"));
    }
    void didSelectItem(ui::CollectionView&, int) override { open_(); }

private:
    bool grid_;
    std::function<void()> open_;
};

// Touches while a screen slides are dropped, as a phone drops them: a second tap on what
// started the slide reaches neither the screen going nor the one coming once it ends.
class LeaveAndCloseTouches : public ScreenTransitionTest {};

TEST_F(LeaveAndCloseTouches, ASecondTapDuringTheSlideReachesNoScreen)
{
    // One way to start a slide. arrange builds the starting stack and returns the window point to
    // tap; screensAfter is the stack size expected once the slide has ended.
    struct Road {
        const char* name;
        // Sets the screens up (without slides) and answers where the teacher taps twice,
        // in the window.
        std::function<QPointF()> arrange;
        std::size_t screensAfter;
    };
    // Replaces the stack with an Opener at its root. It returns the window point of B's future
    // button, shifted down by the Opener view's own y in the window.
    const auto opener = [this](bool grid) {
        auto b = std::make_shared<Screen>("B");
        auto* nav = this->nav.get();
        auto first = std::make_shared<Opener>(grid, [nav, b] {
            g_events.push_back("A.opens");
            nav->pushViewController(b, true);
        });
        nav->setViewControllers({first}, false);
        pump();
        // Where B's button will be: a held tap would land on it.
        const QPointF target = QRectF(100, 200, 150, 60).center() +
                               QPointF(0, first->view()->convertPointTo(QPointF(0, 0), &app().window()).y());
        // The point must land on something inside the window, a row or a tile, and not on the bare
        // window.
        EXPECT_NE(uitest::hit(&app().window(), target).first, &app().window());
        return target;
    };
    const std::vector<Road> roads = {
        {"a button",
         [this] {
             auto b = std::make_shared<Screen>("B");
             auto* nav = this->nav.get();
             // A second target on A's button: the first still records "A.tap", and this one pushes
             // B with a slide.
             a->button->addTarget(ui::ControlEvent::TouchUpInside, [nav, b] { nav->pushViewController(b, true); });
             return a->button->convertPointTo(QPointF(75, 30), &app().window());
         },
         2},
        {"the back button",
         [this] {
             // A, B and C are stacked without slides, so the back button pops C and leaves two
             // screens.
             nav->pushViewController(std::make_shared<Screen>("B"), false);
             nav->pushViewController(std::make_shared<Screen>("C"), false);
             pump();
             ui::Button* back = nav->navigationBar()->backButton();
             return back->convertPointTo(back->bounds().center(), &app().window());
         },
         2},
        {"a row", [opener] { return opener(false); }, 2},
        {"a tile", [opener] { return opener(true); }, 2},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Duration 0 while resetting, so setViewControllers and arrange leave no slide running.
        // Only the tap under test gets 0.4.
        ui::ScreenTransition::setDuration(0);
        a = std::make_shared<Screen>("A");
        nav->setViewControllers({a}, false);
        pump();
        const QPointF at = road.arrange();
        ui::ScreenTransition::setDuration(0.4);
        uitest::tapAt(&app().window(), at);
        ASSERT_TRUE(ui::ScreenTransition::isRunning());
        // Drops what the first tap recorded ("A.tap", "A.opens"), so anything left after the
        // second tap came from it.
        g_events.clear(); // what the second tap does from here
        // The second tap lands 0.05 s in, well before the 0.4 s slide ends; advance(0.5) then
        // carries past the end.
        advance(0.05);
        uitest::tapAt(&app().window(), at);
        advance(0.5);
        EXPECT_FALSE(ui::ScreenTransition::isRunning());
        EXPECT_EQ(nav->viewControllers().size(), road.screensAfter) << "one screen changed, once";
        for (const std::string& e : g_events) {
            EXPECT_EQ(e.find(".tap"), std::string::npos) << e;
            EXPECT_NE(e, "A.opens");
        }

        // The next tap, after the slide, is the teacher's again.
        if (auto* top = dynamic_cast<Screen*>(nav->topViewController())) {
            g_events.clear();
            uitest::tapAt(&app().window(), top->button->convertPointTo(QPointF(75, 30), &app().window()));
            EXPECT_EQ(g_events, (Events{top->title().toStdString() + ".tap"}));
        }
    }
}

TEST_F(ScreenTransitionTest, APresentedScreenSlidesUpAndDownAndASecondChangeEndsTheFirst)
{
    ui::ScreenTransition::setDuration(0.4);
    const double h = app().window().bounds().height();
    auto modal = std::make_shared<Screen>("M");
    bool presented = false;
    // The completion sets presented; it must not run until the slide up has ended.
    nav->presentViewController(modal, true, [&] { presented = true; });
    // A presented screen starts at the window's height, just below the bottom edge.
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
    // One list for the whole test: present, dismiss, then push. M.didDisappear and A.didAppear
    // appear where the push cut the dismissal short, before the push's own calls.
    EXPECT_EQ(g_events, (Events{"A.willDisappear", "M.willAppear", "A.didDisappear", "M.didAppear", "M.willDisappear",
                                "A.willAppear", "M.didDisappear", "A.didAppear", "A.willDisappear", "B.willAppear",
                                "A.didDisappear", "B.didAppear"}));
}

} // namespace
