/*
 * The main screen shown after sign-in: a table whose first row describes the user or the active
 * baby, then one banner section per entry of m_keys, then a grid of menu items loaded for the
 * client kind. Network work runs on a serial fetch queue through onFetchQueue. Results come back
 * to the main thread through a HandOver that reaches the screen only while it still exists.
 * Session, reachability and other screens' notifications, registered in observe, are each rerouted
 * to the main thread. They drive the error strip, the sign-out alert and refetches. The
 * m_hasFetchedSourceData flag allows one fetch until reDownloadNiceMoment clears it.
 */
#include "Classes/shell/MainRootViewController.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Categories/NumberValue.h"
#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/DutyInfoManger.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/MainThread.h"
#include "Classes/shell/PersonaDetailCell.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/AutoSlideScrollView.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ImageAdditions.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/OpenedScreens.h"
#include "Classes/views/Toast.h"
#include "Classes/views/ViewAdditions.h"
#include "Classes/views/WebImageTransformManager.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/WebBrowser.h"

#include <any>

namespace kv::shell {
namespace {

constexpr const char* kMainRootTag = "MainRootViewController";

// Reuse identifiers for the table's three kinds of row; the first two come from the cell classes
// so dequeueing finds their cells.
constexpr const char* kPersonCellId = PersonaDetailCell::kReuseIdentifier;
constexpr const char* kBabyCellId = BabyInfoCell::kReuseIdentifier;
constexpr const char* kBannerCellId = "AutoSlideCell";
constexpr const char* kMenuCellId = "MultiColCellIdentifier";

// Shared by the banner rows and the shelf that holds the banner's idle page views.
constexpr double kBannerHeight = 90;
constexpr double kAvatarSide = 100;
// The error strip spans the full width at the bottom of the view, this many points high.
constexpr double kErrorStripHeight = 35;

const QString kConnectingToast = QStringLiteral("正在登录服务器，请稍后再尝试.");
const QString kNoNetworkText = QStringLiteral("当前网络不可用，请检查网络设置");
const QString kTimeoutText = QStringLiteral("连接服务器超时，10秒后自动尝试连接");
const QString kExpiredText = QStringLiteral("系统监测到您的账号已经在另一个手机上登录，被迫下线。");
const QString kNoBabyText = QStringLiteral("无法获取宝宝信息，请联系学校管理员。");
const QString kSchoolPageTitle = QStringLiteral("关于我园");
const QString kReviewTitle = QStringLiteral("老师评价");

// Today as the attendance and reward queries take it.
std::string today()
{
    return stringFromDateFormat(platform::Clock::current().wallNow(), "yyyy-MM-dd");
}

// The last attendance record as the baby cell shows it: "MM-dd HH:mm" and the
// direction; an unreadable time leaves its part empty.
QString dutyText(const model::DutyInfo& record)
{
    std::string time;
    // A missing punch time reads as an empty string, which fails to parse and leaves the time part
    // empty. A direct of 0 picks the first word and any other value picks the second.
    if (auto when = dateFromStr("yyyy-MM-dd HH:mm:ss", record.punchedtime.value_or(""))) {
        time = stringFromDateFormat(*when, "MM-dd HH:mm");
    }
    return QStringLiteral("%1 %2").arg(QString::fromStdString(time),
                                       record.direct == 0 ? QStringLiteral("入园") : QStringLiteral("出园"));
}

// The result a reconnect notification carries.
int64_t resultOf(const std::any& object)
{
    // The result may be posted as any of three integer types. An empty or other object reads as
    // -1, which didCompleteReconnect treats as a timeout.
    if (const auto* v = std::any_cast<int32_t>(&object)) return *v;
    if (const auto* v = std::any_cast<int64_t>(&object)) return *v;
    if (const auto* v = std::any_cast<int>(&object)) return *v;
    return -1;
}

} // namespace

MainRootViewController::MainRootViewController() : MainRootViewController(ScreenServices{}) {}

MainRootViewController::MainRootViewController(ScreenServices services)
    : m_services(std::move(services)), m_fetchQueue(std::make_unique<platform::SerialQueue>("resourceFetch"))
{
    // The class name lets className comparisons, like the ones this screen makes on the top
    // screen, identify it.
    setClassName(kClassName);
}

MainRootViewController::~MainRootViewController()
{
    // Observers first, so no notification queues more work; then what the fetch queued is
    // dropped, and the fetch is handed off: a sign-out or an expired session must not wait
    // here for a server. What it hands over from now on finds the screen gone, and what
    // its tasks use they keep alive themselves.
    center().removeObserver(this);
    // The table no longer calls back into a screen that is being destroyed.
    if (m_tableView) {
        m_tableView->setDataSource(nullptr);
        m_tableView->setTableDelegate(nullptr);
    }
    // This drops main-queue work posted under this screen, both the handlers queued by observe and
    // the hand-overs from onFetchQueue.
    platform::MainQueue::cancel(this);
    platform::SerialQueue::destroyLater(std::move(m_fetchQueue));
}

kv::MyCameraUser& MainRootViewController::user() const
{
    return m_services.session();
}

platform::UserDefaults& MainRootViewController::defaults() const
{
    return m_services.defaults();
}

platform::NotificationCenter& MainRootViewController::center() const
{
    return m_services.notifications();
}

kv::model::BabyInfoManager& MainRootViewController::babies() const
{
    return m_services.babyStore();
}

kv::model::TopicInfoManager& MainRootViewController::topics() const
{
    return m_services.topicManager();
}

kv::DutyInfoManger& MainRootViewController::duty() const
{
    return m_services.attendance();
}

std::shared_ptr<kv::DutyInfoManger> MainRootViewController::sharedDuty() const
{
    // The screen's own manager is shared; the others outlive every screen.
    return m_services.sharedAttendance();
}

int64_t MainRootViewController::clientKind() const
{
    return m_services.kind();
}

// --- Set-up and appearance -------------------------------------------------------------

void MainRootViewController::viewDidLoad()
{
    ui::View* root = view();
    QSizeF size = root->bounds().size();
    if (size.isEmpty() && ui::Application::exists()) size = ui::Application::shared().window().bounds().size();
    root->setFrame(QRectF(QPointF(0, 0), size));

    // 1-2. Background, then title and menu by the client kind.
    root->setBackgroundColor(colorFromHex(0xF4F4F4));
    const char* list = nullptr;
    switch (clientKind()) {
    case kv::kClientKindHeadMaster:
        setTitle(QStringLiteral("乐园视窗（园长版）"));
        list = kMenuListHeadMaster;
        break;
    case kv::kClientKindTeacher:
        setTitle(QStringLiteral("乐园视窗（老师版）"));
        list = kMenuListTeacher;
        break;
    case kv::kClientKindParent:
        setTitle(QStringLiteral("乐园视窗"));
        list = kMenuListParent;
        break;
    default: platform::logWarning(kMainRootTag, "client kind " + std::to_string(clientKind()) + " has no menu"); break;
    }
    // An unknown client kind leaves the menu empty, so the grid shows no items.
    if (list) m_mainMenues = MainMenuManager::loadWithConfigPath(platform::Paths::resourcesDir() / list);

    // 3. The menu button and the busy indicator; the indicator spins until updateUI.
    auto* menuButton = new ui::Button(QRectF(0, 0, 25, 20));
    const ui::Image menuImage = ui::Image::named(QStringLiteral("main_menu.png"));
    menuButton->setImage(menuImage, ui::StateNormal);
    menuButton->setImage(menuImage, ui::StateSelected);
    menuButton->addTarget(ui::ControlEvent::TouchUpInside, [this] { settingAction(); });
    // Both bar items are kept so setRightItem can swap between them on every reconnect and network
    // change.
    m_settingButton = std::make_shared<ui::BarButtonItem>(menuButton);
    m_waitIndicator = new ui::ActivityIndicatorView(ui::ActivityIndicatorView::Style::White);
    m_waitIndicator->setFrame(QRectF(0, 0, 20, 20));
    // The indicator stays visible while stopped; it disappears only when updateUI swaps the menu
    // button back in.
    m_waitIndicator->setHidesWhenStopped(false);
    m_waitingButton = std::make_shared<ui::BarButtonItem>(m_waitIndicator.data());
    m_waitIndicator->startAnimating();
    setRightItem(m_waitingButton);

    // 4. The list.
    m_tableView = new ui::TableView(root->bounds(), ui::TableView::Style::Plain);
    m_tableView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_tableView->setBackgroundColor(Qt::transparent);
    m_tableView->setShowsVerticalScrollIndicator(false);
    m_tableView->setBounces(false);
    m_tableView->setSeparatorColor(kv::colorFromHex(0xE6E6E6));
    m_tableView->setSeparatorInset(ui::EdgeInsets{});
    m_tableView->setDataSource(this);
    m_tableView->setTableDelegate(this);
    root->addSubview(m_tableView);

    // 5. The banner's page views rest here while no page shows them.
    m_shelf = new ui::View(QRectF(0, 0, size.width(), kBannerHeight));
    // The shelf stays hidden; it only parents page views that no banner page is currently showing.
    m_shelf->setHiddenView(true);
    root->addSubview(m_shelf);

    // 6. The observers.
    observe();

    // 7.
    m_keys = {"notify"};
    // The single key above gives one banner section. Clearing the flag lets the first
    // viewWillAppear start the fetch.
    m_hasFetchedSourceData = false;
    // An offscreen sizing cell with the same menu items as the real grid cells, used only to
    // measure the grid row's height.
    m_tmpMultiColCell =
        std::make_unique<MultiColTableViewCell>(ui::TableViewCell::Style::Default, kMenuCellId, m_mainMenues);

    // 8.
    loadInfiniteScrollViewDataSource();
}

void MainRootViewController::observe()
{
    platform::NotificationCenter& c = center();
    // Every handler runs on the main thread; a post from another thread is queued under
    // this screen and goes with it.
    auto on = [this, &c](const char* name, std::function<void(const platform::Notification&)> handler) {
        // Each handler is wrapped so that every post, from any thread, is queued under this screen
        // on the main queue. The notification is copied into the queued task because the post may
        // return before it runs.
        c.addObserver(name, this, [this, handler = std::move(handler)](const platform::Notification& n) {
            onMain(this, [handler, n] { handler(n); });
        });
    };
    on(kv::kClientWillBeginReconnect, [this](const platform::Notification&) { willBeginReconnect(); });
    on(kv::kClientDidCompleteReconnect,
       [this](const platform::Notification& n) { didCompleteReconnect(resultOf(n.object)); });
    on(kv::kConnectSessionExpire, [this](const platform::Notification&) { connectError(); });
    on(platform::Reachability::kChangedNotification, [this](const platform::Notification& n) {
        // A notification without a status object falls back to asking for the current status.
        const auto* status = std::any_cast<platform::Reachability::Status>(&n.object);
        reachabilityChange(static_cast<int>(status ? *status : platform::Reachability::currentStatus()));
    });
    on(kv::kQueryIssueMessagesSuccess, [this](const platform::Notification& n) {
        // An object of another type counts as no messages; the unread mark is still set.
        const auto* messages = std::any_cast<std::vector<model::ChatMessage>>(&n.object);
        queuIssueMessageComplete(messages ? *messages : std::vector<model::ChatMessage>{});
    });
    on(kPunchSuccess, [this](const platform::Notification&) { punchSuccess(); });
    on(kChangeActiveBaby, [this](const platform::Notification&) { activeBabyChanged(); });
    on(kReloadPersonInfo, [this](const platform::Notification&) { reloadPersonInfo(); });
    on(kReDownloadNiceMoment, [this](const platform::Notification&) { reDownloadNiceMoment(); });
    on(kv::kReloadNiceMoment, [this](const platform::Notification&) { reloadLocalNiceMoment(); });
}

void MainRootViewController::viewWillAppear(bool)
{
    // 1. Signed in or connecting: fetch; otherwise sign in again first (the fetch then
    // follows the reconnect's result).
    if (user().sessionStatus() > kv::kSessionNoNetwork) {
        // The call returns at once if a fetch has already run, so repeated appearances do not
        // refetch.
        reloadSourceData();
    } else {
        user().startReconnect();
    }
    // 2.
    m_hasUnReadMsg = model::HistoryContacts::getUnReadMsgCunt();
    reloadList();
    // 3. The banner moves on by itself only while the screen shows.
    if (m_infiniteScrollView && m_infiniteScrollView->totalPageCount() >= 2) {
        m_infiniteScrollView->resumeTimerAfterTimeInterval(kBannerSeconds);
    }
}

void MainRootViewController::viewWillDisappear(bool)
{
    if (m_infiniteScrollView) m_infiniteScrollView->pauseTimer();
}

void MainRootViewController::setRightItem(const std::shared_ptr<ui::BarButtonItem>& item)
{
    navigationItem().rightBarButtonItem = item;
    // Without a navigation controller the item is only stored on the navigation item.
    if (ui::NavigationController* nav = navigationController()) nav->updateBar();
}

// --- The fetch -------------------------------------------------------------------------

void MainRootViewController::onFetchQueue(std::function<void(const HandOver&)> work)
{
    // Taken here, on the main thread: the fetch never holds the screen itself, so the
    // screen always ends on the main thread.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    const void* owner = this;
    // The work runs on the fetch queue, off the main thread. It captures only the weak pointer and
    // the owner key, never the screen.
    m_fetchQueue->async([weak, owner, work = std::move(work)] {
        const HandOver handOver = [weak, owner](std::function<void(MainRootViewController&)> fn) {
            // Posting under the owner key ties each hand-over to the cancel in the destructor. The
            // weak lock then skips any hand-over that runs after the screen is gone.
            platform::MainQueue::postAfter(platform::Clock::Duration::zero(), owner, [weak, fn = std::move(fn)] {
                if (auto self = weak.lock()) fn(static_cast<MainRootViewController&>(*self));
            });
        };
        work(handOver);
    });
}

void MainRootViewController::reloadSourceData()
{
    // The flag is set before the work is queued, so another appearance while the fetch is still
    // running does not start a second fetch.
    if (m_hasFetchedSourceData) return;
    m_hasFetchedSourceData = true;

    // Everything the task needs is captured by value here on the main thread. The task never
    // touches the screen's members.
    kv::MyCameraUser* session = &user();
    kv::model::BabyInfoManager* babyStore = &babies();
    const std::shared_ptr<kv::DutyInfoManger> attendance = sharedDuty();
    const bool parent = clientKind() == kv::kClientKindParent;
    // These are snapshots: lists that are already filled are not fetched again, even if this fetch
    // later succeeds.
    const bool needDuty = m_dutyArray.empty();
    const bool needPrize = m_prizeArray.empty();
    const std::string phone = session->phoneNum();
    onFetchQueue([=](const HandOver& handOver) {
        // One error variable for every step, as the steps share it.
        int64_t error = 0;
        // 1. The moments, refilling the store; the banner follows a successful query.
        session->getNiceMoment(phone, "", "", "5", true, error);
        if (error == 0) handOver([](MainRootViewController& s) { s.loadInfiniteScrollViewDataSource(); });
        // 2. The parent's babies, then today's attendance and rewards of the active one
        // when the screen has none yet.
        std::optional<std::vector<model::DutyInfo>> dutyList;
        std::optional<std::vector<model::Prize>> prizeList;
        if (parent) {
            // The babies are fetched first so that getActiveBaby below reads the refreshed store.
            session->getBabys(phone, error);
            if (const std::optional<model::BabyInfo> baby = babyStore->getActiveBaby()) {
                const std::string day = today();
                const std::string index = baby->index.value_or("");
                if (needDuty) dutyList = attendance->getDutyArray(index, day, day, true, error);
                if (needPrize) prizeList = session->getBabyPrize(index, day, false, error);
            }
        }
        // 3. Whatever the errors were.
        handOver([dutyList = std::move(dutyList), prizeList = std::move(prizeList)](MainRootViewController& s) {
            // A list that was not fetched keeps the screen's current contents; a fetched one
            // replaces them, even if it is empty.
            if (dutyList) s.m_dutyArray = *dutyList;
            if (prizeList) s.m_prizeArray = *prizeList;
            s.updateUI();
        });
    });
}

void MainRootViewController::requery(bool attendance, bool rewards, std::function<void(MainRootViewController&)> then)
{
    const std::optional<model::BabyInfo> baby = babies().getActiveBaby();
    // With no active baby, the continuation runs at once on the calling thread and both lists stay
    // as they are.
    if (!baby) {
        then(*this);
        return;
    }
    kv::MyCameraUser* session = &user();
    const std::shared_ptr<kv::DutyInfoManger> dutyManager = sharedDuty();
    const std::string index = baby->index.value_or("");
    onFetchQueue([=](const HandOver& handOver) {
        int64_t error = 0;
        const std::string day = today();
        std::optional<std::vector<model::DutyInfo>> dutyList;
        std::optional<std::vector<model::Prize>> prizeList;
        // Only the requested lists are fetched, and only those are replaced when the results are
        // handed over.
        if (attendance) dutyList = dutyManager->getDutyArray(index, day, day, true, error);
        if (rewards) prizeList = session->getBabyPrize(index, day, false, error);
        handOver([dutyList = std::move(dutyList), prizeList = std::move(prizeList), then](MainRootViewController& s) {
            if (dutyList) s.m_dutyArray = *dutyList;
            if (prizeList) s.m_prizeArray = *prizeList;
            then(s);
        });
    });
}

void MainRootViewController::updateUI()
{
    if (m_waitIndicator) m_waitIndicator->stopAnimating();
    setRightItem(m_settingButton);
    // A parent without an active baby gets an alert instead of a list reload. The alert has no
    // delegate, so its buttons never reach alertViewClickedButtonAtIndex.
    if (clientKind() == kv::kClientKindParent && !babies().getActiveBaby()) {
        auto* alert = new ui::AlertView(QStringLiteral("提示"), kNoBabyText, nullptr, QStringLiteral("取消"),
                                        {QStringLiteral("确定")});
        alert->setTag(kMissingBabyAlertTag);
        alert->show();
        return;
    }
    reloadList();
}

void MainRootViewController::settingAction()
{
    // A screen the services cannot make comes back null, and push then opens nothing.
    push(makeScreen(kMoreScreen));
}

void MainRootViewController::addAttendance()
{
    push(makeScreen(kPunchScreen));
}

// --- Opening screens -------------------------------------------------------------------

std::shared_ptr<ui::ViewController> MainRootViewController::makeScreen(const std::string& className) const
{
    return m_services.screen(className);
}

void MainRootViewController::logLacksInterface(const char* className)
{
    platform::logWarning(kMainRootTag, std::string(className) + " cannot be set up by the main screen; nothing opened");
}

void MainRootViewController::push(std::shared_ptr<ui::ViewController> screen)
{
    // Nothing is opened for a null screen or when this screen is not inside a navigation
    // controller.
    if (!screen) return;
    if (ui::NavigationController* nav = navigationController()) nav->pushViewController(std::move(screen), true);
}

void MainRootViewController::didSelectMenu(const MainMenu& menu)
{
    // While a reconnect runs, a tap only shows the connecting toast and opens nothing.
    if (user().sessionStatus() == kv::kSessionReconnecting) {
        Toast::showText(kConnectingToast);
        return;
    }
    std::shared_ptr<ui::ViewController> screen;
    if (menu.key == kMenuKeyNotice) {
        screen = noticeViewController();
    } else if (menu.key == kMenuKeyTeacherReview) {
        screen = reviewController();
    } else if (!menu.className.empty()) {
        screen = makeScreen(menu.className);
    }
    push(std::move(screen));
}

std::shared_ptr<ui::ViewController> MainRootViewController::noticeViewController()
{
    // Two instances of the same list screen are made, then told apart by message type: 2 for the
    // first tab and 0 for the second.
    std::shared_ptr<ui::ViewController> news = makeScreen(kMessageListScreen);
    std::shared_ptr<ui::ViewController> notices = makeScreen(kMessageListScreen);
    if (!news || !notices) return nullptr;
    auto* newsList = dynamic_cast<MessageTypeReceiver*>(news.get());
    auto* noticeList = dynamic_cast<MessageTypeReceiver*>(notices.get());
    // Both instances must take a message type; otherwise the failure is logged and the container
    // is not built at all.
    if (!newsList || !noticeList) {
        logLacksInterface(kMessageListScreen);
        return nullptr;
    }
    newsList->setMsgType(2);
    noticeList->setMsgType(0);
    // The third tab shows the school page from the session's schoolPageUrl.
    auto school = std::make_shared<ui::WebBrowserViewController>(
        QUrl(QString::fromStdString(user().info().schoolPageUrl)), kSchoolPageTitle);
    ui::TabBarItem& item = school->tabBarItem();
    item.title = kSchoolPageTitle;
    item.imageName = QStringLiteral("school_main");
    item.selectedImageName = QStringLiteral("school_main_sel");
    auto tabs = std::make_shared<CustomEdgeTabBarController>();
    tabs->setViewControllers({news, notices, school});
    return tabs;
}

std::shared_ptr<ui::WebBrowserViewController> MainRootViewController::reviewController()
{
    // The info is copied, so the page reference below stays valid until the browser has been built
    // from it.
    const kv::SessionInfo info = user().info();
    // Parents open the review page, and every other kind opens the review result page.
    const std::string& page = clientKind() == kv::kClientKindParent ? info.reviewPageUrl : info.reviewResultPageUrl;
    auto browser = std::make_shared<ui::WebBrowserViewController>(QUrl(QString::fromStdString(page)), kReviewTitle);
    setupBackItem(*browser);
    return browser;
}

// --- Chat state ------------------------------------------------------------------------

ui::ViewController* MainRootViewController::topScreen() const
{
    ui::NavigationController* nav = navigationController();
    return nav ? nav->topViewController() : nullptr;
}

bool MainRootViewController::isChatting() const
{
    ui::ViewController* top = topScreen();
    // A chat is recognised only by the top screen's class name.
    return top && top->className() == kChatScreen;
}

std::optional<std::string> MainRootViewController::chattingPersonIndex() const
{
    if (!isChatting()) return std::nullopt;
    // A partner index is reported only when the chat screen exposes ChatLinkManSource and its
    // partner has an index.
    const auto* chat = dynamic_cast<const ChatLinkManSource*>(topScreen());
    if (!chat) return std::nullopt;
    const std::optional<model::PersonInfo> partner = chat->linkMan();
    if (!partner || !partner->index) return std::nullopt;
    return partner->index;
}

bool MainRootViewController::isChattingWithPerson(const std::string& userIndex) const
{
    const std::optional<std::string> partner = chattingPersonIndex();
    return partner && *partner == userIndex;
}

bool MainRootViewController::isGroupChatting() const
{
    // This is true for a chat screen on top without a partner index, which includes chat screens
    // that lack ChatLinkManSource.
    return isChatting() && !chattingPersonIndex();
}

bool MainRootViewController::isInMsgRecordPage() const
{
    ui::ViewController* top = topScreen();
    return top && top->className() == kMessageRecordScreen;
}

void MainRootViewController::queuIssueMessageComplete(const std::vector<model::ChatMessage>& messages)
{
    // 1. The mark, unless a chat is open on top.
    if (!isChatting()) {
        m_hasUnReadMsg = true;
        reloadList(); // the menu row
    }
    // 2. The poll has filed each message of this user into its conversation as it stored
    // it; the conversation list and the badge read the index again.
    const std::string me = user().info().userIndex;
    for (const model::ChatMessage& message : messages) {
        // One post is sent per matching message, so three messages to this user cause three
        // reloads.
        if (message.senderIndex == me || message.receiverIndex == me) center().post(kv::kReloadUnreadMsg);
    }
}

// --- Session and network ---------------------------------------------------------------

void MainRootViewController::willBeginReconnect()
{
    reloadList();
    hideErrorLabel();
    setRightItem(m_waitingButton);
    // The waiting item replaces the menu button until didCompleteReconnect swaps it back.
    if (m_waitIndicator) m_waitIndicator->startAnimating();
}

void MainRootViewController::didCompleteReconnect(int64_t result)
{
    if (m_waitIndicator) m_waitIndicator->stopAnimating();
    setRightItem(m_settingButton);
    if (result == 0) {
        // On success the data is fetched only if no fetch has run yet, because reloadSourceData
        // keeps its own guard.
        reloadSourceData();
    } else if (result == 64 || result == 65 || result == 66) {
        // The server refuses the account; the session does not try again.
        showSignOutAlert(QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(result)));
    } else if (result == -1) {
        // Besides a real timeout, -1 also comes from resultOf when the notification carries no
        // readable result.
        showError(kTimeoutText);
    } else {
        Toast::showText(QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(result)));
    }
}

void MainRootViewController::connectError()
{
    showSignOutAlert(kExpiredText);
}

void MainRootViewController::showSignOutAlert(const QString& message)
{
    auto* alert =
        new ui::AlertView(QStringLiteral("提示"), message, this, QStringLiteral("取消"), {QStringLiteral("确定")});
    // The tag separates this alert from the missing-baby alert; only this one has the screen as
    // its delegate.
    alert->setTag(kSignOutAlertTag);
    alert->show();
}

void MainRootViewController::alertViewClickedButtonAtIndex(ui::AlertView& alert, int)
{
    if (alert.tag() == kSignOutAlertTag) signOut();
}

void MainRootViewController::signOut()
{
    // Replacing the window's root releases this screen: keep it until the end.
    std::shared_ptr<ui::ViewController> keep = shared_from_this();
    kv::ApplicationState* app = m_services.app();
    // With an application state, its clean-up runs; without one, only the session's logout runs.
    if (app) {
        app->cleanBeforeDisconnect();
    } else {
        user().logout();
    }
    platform::UserDefaults& store = defaults();
    // This counterpart of the "1" that the sign-in screen stores on entering the main screen keeps
    // the next launch from signing in by itself.
    store.setString(kDefaultsAutoLogin, "0");
    std::shared_ptr<ui::ViewController> signIn = app ? app->signInScreen() : nullptr;
    // With no sign-in screen, the session is already cleared but this screen stays on the window.
    if (!signIn) {
        platform::logWarning(kMainRootTag, "no sign-in screen to return to");
        return;
    }
    ui::Window* window = nullptr;
    // The window is found by walking up from this screen's view, and the application's window is
    // the fallback.
    for (ui::View* v = isViewLoaded() ? view() : nullptr; v && !window; v = v->superview()) {
        window = dynamic_cast<ui::Window*>(v);
    }
    if (!window && ui::Application::exists()) window = &ui::Application::shared().window();
    if (window) window->setRootViewController(std::move(signIn));
}

void MainRootViewController::reachabilityChange(int status)
{
    platform::logInfo(kMainRootTag, "reachabilityChange status = " + std::to_string(status));
    // A status of 0 shows the no-network strip. Any other status hides the strip and restarts a
    // reconnect only when the session is waiting for a network.
    if (status != 0) {
        hideErrorLabel();
        if (user().sessionStatus() == kv::kSessionNoNetwork) {
            platform::logInfo(kMainRootTag, "wait to relink");
            user().startReconnect();
        }
    } else {
        // The menu button replaces any waiting item, since no reconnect can proceed without a
        // network.
        setRightItem(m_settingButton);
        showError(kNoNetworkText);
    }
}

void MainRootViewController::showError(const QString& text)
{
    // The strip is built lazily on the first error. Its flexible top margin keeps it on the bottom
    // edge when the view resizes.
    if (!m_errorDescLabel) {
        const QRectF b = view()->bounds();
        m_errorDescLabel = new ui::Label(QRectF(0, b.height() - kErrorStripHeight, b.width(), kErrorStripHeight));
        m_errorDescLabel->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
        m_errorDescLabel->setTextAlignment(Qt::AlignCenter);
        m_errorDescLabel->setFont(ui::Label::systemFont(16));
        m_errorDescLabel->setBackgroundColor(colorFromHex(0xFFF4BB));
        view()->addSubview(m_errorDescLabel);
    }
    m_errorDescLabel->setText(text);
    m_errorDescLabel->setAlpha(1);
    // Raising the strip keeps it above the table, which was added earlier.
    m_errorDescLabel->raise();
}

void MainRootViewController::hideErrorLabel()
{
    // Hiding only clears the alpha, so showError reuses the same label.
    if (m_errorDescLabel) m_errorDescLabel->setAlpha(0);
}

// --- Other screens' notifications ------------------------------------------------------

void MainRootViewController::punchSuccess()
{
    // A new punch changes only the attendance, so the rewards are not queried again.
    requery(true, false, [](MainRootViewController& s) { s.reloadList(); });
}

void MainRootViewController::activeBabyChanged()
{
    // Other kinds show no baby, so they only reload their rows.
    if (clientKind() != kv::kClientKindParent) {
        reloadList();
        return;
    }
    // An active baby without a name keeps the current title.
    if (const std::optional<model::BabyInfo> baby = babies().getActiveBaby();
        baby && baby->name && !baby->name->empty()) {
        setTitle(QStringLiteral("%1的家长").arg(QString::fromStdString(*baby->name)));
    }
    requery(true, true, [](MainRootViewController& s) { s.reloadList(); });
}

void MainRootViewController::reloadPersonInfo()
{
    reloadList(); // the top row
}

void MainRootViewController::reDownloadNiceMoment()
{
    // The fetch runs now only while this screen is on top; otherwise it waits for the next
    // viewWillAppear.
    m_hasFetchedSourceData = false;
    if (topScreen() == this) reloadSourceData();
}

// --- The list --------------------------------------------------------------------------

void MainRootViewController::reloadList()
{
    // The list reloads whole: the rows of this platform are laid out again together.
    if (m_tableView) m_tableView->reloadData();
}

int MainRootViewController::numberOfSections(ui::TableView&)
{
    // One top section, one section per banner key, and one menu section; with the single "notify"
    // key this makes three.
    return static_cast<int>(m_keys.size()) + 2;
}

int MainRootViewController::numberOfRows(ui::TableView&, int)
{
    return 1;
}

double MainRootViewController::heightForRow(ui::TableView&, const ui::IndexPath& ip)
{
    // Section 0 is the top row, sections 1 through the key count are banners, and the last section
    // is the menu grid.
    if (ip.section == 0) return DetailCell::kHeight;
    if (ip.section <= static_cast<int>(m_keys.size())) return kBannerHeight;
    return heightForBasicCellAtIndexPath(ip);
}

double MainRootViewController::heightForBasicCellAtIndexPath(const ui::IndexPath&)
{
    // What the grid needs, and the separator's point.
    m_tmpMultiColCell->setFrame(QRectF(0, 0, view()->bounds().width(), m_tmpMultiColCell->fittingHeight()));
    m_tmpMultiColCell->layoutIfNeeded();
    return m_tmpMultiColCell->fittingHeight() + 1;
}

double MainRootViewController::heightForHeader(ui::TableView&, int section)
{
    // The top row gets a near-zero header, and every later section sits 10 points below the one
    // before it.
    return section == 0 ? 0.01 : 10;
}

double MainRootViewController::heightForFooter(ui::TableView&, int)
{
    return 0.01;
}

void MainRootViewController::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&)
{
    cell.setBackgroundColor(Qt::white);
    cell.setSelectionStyle(ui::TableViewCell::SelectionStyle::None);
}

ui::TableViewCell* MainRootViewController::cellForRow(ui::TableView& table, const ui::IndexPath& ip)
{
    if (ip.section == 0) {
        // Parents see the active baby in the top row, and every other kind sees the signed-in
        // person.
        if (clientKind() == kv::kClientKindParent) {
            auto* cell = dynamic_cast<BabyInfoCell*>(table.dequeueReusableCell(kBabyCellId));
            if (!cell) cell = new BabyInfoCell();
            fillBabyCell(*cell);
            return cell;
        }
        auto* cell = dynamic_cast<PersonaDetailCell*>(table.dequeueReusableCell(kPersonCellId));
        if (!cell) cell = new PersonaDetailCell();
        fillPersonCell(*cell);
        return cell;
    }
    if (ip.section <= static_cast<int>(m_keys.size())) {
        ui::TableViewCell* cell = table.dequeueReusableCell(kBannerCellId);
        // The banner's scroll view is built only with a new cell; a reused cell keeps the one it
        // already has.
        if (!cell) {
            cell = new ui::TableViewCell(ui::TableViewCell::Style::Subtitle, kBannerCellId);
            cell->setFrame(QRectF(0, 0, view()->bounds().width(), kBannerHeight));
            creatAutoscrollView(*cell);
        }
        return cell;
    }
    auto* cell = dynamic_cast<MultiColTableViewCell*>(table.dequeueReusableCell(kMenuCellId));
    if (!cell) {
        cell = new MultiColTableViewCell(ui::TableViewCell::Style::Default, kMenuCellId, m_mainMenues);
        // The delegate is set only on a new cell. If this screen is not a
        // MultiColTableViewCellDelegate, the cast yields null.
        cell->setCellDelegate(std::dynamic_pointer_cast<MultiColTableViewCellDelegate>(shared_from_this()));
    }
    // The new-message mark is refreshed on every cell, new or reused.
    cell->showNewGraphic(kMenuKeyMessageRecord, m_hasUnReadMsg);
    return cell;
}

void MainRootViewController::fillPersonCell(PersonaDetailCell& cell)
{
    // What shows under the band decides its height.
    cell.setNeedsLayout();
    // The baby's prize, attendance and punch parts never show for a person, which keeps the band
    // at its short height.
    cell.prizeNameLabel()->setHiddenView(true);
    cell.prizeImageView()->setHiddenView(true);
    cell.dutyLabel()->setHiddenView(true);
    cell.attendButton()->setHiddenView(true);
    cell.punchLabel()->setHiddenView(true);
    const kv::SessionInfo info = user().info();
    cell.nameLabel()->setText(QString::fromStdString(info.name));
    cell.classLabel()->setText(
        QString::fromStdString(clientKind() == kv::kClientKindHeadMaster ? info.schoolName : info.className));
    const QSizeF side(kAvatarSide, kAvatarSide);
    if (const std::shared_ptr<const kv::Image> avatar = user().avatar()) {
        // Before a local avatar is set, any pending download is cancelled so a late result cannot
        // overwrite it.
        cancelCurrentImageLoad(*cell.headerImageView());
        cell.headerImageView()->setImage(avatarImageSize(toUiImage(*avatar), side));
    } else {
        // Without a local avatar, the transform for the URL is registered at avatar size before
        // the download starts.
        WebImageTransformManager::shareManager().setImageUrl(info.avatarUrl, side, WebImageTransformManager::Avatar);
        setImageWithURL(*cell.headerImageView(), info.avatarUrl, {}, 0, {}, m_services.imageDownloader);
    }
}

void MainRootViewController::fillBabyCell(BabyInfoCell& cell)
{
    cell.setNeedsLayout();
    // The prize image starts hidden and shows below only when the screen has a prize.
    cell.prizeImageView()->setHiddenView(true);
    const std::optional<model::BabyInfo> baby = babies().getActiveBaby();
    if (!baby) {
        // Nothing of an earlier baby stays on a reused cell.
        for (ui::Label* l : {cell.nameLabel(), cell.classLabel(), cell.dutyLabel(), cell.prizeNameLabel()}) {
            l->setText(QString());
        }
        cell.prizeNameLabel()->setHiddenView(true);
        cell.headerImageView()->setImage({});
        return;
    }
    cell.nameLabel()->setText(QString::fromStdString(baby->name.value_or("")));
    cell.classLabel()->setText(QString::fromStdString(baby->className.value_or("")));
    const bool prize = !m_prizeArray.empty();
    // The first prize supplies the name; an empty list clears and hides both prize views.
    cell.prizeNameLabel()->setText(prize ? QString::fromStdString(m_prizeArray.front().prizename.value_or(""))
                                         : QString());
    cell.prizeNameLabel()->setHiddenView(!prize);
    cell.prizeImageView()->setHiddenView(!prize);
    cell.dutyLabel()->setHiddenView(false);
    // The last attendance record is the one shown.
    cell.dutyLabel()->setText(m_dutyArray.empty() ? QString() : dutyText(m_dutyArray.back()));
    cell.headerImageView()->setImage(
        baby->avatar ? avatarImageSize(toUiImage(*baby->avatar), QSizeF(kAvatarSide, kAvatarSide)) : ui::Image());
    cell.attendButton()->setHiddenView(false);
    // Targets are cleared before one is added, so a reused cell opens the punch screen once per
    // tap.
    cell.attendButton()->removeAllTargets();
    cell.attendButton()->addTarget(ui::ControlEvent::TouchUpInside, [this] { addAttendance(); });
}

void MainRootViewController::didSelectRow(ui::TableView& table, const ui::IndexPath& ip)
{
    table.deselectRow(ip, false);
    // Only the top row opens anything; banner and grid taps are handled by their own views.
    if (ip.section != 0) return;
    if (clientKind() == kv::kClientKindParent) {
        const std::optional<model::BabyInfo> baby = babies().getActiveBaby();
        if (!baby) return;
        // A parent without an active baby opens nothing.
        pushConfigured<BabyInfoReceiver>(kBabyDetailScreen, [&](BabyInfoReceiver& r) { r.setBabyInfo(*baby); });
        return;
    }
    pushConfigured<ShowPersonalInfoReceiver>(kPersonDetailScreen,
                                             [](ShowPersonalInfoReceiver& r) { r.setShowPersonalInfo(true); });
}

} // namespace kv::shell
