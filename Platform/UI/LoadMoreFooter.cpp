/*
 * Drives the footer's three states from two flags. Scrolling near the end calls beginRefreshing,
 * which sets the loading flag and runs the owner's action. The owner then calls endRefreshing or
 * noticeNoMoreData, and every change updates the label text and the spinner through showState.
 */
#include "Platform/UI/LoadMoreFooter.h"
#include "Platform/UI/Colors.h"

namespace ui {

// An empty frame, such as the default {}, takes the footer height: {} becomes (0, 0, 0, 44), and
// the label starts at that frame's width.
LoadMoreFooter::LoadMoreFooter(const QRectF& frame, View* parent)
    : View(frame.isEmpty() ? QRectF(frame.topLeft(), QSizeF(frame.width(), kHeight)) : frame, parent)
{
    setAutoresizingMask(FlexibleWidth);
    m_label = new Label(QRectF(0, 0, this->frame().width(), kHeight), this);
    m_label->setAutoresizingMask(FlexibleWidth);
    m_label->setTextAlignment(Qt::AlignCenter);
    m_label->setFont(Label::systemFont(13));
    m_label->setTextColor(grayColor());
    m_spinner = new ActivityIndicatorView(ActivityIndicatorView::Style::Gray, this);
    m_spinner->setFrame(QRectF(10, 12, 20, 20));
    m_spinner->setHidesWhenStopped(true);
    showState();
}

void LoadMoreFooter::scrollViewDidScroll(ScrollView& scrollView)
{
    // Example: content 1000 high, list 600 high, offset 380. The visible bottom 980 reaches 1000 -
    // 22, so the next page is asked for; a list shorter than its bounds never asks.
    const double visibleBottom = scrollView.contentOffset().y() + scrollView.bounds().height();
    // The content is taller than the list and its end has come into view.
    if (scrollView.contentSize().height() > scrollView.bounds().height() &&
        visibleBottom >= scrollView.contentSize().height() - kHeight / 2)
        beginRefreshing();
}

void LoadMoreFooter::beginRefreshing()
{
    if (m_refreshing || m_noMoreData)
        return;
    // The flag and the texts change before the action runs, so an action that calls endRefreshing
    // or noticeNoMoreData at once leaves that final state showing.
    m_refreshing = true;
    showState();
    if (m_action)
        m_action();
}

void LoadMoreFooter::endRefreshing()
{
    m_refreshing = false;
    showState();
}

void LoadMoreFooter::noticeNoMoreData()
{
    m_refreshing = false;
    m_noMoreData = true;
    showState();
}

void LoadMoreFooter::resetNoMoreData()
{
    m_noMoreData = false;
    showState();
}

void LoadMoreFooter::showState()
{
    if (m_noMoreData)
        m_label->setText(QStringLiteral("没有更多数据了"));
    else if (m_refreshing)
        m_label->setText(QStringLiteral("正在加载..."));
    else
        m_label->setText(QStringLiteral("上拉加载更多"));
    if (m_refreshing)
        m_spinner->startAnimating();
    else
        m_spinner->stopAnimating();
}

} // namespace ui
