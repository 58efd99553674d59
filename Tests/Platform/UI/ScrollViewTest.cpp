/*
 * Tests the scroll view's dragging, paging, offset limits, insets, bouncing and autoresizing, and
 * the status-bar tap that scrolls back to the top. Recorder is a delegate that logs each callback
 * as a string and merges runs of didScroll into one entry, so a whole drag compares with a short
 * list. Drags either come through the window with uitest::dragFrom, which also tests touch
 * routing, or are driven directly with beginDrag, dragBy and endDrag. Settling over time is
 * stepped with advance.
 */
#include "Platform/UI/Button.h"
#include "Platform/UI/ScrollView.h"
#include "UiTestSupport.h"

#include <string>
#include <vector>

namespace {

class Recorder : public ui::ScrollViewDelegate {
public:
    std::vector<std::string> events;
    void note(const std::string& e)
    {
        // Runs of didScroll are kept as one entry.
        if (e == "scroll" && !events.empty() && events.back() == "scroll")
            return;
        events.push_back(e);
    }
    void scrollViewDidScroll(ui::ScrollView&) override { note("scroll"); }
    void scrollViewWillBeginDragging(ui::ScrollView&) override { note("willBeginDragging"); }
    // The flag tells whether the view keeps moving after the finger lifts; the paging drag below
    // reports it set, and the plain drag reports it clear.
    void scrollViewDidEndDragging(ui::ScrollView&, bool d) override { note(d ? "didEndDragging(decelerate)" : "didEndDragging"); }
    void scrollViewWillBeginDecelerating(ui::ScrollView&) override { note("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ui::ScrollView&) override { note("didEndDecelerating"); }
};

// Each test gets a fresh root screen; rec belongs to the fixture so tests can read its log after
// the drag.
class ScrollViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
    }
    std::shared_ptr<ui::ViewController> screen;
    Recorder rec;
};

TEST_F(ScrollViewTest, PagingDragReportsTheDelegateSequenceAndSettlesOnAPage)
{
    // The view sits at window y 100 and is 300 wide, holding content three pages of 300 wide.
    auto* s = new ui::ScrollView(QRectF(0, 100, 300, 200), screen->view());
    s->setContentSize(QSizeF(900, 200));
    s->setPagingEnabled(true);
    s->setDelegate(&rec);
    s->show();
    // Finger from x=250 to x=70 inside the scroll view: 180 points, past half a page.
    uitest::dragFrom(&app().window(), QPointF(250, 200), QPointF(70, 200));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging(decelerate)",
                                                     "willBeginDecelerating"}));
    // Right after the lift, the offset equals the finger's travel: 250 − 70 = 180. Because 180 is
    // past half of a 300-point page, deceleration then carries it to the next page boundary, 300.
    EXPECT_DOUBLE_EQ(s->contentOffset().x(), 180);
    EXPECT_TRUE(s->isDecelerating());
    advance(0.3);
    EXPECT_EQ(rec.events.back(), "didEndDecelerating");
    EXPECT_DOUBLE_EQ(s->contentOffset().x(), 300);
    EXPECT_FALSE(s->isDecelerating());
}

TEST_F(ScrollViewTest, PlainDragEndsWithoutDecelerating)
{
    auto* s = new ui::ScrollView(QRectF(0, 0, 300, 300), screen->view());
    s->setContentSize(QSizeF(300, 900));
    s->setDelegate(&rec);
    // The finger moves up 150 points (250 to 100), so the offset grows by 150; without paging, no
    // deceleration is reported.
    uitest::dragFrom(&app().window(), QPointF(150, 250), QPointF(150, 100));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging"}));
    EXPECT_DOUBLE_EQ(s->contentOffset().y(), 150);
    // A finger that moves less than the slop is a tap, not a drag.
    rec.events.clear();
    uitest::dragFrom(&app().window(), QPointF(150, 250), QPointF(152, 247));
    EXPECT_TRUE(rec.events.empty());
    // With scrolling turned off, the same drag produces no delegate callbacks.
    s->setScrollEnabled(false);
    uitest::dragFrom(&app().window(), QPointF(150, 250), QPointF(150, 100));
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(ScrollViewTest, OffsetsStayInsideTheContent)
{
    auto* s = new ui::ScrollView(QRectF(0, 0, 300, 200), screen->view());
    s->setContentSize(QSizeF(300, 500));
    struct Case { QPointF asked, want; };
    // Content 500 tall in a 200-tall view allows y from 0 to 300, and its width equals the view's,
    // so x is held at 0. So 900 becomes 300, −5 becomes 0, and x 40 becomes 0.
    for (const Case& c : std::vector<Case>{{{0, 100}, {0, 100}}, {{0, 900}, {0, 300}}, {{-5, -5}, {0, 0}}, {{40, 10}, {0, 10}}}) {
        s->setContentOffset(c.asked);
        EXPECT_EQ(s->contentOffset(), c.want);
    }
}

TEST_F(ScrollViewTest, InsetsWidenTheRangeOfOffsets)
{
    auto* s = new ui::ScrollView(QRectF(0, 0, 300, 200), screen->view());
    s->setContentSize(QSizeF(300, 500));
    // Insets of 60 at the top and 44 at the bottom widen the y range to −60 .. 500 − 200 + 44 =
    // 344.
    s->setContentInset({60, 0, 44, 0});
    struct Case { QPointF asked, want; };
    for (const Case& c : std::vector<Case>{{{0, -100}, {0, -60}}, {{0, 900}, {0, 344}}, {{0, -30}, {0, -30}}}) {
        s->setContentOffset(c.asked);
        EXPECT_EQ(s->contentOffset(), c.want);
    }
    s->setContentOffset(QPointF(0, -60));
    s->setContentInset({});
    EXPECT_EQ(s->contentOffset(), QPointF(0, 0)) << "an offset outside the new range moves back into it";
}

TEST_F(ScrollViewTest, ABouncingViewFollowsThePullAndSpringsBack)
{
    struct Case {
        bool bounces;
        bool always;
        QSizeF content;
        double pulled;
    };
    // A finger pulling 80 points down from the top.
    for (const Case& c : std::vector<Case>{{true, false, {300, 900}, -80},
                                           {false, false, {300, 900}, 0},
                                           {true, false, {300, 100}, 0},
                                           {true, true, {300, 100}, -80}}) {
        auto* s = new ui::ScrollView(QRectF(0, 0, 300, 300), screen->view());
        s->setContentSize(c.content);
        s->setBounces(c.bounces);
        s->setAlwaysBounceVertical(c.always);
        double seen = 0;
        struct Watch : ui::ScrollViewDelegate {
            double* seen;
            void scrollViewDidEndDragging(ui::ScrollView& v, bool) override { *seen = v.contentOffset().y(); }
        } watch;
        watch.seen = &seen;
        s->setDelegate(&watch);
        // Direct drag calls skip touch routing; dragBy(0, 80) pulls the content down, past the
        // top.
        s->beginDrag();
        s->dragBy(QPointF(0, 80));
        s->endDrag();
        EXPECT_DOUBLE_EQ(seen, c.pulled);
        advance(0.4);
        EXPECT_DOUBLE_EQ(s->contentOffset().y(), 0) << "back at the top once the finger lifts";
        // watch ends with this iteration, so the view is unhooked from it and deleted first.
        s->setDelegate(nullptr);
        delete s;
    }
}

TEST_F(ScrollViewTest, OverflowSubviewsMoveWithTheContent)
{
    auto* s = new ui::ScrollView(QRectF(0, 0, 300, 300), screen->view());
    s->setContentSize(QSizeF(300, 900));
    auto* header = new ui::View;
    // An overflow subview may lie outside the content, here 300 points above its top.
    s->addOverflowSubview(header, QRectF(0, -300, 300, 300));
    EXPECT_EQ(header->frame(), QRectF(0, -300, 300, 300));
    s->beginDrag();
    s->dragBy(QPointF(0, 70));
    // A 70-point drag moves it with the content: −300 + 70 = −230, and it stays a child of the
    // scroll view.
    EXPECT_EQ(header->frame(), QRectF(0, -230, 300, 300));
    EXPECT_EQ(header->parentWidget(), s);
    s->endDrag();
}

TEST_F(ScrollViewTest, ADragStartingOnAButtonLeavesItToTheButtonByDefault)
{
    auto* s = new ui::ScrollView(QRectF(0, 0, 300, 300), screen->view());
    s->setContentSize(QSizeF(300, 900));
    s->setDelegate(&rec);
    auto* b = new ui::Button(QRectF(50, 50, 200, 100), s);
    int fired = 0;
    b->addTarget(ui::ControlEvent::TouchUpInside, [&] { ++fired; });
    s->show();
    b->show();
    // The drag starts on the button (x 50..250, y 50..150) and ends 40 points higher, still inside
    // it. So the button counts a tap and the scroll view reports no drag.
    uitest::dragFrom(&app().window(), QPointF(100, 120), QPointF(100, 80));
    EXPECT_EQ(s->contentOffset().y(), 0) << "a control keeps its touch";
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(ScrollViewTest, ChildrenFollowTheirAutoresizingMask)
{
    struct Case { unsigned mask; QRectF want; };
    // Parent 100x100 -> 200x150; child at (10, 20, 30, 40).
    const std::vector<Case> cases = {
        {ui::AutoresizingNone, {10, 20, 30, 40}},
        {ui::FlexibleWidth, {10, 20, 130, 40}},
        {ui::FlexibleLeftMargin, {110, 20, 30, 40}},
        {ui::FlexibleHeight | ui::FlexibleTopMargin, {10, 20 + 50.0 * 20 / 60, 30, 40 + 50.0 * 40 / 60}},
        {ui::FlexibleLeftMargin | ui::FlexibleRightMargin, {10 + 100.0 * 10 / 70, 20, 30, 40}},
    };
    // Extra size is shared among the flexible parts in proportion to their current lengths. With
    // FlexibleHeight | FlexibleTopMargin, the 50 new points split 20:40 between the top margin and
    // the height. With both side margins, the 100 new points split 10:60, so the left margin gains
    // 100·10/70.
    for (const Case& c : cases) {
        auto* parent = new ui::View(QRectF(0, 0, 100, 100), screen->view());
        auto* child = new ui::View(QRectF(10, 20, 30, 40), parent);
        child->setAutoresizingMask(c.mask);
        parent->setFrame(QRectF(0, 0, 200, 150));
        EXPECT_EQ(child->frame(), c.want) << "mask " << c.mask;
        delete parent;
    }
}

} // namespace

namespace {

class StatusBarTapTest : public uitest::UiTest {};

TEST_F(StatusBarTapTest, OnlyTheOneScrollViewThatScrollsToTopGoesBackUp)
{
    struct Case {
        const char* name;
        bool gridScrollsToTop;
        bool listBack; // the list is back at its top afterwards
    };
    // When the grid also scrolls to top there are two candidates, and the list stays at 900.
    for (const Case& c : std::vector<Case>{{"the grid leaves it to the list", false, true},
                                           {"two candidates: the platform scrolls none", true, false}}) {
        auto screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        auto* list = new ui::ScrollView(QRectF(0, 20, 375, 600), screen->view());
        list->setContentSize(QSizeF(375, 3000));
        // Another scroll view on screen (a grid beside the list).
        auto* grid = new ui::ScrollView(QRectF(0, 620, 375, 40), screen->view());
        grid->setContentSize(QSizeF(300, 200));
        grid->setScrollsToTop(c.gridScrollsToTop);
        list->setContentOffset(QPointF(0, 900));
        uitest::tapAt(&app().window(), QPointF(100, 300));
        advance(0.5);
        EXPECT_EQ(list->contentOffset().y(), 900) << c.name << ": a tap below the status bar scrolls nothing";
        // y 10 lies above the list's top at 20, in the status-bar strip; a tap at y 300 just
        // before it changed nothing.
        uitest::tapAt(&app().window(), QPointF(100, 10));
        advance(0.5);
        EXPECT_EQ(list->contentOffset().y(), c.listBack ? 0 : 900) << c.name;
    }
}

} // namespace
