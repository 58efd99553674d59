// One moment in full ("详情"): the moment cell expanded at the top, then one row per
// comment, oldest first. Tapping a comment answers its writer; the cell's buttons
// comment on the moment, like it and delete an own moment (which closes the screen).
// Each change is stored at once and announced with kReloadNiceMoment.
#pragma once

#include "Classes/social/MomentActions.h"
#include "Classes/social/NiceTopicCell.h"
#include "Classes/views/OpenedScreens.h"
#include "Platform/UI/ViewController.h"

#include <memory>
#include <optional>

namespace kv::social {

class MovementDetailViewController : public ui::ViewController,
                                     public kv::NiceTopicReceiver,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public NiceTopicCellDelegate,
                                     public CSMessageInputViewDelegate,
                                     public SendKeyClickedReceiver,
                                     public ui::AlertViewDelegate {
public:
    static constexpr const char* kClassName = "MovementDetailViewController";

    explicit MovementDetailViewController(ScreenServices env);
    ~MovementDetailViewController() override;

    void setNiceTopic(const model::TopicInfo& topic) override { m_topic = topic; }
    const std::optional<model::TopicInfo>& niceTopic() const { return m_topic; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool sendKeyClicked(const QString& text) override;

    int numberOfRows(ui::TableView&, int) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    std::optional<ui::IndexPath> willSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    void commentButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic,
                              const std::optional<model::Comment>& comment) override;
    void supportButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) override;
    void loadMoreButtonClicked(NiceTopicCell&, const model::TopicInfo&) override {}
    void deleteButtonClicked(NiceTopicCell& cell, const model::TopicInfo& topic) override;
    bool shouldReceiveTouch() override { return !m_bar.keyboardVisible(); }
    bool answersLoadImageComplete() const override { return true; }
    void loadImageComplete(ui::TableViewCell& cell) override;
    bool isScreen() const override { return true; }

    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) override;

    ui::TableView* aTableView() const { return m_tableView; }
    MomentCommentBar& commentBar() { return m_bar; }
    const std::optional<model::Comment>& readyToComment() const { return m_readyToComment; }
    const std::optional<model::TopicInfo>& commentTopic() const { return m_commentTopic; }

private:
    std::optional<model::Comment> commentAtRow(int row) const;
    // The moment read again from the store after a change stored from here (its row, or
    // every row), and the feed told.
    void showStoredTopic(bool allRows);
    bool isOwnComment(const model::Comment& comment) const;

    ScreenServices m_env;
    std::optional<model::TopicInfo> m_topic;
    QPointer<ui::TableView> m_tableView;
    MomentCommentBar m_bar;
    std::optional<model::TopicInfo> m_commentTopic;
    std::optional<model::Comment> m_readyToComment;
};

// The detail screen over `topic`, with the given services.
std::shared_ptr<ui::ViewController> makeMomentDetail(const ScreenServices& env, const model::TopicInfo& topic);

} // namespace kv::social
