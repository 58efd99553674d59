// The school's news (message type 2, "新闻资讯") or notices (0, "通知"), newest first,
// from the session's notice caches: the first two tabs of the main screen's notices
// container. A pull-down asks for the newest 8 again, scrolling past the bottom for 4
// older ones. A row opens its text ("详情") or, for an http(s) link, the linked page with
// the user's index. Except for parents, the notices tab offers the notice composer; once
// a notice is sent ("SendNoticeRefresh") every list refreshes.
#pragma once

#include "Classes/model/Records.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/views/AutoLoadMoreTableViewController.h"
#include "Classes/views/OpenedScreens.h"

#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class NotificationCenter;
class SerialQueue;
} // namespace platform

namespace ui {
class ProgressHUD;
}

namespace kv {
class MyCameraUser;
}

namespace kv::school {

class MessageViewController : public AutoLoadMoreTableViewController, public MessageTypeReceiver {
public:
    static constexpr double kRowHeight = 65;
    static constexpr int kTimeLabelTag = 1001;
    // A row shows at most this many characters of a notice.
    static constexpr int kRowTextLength = 150;
    static constexpr const char* kSource = "来自:幼儿园";
    static constexpr const char* kComposeScreen = "ComposeMsgController";
    static constexpr const char* kDetailScreen = "NoticeDetailViewController";
    static constexpr const char* kWebScreen = "WebViewController";

    explicit MessageViewController(ScreenServices env);
    ~MessageViewController() override;

    // Title and tab pictures of the type: 2 news, anything else notices.
    void setMsgType(int64_t msgType) override;
    int64_t type() const { return m_type; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void refresh() override;
    bool loadMoreScrollTotop() override;
    std::optional<bool> shouldLoadMoreMessagesScrollToBottom() override { return true; }
    void fillSortNotice();
    void sendNoticeRefresh() { refresh(); }
    void composeNewMsg();

    // The text a row shows: at most kRowTextLength characters, never half a character.
    static QString rowText(const std::string& content);
    // "yyyy-MM-dd HH:mm" of a send time "yyyy-MM-dd HH:mm:ss"; empty for any other form.
    static QString timeText(const std::string& notifytime);
    // The page a link opens: an absolute http or https address with "u_id" added as a
    // query item; none for any other link.
    static std::optional<QUrl> pageUrl(const std::string& link, const std::string& userIndex);

    // Table.
    int numberOfRows(ui::TableView&, int) override { return static_cast<int>(m_noticeArray.size()); }
    double heightForRow(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    ui::TableView* aTableView() const { return m_table; }
    const std::vector<model::NoticeInfo>& noticeArray() const { return m_noticeArray; }
    const std::optional<std::string>& lastRecordDate() const { return m_lastRecordDate; }
    int pendingQueries() const { return m_pending; }

private:
    MyCameraUser& user() const;
    platform::NotificationCenter& center() const;
    // The add-button rule on the tab bar's shared navigation item. Only the tab on screen
    // (or the one appearing) sets it: a hidden tab's list reloading after its query must
    // not take the notices tab's "+" away.
    void applyComposeButton(bool appearing = false);
    void query(const std::string& toTime, const std::string& count, bool refresh);

    ScreenServices m_env;
    int64_t m_type = 0;
    QPointer<ui::TableView> m_table;
    std::vector<model::NoticeInfo> m_noticeArray;
    std::optional<std::string> m_lastRecordDate;
    int m_pending = 0;
    bool m_observing = false;
    // Refreshes and load-mores run one after the other here, so two queries never
    // change the session's notice caches at once.
    std::unique_ptr<platform::SerialQueue> m_queue;
};

} // namespace kv::school
