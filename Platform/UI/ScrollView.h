// Scrolling surface: content size, offset and inset, paging, delegate events, and the
// platform's rule for touches that start on a control inside it.
#pragma once

#include "Platform/UI/View.h"

#include <QPointer>

#include <vector>

namespace ui {

// Insets of a scroll view's content, in points.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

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
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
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
    bool m_hIndicator = true;
    bool m_vIndicator = true;
    bool m_bounces = true;
    bool m_alwaysBounceVertical = false;
    bool m_delaysContentTouches = false;
    bool m_dragging = false;
    bool m_decelerating = false;
    int m_animation = 0;
    ScrollViewDelegate* m_delegate = nullptr;
};

} // namespace ui
