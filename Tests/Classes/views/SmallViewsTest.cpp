/*
 * Tests three small views. LLineView draws a timeline marker of a top line, a hollow ring and a
 * line running to the bottom; the test checks the geometry from markerFor against the pixels
 * rendered at 2 pixels per point. CustomBKTextField insets its text 40 points on each side and
 * places its left view in a fixed rect. CancelTouchScrollView lets a drag that starts on a button
 * scroll and cancels that button's touch.
 */
#include "Classes/views/CancelTouchScrollView.h"
#include "Classes/views/CustomBKTextField.h"
#include "Classes/views/LLineView.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QLineEdit>

namespace {

class SmallViews : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
    }
    std::shared_ptr<ui::ViewController> screen;
};

bool inked(const QImage& img, double x, double y)
{
    // 2 pixels per point; a stroke leaves some grey there.
    return qAlpha(img.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2))) > 0;
}

TEST_F(SmallViews, TimeLineMarkerRunsToTheBottom)
{
    auto* v = new kv::LLineView(QRectF(0, 0, 80, 180), screen->view());
    v->show();
    kv::LLineView::Marker m = kv::LLineView::markerFor(v->bounds());
    // At a width of 80 the top line ends 2 points above the ring and the bottom line starts 2
    // points below it.
    EXPECT_EQ(m.top, QLineF(39, 0, 39, 20));
    EXPECT_EQ(m.ring, QRectF(29, 22, 20, 20));
    EXPECT_EQ(m.bottom, QLineF(39, 44, 39, 180));

    QImage img = ui::renderView(v);
    EXPECT_TRUE(inked(img, 39, 10));
    // 43.2 falls inside the 42–44 gap between the ring and the bottom line.
    EXPECT_FALSE(inked(img, 39, 43.2)) << "gap below the ring";
    EXPECT_TRUE(inked(img, 29.2, 32)) << "the ring's left edge";
    // (39, 32) is the ring's centre and must stay unpainted.
    EXPECT_FALSE(inked(img, 39, 32)) << "the ring is hollow";
    EXPECT_TRUE(inked(img, 39, 179));
    EXPECT_FALSE(inked(img, 60, 100));

    // The three properties redraw the same picture.
    int before = v->drawCount();
    v->setText("2026-12-12");
    v->setShowsTopPart(true);
    v->setLineHeight(12);
    QImage again = ui::renderView(v);
    EXPECT_GT(v->drawCount(), before);
    EXPECT_EQ(again, img);
}

TEST_F(SmallViews, BackgroundTextFieldKeepsFortyPointsEachSide)
{
    auto* f = new kv::CustomBKTextField(QRectF(0, 0, 300, 44), screen->view());
    QRectF b = f->bounds();
    // 300 - 2 × 40 = 220 points for text.
    EXPECT_EQ(f->textRectForBounds(b), QRectF(40, 0, 220, 44));
    EXPECT_EQ(f->editingRectForBounds(b), QRectF(40, 0, 220, 44));
    // The left view rect is 20 by 20 at (10, 12) whatever its content, so the 15-by-15 view below
    // is laid out to that size.
    EXPECT_EQ(f->leftViewRectForBounds(b), QRectF(10, 12, 20, 20));
    f->setLeftView(new ui::View(QRectF(0, 0, 15, 15)));
    f->setLeftViewMode(ui::ViewMode::Always);
    f->layoutIfNeeded();
    EXPECT_EQ(f->editor()->geometry(), QRect(40, 0, 220, 44));
    EXPECT_EQ(f->leftView()->frame(), QRectF(10, 12, 20, 20));
}

TEST_F(SmallViews, DragStartingOnAButtonScrollsAndCancelsIt)
{
    auto* s = new kv::CancelTouchScrollView(QRectF(0, 0, 300, 300), screen->view());
    s->setContentSize(QSizeF(300, 900));
    auto* b = new kv::ImageButton(QRectF(50, 50, 200, 100), s);
    int fired = 0, cancelled = 0;
    b->addTarget(ui::ControlEvent::TouchUpInside, [&] { ++fired; });
    b->addTarget(ui::ControlEvent::TouchCancel, [&] { ++cancelled; });
    s->show();
    b->show();
    // The drag starts inside the button (y 50–150) and moves 60 points up, scrolling by 60.
    uitest::dragFrom(&app().window(), QPointF(100, 120), QPointF(100, 60));
    EXPECT_DOUBLE_EQ(s->contentOffset().y(), 60);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(cancelled, 1);
    EXPECT_FALSE(b->isHighlighted());

    // A plain tap still reaches the button.
    s->setContentOffset(QPointF(0, 0));
    uitest::tapAt(&app().window(), QPointF(100, 100));
    EXPECT_EQ(fired, 1);
}

} // namespace
