/*
 * Shows pages as an endless banner through three slots in a paged scroll view: previous, current
 * and next, each fetched by index. The offset rests on the middle slot. When a scroll reaches
 * either edge slot, the current index steps with wrap-around and configContentViews rebuilds the
 * slots and re-centres. A repeating timer slides one width per period. Dragging and long presses
 * pause it, and it is paused whenever there are fewer than two pages. setTotalPagesCount and
 * setFetchContentViewAtIndex both rebuild the slots, so pages appear once both have been called.
 */
#include "Classes/views/AutoSlideScrollView.h"

#include "Classes/views/ColorAdditions.h"
#include "Platform/UI/Colors.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace kv {

namespace {
// Marks page views that already carry gesture recognizers, so rebuilding the slots does not add
// them twice.
const char* const kEquipped = "kvAutoSlidePage";

// Fractional seconds to the clock's duration, e.g. 2.5 → 2500 ms.
platform::Clock::Duration seconds(double s)
{
    return std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(s));
}
} // namespace

AutoSlideScrollView::AutoSlideScrollView(const QRectF& frame, double animationDuration, ui::View* parent)
    : ui::View(frame, parent), m_scrollView(new ui::ScrollView(bounds(), this))
{
    setAutoresizingMask(ui::AutoresizingNone);
    m_scrollView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight | ui::FlexibleLeftMargin |
                                      ui::FlexibleRightMargin | ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
    // Three widths: one per slot.
    m_scrollView->setContentSize(QSizeF(3 * bounds().width(), bounds().height()));
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setDelegate(this);
    // With no positive duration there is no timer, and the banner only moves by hand.
    if (animationDuration > 0) {
        m_animationDuration = animationDuration;
        m_animationTimer =
            std::make_unique<platform::Timer>(seconds(animationDuration), true, [this] { animationTimerDidFired(); });
        // Held until setTotalPagesCount finds two or more pages.
        pauseTimer();
    }
}

AutoSlideScrollView::~AutoSlideScrollView()
{
    // The scroll view must not call back into a view being torn down, and resetting the timer
    // stops its callbacks.
    m_scrollView->setDelegate(nullptr);
    m_animationTimer.reset();
}

std::vector<ui::View*> AutoSlideScrollView::contentViews() const
{
    // Entries that test false (views already gone) are left out.
    std::vector<ui::View*> out;
    for (const auto& v : m_contentViews) {
        if (v)
            out.push_back(v);
    }
    return out;
}

void AutoSlideScrollView::setTotalPagesCount(const std::function<int()>& count)
{
    // A missing function or a negative count gives 0 pages.
    m_totalPageCount = count ? std::max(0, count()) : 0;
    // Set again (the pages were rebuilt): the current page stays one of the pages, and
    // the page control shows their number, only for two or more.
    if (m_currentPageIndex >= m_totalPageCount)
        setCurrentPageIndex(0);
    if (m_pageControl) {
        m_pageControl->setNumberOfPages(m_totalPageCount);
        m_pageControl->setHiddenView(m_totalPageCount < 2);
    }
    // With no pages, the slots are emptied, and the timer and offset are left as they are.
    if (m_totalPageCount <= 0) {
        if (!contentViews().empty())
            configContentViews();
        return;
    }
    if (m_totalPageCount < 2) {
        // From two pages down to one: the one page sits in the first slot, nothing moves.
        m_scrollView->setScrollEnabled(false);
        m_scrollView->setContentOffset(QPointF(0, 0));
        pauseTimer();
    } else {
        m_scrollView->setScrollEnabled(true);
        // An offset of one width shows the middle slot, the current page.
        m_scrollView->setContentOffset(QPointF(m_scrollView->frame().width(), 0));
        // The first automatic slide comes one full period later.
        resumeTimerAfterTimeInterval(m_animationDuration);
    }
    configContentViews();
    if (ui::PageControl* control = pageControl())
        addSubview(control);
}

void AutoSlideScrollView::setFetchContentViewAtIndex(FetchContentView fetch)
{
    m_fetch = std::move(fetch);
    configContentViews();
}

void AutoSlideScrollView::setCurrentPageIndex(int index)
{
    m_currentPageIndex = index;
    if (m_pageControl)
        m_pageControl->setCurrentPage(index);
}

ui::PageControl* AutoSlideScrollView::pageControl()
{
    if (m_totalPageCount > 1 && !m_pageControl) {
        const QRectF b = bounds();
        // 100×20, centred at the bottom: bounds 320×150 give x = 110, y = 130.
        m_pageControl = new ui::PageControl(QRectF((b.width() - 100) / 2, b.height() - 20, 100, 20));
        m_pageControl->setNumberOfPages(m_totalPageCount);
        m_pageControl->setCurrentPage(m_currentPageIndex);
        m_pageControl->setCurrentPageIndicatorTintColor(colorFromHex(0x5BB6EB));
        m_pageControl->setPageIndicatorTintColor(ui::lightGrayColor());
        m_pageControl->setHiddenView(false);
    }
    return m_pageControl;
}

void AutoSlideScrollView::pauseTimer()
{
    // A fire date in the distant future pauses the repeating timer without invalidating it.
    if (m_animationTimer && m_animationTimer->isValid())
        m_animationTimer->setFireDate(platform::Timer::distantFuture());
}

void AutoSlideScrollView::resumeTimer()
{
    if (m_animationTimer && m_animationTimer->isValid())
        m_animationTimer->setFireDate(platform::Clock::current().monotonicNow());
}

void AutoSlideScrollView::resumeTimerAfterTimeInterval(double s)
{
    if (m_animationTimer && m_animationTimer->isValid())
        m_animationTimer->setFireDate(platform::Clock::current().monotonicNow() + seconds(s));
}

// Wraps only one step past either end: with 5 pages, −1 → 4 and 5 → 0; any other value comes back
// unchanged.
int AutoSlideScrollView::getValidNextPageIndexWithPageIndex(int index) const
{
    if (index == -1)
        return m_totalPageCount - 1;
    if (index == m_totalPageCount)
        return 0;
    return index;
}

void AutoSlideScrollView::setScrollViewContentDataSource()
{
    const int previous = getValidNextPageIndexWithPageIndex(m_currentPageIndex - 1);
    const int next = getValidNextPageIndexWithPageIndex(m_currentPageIndex + 1);
    m_contentViews.clear();
    if (!m_fetch)
        return;
    std::vector<int> indexes;
    // With one page, all three indexes are 0 and the set keeps one. With two pages, previous and
    // next are the same index, so it is fetched twice.
    if (m_totalPageCount == 1) {
        const std::set<int> unique{previous, m_currentPageIndex, next};
        indexes.assign(unique.begin(), unique.end());
    } else {
        indexes = {previous, m_currentPageIndex, next};
    }
    for (int index : indexes) {
        if (!isValidArrayIndex(index))
            continue;
        if (ui::View* v = m_fetch(index))
            m_contentViews.emplace_back(v);
    }
}

void AutoSlideScrollView::configContentViews()
{
    // Taken before the rebuild, so views that drop out can be found and deleted.
    const std::vector<ui::View*> old = contentViews();
    for (ui::View* v : m_scrollView->subviews())
        v->removeFromSuperview();
    setScrollViewContentDataSource();
    const std::vector<ui::View*> current = contentViews();
    // Page views the banner no longer shows go; later, as one may be under the finger.
    for (ui::View* v : old) {
        if (std::find(current.begin(), current.end(), v) == current.end())
            v->deleteLater();
    }
    const double w = m_scrollView->frame().width();
    for (std::size_t i = 0; i < current.size(); ++i) {
        ui::View* v = current[i];
        v->setUserInteractionEnabled(true);
        if (!v->property(kEquipped).toBool()) {
            v->setProperty(kEquipped, true);
            new ui::LongPressGestureRecognizer(v, [this](ui::GestureRecognizer& g) { longTapGestureAction(g); });
            new ui::TapGestureRecognizer(v, [this](ui::GestureRecognizer&) { contentViewTapAction(); });
        }
        QRectF f = v->frame();
        // Slot i sits at x = i × w: with w = 320, the slots are at 0, 320 and 640.
        f.moveTopLeft(QPointF(static_cast<double>(i) * w, 0));
        v->setFrame(f);
        m_scrollView->addSubview(v);
    }
    // Re-centres after a page step; a single page stays at offset 0.
    if (m_totalPageCount >= 2)
        m_scrollView->setContentOffset(QPointF(w, 0));
}

void AutoSlideScrollView::animationTimerDidFired()
{
    const QPointF o = m_scrollView->contentOffset();
    // An animated one-width step; reaching 2w in scrollViewDidScroll advances the page and
    // re-centres.
    m_scrollView->setContentOffset(QPointF(o.x() + m_scrollView->frame().width(), o.y()), true);
}

void AutoSlideScrollView::scrollViewWillBeginDragging(ui::ScrollView& scrollView)
{
    m_scrollViewStartContentOffsetX = scrollView.contentOffset().x();
    pauseTimer();
}

void AutoSlideScrollView::scrollViewDidEndDragging(ui::ScrollView&, bool)
{
    resumeTimerAfterTimeInterval(m_animationDuration);
}

void AutoSlideScrollView::scrollViewDidScroll(ui::ScrollView& scrollView)
{
    const double x = scrollView.contentOffset().x();
    const double w = scrollView.frame().width();
    // With two pages, one view may serve both side slots. It is moved to the right slot when
    // scrolling right and to the left slot when scrolling left, so the page being revealed is
    // there.
    if (m_totalPageCount == 2) {
        const std::vector<ui::View*> views = contentViews();
        if (!views.empty()) {
            if (x > m_scrollViewStartContentOffsetX) {
                QRectF f = views.back()->frame();
                f.moveLeft(2 * w);
                views.back()->setFrame(f);
            } else if (x < m_scrollViewStartContentOffsetX) {
                QRectF f = views.front()->frame();
                f.moveLeft(0);
                views.front()->setFrame(f);
            }
        }
    }
    if (w <= 0 || m_totalPageCount <= 0)
        return;
    // x ≥ 2w: the next page becomes current, and configContentViews puts the offset back to w.
    if (x >= 2 * w) {
        setCurrentPageIndex(getValidNextPageIndexWithPageIndex(m_currentPageIndex + 1));
        configContentViews();
    }
    if (x <= 0) {
        setCurrentPageIndex(getValidNextPageIndexWithPageIndex(m_currentPageIndex - 1));
        configContentViews();
    }
}

// Whatever slot deceleration ended on, the banner slides back to the middle one.
void AutoSlideScrollView::scrollViewDidEndDecelerating(ui::ScrollView& scrollView)
{
    scrollView.setContentOffset(QPointF(scrollView.frame().width(), 0), true);
}

void AutoSlideScrollView::longTapGestureAction(ui::GestureRecognizer& g)
{
    // A long press holds the banner; on release the timer fires at once.
    if (g.state() == ui::GestureRecognizer::State::Began)
        pauseTimer();
    else if (g.state() == ui::GestureRecognizer::State::Ended || g.state() == ui::GestureRecognizer::State::Cancelled)
        resumeTimer();
}

void AutoSlideScrollView::contentViewTapAction()
{
    // The tap handler receives the index of the page currently shown.
    if (m_tapAction)
        m_tapAction(m_currentPageIndex);
}

} // namespace kv
