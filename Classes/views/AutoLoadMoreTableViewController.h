// The base of the list screens that load their content page by page: a pull-to-refresh
// header that asks the subclass to reload from the start, and a 44-point strip at the
// bottom (or top) of the list with a spinner and a text that asks for the next page when
// the user scrolls towards it and says "没有记录了" when there is nothing more. The
// subclass owns the data, the rows and the web calls. Main thread only.
#pragma once

#include "Platform/UI/Controls.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/RefreshTableHeaderView.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QDateTime>
#include <QPointer>

#include <optional>

namespace kv {

class AutoLoadMoreTableViewController : public ui::ViewController,
                                        public ui::RefreshTableHeaderDelegate,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate {
public:
    static constexpr double kStripHeight = 44;

    AutoLoadMoreTableViewController();
    ~AutoLoadMoreTableViewController() override;

    // Set-up, when the subclass's view has loaded: the header (optional) first.
    void setupRefreshHeadView(ui::TableView* table);
    void setupLoadMoreHeadView(ui::TableView* table);

    // Hooks. A question answered with nothing is one the subclass does not ask;
    // loadMoreScrollTotop answers false when the subclass has no page loading.
    virtual void refresh() {}
    virtual bool loadMoreScrollTotop() { return false; }
    virtual std::optional<bool> shouldLoadMoreMessagesScrollToBottom() { return std::nullopt; }
    virtual std::optional<bool> shouldLoadMoreMessagesScrollToTop() { return std::nullopt; }

    // Arms paging (subclasses call it for each row they configure).
    void beginLoad() { m_loadStart = true; }
    bool loadingMoreMessage() const { return m_loadingMoreMessage; }
    // Sets the flag and starts or stops the spinner.
    void setLoadingMoreMessage(bool on);
    // No more pages: the strip says "没有记录了".
    void endLoad();
    // Before a reload from the start.
    void reset();
    // After a reload from the start: the header closes.
    void refreshComplete();

    bool reLoading() const { return m_reLoading; }
    bool loadStart() const { return m_loadStart; }
    bool noRecord() const { return m_noRecord; }
    double originOffset() const { return m_originOffset; }
    ui::RefreshTableHeaderView* refreshHeaderView() const { return m_refreshHeaderView; }
    ui::View* headerContainerView() const { return m_headerContainerView; }
    ui::Label* footTextLabel() const { return m_footTextLabel; }
    ui::ActivityIndicatorView* loadMoreActivityIndicatorView() const { return m_spinner; }
    ui::TableView* loadMoreTableView() const { return m_loadMoreTableView; }

    // Pull-to-refresh header.
    void refreshTableHeaderDidTriggerRefresh(ui::RefreshTableHeaderView&) override;
    bool refreshTableHeaderDataSourceIsLoading(ui::RefreshTableHeaderView&) override { return m_reLoading; }
    QDateTime refreshTableHeaderDataSourceLastUpdated(ui::RefreshTableHeaderView&) override;

    // Scrolling; a subclass that answers these passes them on.
    void scrollViewWillBeginDragging(ui::ScrollView& scrollView) override;
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool decelerate) override;

    int numberOfRows(ui::TableView&, int) override { return 0; }
    ui::TableViewCell* cellForRow(ui::TableView&, const ui::IndexPath&) override { return nullptr; }

private:
    ui::View* strip();

    // The views go with the screen's view, which a container may delete before the
    // screen itself (a tab container's view holds its tabs' views).
    QPointer<ui::RefreshTableHeaderView> m_refreshHeaderView;
    bool m_reLoading = false;
    bool m_loadingMoreMessage = false;
    bool m_loadStart = false;
    bool m_noRecord = false;
    QPointer<ui::View> m_headerContainerView;
    QPointer<ui::Label> m_footTextLabel;
    QPointer<ui::ActivityIndicatorView> m_spinner;
    QPointer<ui::TableView> m_loadMoreTableView;
    double m_originOffset = 0;
};

} // namespace kv
