// The load-more footer of a list: a 44-point strip under the last row that asks for the
// next page when the user scrolls to it, shows a spinner while the page loads, and says
// that there is nothing more once the owner tells it so. The owner passes its list's
// scrolling on (scrollViewDidScroll). Main thread only.
#pragma once

#include "Platform/UI/Controls.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ScrollView.h"

#include <functional>

namespace ui {

class LoadMoreFooter : public View {
public:
    static constexpr double kHeight = 44;

    explicit LoadMoreFooter(const QRectF& frame = {}, View* parent = nullptr);

    // What runs when the footer asks for the next page.
    void setRefreshingAction(std::function<void()> action) { m_action = std::move(action); }

    // The list scrolled: asks for the next page once the footer shows, unless a page is
    // loading or there is nothing more.
    void scrollViewDidScroll(ScrollView& scrollView);
    // Asks for the next page now (the same conditions).
    void beginRefreshing();
    void endRefreshing();
    void noticeNoMoreData();
    void resetNoMoreData();

    bool isRefreshing() const { return m_refreshing; }
    bool hasNoMoreData() const { return m_noMoreData; }
    Label* stateLabel() const { return m_label; }

private:
    void showState();

    std::function<void()> m_action;
    bool m_refreshing = false;
    bool m_noMoreData = false;
    Label* m_label = nullptr;
    ActivityIndicatorView* m_spinner = nullptr;
};

} // namespace ui
