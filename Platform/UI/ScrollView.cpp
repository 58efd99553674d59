/*
 * Scrolls a content widget inside a clipping view by moving it to the negative of the content
 * offset. Offsets stay between minContentOffset and maxContentOffset, except while a bouncing drag
 * pulls past them; drags go beginDrag, dragBy, endDrag, and endDrag springs back or snaps to a
 * page through settle(). Overflow subviews are siblings kept under the content and moved with the
 * offset. Zooming scales the delegate's view, the wheel scrolls or zooms, and one animation at a
 * time is tracked in m_animation, which drags and explicit offsets cancel.
 */
#include "Platform/UI/ScrollView.h"

#include "Platform/UI/Animation.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
// Decelerating onto a page takes this long.
constexpr double kPageSettleSeconds = 0.25;
} // namespace

// m_content holds all scrolled children and starts at the frame's size.
ScrollView::ScrollView(const QRectF& frame, View* parent) : View(frame, parent), m_content(new QWidget(this))
{
    m_content->setAttribute(Qt::WA_NoSystemBackground);
    m_content->show(); // this view may already be on screen
    m_content->setGeometry(0, 0, static_cast<int>(frame.width()), static_cast<int>(frame.height()));
    setMasksToBounds(true);
}

ScrollView::~ScrollView()
{
    if (m_animation)
        Animation::cancel(m_animation);
}

QPointF ScrollView::minContentOffset() const
{
    // A top inset of 60 gives a minimum y of -60, showing 60 points above the content.
    return {-m_inset.left, -m_inset.top};
}

QPointF ScrollView::maxContentOffset() const
{
    // Content 1000 high, bottom inset 0, frame 400: maximum y is 600; content shorter than the
    // frame leaves maximum equal to minimum, so it cannot scroll.
    QPointF lo = minContentOffset();
    return {std::max(lo.x(), m_contentSize.width() + m_inset.right - frame().width()),
            std::max(lo.y(), m_contentSize.height() + m_inset.bottom - frame().height())};
}

QPointF ScrollView::clampOffset(const QPointF& p) const
{
    QPointF lo = minContentOffset();
    QPointF hi = maxContentOffset();
    return {std::clamp(p.x(), lo.x(), hi.x()), std::clamp(p.y(), lo.y(), hi.y())};
}

void ScrollView::setContentInset(const EdgeInsets& inset)
{
    m_inset = inset;
    // While a finger or a settling animation moves the content it is left alone.
    if (!m_dragging && !m_animation)
        applyOffset(clampOffset(m_offset));
}

void ScrollView::addOverflowSubview(View* v, const QRectF& contentFrame)
{
    if (!v)
        return;
    v->setParent(this);
    v->stackUnder(m_content);
    v->show();
    m_overflow.emplace_back(v, contentFrame);
    placeOverflowSubviews();
}

void ScrollView::setOverflowSubviewFrame(View* v, const QRectF& contentFrame)
{
    // Every entry for v is updated; an unknown v stores nothing but all are placed again.
    for (auto& [view, frame] : m_overflow) {
        if (view == v)
            frame = contentFrame;
    }
    placeOverflowSubviews();
}

void ScrollView::placeOverflowSubviews()
{
    for (auto& [view, frame] : m_overflow) {
        if (view)
            view->setFrame(frame.translated(-m_offset));
    }
}

void ScrollView::setContentSize(const QSizeF& s)
{
    // Negative sizes become zero, and the offset is re-clamped because the maximum may have
    // shrunk.
    m_contentSize = QSizeF(std::max(0.0, s.width()), std::max(0.0, s.height()));
    applyOffset(clampOffset(m_offset));
}

void ScrollView::applyOffset(const QPointF& p)
{
    bool changed = p != m_offset;
    m_offset = p;
    // The content widget is never smaller than the frame, and its position is rounded to whole
    // pixels.
    m_content->resize(static_cast<int>(std::ceil(std::max(m_contentSize.width(), frame().width()))),
                      static_cast<int>(std::ceil(std::max(m_contentSize.height(), frame().height()))));
    m_content->move(-static_cast<int>(std::lround(p.x())), -static_cast<int>(std::lround(p.y())));
    placeOverflowSubviews();
    // Resize and move happen on every call; the delegate hears only when the offset changed.
    if (changed) {
        didChangeOffset();
        if (m_delegate)
            m_delegate->scrollViewDidScroll(*this);
    }
}

void ScrollView::shiftContentOffset(const QPointF& delta)
{
    // The drag's start moves too, so the finger carries on from the new place; during an animation
    // the shift is dropped.
    if (m_dragging)
        m_dragStartOffset += delta;
    if (!m_animation)
        applyOffset(clampOffset(m_offset + delta));
}

void ScrollView::setContentOffset(const QPointF& p, bool animated)
{
    QPointF target = clampOffset(p);
    // Moved under a finger (an endless banner recentring itself): the drag goes on from
    // the new place.
    if (m_dragging)
        m_dragStartOffset += target - m_offset;
    if (m_animation) {
        Animation::cancel(m_animation);
        m_animation = 0;
    }
    if (!animated) {
        applyOffset(target);
        return;
    }
    QPointF from = m_offset;
    QPointer<ScrollView> self(this);
    // A linear 0.3-second move; only an uninterrupted one reports its end to the delegate.
    m_animation = Animation::run(
        0.3, [self, from, target](double t) { if (self) self->applyOffset(from + (target - from) * t); },
        [self](bool finished) {
            if (!self)
                return;
            self->m_animation = 0;
            if (finished && self->m_delegate)
                self->m_delegate->scrollViewDidEndScrollingAnimation(*self);
        });
}

void ScrollView::scrollRectToVisible(const QRectF& r, bool animated)
{
    QPointF o = m_offset;
    QSizeF s = frame().size();
    // Bottom is checked before top, so a rect taller than the frame ends with its top shown: rect
    // 100..700 in a 400 frame at offset 0 gives 300, then 100.
    if (r.bottom() > o.y() + s.height())
        o.setY(r.bottom() - s.height());
    if (r.top() < o.y())
        o.setY(r.top());
    if (r.right() > o.x() + s.width())
        o.setX(r.right() - s.width());
    if (r.left() < o.x())
        o.setX(r.left());
    setContentOffset(o, animated);
}

bool ScrollView::touchesShouldCancelInContentView(View* view)
{
    // With delayed content touches every touch may be cancelled; otherwise only those on views
    // that are not controls.
    if (m_delaysContentTouches)
        return true;
    return dynamic_cast<Control*>(view) == nullptr;
}

void ScrollView::beginDrag()
{
    // A finger stops any settling or scrolling animation where it is.
    if (m_animation) {
        Animation::cancel(m_animation);
        m_animation = 0;
        m_decelerating = false;
    }
    m_dragging = true;
    m_dragStartOffset = m_offset;
    if (m_delegate)
        m_delegate->scrollViewWillBeginDragging(*this);
}

void ScrollView::dragBy(const QPointF& fingerDelta)
{
    if (!m_dragging)
        return;
    // The content follows the finger: moving the finger up scrolls down. A bouncing view
    // follows it past the ends too (one point per point, so a pull is measured exactly),
    // along the axes it can scroll, and springs back when the finger lifts.
    QPointF wanted = m_dragStartOffset - fingerDelta;
    QPointF offset = clampOffset(wanted);
    if (m_bounces) {
        QPointF lo = minContentOffset(), hi = maxContentOffset();
        // Vertical bounce needs scrollable height or alwaysBounceVertical; horizontal bounce only
        // scrollable width.
        const bool vertical = hi.y() > lo.y() || m_alwaysBounceVertical;
        const bool horizontal = hi.x() > lo.x();
        if (vertical)
            offset.setY(wanted.y());
        if (horizontal)
            offset.setX(wanted.x());
    }
    applyOffset(offset);
}

void ScrollView::endDrag()
{
    if (!m_dragging)
        return;
    m_dragging = false;
    QPointF target = m_offset;
    if (m_paging) {
        double w = frame().width(), h = frame().height();
        // Paging snaps to the nearest page: x = 230 in a 320-wide frame rounds 0.72 to 1, giving
        // 320.
        if (w > 0)
            target.setX(std::round(m_offset.x() / w) * w);
        if (h > 0)
            target.setY(std::round(m_offset.y() / h) * h);
    }
    target = clampOffset(target);
    // Decelerating here means the content still has to move after the finger lifts.
    bool decelerate = target != m_offset;
    if (m_delegate)
        m_delegate->scrollViewDidEndDragging(*this, decelerate);
    // The delegate may have changed the insets (a refresh header keeps its room open).
    if (!m_paging)
        target = clampOffset(m_offset);
    if (target == m_offset)
        return;
    settle(target, decelerate);
}

void ScrollView::settle(const QPointF& target, bool reportDeceleration)
{
    // A linear 0.25-second move; deceleration is reported only when endDrag saw movement before
    // the delegate ran.
    m_decelerating = true;
    if (reportDeceleration && m_delegate)
        m_delegate->scrollViewWillBeginDecelerating(*this);
    QPointF from = m_offset;
    QPointer<ScrollView> self(this);
    m_animation = Animation::run(
        kPageSettleSeconds,
        [self, from, target](double t) { if (self) self->applyOffset(from + (target - from) * t); },
        [self, reportDeceleration](bool finished) {
            if (!self)
                return;
            self->m_animation = 0;
            self->m_decelerating = false;
            if (finished && reportDeceleration && self->m_delegate)
                self->m_delegate->scrollViewDidEndDecelerating(*self);
        });
}

void ScrollView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    // A new frame changes the maximum offset, so the offset is re-clamped.
    applyOffset(clampOffset(m_offset));
}

void ScrollView::mousePressEvent(QMouseEvent* e)
{
    // Presses on the bare content are the touch router's; accept so moves come here.
    e->accept();
}

void ScrollView::setZoomScale(double scale, bool /*animated: the zoom is set at once*/)
{
    // Zooming from the frame's centre.
    applyZoom(scale, QPointF(frame().width() / 2, frame().height() / 2));
}

void ScrollView::zoomBy(double factor, const QPointF& anchor)
{
    // A factor of zero or below is ignored.
    if (factor > 0)
        applyZoom(m_zoom * factor, anchor);
}

void ScrollView::applyZoom(double scale, const QPointF& anchor)
{
    View* view = m_delegate ? m_delegate->viewForZoomingInScrollView(*this) : nullptr;
    // Nothing zooms without a view from the delegate and a range with a positive minimum not above
    // the maximum.
    if (!view || m_minZoom <= 0 || m_maxZoom < m_minZoom)
        return;
    scale = std::clamp(scale, m_minZoom, m_maxZoom);
    if (scale == m_zoom)
        return;
    if (m_delegate)
        m_delegate->scrollViewWillBeginZooming(*this, view);
    const double ratio = scale / m_zoom;
    const QRectF f = view->frame();
    // Origin and size are both scaled, so the view's place in the content scales too.
    view->setFrame(QRectF(f.topLeft() * ratio, f.size() * ratio));
    m_zoom = scale;
    // The content point under the anchor stays under it.
    const QPointF under = (m_offset + anchor) * ratio;
    // The content ends where the scaled view ends.
    m_contentSize = QSizeF(view->frame().right(), view->frame().bottom());
    applyOffset(clampOffset(under - anchor));
    if (m_delegate)
        m_delegate->scrollViewDidZoom(*this);
}

bool ScrollView::event(QEvent* e)
{
    if (e->type() == QEvent::NativeGesture) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is a change in scale, so 0.1 zooms by 1.1.
            zoomBy(1.0 + g->value(), g->position());
            return true;
        }
    }
    return View::event(e);
}

void ScrollView::wheelEvent(QWheelEvent* e)
{
    if (e->modifiers() & Qt::ControlModifier) {
        // One notch (120) zooms by a quarter.
        zoomBy(std::pow(1.25, e->angleDelta().y() / 120.0), e->position());
        return;
    }
    if (!m_scrollEnabled)
        return;
    // Without pixel deltas a 120 notch scrolls 30 points; wheel scrolling does not bounce and
    // reports no drag.
    QPointF delta = e->pixelDelta().isNull() ? QPointF(e->angleDelta()) / 4.0 : QPointF(e->pixelDelta());
    applyOffset(clampOffset(m_offset - delta));
}

} // namespace ui

namespace ui {

// Scrolls only when exactly one visible, scrollsToTop-enabled scroll view overlaps root's area, to
// its minimum y, keeping x, animated; answers whether it scrolled.
bool ScrollView::scrollToTopFromStatusBar(QWidget* root)
{
    if (!root)
        return false;
    ScrollView* only = nullptr;
    const QRect shown = root->rect();
    // Views have no meta-object of their own: findChildren sees widgets only.
    for (QWidget* w : root->findChildren<QWidget*>()) {
        auto* s = dynamic_cast<ScrollView*>(w);
        if (!s || !s->scrollsToTop() || !s->isVisible())
            continue;
        // The view's position in root coordinates, to test against the shown area.
        const QRect inRoot(s->mapTo(root, QPoint(0, 0)), s->size());
        if (!inRoot.intersects(shown))
            continue;
        if (only)
            return false; // more than one: the platform scrolls none
        only = s;
    }
    if (!only)
        return false;
    only->setContentOffset(QPointF(only->contentOffset().x(), -only->contentInset().top), true);
    return true;
}

} // namespace ui
