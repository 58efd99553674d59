// The moments feed ("精彩瞬间"): the stored moments, newest first, under the user's own
// moments still being published; pull to refresh, older moments paged in at the end;
// like, comment through a bar that rides the keyboard, delete an own moment, open one in
// the detail screen, compose a new one. Web calls run off the main thread, one at a time.
#pragma once

#include "Classes/social/MomentActions.h"
#include "Classes/social/NiceTopicCell.h"
#include "Classes/views/AutoLoadMoreTableViewController.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kv::social {

class MomentsViewController : public AutoLoadMoreTableViewController,
                              public NiceTopicCellDelegate,
                              public CSMessageInputViewDelegate,
                              public SendKeyClickedReceiver,
                              public ui::AlertViewDelegate {
public:
    static constexpr const char* kClassName = "MomentsViewController";

    explicit MomentsViewController(ScreenServices env);
    ~MomentsViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void loadTopics();
    void fillSortMoments();
    void refresh() override;
    bool loadMoreScrollTotop() override;
    std::optional<bool> shouldLoadMoreMessagesScrollToBottom() override { return true; }
    void refreshNiceMomentComplete();
    void enterMomentsDetailView(const model::TopicInfo& topic);
    void composeNewMoment();
    bool sendKeyClicked(const QString& text) override;

    // Rows.
    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_moments.size()); }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    // The height measured before, else a guess from the photos alone: a long feed opens
    // without measuring the rows off screen.
    double estimatedHeightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    // Cells.
    void commentButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic,
                              const std::optional<model::Comment>& comment) override;
    void supportButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) override;
    void loadMoreButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) override;
    void deleteButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) override;
    bool shouldReceiveTouch() override { return !m_bar.keyboardVisible(); }
    bool answersLoadImageComplete() const override { return true; }
    void loadImageComplete(ui::TableViewCell& cell) override;
    bool isScreen() const override { return true; }

    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) override;

    ui::TableView* aTableView() const { return m_tableView; }
    const std::vector<model::TopicInfo>& momoents() const { return m_moments; }
    const std::optional<std::string>& lastRecordDate() const { return m_lastRecordDate; }
    bool needReLoadData() const { return m_needReLoadData; }
    bool isFetching() const { return m_fetching; }
    MomentCommentBar& commentBar() { return m_bar; }
    const std::optional<model::TopicInfo>& commentTopic() const { return m_commentTopic; }

private:
    bool isTopScreen() const;
    void finishFetch();
    void refreshRow(const model::TopicInfo& topic);
    // Fills the moments again from the store and shows them: the rows a page added after
    // the ones shown are appended, anything else reloads the list.
    void showStoredMoments();
    void forgetHeight(const model::TopicInfo& topic);

    ScreenServices m_env;
    QPointer<ui::TableView> m_tableView;
    MomentCommentBar m_bar;
    std::vector<model::TopicInfo> m_moments;
    // Whose row a measured height is: a published moment's index, or a moment being
    // published (its index -1 until the service gives it one) by its own record.
    using HeightKey = std::variant<int32_t, platform::ObjectRef>;
    static std::optional<HeightKey> heightKey(const model::TopicInfo& topic);
    // Measured row heights; a moment's entry goes when its content (likes, comments) or
    // the whole list is read again. Each keeps the size of the single photo it was
    // measured with (empty: none, or the placeholder square), so a photo that came since,
    // however it came, has the row measured again.
    struct MeasuredRow {
        double height;
        QSizeF photo;
    };
    std::map<HeightKey, MeasuredRow> m_heights;
    // The size each single photo (by its address) was last seen at in the image cache's
    // memory. The memory holds a few photos only: one it let go reads as unknown until the
    // disk read brings it back, and meanwhile its row keeps the size it knew, so the row
    // neither takes the placeholder's height nor is measured again. One entry per
    // one-photo moment this feed showed.
    std::map<std::string, QSizeF> m_knownPhotos;
    // The size the row of `topic` is measured and laid out with: the photo in memory now
    // (remembered), else the one last known.
    QSizeF photoSize(const model::TopicInfo& topic);
    // Measures the row of `topic` again once the rows being laid out now are: its photo
    // came since it was measured.
    void measureAgainLater(const model::TopicInfo& topic);
    // Moments deleted here whose deletion the store has not done yet (by index): rows
    // rebuilt from the store meanwhile leave them out.
    std::set<int32_t> m_deleting;
    std::optional<model::TopicInfo> m_commentTopic;
    std::optional<model::Comment> m_readyToComment;
    std::optional<model::TopicInfo> m_toDelTopic;
    std::optional<std::string> m_lastRecordDate = std::string();
    bool m_needReLoadData = true;
    bool m_fetching = false;
    bool m_refreshAfterFetch = false;
    bool m_forceRefresh = false;
};

} // namespace kv::social
