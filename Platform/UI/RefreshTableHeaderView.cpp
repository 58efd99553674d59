/*
 * Draws the pull-to-refresh header and turns the list's scroll events into its three states.
 * refreshScrollViewDidScroll moves between Normal and Pulling while the finger drags,
 * refreshScrollViewDidEndDragging starts Loading and opens a top inset on the list, and
 * refreshScrollViewDataSourceDidFinishedLoading closes it and returns to Normal. The delegate
 * answers whether loading runs and when content was last updated; without one the header never
 * reports loading and shows no date.
 */
#include "Platform/UI/RefreshTableHeaderView.h"

#include <QPainter>

namespace ui {

RefreshTableHeaderView::RefreshTableHeaderView(const QRectF& frame, View* parent) : View(frame, parent)
{
    setAutoresizingMask(FlexibleWidth);
    setBackgroundColor(QColor(0xE2, 0xE7, 0xED));
    // Subviews are placed from the bottom edge, since only the bottom of the header shows when the
    // list is pulled.
    const double w = frame.width(), h = frame.height();
    m_lastUpdated = new Label(QRectF(0, h - 30, w, 20), this);
    m_lastUpdated->setAutoresizingMask(FlexibleWidth);
    m_lastUpdated->setFont(Label::systemFont(12));
    m_lastUpdated->setTextColor(QColor(0x57, 0x6C, 0x89));
    m_lastUpdated->setTextAlignment(Qt::AlignCenter);
    m_status = new Label(QRectF(0, h - 48, w, 20), this);
    m_status->setAutoresizingMask(FlexibleWidth);
    m_status->setFont(Label::systemFont(13, true));
    m_status->setTextColor(QColor(0x57, 0x6C, 0x89));
    m_status->setTextAlignment(Qt::AlignCenter);
    m_spinner = new ActivityIndicatorView(ActivityIndicatorView::Style::Gray, this);
    m_spinner->setFrame(QRectF(25, h - 38, 20, 20));
    // The delegate is not set yet here, so the date text starts empty.
    setState(State::Normal);
}

void RefreshTableHeaderView::attachTo(ScrollView& list, const QRectF& contentFrame)
{
    // The header's own frame starts at zero; the list places it from contentFrame and its current
    // offset.
    setFrame(QRectF(QPointF(0, 0), contentFrame.size()));
    list.addOverflowSubview(this, contentFrame);
    refreshLastUpdatedDate();
}

void RefreshTableHeaderView::refreshLastUpdatedDate()
{
    QDateTime when = m_delegate ? m_delegate->refreshTableHeaderDataSourceLastUpdated(*this) : QDateTime();
    // No delegate or an invalid date gives an empty line.
    m_lastUpdated->setText(
        when.isValid() ? QStringLiteral("最后更新：") + when.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString());
}

void RefreshTableHeaderView::setState(State s)
{
    switch (s) {
    // Pulling only changes the text; the spinner keeps whatever state it had.
    case State::Pulling: m_status->setText(QStringLiteral("松开即可刷新")); break;
    case State::Normal:
        m_status->setText(QStringLiteral("下拉可以刷新"));
        m_spinner->stopAnimating();
        refreshLastUpdatedDate();
        break;
    case State::Loading:
        m_status->setText(QStringLiteral("正在刷新..."));
        m_spinner->startAnimating();
        break;
    }
    m_state = s;
}

bool RefreshTableHeaderView::isLoading()
{
    return m_delegate && m_delegate->refreshTableHeaderDataSourceIsLoading(*this);
}

void RefreshTableHeaderView::setTopInset(ScrollView& list, double top)
{
    EdgeInsets inset = list.contentInset();
    // Skipping an unchanged inset keeps setContentInset from re-clamping the offset, whose scroll
    // report would come back here.
    if (inset.top == top)
        return;
    inset.top = top;
    list.setContentInset(inset);
}

void RefreshTableHeaderView::refreshScrollViewDidScroll(ScrollView& list)
{
    const double y = list.contentOffset().y();
    if (m_state == State::Loading) {
        // The room follows the pull, 0 to 60: at y = -30 the inset is 30, at y = -100 it is 60, at
        // y = 10 it is 0.
        setTopInset(list, std::min(std::max(-y, 0.0), kLoadingInset));
        return;
    }
    if (!list.isDragging())
        return;
    const bool loading = isLoading();
    // Crossing -65 flips the state: at y = -70 Normal becomes Pulling; back at y = -40 it returns
    // to Normal.
    if (m_state == State::Pulling && y > -kTriggerDistance && y < 0 && !loading)
        setState(State::Normal);
    else if (m_state == State::Normal && y < -kTriggerDistance && !loading)
        setState(State::Pulling);
    if (list.contentInset().top != 0)
        setTopInset(list, 0);
}

void RefreshTableHeaderView::refreshScrollViewDidEndDragging(ScrollView& list)
{
    // Released less than 65 points past the top, or while loading, nothing starts.
    if (list.contentOffset().y() > -kTriggerDistance || isLoading())
        return;
    // The delegate hears first, so it is loading before the state and inset change.
    if (m_delegate)
        m_delegate->refreshTableHeaderDidTriggerRefresh(*this);
    setState(State::Loading);
    // ScrollView::endDrag re-clamps with this inset, so the list settles at y = -60 instead of 0.
    setTopInset(list, kLoadingInset);
}

void RefreshTableHeaderView::refreshScrollViewDataSourceDidFinishedLoading(ScrollView& list)
{
    setTopInset(list, 0);
    setState(State::Normal);
}

} // namespace ui
