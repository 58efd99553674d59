// Scrolling surface: content size, offset and inset, paging, delegate events, and the
// platform's rule for touches that start on a control inside it.
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>

#include <vector>

namespace ui {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView&) {}
    virtual void scrollViewWillBeginDragging(ScrollView&) {}
    virtual void scrollViewDidEndDragging(ScrollView&, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndDecelerating(ScrollView&) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
    // Zooming: the view that is scaled (none: the view does not zoom).
    virtual View* viewForZoomingInScrollView(ScrollView&) { return nullptr; }
    virtual void scrollViewWillBeginZooming(ScrollView&, View* /*view*/) {}
    virtual void scrollViewDidZoom(ScrollView&) {}
};

class ScrollView : public View {
public:
    explicit ScrollView(const QRectF& frame = {}, View* parent = nullptr);
    ~ScrollView() override;

    QWidget* contentHost() override { return m_content; }

    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(const QSizeF& s);
    QPointF contentOffset() const { return m_offset; }
    // Offsets are kept within the content and its insets: from (-left, -top) to
    // maxContentOffset(). Only a finger drag goes beyond them, and only when the view
    // bounces.
    void setContentOffset(const QPointF& p, bool animated = false);
    void scrollRectToVisible(const QRectF& r, bool animated = false);
    QPointF minContentOffset() const;
    QPointF maxContentOffset() const;

    // Extra room around the content: a top inset of 60 lets the offset rest at -60.
    // A change moves an offset left outside the new range back into it.
    EdgeInsets contentInset() const { return m_inset; }
    void setContentInset(const EdgeInsets& inset);
    // Kept for the screens that set them; this platform draws no scroll indicators.
    EdgeInsets scrollIndicatorInsets() const { return m_indicatorInset; }
    void setScrollIndicatorInsets(const EdgeInsets& inset) { m_indicatorInset = inset; }

    // A view placed in content coordinates outside the content itself (the pull-to-refresh
    // header above its top). It moves with the offset, under the content's subviews. The
    // scroll view takes ownership.
    void addOverflowSubview(View* v, const QRectF& contentFrame);
    void setOverflowSubviewFrame(View* v, const QRectF& contentFrame);

    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool on) { m_paging = on; }
    // Whether a tap on the status bar may scroll it back to its top. That happens only
    // when exactly one scroll view on screen answers true (the platform's rule), so grids
    // inside list rows turn it off to leave it to their list.
    bool scrollsToTop() const { return m_scrollsToTop; }
    void setScrollsToTop(bool on) { m_scrollsToTop = on; }
    // The status bar was tapped over `root`: the one shown scroll view that scrolls to the
    // top does so (animated). False when none or more than one would.
    static bool scrollToTopFromStatusBar(QWidget* root);
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool on) { m_scrollEnabled = on; }
    void setShowsHorizontalScrollIndicator(bool on) { m_hIndicator = on; }
    void setShowsVerticalScrollIndicator(bool on) { m_vIndicator = on; }
    void setBounces(bool on) { m_bounces = on; }
    bool bounces() const { return m_bounces; }
    // A bouncing view follows a drag past its ends along an axis it can scroll; this
    // lets it do so vertically even when the content is shorter than the view (lists).
    void setAlwaysBounceVertical(bool on) { m_alwaysBounceVertical = on; }
    bool isDragging() const { return m_dragging; }
    bool isDecelerating() const { return m_decelerating; }

    // Zoom: the delegate's zooming view is scaled by the zoom scale (its frame grows
    // from the top-left of the content) and the content size follows it. A pinch of the
    // touchpad or Ctrl with the wheel zooms about the pointer, between the minimum and
    // the maximum (1 and 1 by default: no zooming).
    double zoomScale() const { return m_zoom; }
    // Zooms about the centre of what is shown.
    void setZoomScale(double scale, bool animated = false);
    double minimumZoomScale() const { return m_minZoom; }
    void setMinimumZoomScale(double s) { m_minZoom = s; }
    double maximumZoomScale() const { return m_maxZoom; }
    void setMaximumZoomScale(double s) { m_maxZoom = s; }
    // Kept for the screens that set it; a zoom stops at the limits.
    void setBouncesZoom(bool on) { m_bouncesZoom = on; }
    bool bouncesZoom() const { return m_bouncesZoom; }
    // Multiplies the zoom by `factor`, keeping the content point under `anchor` (a
    // point of this view) where it is. What a pinch and Ctrl+wheel do.
    void zoomBy(double factor, const QPointF& anchor);

    void setDelegate(ScrollViewDelegate* d) { m_delegate = d; }
    ScrollViewDelegate* delegate() const { return m_delegate; }

    // Asked when a drag starts on `view` inside the content: true lets the scroll view
    // take the touch (the view's touch is cancelled). By default controls keep it.
    virtual bool touchesShouldCancelInContentView(View* view);
    // A scroll view full of buttons (the face board) lets a finger that moves scroll even
    // when it went down on a button, as the phone does by holding touches back a moment.
    void setDelaysContentTouches(bool on) { m_delaysContentTouches = on; }

    // Drag hooks used by the touch router (and by tests): offsets in view points.
    void beginDrag();
    void dragBy(const QPointF& fingerDelta);
    void endDrag();

protected:
    virtual void didChangeOffset() {}
    // Moves the offset by `delta` together with content that moved under it, so what is on
    // screen stays put: a drag goes on from the new place, and a running animation keeps
    // its own course.
    void shiftContentOffset(const QPointF& delta);
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool event(QEvent* e) override;

private:
    void applyZoom(double scale, const QPointF& anchor);

    QPointF clampOffset(const QPointF& p) const;
    void applyOffset(const QPointF& p);
    void placeOverflowSubviews();
    void settle(const QPointF& target, bool reportDeceleration);

    QWidget* m_content;
    QSizeF m_contentSize;
    QPointF m_offset;
    QPointF m_dragStartOffset;
    EdgeInsets m_inset;
    EdgeInsets m_indicatorInset;
    std::vector<std::pair<QPointer<View>, QRectF>> m_overflow;
    bool m_paging = false;
    bool m_scrollEnabled = true;
    bool m_scrollsToTop = true;
    bool m_hIndicator = true;
    bool m_vIndicator = true;
    bool m_bounces = true;
    bool m_alwaysBounceVertical = false;
    bool m_delaysContentTouches = false;
    bool m_dragging = false;
    bool m_decelerating = false;
    int m_animation = 0;
    double m_zoom = 1.0;
    double m_minZoom = 1.0;
    double m_maxZoom = 1.0;
    bool m_bouncesZoom = true;
    ScrollViewDelegate* m_delegate = nullptr;
};

} // namespace ui
