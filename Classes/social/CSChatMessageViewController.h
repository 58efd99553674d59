// The chat screen: one conversation, private or the class group, from the chat records
// of the object store, oldest at the top; new records (sent here or polled by the
// session) reach it through its fetched list. Sends text messages through the session
// and files them into the conversation index. Opened with setLinkMan (private chat) or
// with the group index and the members (group chat) before it is pushed; the
// conversation is fixed when its view loads.
#pragma once

#include "Classes/model/ChatInfo.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/social/ChatMessageCell.h"
#include "Classes/views/AutoLoadMoreTableViewController.h"
#include "Classes/views/CSMessageInputView.h"
#include "Classes/views/OpenedScreens.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/Core/FetchedResultsController.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Keyboard.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kv::social {

class CSChatMessageViewController : public AutoLoadMoreTableViewController,
                                    public CSMessageInputViewDelegate,
                                    public SendKeyClickedReceiver,
                                    public TextViewStartEditingReceiver,
                                    public ChatPartnerReceiver,
                                    public kv::ChatLinkManSource {
public:
    static constexpr const char* kClassName = "CSChatMessageViewController";
    static constexpr double kInputBarHeight = 46;
    static constexpr double kScrollDelaySeconds = 0.1;

    explicit CSChatMessageViewController(ScreenServices env);
    ~CSChatMessageViewController() override;

    // Set before the view loads.
    void setLinkMan(const std::optional<model::PersonInfo>& person) override { m_linkMan = person; }
    void setGroupIndex(const std::string& groupIndex) override { m_groupIndex = groupIndex; }
    void setGroupMemberDic(const std::map<std::string, model::PersonInfo>& members) override
    {
        m_groupMemberDic = members;
    }
    std::optional<model::PersonInfo> linkMan() const override { return m_linkMan; }
    const std::string& groupIndex() const { return m_groupIndex; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Input bar.
    bool sendKeyClicked(const QString& text) override;
    void textViewStartEditing(ui::TextView& textView) override;

    void scrollToBottomAnimated(bool animated);
    void scrollToBottom() { scrollToBottomAnimated(true); }
    model::ChatMessage messageFromChatInfo(const model::ChatInfo& info) const;
    bool hasTimestampForRowAtIndexPath(const ui::IndexPath& ip) const;
    void configCell(ChatMessageCell& cell, const ui::IndexPath& ip);
    void reloadFetchedResults(bool reload);
    void keyboardWillShowHide(const ui::KeyboardInfo& info);

    std::optional<bool> shouldLoadMoreMessagesScrollToTop() override { return false; }

    // The list.
    int numberOfRows(ui::TableView& table, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void scrollViewWillBeginDragging(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    ui::TableView* tableView() const { return m_tableView; }
    CSMessageInputView* inputView() const { return m_inputView; }
    platform::FetchedResultsController* fetchedResultsController();
    // The record shown in a row (oldest at the top).
    model::ChatInfo recordAt(int row) const;
    // The group index of this conversation: "-1" for a private chat.
    std::string conversationGroupIndex() const;
    ui::EdgeInsets originalTableViewContentInset() const { return m_originalInset; }

private:
    std::string me() const;
    void endEditing();
    std::string linkManAvatarUrl() const;
    // The partner's picture the rows show: once read, or while the image cache holds it
    // in memory; null else. Reads no file.
    ImagePtr linkManAvatar() const;
    // Reads the partner's cached picture off the main thread and shows it in the rows.
    void lookUpLinkManAvatar();

    ScreenServices m_env;
    std::optional<model::PersonInfo> m_linkMan;
    std::string m_groupIndex;
    std::map<std::string, model::PersonInfo> m_groupMemberDic;
    ImagePtr m_linkManAvatar;
    std::shared_ptr<SDImageCacheQuery> m_avatarLookup;
    QPointer<ui::TableView> m_tableView;
    QPointer<CSMessageInputView> m_inputView;
    std::unique_ptr<platform::FetchedResultsController> m_fetched;
    ui::EdgeInsets m_originalInset;
};

} // namespace kv::social
