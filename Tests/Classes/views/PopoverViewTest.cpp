/*
 * Tests PopoverView, a panel added over a parent view together with a dimming control that covers
 * the parent. show fades and zooms the panel in from kZoom over about 0.35 s; a tap on the dimming
 * layer or dismiss fades it out and removes both views after about 0.4 s. A second show, or a show
 * during closing, must not add a second dimming layer. The ownership tests check that closing
 * frees the panel unless setKeptWhenClosed(true) was set, and that freeing the parent takes the
 * panel along mid-animation.
 */
#include "Classes/views/PopoverView.h"
#include "Platform/UI/Label.h"
#include "Tests/Platform/UI/UiTestSupport.h"

namespace {

class PopoverViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        parent = screen->view();
    }
    // Counts direct subviews that are Controls but not PopoverViews, so each dimming layer counts
    // as one.
    int controlsIn(ui::View* v)
    {
        int n = 0;
        for (ui::View* s : v->subviews())
            n += dynamic_cast<ui::Control*>(s) && !dynamic_cast<kv::PopoverView*>(s) ? 1 : 0;
        return n;
    }
    std::shared_ptr<ui::ViewController> screen;
    ui::View* parent = nullptr;
};

TEST_F(PopoverViewTest, MadeCentredOverTheParentWithItsDimmingLayer)
{
    auto* p = new kv::PopoverView(QSizeF(200, 100), parent);
    EXPECT_EQ(p->parentView(), parent);
    EXPECT_EQ(p->superview(), parent);
    // Centred on the parent, using its bounds width and frame height.
    EXPECT_EQ(p->center(), QPointF(parent->bounds().width() / 2, parent->frame().height() / 2));
    ui::Control* dim = p->dismissButton();
    EXPECT_EQ(dim->superview(), parent);
    EXPECT_EQ(dim->frame(), parent->bounds());
    // Alpha 51 of 255, a 20% black layer.
    EXPECT_EQ(dim->backgroundColor(), QColor(0, 0, 0, 51));
    EXPECT_DOUBLE_EQ(p->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(dim->alpha(), 1.0);
    EXPECT_TRUE(p->masksToBounds());
    // Not shown and so never closed, so the test frees it.
    delete p;
}

TEST_F(PopoverViewTest, TapOutsideClosesAfterTheAnimation)
{
    auto* p = new kv::PopoverView(QSizeF(200, 100), parent);
    p->setKeptWhenClosed(true); // shown again below
    p->setBackgroundColor(Qt::white);
    auto* text = new ui::Label(QRectF(10, 10, 180, 80), p);
    text->setText("选择宝宝：小明");
    text->setTextAlignment(Qt::AlignCenter);
    text->show();
    p->show();
    // show starts at alpha 0 and scale kZoom; 0.35 s brings both to their final values.
    EXPECT_DOUBLE_EQ(p->alpha(), 0.0);
    EXPECT_DOUBLE_EQ(p->transformScale(), kv::PopoverView::kZoom);
    advance(0.35);
    EXPECT_DOUBLE_EQ(p->alpha(), 1.0);
    EXPECT_DOUBLE_EQ(p->transformScale(), 1.0);
    EXPECT_DOUBLE_EQ(p->dismissButton()->alpha(), 1.0);
    uitest::shot(&app().window(), "popover");

    // A finger outside the panel lands on the dimming layer.
    uitest::tapAt(&app().window(), QPointF(20, 40));
    // At 0.2 s it is still attached while fading, and at 0.4 s it is removed along with the
    // dimming layer.
    advance(0.2);
    EXPECT_EQ(p->superview(), parent) << "still closing";
    EXPECT_LT(p->alpha(), 1.0);
    advance(0.2);
    EXPECT_EQ(p->superview(), nullptr);
    EXPECT_EQ(p->dismissButton()->superview(), nullptr);

    // It can be shown again.
    p->show();
    advance(0.35);
    EXPECT_EQ(p->superview(), parent);
    // Showing again re-adds exactly one dimming layer.
    EXPECT_EQ(controlsIn(parent), 1);
    delete p;
}

TEST_F(PopoverViewTest, TapOnThePanelDoesNotClose)
{
    auto* p = new kv::PopoverView(QSizeF(200, 100), parent);
    p->show();
    advance(0.35);
    // Maps the panel's centre (100, 50) into the window's coordinates for tapAt.
    uitest::tapAt(&app().window(), p->convertPointTo(QPointF(100, 50), nullptr) - QPointF(app().window().mapToGlobal(QPoint(0, 0))));
    advance(0.5);
    EXPECT_EQ(p->superview(), parent);
    delete p;
}

TEST_F(PopoverViewTest, ShowingTwiceAddsNoSecondDimmingLayer)
{
    auto* p = new kv::PopoverView(QSizeF(100, 100), parent);
    p->setKeptWhenClosed(true); // looked at after it closed
    p->show();
    advance(0.1);
    // A second show while the first is still opening.
    p->show();
    advance(0.35);
    EXPECT_EQ(controlsIn(parent), 1);
    EXPECT_DOUBLE_EQ(p->alpha(), 1.0);
    int fired = 0;
    p->dismissButton()->addTarget(ui::ControlEvent::TouchUpInside, [&] { ++fired; });
    // Sends the event directly; the extra target runs once along with the close that the view
    // itself handles.
    p->dismissButton()->sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(fired, 1);
    advance(0.4);
    EXPECT_EQ(p->superview(), nullptr) << "one dismiss target, one close";
    delete p;
}

TEST_F(PopoverViewTest, ShowDuringCloseKeepsThePanel)
{
    auto* p = new kv::PopoverView(QSizeF(100, 100), parent);
    p->show();
    advance(0.35);
    // Closing starts; the show 0.1 s later must leave it attached and fully opaque.
    p->dismiss();
    advance(0.1);
    p->show();
    advance(0.5);
    EXPECT_EQ(p->superview(), parent);
    EXPECT_EQ(p->dismissButton()->superview(), parent);
    EXPECT_DOUBLE_EQ(p->alpha(), 1.0);
    delete p;
}

TEST_F(PopoverViewTest, ResizingTheParentKeepsItCoveredAndCentred)
{
    auto* host = new ui::View(QRectF(0, 0, 300, 400), parent);
    auto* p = new kv::PopoverView(QSizeF(100, 50), host);
    p->show();
    advance(0.35);
    // Only the host's size changes: the dimming layer follows its bounds and the panel moves to
    // the new centre with no further call.
    host->setFrame(QRectF(0, 0, 400, 300));
    EXPECT_EQ(p->dismissButton()->frame(), host->bounds());
    EXPECT_EQ(p->center(), QPointF(200, 150));
    // Resizing the panel keeps it on the same centre.
    p->updateFrameSize(QSizeF(160, 80));
    EXPECT_EQ(p->frame().size(), QSizeF(160, 80));
    EXPECT_EQ(p->center(), QPointF(200, 150));
    delete p;
}

} // namespace

namespace {

class PopoverOwnership : public uitest::UiTest {};

// Panels made with new belong to their parent: a screen that goes while its panel is
// opening or closing takes the panel and its dimming layer along, and the running
// animation finds nothing to touch.
TEST_F(PopoverOwnership, ParentGoingDuringTheAnimationsTakesThePanelAlong)
{
    // The screen is dropped 0.1 s into opening or 0.1 s into closing. The QPointers turn null once
    // the views are deleted, and the final advance runs the animations with nothing left to touch.
    for (bool closing : {false, true}) {
        auto screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        QPointer<kv::PopoverView> p = new kv::PopoverView(QSizeF(200, 100), screen->view());
        QPointer<ui::Control> dim = p->dismissButton();
        p->show();
        advance(closing ? 0.4 : 0.1);
        if (closing) {
            p->dismiss();
            advance(0.1);
        }
        app().window().setRootViewController(nullptr);
        screen.reset();
        EXPECT_TRUE(p.isNull()) << closing;
        EXPECT_TRUE(dim.isNull()) << closing;
        advance(0.5);
    }
}

// Closing hands the panel back to nobody: it is freed with its dimming layer (under
// AddressSanitizer, a freed panel touched by its animation would show too). A panel that
// a screen keeps stays.
TEST_F(PopoverOwnership, ClosingFreesThePanelUnlessItIsKept)
{
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    ui::View* parent = screen->view();

    QPointer<kv::PopoverView> p = new kv::PopoverView(QSizeF(200, 100), parent);
    QPointer<ui::Control> dim = p->dismissButton();
    p->show();
    advance(0.4);
    // (20, 40) is outside the 200-by-100 centred panel, so the tap lands on the dimming layer.
    uitest::tapAt(&app().window(), QPointF(20, 40)); // on the dimming layer
    advance(0.4);
    EXPECT_TRUE(p.isNull());
    EXPECT_TRUE(dim.isNull());

    QPointer<kv::PopoverView> kept = new kv::PopoverView(QSizeF(200, 100), parent);
    kept->setKeptWhenClosed(true);
    kept->show();
    advance(0.4);
    kept->dismiss();
    advance(0.4);
    ASSERT_FALSE(kept.isNull());
    EXPECT_EQ(kept->superview(), nullptr);
    EXPECT_FALSE(kept->dismissButton()->superview());
    // A kept panel is the caller's to delete.
    delete kept.data();
    EXPECT_TRUE(kept.isNull());
}

} // namespace
