// Scrolling surface: content size and offset, paging, delegate events, and the
// platform's rule for touches that start on a control inside it.
#pragma once

#include "Platform/UI/View.h"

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
};

class ScrollView : public View {
public:
    explicit ScrollView(const QRectF& frame = {}, View* parent = nullptr);
    ~ScrollView() override;

    QWidget* contentHost() override { return m_content; }

    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(const QSizeF& s);
    QPointF contentOffset() const { return m_offset; }
    // Offsets are kept within the content (the view does not bounce).
    void setContentOffset(const QPointF& p, bool animated = false);
    void scrollRectToVisible(const QRectF& r, bool animated = false);
    QPointF maxContentOffset() const;

    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool on) { m_paging = on; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool on) { m_scrollEnabled = on; }
    void setShowsHorizontalScrollIndicator(bool on) { m_hIndicator = on; }
    void setShowsVerticalScrollIndicator(bool on) { m_vIndicator = on; }
    void setBounces(bool on) { m_bounces = on; }
    bool isDragging() const { return m_dragging; }
    bool isDecelerating() const { return m_decelerating; }

    void setDelegate(ScrollViewDelegate* d) { m_delegate = d; }
    ScrollViewDelegate* delegate() const { return m_delegate; }

    // Asked when a drag starts on `view` inside the content: true lets the scroll view
    // take the touch (the view's touch is cancelled). By default controls keep it.
    virtual bool touchesShouldCancelInContentView(View* view);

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

    QWidget* m_content;
    QSizeF m_contentSize;
    QPointF m_offset;
    QPointF m_dragStartOffset;
    bool m_paging = false;
    bool m_scrollEnabled = true;
    bool m_hIndicator = true;
    bool m_vIndicator = true;
    bool m_bounces = true;
    bool m_dragging = false;
    bool m_decelerating = false;
    int m_animation = 0;
    ScrollViewDelegate* m_delegate = nullptr;
};

} // namespace ui
