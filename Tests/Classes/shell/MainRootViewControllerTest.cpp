// The main screen against the stand-in web service: title and menu per client kind, the
// once-per-screen fetch, reconnects, session expiry and sign-out, the network, chat
// filing, the person and baby rows, and the pictures of the screen.
#include "MainScreenFixture.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/MainAdView.h"
#include "Classes/shell/PersonaDetailCell.h"
#include "Classes/views/AutoSlideScrollView.h"
#include "Classes/views/OpenedScreens.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Colors.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/Screenshot.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv::shell::test {
namespace {

using model::HistoryContacts;

// A chat screen on top: one-to-one with `partner`, or the class group without one.
class ChatScreenDouble : public ui::ViewController, public ChatLinkManSource {
public:
    std::optional<model::PersonInfo> linkMan() const override { return partner; }
    std::optional<model::PersonInfo> partner;
};

// Counts the list's reloads (each asks for the sections again) and passes everything on.
class CountingSource : public ui::TableViewDataSource {
public:
    explicit CountingSource(ui::TableViewDataSource& inner) : inner(inner) {}
    int numberOfSections(ui::TableView& t) override
    {
        ++reloads;
        return inner.numberOfSections(t);
    }
    int numberOfRows(ui::TableView& t, int s) override { return inner.numberOfRows(t, s); }
    ui::TableViewCell* cellForRow(ui::TableView& t, const ui::IndexPath& ip) override
    {
        return inner.cellForRow(t, ip);
    }
    ui::TableViewDataSource& inner;
    int reloads = 0;
};

class MainRootViewControllerTest : public MainScreenFixture {
protected:
    void TearDown() override
    {
        // Toasts fade out in virtual time.
        if (kv::Toast::current()) advance(3);
        MainScreenFixture::TearDown();
    }

    ui::TableViewCell* row(int section) { return main->tableView()->cellForRow({section, 0}); }
    MultiColTableViewCell* grid()
    {
        return dynamic_cast<MultiColTableViewCell*>(row(static_cast<int>(main->keys().size()) + 1));
    }
    bool marked()
    {
        MultiColTableViewCell* g = grid();
        const int i = g ? g->indexForCategory(kMenuKeyMessageRecord) : -1;
        if (i < 0) return false;
        for (ui::View* v : g->buttonArray()[i]->subviews()) {
            if (v->tag() == MultiColTableViewCell::kNewMarkTag) return true;
        }
        return false;
    }
    // The session expires while the main screen is held only by the window: the test
    // lets go of it and confirms the expiry alert, which signs out.
    void expireTheSessionAndConfirm()
    {
        main.reset();
        nav.reset();
        platform::NotificationCenter::defaultCenter().post(kv::kConnectSessionExpire);
        ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
        ui::AlertView::visibleAlerts()[0]->clickButton(1);
    }
};

TEST_F(MainRootViewControllerTest, TitleAndMenuOfEachClientKind)
{
    const struct {
        int64_t kind;
        QString title;
        const char* ownScreen; // a screen only this kind's menu names
        size_t items;
        int rows; // of the grid, three items a row
    } cases[] = {
        {2, QStringLiteral("乐园视窗（园长版）"), "SearchPlanController", 12, 4},
        {4, QStringLiteral("乐园视窗（老师版）"), "ClassMembersViewController", 13, 5},
        {6, QStringLiteral("乐园视窗"), "BabySafetyViewController", 12, 4},
        {5, QString(), nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        MainRootViewController& screen = show(c.kind);
        EXPECT_EQ(screen.title(), c.title);
        EXPECT_EQ(screen.mainMenues().size(), c.items);
        EXPECT_EQ(screen.keys(), std::vector<std::string>{"notify"});
        EXPECT_EQ(screen.tableView()->numberOfSections(), 3);
        EXPECT_EQ(screen.view()->backgroundColor(), QColor(0xF4, 0xF4, 0xF4));
        bool own = false;
        for (const MainMenu& m : screen.mainMenues())
            own = own || (c.ownScreen && m.className == c.ownScreen);
        EXPECT_EQ(own, c.ownScreen != nullptr);
        ASSERT_NE(grid(), nullptr);
        EXPECT_EQ(grid()->buttonArray().size(), c.items);
        EXPECT_EQ(screen.tableView()->rectForRow({2, 0}).height(), c.rows * 120 + 1);
        EXPECT_EQ(screen.tableView()->rectForRow({0, 0}).height(), 150);
        EXPECT_EQ(screen.tableView()->rectForRow({1, 0}).height(), 90);
        // The top row: the person for every kind but the parent's.
        EXPECT_EQ(dynamic_cast<BabyInfoCell*>(row(0)) != nullptr, c.kind == 6);
    }
}

TEST_F(MainRootViewControllerTest, FirstAppearanceSignedInFetchesOnceAndASecondAppearanceNot)
{
    const struct {
        const char* phone;
        int64_t kind;
        std::vector<std::pair<const char*, size_t>> actions;
    } cases[] = {
        {kTeacherPhone,
         4,
         {{"get_topic", 1}, {"get_baby_info", 0}, {"query_baby_attendance", 0}, {"get_baby_prize", 0}}},
        {kParentPhone,
         6,
         {{"get_topic", 1}, {"get_baby_info", 1}, {"query_baby_attendance", 1}, {"get_baby_prize", 1}}},
    };
    // The server holds the moments until the test lets them go, so the screen is seen busy
    // however slow the machine.
    standin::Reply held = standin::Reply::ok({{"topic", nlohmann::json::array()}});
    held.delay = std::chrono::seconds(30);
    web.setActionReply("get_topic", held);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phone);
        signedIn(c.phone, c.phone == std::string(kTeacherPhone) ? kTeacherPassword : kSharedPassword);
        web.clearRequests();
        MainRootViewController& screen = show(c.kind);
        // The busy indicator until the fetch ends.
        EXPECT_EQ(screen.navigationItem().rightBarButtonItem, screen.waitingButton());
        EXPECT_TRUE(screen.hasFetchedSourceData());
        ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
        EXPECT_EQ(screen.navigationItem().rightBarButtonItem, screen.waitingButton());
        web.releaseHeld();
        ASSERT_TRUE(fetched());
        EXPECT_FALSE(screen.waitIndicator()->isAnimating());
        for (const auto& [action, n] : c.actions)
            EXPECT_EQ(sent(action), n) << action;
        const auto topic = web.requestsFor("get_topic");
        ASSERT_EQ(topic.size(), 1u);
        EXPECT_EQ(topic[0].content.value("count", ""), "5");

        // Another screen over it and back: no second fetch.
        nav->pushViewController(std::make_shared<ui::ViewController>(), false);
        nav->popViewController(false);
        platform::MainQueue::runUntilIdle();
        advance(0.5);
        for (const auto& [action, n] : c.actions)
            EXPECT_EQ(sent(action), n) << action;
        session->logout();
    }
}

TEST_F(MainRootViewControllerTest, SignedOutItSignsInAgainAndFetchesOnlyOnResultZero)
{
    const struct {
        const char* password;
        bool fetches;
    } cases[] = {{kTeacherPassword, true}, {"wrong", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        session->logout();
        session->setPhoneNum(kTeacherPhone);
        session->setLocalPwd(c.password);
        web.clearRequests();
        MainRootViewController& screen = show();
        // The reconnect's end gives the menu button back.
        ASSERT_TRUE(fetched());
        EXPECT_GE(sent("login"), 1u);
        if (c.fetches) {
            ASSERT_TRUE(runUntil([&] { return sent("get_topic") == 1; }));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            advance(0.2);
            EXPECT_EQ(sent("get_topic"), 0u);
        }
        EXPECT_EQ(screen.hasFetchedSourceData(), c.fetches);
        // A refused sign-in (0x41) is one of the codes that ask to sign out.
        EXPECT_EQ(ui::AlertView::visibleAlerts().size(), c.fetches ? 0u : 1u);
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);
    }
}

TEST_F(MainRootViewControllerTest, ReDownloadFetchesNowOnTopAndAtTheNextAppearanceUnderAnotherScreen)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& screen = show();
    ASSERT_TRUE(fetched());
    ASSERT_EQ(sent("get_topic"), 1u);

    platform::NotificationCenter::defaultCenter().post(kReDownloadNiceMoment);
    ASSERT_TRUE(runUntil([&] { return sent("get_topic") == 2; }));

    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    platform::NotificationCenter::defaultCenter().post(kReDownloadNiceMoment);
    advance(0.5);
    EXPECT_FALSE(screen.hasFetchedSourceData());
    EXPECT_EQ(sent("get_topic"), 2u);
    nav->popViewController(false);
    ASSERT_TRUE(runUntil([&] { return sent("get_topic") == 3; }));
    EXPECT_TRUE(screen.hasFetchedSourceData());
}

struct ReconnectCase {
    int32_t result;
    bool signOutAlert;
    bool strip;
    bool toast;
};

void PrintTo(const ReconnectCase& c, std::ostream* os)
{
    *os << c.result;
}

class ReconnectResult : public MainRootViewControllerTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectResult, ShowsWhatTheResultAsks)
{
    const ReconnectCase& c = GetParam();
    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& screen = show();
    ASSERT_TRUE(fetched());
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(kv::kClientWillBeginReconnect);
    EXPECT_EQ(screen.navigationItem().rightBarButtonItem, screen.waitingButton());
    EXPECT_TRUE(screen.waitIndicator()->isAnimating());

    center.post(kv::kClientDidCompleteReconnect, c.result);
    advance(0.2);
    EXPECT_EQ(screen.navigationItem().rightBarButtonItem, screen.settingButton());
    const auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), c.signOutAlert ? 1u : 0u);
    if (c.signOutAlert) {
        EXPECT_EQ(alerts[0]->tag(), kSignOutAlertTag);
        EXPECT_EQ(alerts[0]->title(), QStringLiteral("提示"));
        EXPECT_EQ(alerts[0]->message(),
                  QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(c.result)));
        ASSERT_EQ(alerts[0]->numberOfButtons(), 2);
        EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), QStringLiteral("取消"));
        EXPECT_EQ(alerts[0]->buttonTitleAtIndex(1), QStringLiteral("确定"));
    }
    const bool strip = screen.errorDescLabel() && screen.errorDescLabel()->alpha() == 1;
    EXPECT_EQ(strip, c.strip);
    if (c.strip) {
        EXPECT_EQ(screen.errorDescLabel()->text(), QStringLiteral("连接服务器超时，10秒后自动尝试连接"));
    }
    EXPECT_EQ(toastText(),
              c.toast ? QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(c.result)) : QString());
    // The fetch had run already: a result of 0 starts nothing new.
    EXPECT_EQ(sent("get_topic"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Results, ReconnectResult,
                         ::testing::Values(ReconnectCase{0, false, false, false}, ReconnectCase{-1, false, true, false},
                                           ReconnectCase{63, false, false, true}, ReconnectCase{64, true, false, false},
                                           ReconnectCase{65, true, false, false}, ReconnectCase{66, true, false, false},
                                           ReconnectCase{67, false, false, true}),
                         [](const auto& info) {
                             return info.param.result < 0 ? std::string("NoReply")
                                                          : "Code" + std::to_string(info.param.result);
                         });

class SessionExpiry : public MainRootViewControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(SessionExpiry, EitherButtonLeadsBackToTheSignInScreen)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    defaults->setString(kDefaultsAutoLogin, "1");
    signInScreen = makeLogin();
    show();
    ASSERT_TRUE(fetched());
    platform::NotificationCenter::defaultCenter().post(kv::kConnectSessionExpire);
    const auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->tag(), kSignOutAlertTag);
    EXPECT_EQ(alerts[0]->message(), QStringLiteral("系统监测到您的账号已经在另一个手机上登录，被迫下线。"));
    std::weak_ptr<MainRootViewController> weak = main;
    main.reset();
    nav.reset();

    alerts[0]->clickButton(GetParam());
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(ui::Application::shared().window().rootViewController(), signInScreen.get());
    EXPECT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "0");
    EXPECT_EQ(session->sessionStatus(), kv::kSessionDisconnected);
    EXPECT_TRUE(session->sessionID().empty());
    EXPECT_TRUE(weak.expired()) << "the main screen goes with the window's old root";
}

INSTANTIATE_TEST_SUITE_P(Buttons, SessionExpiry, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Cancel" : "Confirm"; });

TEST_F(MainRootViewControllerTest, NetworkLostAndRegainedSignedIn)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& screen = show();
    ASSERT_TRUE(fetched());
    web.clearRequests();
    platform::ScopedLogCapture log;

    platform::Reachability::setFakeStatus(platform::Reachability::Status::NotReachable);
    ASSERT_NE(screen.errorDescLabel(), nullptr);
    EXPECT_EQ(screen.errorDescLabel()->text(), QStringLiteral("当前网络不可用，请检查网络设置"));
    EXPECT_EQ(screen.errorDescLabel()->alpha(), 1);
    EXPECT_EQ(screen.errorDescLabel()->backgroundColor(), QColor(0xFF, 0xF4, 0xBB));
    EXPECT_EQ(screen.errorDescLabel()->frame().bottom(), screen.view()->bounds().bottom());
    EXPECT_EQ(screen.navigationItem().rightBarButtonItem, screen.settingButton());
    EXPECT_TRUE(log.contains("reachabilityChange status = 0"));

    platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
    advance(0.5);
    EXPECT_EQ(screen.errorDescLabel()->alpha(), 0);
    EXPECT_TRUE(log.contains("reachabilityChange status = 1"));
    EXPECT_FALSE(log.contains("wait to relink"));
    EXPECT_EQ(sent("login"), 0u);
}

TEST_F(MainRootViewControllerTest, NetworkRegainedWithoutASessionSignsInAgain)
{
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    platform::Reachability::setFakeStatus(platform::Reachability::Status::NotReachable);
    MainRootViewController& screen = show();
    EXPECT_EQ(session->sessionStatus(), kv::kSessionNoNetwork);
    EXPECT_EQ(sent("login"), 0u);
    platform::ScopedLogCapture log;

    platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
    EXPECT_TRUE(log.contains("wait to relink"));
    ASSERT_TRUE(runUntil([&] { return sent("get_topic") == 1; }));
    EXPECT_EQ(sent("login"), 1u);
    EXPECT_TRUE(fetched());
    EXPECT_TRUE(screen.hasFetchedSourceData());
}

TEST_F(MainRootViewControllerTest, PolledMessagesReloadTheUnreadListsWithoutFilingThemTwice)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& screen = show();
    ASSERT_TRUE(fetched());
    EXPECT_FALSE(screen.hasUnReadMsg());
    EXPECT_FALSE(marked());
    int reloads = 0;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(kv::kReloadUnreadMsg, this, [&](const platform::Notification&) { ++reloads; });
    struct Unobserve {
        platform::NotificationCenter& center;
        const void* owner;
        ~Unobserve() { center.removeObserver(owner); }
    } unobserve{center, this};

    auto message = [](const char* from, const char* to, const char* group, const char* text) {
        model::ChatMessage m;
        m.senderIndex = from;
        m.receiverIndex = to;
        m.groupIndex = group;
        m.content = text;
        m.sendTime = "1425434400";
        m.senderName = std::string("名") + from;
        m.avatorUrl = std::string("http://h/") + from + ".png";
        return m;
    };
    const std::vector<model::ChatMessage> messages = {
        message("30", "31", "-1", "between others"), // skipped
        message("30", "17", "-1", "to me"),          // private, from 30
        message("30", "17", "12", "class 12"),       // group 12
        message("17", "30", "-1", "from me"),        // private, filed under the sender
        message("31", "17", "", "no group"),         // private
        message("32", "17", "abc", "group text"),    // reads as group 0
    };
    center.post(kv::kQueryIssueMessagesSuccess, messages);

    // One reload for each of the user's messages; the poll filed them as it stored them
    // (none here), and the screen files none again.
    EXPECT_EQ(reloads, 5);
    EXPECT_TRUE(screen.hasUnReadMsg());
    EXPECT_TRUE(marked());
    EXPECT_TRUE(HistoryContacts::QueryHistoryContacts(false).empty());
    EXPECT_TRUE(HistoryContacts::QueryHistoryContacts(true).empty());
}

TEST_F(MainRootViewControllerTest, WithAChatOnTopNothingIsMarked)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& screen = show();
    ASSERT_TRUE(fetched());
    static ui::RegisterScreen<ChatScreenDouble> reg(MainRootViewController::kChatScreen);

    auto chat =
        std::dynamic_pointer_cast<ChatScreenDouble>(ui::ViewControllerRegistry::make("CSChatMessageViewController"));
    ASSERT_NE(chat, nullptr);
    model::PersonInfo partner;
    partner.index = "30";
    chat->partner = partner;
    nav->pushViewController(chat, false);
    EXPECT_TRUE(screen.isChatting());
    EXPECT_EQ(screen.chattingPersonIndex(), "30");
    EXPECT_TRUE(screen.isChattingWithPerson("30"));
    EXPECT_FALSE(screen.isGroupChatting());
    EXPECT_FALSE(screen.isInMsgRecordPage());

    auto m = [](const char* from, const char* group) {
        model::ChatMessage msg;
        msg.senderIndex = from;
        msg.receiverIndex = "17";
        msg.groupIndex = group;
        msg.content = "x";
        msg.sendTime = "1";
        return msg;
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(kv::kQueryIssueMessagesSuccess,
                std::vector<model::ChatMessage>{m("30", "-1"), m("40", "-1"), m("30", "12")});
    EXPECT_FALSE(screen.hasUnReadMsg()) << "no mark while a chat is open";

    // The class-group chat on top marks nothing either.
    chat->partner.reset();
    EXPECT_TRUE(screen.isGroupChatting());
    EXPECT_FALSE(screen.chattingPersonIndex());
    center.post(kv::kQueryIssueMessagesSuccess, std::vector<model::ChatMessage>{m("30", "12"), m("30", "-1")});
    EXPECT_FALSE(screen.hasUnReadMsg());
    nav->popViewController(false);
    EXPECT_FALSE(screen.isChatting());
}

TEST_F(MainRootViewControllerTest, AParentWithoutBabiesIsToldAndTheListStaysAsItWas)
{
    for (const char* phone : {kChildlessPhone, kParentPhone}) {
        SCOPED_TRACE(phone);
        signedIn(phone);
        main = makeMain(6);
        main->view();
        CountingSource counting(*main);
        main->tableView()->setDataSource(&counting);
        nav = std::make_shared<RootNavViewController>(main);
        // The appearance reloads the list; the fetch's end is what is watched.
        ui::Application::shared().window().setRootViewController(nav);
        ui::Application::shared().window().makeKeyAndVisible();
        const int before = counting.reloads;
        ASSERT_TRUE(main->isVisible());
        ASSERT_TRUE(fetched());
        const auto alerts = ui::AlertView::visibleAlerts();
        if (phone == std::string(kChildlessPhone)) {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0]->tag(), kMissingBabyAlertTag);
            EXPECT_EQ(alerts[0]->message(), QStringLiteral("无法获取宝宝信息，请联系学校管理员。"));
            EXPECT_EQ(alerts[0]->numberOfButtons(), 2);
            EXPECT_EQ(counting.reloads, before);
            alerts[0]->clickButton(1);
            EXPECT_EQ(ui::Application::shared().window().rootViewController(), nav.get()) << "no handler";
            EXPECT_EQ(sent("query_baby_attendance"), 0u);
        } else {
            EXPECT_TRUE(alerts.empty());
            EXPECT_GT(counting.reloads, before);
        }
        main->tableView()->setDataSource(main.get());
        session->logout();
        web.clearRequests();
    }
}

TEST_F(MainRootViewControllerTest, TheBabyRowShowsTheLastRecordOfTodayAndTheFirstReward)
{
    signedIn(kParentPhone);
    MainRootViewController& screen = show(6);
    ASSERT_TRUE(fetched());
    const auto baby = babyStore->getActiveBaby();
    ASSERT_TRUE(baby);
    ASSERT_EQ(screen.dutyArray().size(), 2u);
    auto* cell = dynamic_cast<BabyInfoCell*>(row(0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->nameLabel()->text(), QString::fromStdString(*baby->name));
    EXPECT_EQ(cell->classLabel()->text(), QStringLiteral("向日葵一班"));
    EXPECT_EQ(cell->dutyLabel()->text(), QStringLiteral("03-04 08:05 出园"));
    EXPECT_FALSE(cell->prizeNameLabel()->isHiddenView());
    EXPECT_FALSE(cell->prizeImageView()->isHiddenView());
    EXPECT_EQ(cell->prizeNameLabel()->text(),
              QString::fromStdString(screen.prizeArray().front().prizename.value_or("?")));
    EXPECT_FALSE(cell->attendButton()->isHiddenView());
    const auto day = web.requestsFor("query_baby_attendance");
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].content.value("from_time", ""), "2015-03-04");
    EXPECT_EQ(day[0].content.value("end_time", ""), "2015-03-04");
    EXPECT_EQ(day[0].content.value("babyindex", ""), *baby->index);

    // The text and picture styles of the cell.
    EXPECT_EQ(cell->nameLabel()->textColor(), QColor(Qt::white));
    EXPECT_EQ(cell->nameLabel()->font().pointSizeF(), ui::Label::systemFont(19, true).pointSizeF());
    EXPECT_TRUE(cell->nameLabel()->font().bold());
    EXPECT_EQ(cell->dutyLabel()->textColor(), ui::grayColor());

    // A punch re-reads the day's records.
    platform::NotificationCenter::defaultCenter().post(kPunchSuccess);
    ASSERT_TRUE(runUntil([&] { return sent("query_baby_attendance") == 2; }));
    EXPECT_EQ(sent("get_baby_prize"), 1u);
}

TEST_F(MainRootViewControllerTest, AnotherBabyBecomesTheOneShown)
{
    signedIn(kParentPhone);
    MainRootViewController& screen = show(6);
    ASSERT_TRUE(fetched());
    std::optional<model::BabyInfo> other;
    for (model::BabyInfo b : babyStore->babys()) {
        if (b.index != babyStore->getActiveBaby()->index) other = b;
    }
    ASSERT_TRUE(other);
    other->active = true;
    babyStore->saveBaby(*other);
    platform::NotificationCenter::defaultCenter().post(kChangeActiveBaby, *other);

    EXPECT_EQ(screen.title(), QString::fromStdString(*other->name) + QStringLiteral("的家长"));
    // The row shows the baby once its attendance and rewards are in.
    ASSERT_TRUE(runUntil([&] {
        auto* cell = dynamic_cast<BabyInfoCell*>(row(0));
        return cell && cell->nameLabel()->text() == QString::fromStdString(*other->name);
    }));
    EXPECT_EQ(sent("query_baby_attendance"), 2u);
    EXPECT_EQ(sent("get_baby_prize"), 2u);
    EXPECT_EQ(web.requestsFor("query_baby_attendance").back().content.value("babyindex", ""), *other->index);
    EXPECT_EQ(web.requestsFor("get_baby_prize").back().content.value("babyindex", ""), *other->index);
    auto* cell = dynamic_cast<BabyInfoCell*>(row(0));
    ASSERT_NE(cell, nullptr);
    const std::string prize = *other->index == "301" ? "小红花" : "小星星";
    EXPECT_EQ(cell->prizeNameLabel()->text(), QString::fromStdString(prize));
}

TEST_F(MainRootViewControllerTest, ThePersonRowOfTheTeacherAndTheHeadTeacher)
{
    const struct {
        const char* phone;
        const char* password;
        int64_t kind;
        QString name;
        QString second;
    } cases[] = {
        {kTeacherPhone, kTeacherPassword, 4, QStringLiteral("张老师"), QStringLiteral("向日葵一班")},
        {kHeadMasterPhone, kSharedPassword, 2, QStringLiteral("李园长"), QStringLiteral("阳光幼儿园")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        signedIn(c.phone, c.password);
        show(c.kind);
        ASSERT_TRUE(fetched());
        auto* cell = dynamic_cast<PersonaDetailCell*>(row(0));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->nameLabel()->text(), c.name);
        EXPECT_EQ(cell->classLabel()->text(), c.second);
        for (ui::View* hidden :
             std::initializer_list<ui::View*>{cell->prizeNameLabel(), cell->prizeImageView(), cell->dutyLabel(),
                                              cell->attendButton(), cell->punchLabel()}) {
            EXPECT_TRUE(hidden->isHiddenView());
        }
        // Nothing shows under the band, so the band fills the row down to the list's
        // separator line, which stays visible, with no white between them, at every scale.
        cell->layoutIfNeeded();
        EXPECT_EQ(uitest::findView<ui::View>(cell, "band")->frame().height(), cell->contentView()->bounds().height());
        EXPECT_EQ(cell->contentView()->bounds().height(), PersonaDetailCell::kHeight);
        for (const double scale : {1.0, 2.0, 3.0}) {
            const QImage drawn = ui::renderView(cell, scale);
            for (const int x : {0, drawn.width() / 2, drawn.width() - 1}) {
                EXPECT_EQ(drawn.pixelColor(x, drawn.height() - 1), QColor(0xE6, 0xE6, 0xE6))
                    << "the separator at scale " << scale << ", x " << x;
                EXPECT_EQ(drawn.pixelColor(x, drawn.height() - 2), QColor(0x1B, 0x90, 0xE9))
                    << "the band just above it at scale " << scale << ", x " << x;
            }
        }
        EXPECT_NEAR(cell->headerImageView()->frame().center().y(), PersonaDetailCell::kHeight / 2, 0.5);
        // The teacher's avatar came with the sign-in; the head teacher has none.
        EXPECT_EQ(cell->headerImageView()->image().isNull(), c.kind == 2);
        if (c.kind == 4) {
            EXPECT_EQ(cell->headerImageView()->image().size(), QSizeF(100, 100));
        }
        session->logout();
    }
}

class Opened : public ui::ViewController {};

class BabyDetailDouble : public ui::ViewController, public BabyInfoReceiver {
public:
    void setBabyInfo(const model::BabyInfo& b) override { baby = b; }
    std::optional<model::BabyInfo> baby;
};

class PersonDetailDouble : public ui::ViewController, public ShowPersonalInfoReceiver {
public:
    void setShowPersonalInfo(bool own) override { this->own = own; }
    bool own = false;
};

TEST_F(MainRootViewControllerTest, TheMenuButtonTheAttendButtonAndTheTopRowOpenTheirScreensByName)
{
    signedIn(kParentPhone);
    MainRootViewController& screen = show(6);
    ASSERT_TRUE(fetched());
    auto* cell = dynamic_cast<BabyInfoCell*>(row(0));
    ASSERT_NE(cell, nullptr);
    // Not in this build: nothing opens.
    screen.settingButton()->trigger();
    cell->attendButton()->tap();
    screen.tableView()->tapRow({0, 0});
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    static ui::RegisterScreen<Opened> more(MainRootViewController::kMoreScreen);
    static ui::RegisterScreen<Opened> punch(MainRootViewController::kPunchScreen);
    static ui::RegisterScreen<BabyDetailDouble> baby(MainRootViewController::kBabyDetailScreen);
    static ui::RegisterScreen<PersonDetailDouble> person(MainRootViewController::kPersonDetailScreen);
    const struct {
        const char* screen;
        std::function<void()> open;
    } openings[] = {
        {"MoreViewController", [&] { screen.settingButton()->trigger(); }},
        {"PunchViewController", [&] { cell->attendButton()->tap(); }},
        {"BabyDetailInfoViewController",
         [&] {
             screen.tableView()->tapRow({0, 0});
         }},
    };
    for (const auto& o : openings) {
        SCOPED_TRACE(o.screen);
        o.open();
        ASSERT_EQ(nav->viewControllers().size(), 2u);
        EXPECT_EQ(nav->topViewController()->className(), o.screen);
        if (auto* detail = dynamic_cast<BabyDetailDouble*>(nav->topViewController())) {
            ASSERT_TRUE(detail->baby);
            EXPECT_EQ(detail->baby->index, babyStore->getActiveBaby()->index);
        }
        nav->popViewController(false);
    }
    // Other rows do nothing when selected.
    screen.tableView()->tapRow({1, 0});
    EXPECT_EQ(nav->viewControllers().size(), 1u);

    // The teacher's top row: the person editor on the user's own details.
    session->logout();
    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& teacher = show(4);
    ASSERT_TRUE(fetched());
    teacher.tableView()->tapRow({0, 0});
    auto* editor = dynamic_cast<PersonDetailDouble*>(nav->topViewController());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->own);
}

// A screen dropped while its fetch still waits for the service: what the fetch hands over
// afterwards finds no screen (the address sanitizer of the test build watches).
TEST_F(MainRootViewControllerTest, ASignOutDuringTheFetchTouchesNoFreedScreen)
{
    signedIn(kParentPhone);
    // The server holds its answer for as long as a client waits for one.
    standin::Reply held = standin::Reply::ok({{"topic", nlohmann::json::array()}});
    held.delay = std::chrono::seconds(30);
    web.setActionReply("get_topic", held);
    signInScreen = makeLogin();
    show(6);
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));
    std::weak_ptr<MainRootViewController> weak = main;
    ASSERT_NO_FATAL_FAILURE(expireTheSessionAndConfirm());
    // Gone at once, while the answer is still held: nothing waited for the fetch.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(web.heldCount(), 1u);
    EXPECT_EQ(ui::Application::shared().window().rootViewController(), signInScreen.get());
    // The late answer, and the fetch's steps after it, touch nothing.
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(1);
    EXPECT_EQ(ui::Application::shared().window().rootViewController(), signInScreen.get());
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty()) << "no missing-baby alert from a gone screen";
}

TEST_F(MainRootViewControllerTest, ASignOutDuringAHeldReconnectShowsTheSignInScreenAtOnceAndTheNextSignInWorks)
{
    signedIn(kTeacherPhone, kTeacherPassword);
    auto login = makeLogin();
    signInScreen = login;
    show(4);
    ASSERT_TRUE(fetched());
    // The network came back after a loss: the session signs in again, and the server
    // holds that sign-in's answer for as long as a client waits for one.
    standin::Reply held = standin::Reply::ok({{"sessionId", "S-OLD"}, {"index", "17"}});
    held.delay = std::chrono::seconds(30);
    web.setActionReply("login", held);
    session->setSessionStatus(kv::kSessionDisconnected);
    session->startReconnect();
    ASSERT_TRUE(runUntil([&] { return web.heldCount() == 1; }));

    std::weak_ptr<MainRootViewController> weak = main;
    ASSERT_NO_FATAL_FAILURE(expireTheSessionAndConfirm());
    // The sign-in screen at once, while the reconnect's answer is still held.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(ui::Application::shared().window().rootViewController(), signInScreen.get());
    EXPECT_EQ(web.heldCount(), 1u);
    EXPECT_EQ(session->sessionStatus(), kv::kSessionDisconnected);

    // Signing in again right away works, the old answer still held.
    addShellAccounts(web);
    signIn(*login, kTeacherPhone, kTeacherPassword);
    EXPECT_EQ(session->sessionStatus(), kv::kSessionOnline);
    EXPECT_EQ(session->sessionID(), "S-1");
    EXPECT_EQ(web.heldCount(), 1u);

    // The late answer of the old sign-in changes nothing.
    web.releaseHeld();
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    advance(1);
    EXPECT_EQ(session->sessionStatus(), kv::kSessionOnline);
    EXPECT_EQ(session->sessionID(), "S-1");
    EXPECT_NE(ui::Application::shared().window().rootViewController(), signInScreen.get());
}

TEST_F(MainRootViewControllerTest, ScreenshotOfTheTeacherMainScreen)
{
    HistoryContacts::updateHistoryContact(
        "你好", "1425434400",
        [] {
            model::PersonInfo p;
            p.index = "30";
            p.name = "王伟";
            return p;
        }(),
        false);
    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& screen = show(4);
    ASSERT_TRUE(fetched());
    ASSERT_EQ(screen.localTopics().size(), 3u);
    // The banner moves on to the first moment by itself.
    advance(MainRootViewController::kBannerSeconds + 1);
    ASSERT_EQ(screen.infiniteScrollView()->currentPageIndex(), 1);
    auto* ad = dynamic_cast<MainAdView*>(screen.cachedPage(1));
    ASSERT_NE(ad, nullptr);
    ASSERT_TRUE(runUntil([&] { return !ad->imageView()->image().isNull(); }));
    EXPECT_TRUE(marked());

    ui::Window& w = ui::Application::shared().window();
    const QString path = settledShot(&w, QStringLiteral("main-screen-teacher"));
    ASSERT_FALSE(path.isEmpty());
    QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    auto* cell = dynamic_cast<PersonaDetailCell*>(row(0));
    ASSERT_NE(cell, nullptr);
    MultiColTableViewCell* g = grid();
    ASSERT_NE(g, nullptr);
    const struct {
        const char* what;
        QString text;
        QFont font;
    } texts[] = {
        {"title", screen.title(), nav->navigationBar()->titleLabel()->font()},
        {"name", cell->nameLabel()->text(), cell->nameLabel()->font()},
        {"class", cell->classLabel()->text(), cell->classLabel()->font()},
        {"moment", ad->label()->text(), ad->label()->font()},
        {"sender", ad->senderLabel()->text(), ad->senderLabel()->font()},
        {"menu item", g->captionAt(0)->text(), g->captionAt(0)->font()},
    };
    for (const auto& t : texts) {
        EXPECT_FALSE(t.text.isEmpty()) << t.what;
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(t.text, t.font)) << t.what << ": " << t.text.toStdString();
    }
    EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), QStringLiteral("乐园视窗（老师版）"));
    EXPECT_EQ(ad->label()->text(), QStringLiteral("第5条动态"));
    // The avatar's colour in the person row, the band's blue around it.
    const QPointF avatar =
        cell->headerImageView()->convertPointTo(cell->headerImageView()->bounds().center() + QPointF(-25, 0), &w);
    EXPECT_EQ(shot.pixelColor((avatar * 2).toPoint()), QColor(0xF2, 0xA9, 0x42));
    // The list's separators are 0xE6E6E6 from the left edge on.
    for (double x : {0.0, 7.0, 200.0})
        EXPECT_EQ(uitest::separatorAt(row(0), x), QColor(0xE6, 0xE6, 0xE6)) << "at x = " << x;
    // On the screen the band meets the person row's separator line, with no white between.
    const double rowBottom = cell->convertPointTo(QPointF(0, cell->bounds().height()), &w).y();
    const int line = static_cast<int>(std::lround(rowBottom * 2)) - 1;
    for (const int x : {2, shot.width() / 2, shot.width() - 3}) {
        EXPECT_EQ(shot.pixelColor(x, line), QColor(0xE6, 0xE6, 0xE6)) << "the separator at x " << x;
        EXPECT_EQ(shot.pixelColor(x, line - 1), QColor(0x1B, 0x90, 0xE9)) << "the band above it at x " << x;
    }
}

TEST_F(MainRootViewControllerTest, ScreenshotOfTheParentMainScreen)
{
    signedIn(kParentPhone);
    MainRootViewController& screen = show(6);
    ASSERT_TRUE(fetched());
    auto* cell = dynamic_cast<BabyInfoCell*>(row(0));
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->dutyLabel()->text(), QStringLiteral("03-04 08:05 出园"));
    // The baby's picture, downloaded with the babies, as a round 100-point avatar.
    EXPECT_EQ(cell->headerImageView()->image().size(), QSizeF(100, 100));
    ui::Window& w = ui::Application::shared().window();
    const QString path = ui::saveScreenshot(&w, QStringLiteral("main-screen-parent"));
    ASSERT_FALSE(path.isEmpty());
    for (ui::Label* l : {cell->nameLabel(), cell->classLabel(), cell->dutyLabel(), cell->prizeNameLabel()}) {
        EXPECT_FALSE(l->text().isEmpty());
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(l->text(), l->font())) << l->text().toStdString();
    }
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(screen.title(), nav->navigationBar()->titleLabel()->font()));
}

class FirstGlanceMenuButton : public MainRootViewControllerTest {};

// The menu button is the only way to the More menu and to signing out. Its picture is a
// white three-line icon on a clear background that fills the button, so the bar's blue
// shows between the lines; and the bar takes taps for it across the usual 44-point reach
// around it (the bar's whole height, out to the screen's edge), not on its 25 x 20 points
// alone.
TEST_F(FirstGlanceMenuButton, TheIconFillsItsButtonInWhiteAndTheBarTakesTapsAroundIt)
{
    const ui::Image icon = ui::Image::named("main_menu.png");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSizeF(25, 20));
    const QImage pixels = icon.pixels();
    const double scale = pixels.width() / icon.size().width();
    // Clear between the lines and at the corners, white on them.
    for (const QPointF at : {QPointF(12.5, 6), QPointF(12.5, 14), QPointF(0, 0), QPointF(24.5, 19.5)})
        EXPECT_EQ(pixels.pixelColor((at * scale).toPoint()).alpha(), 0) << at.x() << ", " << at.y();
    for (const QPointF at : {QPointF(12.5, 1.5), QPointF(12.5, 10), QPointF(12.5, 18.5), QPointF(2, 10)})
        EXPECT_EQ(pixels.pixelColor((at * scale).toPoint()), QColor(Qt::white)) << at.x() << ", " << at.y();

    signedIn(kTeacherPhone, kTeacherPassword);
    MainRootViewController& screen = show(4);
    ASSERT_TRUE(fetched());
    ui::Window& w = ui::Application::shared().window();
    ui::View* button = screen.settingButton()->customView();
    ASSERT_NE(button, nullptr);
    const QRectF frame(button->convertPointTo(QPointF(0, 0), &w), button->bounds().size());
    EXPECT_EQ(frame.size(), QSizeF(25, 20));

    // On the bar: the white of the icon spans the button, a third of it is white, and the
    // bar's blue shows between the lines.
    const QImage shot = ui::renderView(&w, 2);
    QRect white;
    int whitePixels = 0;
    const QRect inButton((frame.topLeft() * 2).toPoint(), (frame.size() * 2).toSize());
    for (int y = inButton.top(); y <= inButton.bottom(); ++y) {
        for (int x = inButton.left(); x <= inButton.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() >= 0xF0 && c.green() >= 0xF0 && c.blue() >= 0xF0) {
                white |= QRect(x, y, 1, 1);
                ++whitePixels;
            }
        }
    }
    EXPECT_GE(white.width() / 2.0, 23) << "the lines run across the button";
    EXPECT_GE(white.height() / 2.0, 18) << "from its top to its bottom";
    EXPECT_GE(whitePixels, inButton.width() * inButton.height() / 4);
    EXPECT_EQ(shot.pixelColor(((frame.center() + QPointF(0, -4)) * 2).toPoint()), QColor(0x1B, 0x90, 0xE9));

    static ui::RegisterScreen<Opened> more(MainRootViewController::kMoreScreen);
    const QPointF c = frame.center();
    const double right = w.bounds().width();
    const double barTop = ui::NavigationBar::kStatusBarHeight;
    const double barBottom = barTop + ui::NavigationBar::kBarHeight;
    const struct {
        const char* where;
        QPointF at;
        bool opens;
    } taps[] = {
        {"on the icon", c, true},
        {"at the bar's top edge above it", {c.x(), barTop + 0.5}, true},
        {"at the bar's bottom edge below it", {c.x(), barBottom - 1}, true},
        {"21 points to its left", {c.x() - 21, c.y()}, true},
        {"at the screen's edge", {right - 1, barTop + 2}, true},
        {"in the status bar", {c.x(), barTop / 2}, false},
        {"on the title, past the reach", {c.x() - 30, c.y()}, false},
    };
    for (const auto& t : taps) {
        SCOPED_TRACE(t.where);
        uitest::tapAt(&w, t.at);
        platform::MainQueue::runUntilIdle();
        EXPECT_EQ(nav->viewControllers().size(), t.opens ? 2u : 1u);
        if (nav->viewControllers().size() > 1) {
            EXPECT_EQ(nav->topViewController()->className(), MainRootViewController::kMoreScreen);
            nav->popViewController(false);
            platform::MainQueue::runUntilIdle();
        }
    }
}

} // namespace
} // namespace kv::shell::test
