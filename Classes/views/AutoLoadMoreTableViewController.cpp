/*
 * Runs the paging base for list screens. A 44-point strip is built on first use and set as the
 * table's footer, header or both, depending on what the subclass answers. Three flags gate each
 * scroll-triggered call to loadMoreScrollTotop: m_loadStart, armed by beginLoad; m_noRecord, set
 * by endLoad; and m_loadingMoreMessage. The pull-to-refresh header gets the scroll events passed
 * on, runs refresh() on a later turn of the main queue, and closes in refreshComplete. The refresh
 * header is set up first, then the paging strip, once the subclass's view has loaded.
 */
#include "Classes/views/AutoLoadMoreTableViewController.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Colors.h"

#include <chrono>

namespace kv {

AutoLoadMoreTableViewController::AutoLoadMoreTableViewController() = default;

// Cancelling by owner drops a refresh still queued under `this`, and clearing the delegate stops
// the header calling back into this screen; the QPointer checks cover views a container already
// deleted.
AutoLoadMoreTableViewController::~AutoLoadMoreTableViewController()
{
    // A refresh asked for by the header but not run yet would reach a screen gone.
    platform::MainQueue::cancel(this);
    if (m_refreshHeaderView)
        m_refreshHeaderView->setDelegate(nullptr);
    // A strip the list never took (a subclass that pages in neither direction still ends
    // and resets its paging) belongs to no view: it goes with the screen.
    if (m_headerContainerView && !m_headerContainerView->parentWidget())
        delete m_headerContainerView.data();
}

// Built once and returned on later calls; if its owner deleted it, the QPointer reads null and a
// fresh strip, spinner and label are built.
ui::View* AutoLoadMoreTableViewController::strip()
{
    if (!m_headerContainerView) {
        const double w = view()->bounds().width();
        m_headerContainerView = new ui::View(QRectF(0, 0, w, kStripHeight));
        if (m_loadMoreTableView)
            m_headerContainerView->setBackgroundColor(m_loadMoreTableView->backgroundColor());
        // Hidden whenever it is stopped: at rest (after each page, and after reset) the
        // strip under the last row shows nothing; it turns only while a page loads.
        m_spinner = new ui::ActivityIndicatorView(ui::ActivityIndicatorView::Style::Gray, m_headerContainerView);
        const QSizeF s = m_spinner->frame().size();
        // The spinner is centred: a 320-wide strip and a 20×20 spinner give x = 150, y = 12.
        m_spinner->setFrame(QRectF((w - s.width()) / 2, (kStripHeight - s.height()) / 2, s.width(), s.height()));
        m_footTextLabel = new ui::Label(m_headerContainerView->bounds(), m_headerContainerView);
        m_footTextLabel->setTextAlignment(Qt::AlignCenter);
        m_footTextLabel->setBackgroundColor(Qt::transparent);
        m_footTextLabel->setTextColor(ui::grayColor());
        m_footTextLabel->setFont(ui::Label::systemFont(14, true));
        m_footTextLabel->setHiddenView(true);
    }
    return m_headerContainerView;
}

void AutoLoadMoreTableViewController::setupRefreshHeadView(ui::TableView* table)
{
    if (!table)
        return;
    m_loadMoreTableView = table;
    const QRectF b = table->bounds();
    // As tall as the table's bounds and placed at y = −height, so it shows only when the list is
    // pulled past its top.
    m_refreshHeaderView = new ui::RefreshTableHeaderView(QRectF(0, 0, table->frame().width(), b.height()));
    m_refreshHeaderView->setDelegate(this);
    m_refreshHeaderView->attachTo(*table, QRectF(0, -b.height(), table->frame().width(), b.height()));
    m_reLoading = false;
}

void AutoLoadMoreTableViewController::setupLoadMoreHeadView(ui::TableView* table)
{
    if (!table)
        return;
    m_loadMoreTableView = table;
    m_loadingMoreMessage = false;
    // A hook that answers nothing is read as false, so that end gets no strip.
    if (shouldLoadMoreMessagesScrollToBottom().value_or(false))
        table->setTableFooterView(strip());
    if (shouldLoadMoreMessagesScrollToTop().value_or(false))
        table->setTableHeaderView(strip());
    // Paging stays off until a subclass calls beginLoad.
    m_loadStart = false;
    m_noRecord = false;
}

void AutoLoadMoreTableViewController::setLoadingMoreMessage(bool on)
{
    m_loadingMoreMessage = on;
    // Before the strip exists there is no spinner; only the flag changes.
    if (!m_spinner)
        return;
    if (on)
        m_spinner->startAnimating();
    else
        m_spinner->stopAnimating();
}

void AutoLoadMoreTableViewController::endLoad()
{
    setLoadingMoreMessage(false);
    m_noRecord = true;
    // strip() makes sure the spinner and label exist before they are used.
    strip();
    m_spinner->setHiddenView(true);
    m_footTextLabel->setHiddenView(false);
    m_footTextLabel->setText(QStringLiteral("没有记录了"));
}

void AutoLoadMoreTableViewController::reset()
{
    m_loadStart = false;
    m_noRecord = false;
    strip();
    m_spinner->setHiddenView(false);
    m_footTextLabel->setHiddenView(true);
    setLoadingMoreMessage(false);
}

void AutoLoadMoreTableViewController::refreshComplete()
{
    m_reLoading = false;
    if (m_refreshHeaderView && m_loadMoreTableView)
        m_refreshHeaderView->refreshScrollViewDataSourceDidFinishedLoading(*m_loadMoreTableView);
}

void AutoLoadMoreTableViewController::refreshTableHeaderDidTriggerRefresh(ui::RefreshTableHeaderView&)
{
    // From here refreshTableHeaderDataSourceIsLoading answers true until refreshComplete.
    m_reLoading = true;
    // On the next turn of the main queue, as the header's own event ends first.
    platform::MainQueue::postAfter(platform::Clock::Duration::zero(), this, [this] { refresh(); });
}

QDateTime AutoLoadMoreTableViewController::refreshTableHeaderDataSourceLastUpdated(ui::RefreshTableHeaderView&)
{
    // The header is always told it was updated just now.
    const auto wall = platform::Clock::current().wallNow();
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count());
}

void AutoLoadMoreTableViewController::scrollViewWillBeginDragging(ui::ScrollView& scrollView)
{
    // The offset at drag start tells which way the finger is moving in scrollViewDidScroll.
    m_originOffset = scrollView.contentOffset().y();
}

void AutoLoadMoreTableViewController::scrollViewDidScroll(ui::ScrollView& scrollView)
{
    if (m_refreshHeaderView)
        m_refreshHeaderView->refreshScrollViewDidScroll(scrollView);
    const double y = scrollView.contentOffset().y();
    // This early return also skips the top-end check below.
    if (const std::optional<bool> bottom = shouldLoadMoreMessagesScrollToBottom()) {
        // The finger moves the list back down, or it is at (or above) its top.
        if (y <= 0 || y < m_originOffset)
            return;
        // Once loadMoreScrollTotop reports that a page started, the flag is cleared, so further
        // scrolling asks for nothing until beginLoad re-arms it.
        if (*bottom && m_loadStart && !m_noRecord && !m_loadingMoreMessage) {
            platform::logInfo("AutoLoadMore", "loadmore");
            if (loadMoreScrollTotop())
                m_loadStart = false;
        }
    }
    if (const std::optional<bool> top = shouldLoadMoreMessagesScrollToTop()) {
        const double contentHeight = scrollView.contentSize().height();
        // Fires only while the offset is within the content and not below where the drag began,
        // i.e. moving towards the top.
        if (y <= contentHeight && y <= m_originOffset && *top && m_loadStart && !m_noRecord && !m_loadingMoreMessage) {
            if (loadMoreScrollTotop())
                m_loadStart = false;
        }
    }
}

void AutoLoadMoreTableViewController::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool)
{
    // The header decides on release whether the pull was far enough to trigger a refresh.
    if (m_refreshHeaderView)
        m_refreshHeaderView->refreshScrollViewDidEndDragging(scrollView);
}

} // namespace kv
