// The main screen, the hub after sign-in: a list of three sections (the signed-in person
// or the active baby, the banner of recent moments, the menu grid of the client kind).
// Behind the list it fetches, once per screen, the banner's moments and for parents the
// babies, today's attendance and rewards; follows the session's reconnects and the
// network with a busy indicator and an error strip, and leads back to the sign-in screen
// when the session is lost for good; files polled chat messages into the conversation
// index and marks the messages item; and opens the menu items' screens by class name.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/model/DutyInfo.h"
#include "Classes/model/Records.h"
#include "Classes/model/TopicInfo.h"
#include "Classes/services/ScreenServices.h"
#include "Classes/shell/BabyInfoListView.h"
#include "Classes/shell/MainMenu.h"
#include "Classes/shell/MoreViewController.h"
#include "Classes/shell/MultiColTableViewCell.h"
#include "Classes/views/AutoSlideScrollView.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class NotificationCenter;
class SerialQueue;
class UserDefaults;
} // namespace platform

namespace ui {
class Label;
class WebBrowserViewController;
} // namespace ui

namespace kv {
class DutyInfoManger;
class MyCameraUser;
namespace model {
class BabyInfoManager;
class TopicInfoManager;
} // namespace model
} // namespace kv

namespace kv::shell {

class BabyInfoCell;
class PersonaDetailCell;

// Alert tags: the sign-out alerts (kSignOutAlertTag, shared with the More menu), and the
// missing-baby alert.
inline constexpr int kMissingBabyAlertTag = 1002;

class MainRootViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public MultiColTableViewCellDelegate,
                               public ui::AlertViewDelegate {
public:
    static constexpr const char* kClassName = "MainRootViewController";
    // Screens it opens by class name.
    static constexpr const char* kMoreScreen = "MoreViewController";
    static constexpr const char* kPunchScreen = "PunchViewController";
    static constexpr const char* kBabyDetailScreen = "BabyDetailInfoViewController";
    static constexpr const char* kPersonDetailScreen = "FamilyMemberDetailViewController";
    static constexpr const char* kMomentDetailScreen = "MovementDetailViewController";
    static constexpr const char* kMessageListScreen = "MessageViewController";
    // Screens it recognises on top of its navigation container.
    static constexpr const char* kChatScreen = "CSChatMessageViewController";
    static constexpr const char* kMessageRecordScreen = "MessageRecordViewController";

    static constexpr double kBannerSeconds = 6;

    MainRootViewController();
    explicit MainRootViewController(ScreenServices services);
    ~MainRootViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Starts the once-per-screen fetch unless it has been started.
    void reloadSourceData();
    // The end of the fetch: the menu button back, then the list (or the missing-baby alert).
    void updateUI();
    void settingAction();
    void addAttendance();

    // A tapped menu item (the grid's delegate).
    void didSelectMenu(const MainMenu& menu) override;
    // The notices container: the news and notice lists and the school page; none while
    // the lists are not in this build.
    std::shared_ptr<ui::ViewController> noticeViewController();
    // The teacher review page of the client kind.
    std::shared_ptr<ui::WebBrowserViewController> reviewController();

    // The chat screens on top of the navigation container (main thread).
    bool isChatting() const;
    std::optional<std::string> chattingPersonIndex() const;
    bool isChattingWithPerson(const std::string& userIndex) const;
    bool isGroupChatting() const;
    bool isInMsgRecordPage() const;

    void showError(const QString& text);
    void hideErrorLabel();

    // Notification handlers (main thread).
    void willBeginReconnect();
    void didCompleteReconnect(int64_t result);
    void connectError();
    void reachabilityChange(int status);
    void queuIssueMessageComplete(const std::vector<model::ChatMessage>& messages);
    void punchSuccess();
    void activeBabyChanged();
    void reloadPersonInfo();
    void reDownloadNiceMoment();
    void reloadLocalNiceMoment();

    // The banner.
    void loadInfiniteScrollViewDataSource();
    void creatAutoscrollView(ui::TableViewCell& cell);
    void enterMomentsDetailView(const model::TopicInfo& topic);
    // The size of the resize rule of a moment's photo for the phone's screen.
    static double bannerPhotoSide();

    // The list's data source and delegate.
    int numberOfSections(ui::TableView& table) override;
    int numberOfRows(ui::TableView& table, int section) override;
    ui::TableViewCell* cellForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForRow(ui::TableView& table, const ui::IndexPath& ip) override;
    double heightForBasicCellAtIndexPath(const ui::IndexPath& ip);
    double heightForHeader(ui::TableView& table, int section) override;
    double heightForFooter(ui::TableView& table, int section) override;
    void willDisplayCell(ui::TableView& table, ui::TableViewCell& cell, const ui::IndexPath& ip) override;
    void didSelectRow(ui::TableView& table, const ui::IndexPath& ip) override;

    void alertViewClickedButtonAtIndex(ui::AlertView& alert, int buttonIndex) override;

    // State, for the screens around it and for tests.
    ui::TableView* tableView() const { return m_tableView.data(); }
    const std::vector<MainMenu>& mainMenues() const { return m_mainMenues; }
    const std::vector<std::string>& keys() const { return m_keys; }
    bool hasFetchedSourceData() const { return m_hasFetchedSourceData; }
    const std::vector<model::DutyInfo>& dutyArray() const { return m_dutyArray; }
    const std::vector<model::Prize>& prizeArray() const { return m_prizeArray; }
    bool hasUnReadMsg() const { return m_hasUnReadMsg; }
    std::shared_ptr<ui::BarButtonItem> settingButton() const { return m_settingButton; }
    std::shared_ptr<ui::BarButtonItem> waitingButton() const { return m_waitingButton; }
    ui::ActivityIndicatorView* waitIndicator() const { return m_waitIndicator; }
    ui::Label* errorDescLabel() const { return m_errorDescLabel; }
    const std::vector<model::TopicInfo>& localTopics() const { return m_localTopics; }
    AutoSlideScrollView* infiniteScrollView() const { return m_infiniteScrollView; }
    // The built page view of a banner page, or null while it has not been built.
    ui::View* cachedPage(int page) const;

private:
    kv::MyCameraUser& user() const;
    platform::UserDefaults& defaults() const;
    platform::NotificationCenter& center() const;
    kv::model::BabyInfoManager& babies() const;
    kv::model::TopicInfoManager& topics() const;
    kv::DutyInfoManger& duty() const;
    // duty() for the fetch's tasks, kept alive by them when the screen made it.
    std::shared_ptr<kv::DutyInfoManger> sharedDuty() const;
    int64_t clientKind() const;

    void observe();
    void reloadList();
    void setRightItem(const std::shared_ptr<ui::BarButtonItem>& item);
    // Runs `work` on the fetch queue; what it hands over runs on the main thread under
    // this screen and is dropped with it.
    using HandOver = std::function<void(std::function<void(MainRootViewController&)>)>;
    void onFetchQueue(std::function<void(const HandOver&)> work);
    // Today's attendance and the rewards from today of the active baby, re-queried on the
    // fetch queue; `then` runs on the main thread once both are in place.
    void requery(bool attendance, bool rewards, std::function<void(MainRootViewController&)> then);
    void fillPersonCell(PersonaDetailCell& cell);
    void fillBabyCell(BabyInfoCell& cell);
    void signOut();
    void showSignOutAlert(const QString& message);
    std::shared_ptr<ui::ViewController> makeScreen(const std::string& className) const;
    void push(std::shared_ptr<ui::ViewController> screen);
    // Makes the screen `className`, sets it up through the interface it implements and
    // pushes it; nothing opens when it is not in this build or lacks the interface.
    template <typename Receiver>
    void pushConfigured(const char* className, const std::function<void(Receiver&)>& configure)
    {
        std::shared_ptr<ui::ViewController> screen = makeScreen(className);
        auto* receiver = dynamic_cast<Receiver*>(screen.get());
        if (!receiver) {
            if (screen) logLacksInterface(className);
            return;
        }
        configure(*receiver);
        push(std::move(screen));
    }
    static void logLacksInterface(const char* className);
    ui::ViewController* topScreen() const;
    // The banner's pages.
    int bannerPageCount() const;
    // The page's view, built once per rebuild; buildPage makes a new one.
    ui::View* pageView(int page);
    ui::View* buildPage(int page);
    ui::View* makePageContainer(int page);
    void tapBannerPage(int page);
    void reloadBanner();

    // Its attendance service, when it makes its own, is shared with the fetch's tasks,
    // which may outlive the screen.
    ScreenServices m_services;
    // Views go with their window or container, which may end before this screen.
    QPointer<ui::TableView> m_tableView;
    std::vector<MainMenu> m_mainMenues;
    std::vector<std::string> m_keys;
    bool m_hasFetchedSourceData = false;
    std::vector<model::DutyInfo> m_dutyArray;
    std::vector<model::Prize> m_prizeArray;
    bool m_hasUnReadMsg = false;
    std::unique_ptr<MultiColTableViewCell> m_tmpMultiColCell;
    std::shared_ptr<ui::BarButtonItem> m_settingButton;
    std::shared_ptr<ui::BarButtonItem> m_waitingButton;
    QPointer<ui::ActivityIndicatorView> m_waitIndicator;
    QPointer<ui::Label> m_errorDescLabel;
    // The banner: its moments, the built page views by page number (kept on the shelf, a
    // hidden view, while no page shows them) and the scroll view.
    std::vector<model::TopicInfo> m_localTopics;
    std::map<int, QPointer<ui::View>> m_dictionary;
    QPointer<ui::View> m_shelf;
    QPointer<AutoSlideScrollView> m_infiniteScrollView;
    bool m_currentPageFetched = false;
    // Declared last: it ends (and joins its thread) before the fields above go.
    std::unique_ptr<platform::SerialQueue> m_fetchQueue;
};

} // namespace kv::shell
