// The conversation list ("消息记录"): the class group conversation (one per class of the
// school for a head teacher) and the private conversations of the conversation index,
// each with its last message, time and unread badge. A tapped row is marked read and
// opens the chat screen. Loads run off the main thread: the first under the progress
// overlay, a reload after it with no overlay while the rows shown stay.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/views/MoreLabelCell.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace kv::social {

class MessageRecordViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
public:
    static constexpr const char* kClassName = "MessageRecordViewController";

    // What one load gathers (on any thread).
    struct History {
        std::vector<model::PersonInfo> historyContacts;
        std::vector<model::PersonInfo> historyGroupMsg;
        std::vector<model::ClassListTeacherBaby> classListArray;
        std::map<std::string, std::map<std::string, model::PersonInfo>> allClassMembersDict;
        std::optional<std::map<std::string, model::PersonInfo>> personDic; // none: left as it is
    };

    explicit MessageRecordViewController(ScreenServices env);
    ~MessageRecordViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // The first load, under the "加载中..." overlay.
    void startLoadHistoryMsg();
    // The load on the calling thread, then its result kept.
    void loadLocalHistoryMsg();
    History collectHistory() const;
    static History collectHistory(const ScreenServices& env);
    void reloadHistoryMsg();
    static std::vector<model::BabyInfo> babyForIndex(const std::vector<std::string>& indexes,
                                                     const std::vector<model::BabyInfo>& babies);
    void enterChatView(const std::optional<model::PersonInfo>& person, const std::optional<std::string>& groupIndex,
                       const std::optional<std::map<std::string, model::PersonInfo>>& groupDic);
    // The badge of an unread count: none, "1".."99", "99+".
    static QString badgeText(int64_t count);
    // "MM-dd HH:mm" of seconds since 1970 (as text) in the phone's time zone; empty for a
    // time beyond the clock.
    static QString timeText(const std::string& dateTime);
    // A teacher's second line for a parent: the babies' names, then "的 " and the relation.
    static QString relationDescription(const model::PersonInfo& person);

    int numberOfSections(ui::TableView&) override { return 2; }
    int numberOfRows(ui::TableView& table, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_tableView; }
    const std::vector<model::PersonInfo>& historyContacts() const { return m_history.historyContacts; }
    const std::vector<model::PersonInfo>& historyGroupMsg() const { return m_history.historyGroupMsg; }
    const std::map<std::string, model::PersonInfo>& personDic() const { return m_personDic; }
    bool needReload() const { return m_needReload; }
    // Loads run so far (completed).
    int loadCount() const { return m_loadCount; }
    bool isLoading() const { return m_loading; }

private:
    struct GroupRow {
        std::string className;
        std::string classIndex;
    };
    GroupRow groupRow(int row) const;
    std::optional<model::PersonInfo> groupRecord(const std::string& classIndex) const;
    void apply(History history);
    // A reload with no overlay (the rows shown stay until it ends).
    void reloadInBackground();
    void load(bool withOverlay);
    // Main thread: a load's answer, for the list that is still there.
    void loaded(History history);
    bool isTopScreen() const;

    ScreenServices m_env;
    // Where the reloads without overlay run, one at a time.
    std::unique_ptr<platform::SerialQueue> m_queue;
    QPointer<ui::TableView> m_tableView;
    History m_history;
    std::map<std::string, model::PersonInfo> m_personDic;
    std::optional<model::BabyInfo> m_activeBaby;
    bool m_needReload = false;
    bool m_loading = false;
    bool m_loadAgain = false;
    int m_loadCount = 0;
};

} // namespace kv::social
