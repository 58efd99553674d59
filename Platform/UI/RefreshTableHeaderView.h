// The pull-to-refresh header of a list: it sits above the list's content, follows the
// pull, and asks its delegate to refresh once the list is let go more than 65 points past
// its top; while the refresh runs it keeps a 60-point room open at the top, until told
// that loading has finished.
#pragma once

#include "Platform/UI/Controls.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ScrollView.h"

#include <QDateTime>

namespace ui {

class RefreshTableHeaderView;

class RefreshTableHeaderDelegate {
public:
    virtual ~RefreshTableHeaderDelegate() = default;
    virtual void refreshTableHeaderDidTriggerRefresh(RefreshTableHeaderView&) = 0;
    virtual bool refreshTableHeaderDataSourceIsLoading(RefreshTableHeaderView&) = 0;
    // When the content was last updated (an invalid date: never).
    virtual QDateTime refreshTableHeaderDataSourceLastUpdated(RefreshTableHeaderView&) { return {}; }
};

class RefreshTableHeaderView : public View {
public:
    enum class State { Normal, Pulling, Loading };
    static constexpr double kTriggerDistance = 65;
    static constexpr double kLoadingInset = 60;

    explicit RefreshTableHeaderView(const QRectF& frame = {}, View* parent = nullptr);

    // Puts the header above the list's content at `contentFrame` (its bottom edge on the
    // content's top, usually (0, -height, width, height)).
    void attachTo(ScrollView& list, const QRectF& contentFrame);

    // Not owned.
    void setDelegate(RefreshTableHeaderDelegate* d) { m_delegate = d; }
    State state() const { return m_state; }
    Label* statusLabel() const { return m_status; }
    Label* lastUpdatedLabel() const { return m_lastUpdated; }

    // The list's own events, passed on by its delegate.
    void refreshScrollViewDidScroll(ScrollView& list);
    void refreshScrollViewDidEndDragging(ScrollView& list);
    // Loading has finished: the room at the top closes.
    void refreshScrollViewDataSourceDidFinishedLoading(ScrollView& list);
    void refreshLastUpdatedDate();

private:
    void setState(State s);
    bool isLoading();
    void setTopInset(ScrollView& list, double top);

    State m_state = State::Normal;
    RefreshTableHeaderDelegate* m_delegate = nullptr;
    Label* m_status;
    Label* m_lastUpdated;
    ActivityIndicatorView* m_spinner;
};

} // namespace ui
