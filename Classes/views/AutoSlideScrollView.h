// An endless, horizontally paged banner: pages come from a block that makes the view of a
// page index and wrap around; a timer moves on one page at a time, a page control shows
// the position, and a tap on a page reports its index. Only three page views (previous,
// current, next) live at a time, in a scroller three pages wide.
#pragma once

#include "Platform/Core/Timer.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/GestureRecognizer.h"
#include "Platform/UI/ScrollView.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace kv {

class AutoSlideScrollView : public ui::View, public ui::ScrollViewDelegate {
public:
    // Makes the view of a page; the banner owns it.
    using FetchContentView = std::function<ui::View*(int pageIndex)>;
    using TapAction = std::function<void(int pageIndex)>;

    // Without a positive duration there is no timer.
    explicit AutoSlideScrollView(const QRectF& frame, double animationDuration = 0, ui::View* parent = nullptr);
    ~AutoSlideScrollView() override;

    // Reads the count once (the block is not kept). Setting it again rebuilds the pages
    // for the new count.
    void setTotalPagesCount(const std::function<int()>& count);
    void setFetchContentViewAtIndex(FetchContentView fetch);
    void setTapActionBlock(TapAction action) { m_tapAction = std::move(action); }
    void setCurrentPageIndex(int index);

    int currentPageIndex() const { return m_currentPageIndex; }
    int totalPageCount() const { return m_totalPageCount; }
    double animationDuration() const { return m_animationDuration; }
    ui::ScrollView* scrollView() const { return m_scrollView; }
    // The views on the scroller, in slot order.
    std::vector<ui::View*> contentViews() const;
    platform::Timer* animationTimer() const { return m_animationTimer.get(); }
    // Made on first use, only for more than one page; none otherwise.
    ui::PageControl* pageControl();

    void pauseTimer();
    void resumeTimer();
    void resumeTimerAfterTimeInterval(double seconds);

    bool isValidArrayIndex(int index) const { return index >= 0 && index < m_totalPageCount; }
    int getValidNextPageIndexWithPageIndex(int index) const;

    void animationTimerDidFired();

    void scrollViewWillBeginDragging(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool decelerate) override;
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

private:
    void setScrollViewContentDataSource();
    void configContentViews();
    void longTapGestureAction(ui::GestureRecognizer& g);
    void contentViewTapAction();

    ui::ScrollView* m_scrollView;
    FetchContentView m_fetch;
    TapAction m_tapAction;
    int m_currentPageIndex = 0;
    int m_totalPageCount = 0;
    std::vector<QPointer<ui::View>> m_contentViews;
    std::unique_ptr<platform::Timer> m_animationTimer;
    double m_animationDuration = 0;
    ui::PageControl* m_pageControl = nullptr;
    double m_scrollViewStartContentOffsetX = 0;
};

} // namespace kv
