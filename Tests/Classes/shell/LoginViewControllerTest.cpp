// The sign-in screen against the stand-in web service: the table of sign-in outcomes,
// the account change, the role check and the screen's picture.
#include "ShellTestSupport.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/ObjectStore.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Keyboard.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TextField.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <sqlite3.h>

#include <QImage>
#include <QLineEdit>
#include <QSet>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

namespace kv::shell::test {
namespace {

// Opens the SQLite file and counts the rows of `table` with SELECT count(*). It returns -1 when
// the statement cannot be prepared, for example because the table is missing, or when the step
// yields no row. The table name is joined into the SQL text, and only literal names are passed
// here.
int countRows(const std::filesystem::path& file, const char* table)
{
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &st, nullptr) ==
        SQLITE_OK) {
        if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Colours inside `frame` (in points) of a picture taken at two pixels a point.
int distinctColours(const QImage& shot, const QRectF& frame)
{
    // Doubles the point frame into pixels and subtracts one from the right and bottom edges to get
    // inclusive pixel edges, then clips the result to the image. For example, a frame at (10, 20)
    // sized 30 x 40 covers pixel columns 20 to 79 and rows 40 to 119.
    const QRect r = QRect(QPoint(static_cast<int>(frame.left() * 2), static_cast<int>(frame.top() * 2)),
                          QPoint(static_cast<int>(frame.right() * 2) - 1, static_cast<int>(frame.bottom() * 2) - 1))
                        .intersected(shot.rect());
    QSet<QRgb> colours;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) colours.insert(shot.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

// SetUp sets up the client kind and builds the sign-in screen. It makes that screen the window's
// root and key window content, then runs the main queue until idle, so the screen has appeared
// before each test body starts.
class LoginViewControllerTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        kv::Clientkind::initClient();
        login = makeLogin();
        ui::Window& w = ui::Application::shared().window();
        w.setRootViewController(login);
        w.makeKeyAndVisible();
        platform::MainQueue::runUntilIdle();
    }

    // True when the window's root is a RootNavViewController, the root the tests expect after a
    // successful sign-in.
    bool onMainScreen() const
    {
        return dynamic_cast<RootNavViewController*>(ui::Application::shared().window().rootViewController()) !=
               nullptr;
    }

    std::shared_ptr<LoginViewController> login;
};

// Sign-in attempts that must not reach the web service, and one it refuses.
struct RefusedCase {
    const char* name;
    const char* phone;
    const char* password;
    // networkUp is what the fixture's network check answers. checksNetwork says whether the screen
    // must ask that check exactly once. reachesService says whether any request reaches the web
    // service.
    bool networkUp;
    bool checksNetwork;
    bool reachesService;
    QString toast; // empty: the web error table's text for 0x41
};

// Gtest finds PrintTo through argument-dependent lookup when it prints a parameter. Printing only
// the name keeps failure messages short.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedSignIn : public LoginViewControllerTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSignIn, StaysOnTheSignInScreenWithAToast)
{
    const RefusedCase& c = GetParam();
    networkUp = c.networkUp;
    // The last phone is preset to the teacher's number, so the final check shows that a refusal
    // leaves it unchanged.
    defaults->setString(kDefaultsLastLoginPhone, kTeacherPhone);
    signIn(*login, c.phone, c.password);

    EXPECT_EQ(networkChecks, c.checksNetwork ? 1 : 0);
    EXPECT_EQ(web.requests().empty(), !c.reachesService);
    // An empty toast in the case stands for the text the web error table gives for code 0x41.
    const QString expected = c.toast.isEmpty()
                                 ? QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(0x41))
                                 : c.toast;
    if (c.checksNetwork && !c.networkUp) {
        // The network check shows its own toast; the screen adds none.
        EXPECT_TRUE(toastText().isEmpty());
    } else {
        EXPECT_EQ(toastText(), expected);
    }
    EXPECT_FALSE(onMainScreen());
    EXPECT_FALSE(login->hud()->isShowing());
    // A refused sign-in writes no auto-login flag.
    EXPECT_FALSE(defaults->contains(kDefaultsAutoLogin));
    EXPECT_EQ(defaults->string(kDefaultsLastLoginPhone).value_or(""), kTeacherPhone);
}

// The last argument names each instance after its case. For example, the second case runs as
// Cases/RefusedSignIn.StaysOnTheSignInScreenWithAToast/NoNetwork. The EmptyNumber case expects no
// network check, so the empty number is refused before the network is asked.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedSignIn,
    ::testing::Values(RefusedCase{"EmptyNumber", "", "x", true, false, false, QStringLiteral("用户名不能为空")},
                      RefusedCase{"NoNetwork", kTeacherPhone, kTeacherPassword, false, true, false, {}},
                      RefusedCase{"WrongPassword", kTeacherPhone, "wrong", true, true, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginViewControllerTest, ErrorTextNamesTheCodeFromTheTable)
{
    signIn(*login, kTeacherPhone, "wrong");
    const QString text = toastText();
    // The refused password's toast carries the code written with four hex digits, and it does not
    // begin with the unknown-error text.
    EXPECT_TRUE(text.contains(QStringLiteral("(错误码: 0x0041)"))) << text.toStdString();
    EXPECT_FALSE(text.startsWith(QStringLiteral("未知错误"))) << "0x41 is in the table";
}

TEST_F(LoginViewControllerTest, SuccessReplacesTheWindowRootWithTheMainScreen)
{
    signIn(*login, kTeacherPhone, kTeacherPassword);

    ASSERT_TRUE(onMainScreen());
    auto* nav = static_cast<RootNavViewController*>(ui::Application::shared().window().rootViewController());
    ASSERT_EQ(nav->viewControllers().size(), 1u);
    // The new root holds exactly one screen, of the class named MainRootViewController. Auto-login
    // is written as "1" and the user id as the phone number.
    EXPECT_EQ(nav->topViewController()->className(), "MainRootViewController");
    EXPECT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "1");
    EXPECT_EQ(defaults->string(kv::kDefaultsUserID).value_or(""), kTeacherPhone);
    // The password lives in the credential store only.
    EXPECT_FALSE(defaults->contains(kv::kDefaultsPassword));
    EXPECT_EQ(credentials->get(kv::kCredentialSignInPassword).value_or(""), kTeacherPassword);
    EXPECT_EQ(session->sessionStatus(), kv::kSessionOnline);
    EXPECT_FALSE(login->hud()->isShowing());
}

TEST_F(LoginViewControllerTest, SameNumberAgainKeepsTheAddressAndTheCaches)
{
    defaults->setString(kDefaultsLastLoginPhone, kTeacherPhone);
    defaults->setString(kv::kDefaultsRedirectUrl, web.webServiceUrl());
    int clears = 0;
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    env.checkNetwork = [] { return true; };
    env.makeScreen = [this](const std::string&) -> std::shared_ptr<ui::ViewController> { return makeMain(); };
    env.clearAccountCaches = [&] { ++clears; };
    login = std::make_shared<LoginViewController>(env);
    // The hand-built screen replaces the one SetUp showed, so the sign-in runs on a screen that is
    // on the window. A screen off the window enters nothing; see
    // SignInAnsweredOffTheWindowLeavesTheWindowAlone.
    ui::Application::shared().window().setRootViewController(login);

    signIn(*login, kTeacherPhone, kTeacherPassword);

    ASSERT_TRUE(onMainScreen());
    EXPECT_TRUE(web.requestsFor("redirect").empty());
    EXPECT_EQ(web.requestsFor("login").size(), 1u);
    EXPECT_EQ(clears, 0);
    EXPECT_EQ(defaults->string(kv::kDefaultsRedirectUrl).value_or(""), web.webServiceUrl());
}

TEST_F(LoginViewControllerTest, AnotherNumberLooksUpTheAddressAgainAndClearsThePreviousAccount)
{
    // The previous account's cached baby and moment.
    kv::model::BabyInfo baby;
    // Seeds the previous account's data: a saved baby whose writes are waited for, two cached
    // topics in the object store, and a contact plus a group message that leave unread messages.
    baby.index = "5";
    baby.name = "Xiaoming";
    kv::model::BabyInfoManager::sharedManager().saveBaby(baby);
    {
        uitest::TestBodyWork waiting;
        kv::model::BabyInfoManager::waitForWrites();
    }
    const auto babyFolder = kv::model::BabyInfoManager::sharedManager().babyDataFilePath();
    ASSERT_FALSE(std::filesystem::is_empty(babyFolder));
    const auto store = platform::Paths::documentsDir() / ObjectStore::kStoreName;
    // The store is opened at the documents folder before the topics are cached, so countRows reads
    // the same file before and after the sign-in.
    ASSERT_TRUE(ObjectStore::setupStack(store));
    ASSERT_TRUE(kv::model::TopicInfoManager::sharedManager().cacheTopic(
        nlohmann::json::array({{{"index", "3"}}, {{"index", "4"}}}), ""));
    ASSERT_EQ(countRows(store, "TopicInfo"), 2);
    // And its conversations.
    kv::model::PersonInfo partner;
    partner.index = "30";
    kv::model::HistoryContacts::updateHistoryContact("hi", "1", partner, false);
    kv::model::HistoryContacts::updateGroupMsg("yo", "1", "x", "12", false);
    ASSERT_TRUE(kv::model::HistoryContacts::getUnReadMsgCunt());
    defaults->setString(kDefaultsLastLoginPhone, kOtherTeacherPhone);
    // The last phone is the other teacher's and a stale address is stored. A sign-in with a
    // different number must look the address up again, with the new phone, rather than use the
    // stored one.
    defaults->setString(kv::kDefaultsRedirectUrl, "http://127.0.0.1:1/stale.php");
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    env.checkNetwork = [] { return true; };
    env.makeScreen = [this](const std::string&) -> std::shared_ptr<ui::ViewController> { return makeMain(); };
    login = std::make_shared<LoginViewController>(env); // the real cache clean-up
    ui::Application::shared().window().setRootViewController(login);

    signIn(*login, kTeacherPhone, kTeacherPassword);

    ASSERT_TRUE(onMainScreen());
    ASSERT_EQ(web.requestsFor("redirect").size(), 1u);
    EXPECT_EQ(web.requestsFor("redirect")[0].mobilephone, kTeacherPhone);
    EXPECT_EQ(defaults->string(kDefaultsLastLoginPhone).value_or(""), kTeacherPhone);
    // After the real clean-up the baby file is gone, the topic table is empty, both history files
    // are removed and no unread messages remain.
    EXPECT_FALSE(std::filesystem::exists(babyFolder / "Baby.plist"));
    EXPECT_EQ(countRows(store, "TopicInfo"), 0);
    EXPECT_FALSE(std::filesystem::exists(kv::model::HistoryContacts::filePath(false)));
    EXPECT_FALSE(std::filesystem::exists(kv::model::HistoryContacts::filePath(true)));
    EXPECT_FALSE(kv::model::HistoryContacts::getUnReadMsgCunt());
    // Closes the store this test opened.
    ObjectStore::closeForTesting();
}

TEST_F(LoginViewControllerTest, SameNumberAgainKeepsTheConversations)
{
    kv::model::PersonInfo partner;
    partner.index = "30";
    kv::model::HistoryContacts::updateHistoryContact("hi", "1", partner, false);
    kv::model::HistoryContacts::updateGroupMsg("yo", "1", "x", "12", false);
    defaults->setString(kDefaultsLastLoginPhone, kTeacherPhone);

    // Signing in with the same number keeps one entry in each of the two history lists that the
    // real clean-up would otherwise remove.
    signIn(*login, kTeacherPhone, kTeacherPassword); // the real clean-up

    ASSERT_TRUE(onMainScreen());
    EXPECT_EQ(kv::model::HistoryContacts::QueryHistoryContacts(false).size(), 1u);
    EXPECT_EQ(kv::model::HistoryContacts::QueryHistoryContacts(true).size(), 1u);
}

TEST_F(LoginViewControllerTest, FreshInstallationRemovesTheAddressBeforeSigningIn)
{
    defaults->setString(kv::kDefaultsRedirectUrl, web.webServiceUrl());
    int clears = 0;
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    env.checkNetwork = [] { return true; };
    env.makeScreen = [this](const std::string&) -> std::shared_ptr<ui::ViewController> { return makeMain(); };
    env.clearAccountCaches = [&] { ++clears; };
    login = std::make_shared<LoginViewController>(env);
    ui::Application::shared().window().setRootViewController(login);

    signIn(*login, kTeacherPhone, kTeacherPassword);

    EXPECT_EQ(web.requestsFor("redirect").size(), 1u);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(defaults->string(kDefaultsLastLoginPhone).value_or(""), kTeacherPhone);
}

TEST_F(LoginViewControllerTest, FailedSignInWithAnotherNumberKeepsThePreviousAccount)
{
    defaults->setString(kDefaultsLastLoginPhone, kOtherTeacherPhone);
    int clears = 0;
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    env.checkNetwork = [] { return true; };
    env.makeScreen = [this](const std::string&) -> std::shared_ptr<ui::ViewController> { return makeMain(); };
    env.clearAccountCaches = [&] { ++clears; };
    login = std::make_shared<LoginViewController>(env);
    ui::Application::shared().window().setRootViewController(login);

    // A refused sign-in with a different number clears nothing and keeps the other teacher as the
    // last phone, so a failed attempt does not cost the previous account its caches.
    signIn(*login, kTeacherPhone, "wrong");

    EXPECT_EQ(clears, 0);
    EXPECT_EQ(defaults->string(kDefaultsLastLoginPhone).value_or(""), kOtherTeacherPhone);
}

TEST_F(LoginViewControllerTest, ASecondTapOrAutoSignInWhileSigningInStartsNothing)
{
    login->userTextField()->setText(QString::fromUtf8(kTeacherPhone));
    login->pwdTextField()->setText(QString::fromUtf8(kTeacherPassword));
    // The first tap starts the sign-in. The second tap and the auto-login notification arrive
    // while it runs, and the test expects neither to start another attempt.
    login->loginButton()->tap();
    ASSERT_TRUE(login->isSigningIn());
    login->loginButton()->tap();
    platform::NotificationCenter::defaultCenter().post(kNotificationAutoLogin);
    ASSERT_TRUE(runUntil([&] { return !login->isSigningIn(); }));
    platform::MainQueue::runUntilIdle();

    // After the sign-in ends there has been exactly one network check and one login request, and
    // the main screen shows.
    EXPECT_EQ(networkChecks, 1);
    EXPECT_EQ(web.requestsFor("login").size(), 1u);
    EXPECT_TRUE(onMainScreen());
}

TEST_F(LoginViewControllerTest, ScreenDroppedWhileSigningInIsReleasedOnTheMainThreadAfterTheAnswer)
{
    login->userTextField()->setText(QString::fromUtf8(kTeacherPhone));
    login->pwdTextField()->setText(QString::fromUtf8("wrong"));
    login->loginButton()->tap();
    ASSERT_TRUE(login->isSigningIn());
    std::weak_ptr<LoginViewController> weak = login;
    // Both the window and the test drop their references while the request is still out.
    ui::Application::shared().window().setRootViewController(nullptr);
    login.reset();
    // The sign-in keeps its screen until the answer has been applied on this thread.
    EXPECT_FALSE(weak.expired());
    // The screen goes away only once the answer has been handled on the main queue, and that
    // answer's toast still shows.
    ASSERT_TRUE(runUntil([&] { return weak.expired(); }));
    EXPECT_EQ(web.requestsFor("login").size(), 1u);
    EXPECT_EQ(toastText(), QString::fromStdString(kv::web::WebErrorCodeParser::errorDescription(0x41)));
}

// A sign-in screen that is not on the window when its answer comes (the main screen
// already shows, e.g. after a launch straight past it) enters nothing: the window and
// the screen it shows stay as they are.
TEST_F(LoginViewControllerTest, SignInAnsweredOffTheWindowLeavesTheWindowAlone)
{
    // Another screen is made root, so the fixture's sign-in screen is off the window when its
    // answer arrives.
    ui::Window& w = ui::Application::shared().window();
    auto shown = std::make_shared<ui::ViewController>();
    w.setRootViewController(shown);
    platform::MainQueue::runUntilIdle();

    signIn(*login, kTeacherPhone, kTeacherPassword);

    EXPECT_EQ(w.rootViewController(), shown.get());
    EXPECT_FALSE(defaults->contains(kDefaultsAutoLogin));
    // The user id is still written even though the window is left alone and auto-login stays
    // unset.
    EXPECT_EQ(defaults->string(kv::kDefaultsUserID).value_or(""), kTeacherPhone);
    EXPECT_FALSE(login->hud()->isShowing());
    // Ends the session this sign-in opened.
    session->logout();
}

struct RoleCase {
    const char* name;
    const char* phone;
    const char* role;
};

void PrintTo(const RoleCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoleMismatch : public LoginViewControllerTest, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(RoleMismatch, AlertNamesTheRoleTwiceAndTheSessionIsSignedOut)
{
    const RoleCase& c = GetParam();
    // Auto-login is preset to "0", and the check below expects it still to be "0", neither removed
    // nor changed.
    defaults->setString(kDefaultsAutoLogin, "0");
    signIn(*login, c.phone, kSharedPassword);

    const auto alerts = ui::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    const QString role = QString::fromUtf8(c.role);
    EXPECT_EQ(alerts[0]->tag(), kRoleMismatchAlertTag);
    EXPECT_EQ(alerts[0]->title(), QStringLiteral("提示"));
    // The role name taken from the case appears twice in the message.
    EXPECT_EQ(alerts[0]->message(),
              QStringLiteral("当前登录的是") + role + QStringLiteral("用户，请改用") + role + QStringLiteral("客户端登录。"));
    ASSERT_EQ(alerts[0]->numberOfButtons(), 1);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), QStringLiteral("确定"));
    // The refused session is ended on the client side.
    EXPECT_EQ(session->sessionStatus(), kv::kSessionDisconnected);
    EXPECT_TRUE(session->sessionID().empty());
    EXPECT_FALSE(onMainScreen());
    // The HUD may hide after the alert shows, so the test waits for it.
    EXPECT_TRUE(runUntil([&] { return !login->hud()->isShowing(); }));
    EXPECT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "0");
    EXPECT_FALSE(defaults->contains(kv::kDefaultsUserID));
    EXPECT_FALSE(credentials->get(kv::kCredentialSignInPassword).has_value());
    EXPECT_EQ(defaults->string(kDefaultsLastLoginPhone).value_or(""), c.phone);

    // Clicking the only button still leaves the window off the main screen.
    alerts[0]->clickButton(0);
    platform::MainQueue::runUntilIdle();
    EXPECT_FALSE(onMainScreen());
}

INSTANTIATE_TEST_SUITE_P(Cases, RoleMismatch,
                         ::testing::Values(RoleCase{"Parent", kParentPhone, "家长"},
                                           RoleCase{"HeadMaster", kHeadMasterPhone, "园长"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginViewControllerTest, FieldsShowTheLastSavedSignInEachTimeTheScreenAppears)
{
    // The saved phone and password are set, then the screen is taken off the window and put back,
    // so it appears again and refills its fields from them.
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    ui::Window& w = ui::Application::shared().window();
    w.setRootViewController(nullptr);
    w.setRootViewController(login);
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(login->userTextField()->text(), QString::fromUtf8(kTeacherPhone));
    EXPECT_EQ(login->pwdTextField()->text(), QString::fromUtf8(kTeacherPassword));
    EXPECT_TRUE(login->pwdTextField()->isSecureTextEntry());
    EXPECT_FALSE(login->userTextField()->isSecureTextEntry());
}

TEST_F(LoginViewControllerTest, TeacherBuildHidesRegistrationAndOffersTheAccessPointList)
{
    // Registration is hidden, the right item offers the access-point list, and clientDict maps the
    // keys "6", "4" and "2" to the three role names.
    EXPECT_TRUE(login->registButton()->isHiddenView());
    ASSERT_TRUE(login->navigationItem().rightBarButtonItem);
    EXPECT_EQ(login->navigationItem().rightBarButtonItem->title(), QStringLiteral("Apn切换"));
    EXPECT_EQ(login->appNameLabel()->text(), QStringLiteral("童窗视界"));
    EXPECT_EQ(login->loginButton()->titleForState(ui::StateNormal), QStringLiteral("登录"));
    EXPECT_EQ(login->clientDict().at("6"), QStringLiteral("家长"));
    EXPECT_EQ(login->clientDict().at("4"), QStringLiteral("老师"));
    EXPECT_EQ(login->clientDict().at("2"), QStringLiteral("园长"));
}

// An empty screen class that the tests register under the list screen's name.
class FakeApnList : public ui::ViewController {};

TEST_F(LoginViewControllerTest, AccessPointEntryPresentsTheListInAPlainContainer)
{
    // Without the list screen in the build the entry does nothing.
    uitest::findView<ui::Button>(*login, "apnButton")->tap();
    EXPECT_EQ(login->presentedViewController(), nullptr);

    // A static local, so the registration is made once, the first time this line runs, and lasts
    // for the rest of the process.
    static ui::RegisterScreen<FakeApnList> reg("ApnListViewController");
    uitest::findView<ui::Button>(*login, "apnButton")->tap();
    platform::MainQueue::runUntilIdle();
    auto* nav = dynamic_cast<ui::NavigationController*>(login->presentedViewController());
    ASSERT_NE(nav, nullptr);
    // The list comes in a plain NavigationController, not in the application's
    // RootNavViewController.
    EXPECT_EQ(dynamic_cast<RootNavViewController*>(nav), nullptr);
    EXPECT_NE(dynamic_cast<FakeApnList*>(nav->topViewController()), nullptr);
    login->dismissViewController(false);
    platform::MainQueue::runUntilIdle();
}

// What the teacher typed into the fields stays while she looks at what the screen opens
// over them, and is what signs her in: the screen fills the fields from the saved
// sign-in, never over what she typed.
class TypedTextSignIn : public LoginViewControllerTest {};

TEST_F(TypedTextSignIn, TheTypedNumberAndPasswordOutliveTheAccessPointList)
{
    static ui::RegisterScreen<FakeApnList> reg("ApnListViewController");
    // Starts with empty fields, so any text found later must be what was typed rather than a
    // refill from a saved sign-in.
    ASSERT_TRUE(login->userTextField()->text().isEmpty()) << "a first sign-in: nothing saved";
    uitest::tapOn(login->userTextField());
    ASSERT_TRUE(login->userTextField()->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(QString::fromUtf8(kTeacherPhone)));
    uitest::tapOn(login->pwdTextField());
    ASSERT_TRUE(login->pwdTextField()->isFirstResponder());
    ASSERT_TRUE(uitest::typeText(QString::fromUtf8(kTeacherPassword)));

    int ended = 0;
    // Counts the ends of the password field's editing. Opening the list must end it exactly once
    // and hide the keyboard.
    login->pwdTextField()->addTarget(ui::ControlEvent::EditingDidEnd, [&] { ++ended; });
    uitest::tapOn(uitest::findView<ui::Button>(*login, "apnButton"));
    platform::MainQueue::runUntilIdle();
    ASSERT_NE(login->presentedViewController(), nullptr);
    EXPECT_EQ(ended, 1) << "the field's editing went on under the list";
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
    login->presentedViewController()->dismissViewController(false);
    platform::MainQueue::runUntilIdle();

    // After the list is dismissed, the screen appears again and must keep the typed text rather
    // than refill the fields.
    EXPECT_EQ(login->userTextField()->text(), QString::fromUtf8(kTeacherPhone)) << "what was typed is gone";
    EXPECT_EQ(login->pwdTextField()->text(), QString::fromUtf8(kTeacherPassword));
    uitest::tapOn(login->loginButton());
    ASSERT_TRUE(runUntil([&] { return !login->isSigningIn(); }));
    platform::MainQueue::runUntilIdle();
    const auto requests = web.requestsFor("login");
    ASSERT_EQ(requests.size(), 1u);
    // The one login request carries the typed number, and the typed password brings up the main
    // screen.
    EXPECT_EQ(requests[0].content.value("mobilephone", std::string()), kTeacherPhone);
    EXPECT_TRUE(onMainScreen()) << "the typed password did not sign her in";
}

TEST_F(LoginViewControllerTest, ScreenshotShowsTheSignInScreen)
{
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    ui::Window& w = ui::Application::shared().window();
    w.setRootViewController(nullptr);
    w.setRootViewController(login);
    platform::MainQueue::runUntilIdle();
    const QString path = ui::saveScreenshot(&w, QStringLiteral("sign-in-screen"));
    ASSERT_FALSE(path.isEmpty());
    QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    // 750 pixels is 375 points at the two pixels a point this file assumes.
    EXPECT_EQ(shot.width(), 750);
    // The sign-in button's green is on the picture.
    const QPointF centre = login->loginButton()->frame().center() * 2;
    // The button centre in points is doubled into pixels. The sample is taken 60 pixels, 30
    // points, left of the centre, away from the centred title.
    const QColor c = shot.pixelColor(static_cast<int>(centre.x()) - 60, static_cast<int>(centre.y()));
    EXPECT_EQ(c, QColor(0x6F, 0xC5, 0x3B));
    // The typed number and password are grey, clearly darker than the placeholders, and
    // no clear button shows while no field is being edited.
    for (ui::TextField* f : {login->userTextField(), login->pwdTextField()}) {
        const QColor text = f->editor()->palette().color(QPalette::Text);
        const QColor hint = f->editor()->palette().color(QPalette::PlaceholderText);
        // QColor lightness runs from 0 to 255. The placeholder must be more than 40 lighter than
        // the typed text.
        EXPECT_GT(hint.lightness() - text.lightness(), 40);
        EXPECT_FALSE(f->isClearButtonShown());
    }

    // Every text of the screen is drawn with real glyphs (no missing-glyph boxes), and
    // each item has something drawn in its place on the picture.
    const struct {
        const char* what;
        QString text;
        QFont font;
    } texts[] = {
        {"product name", login->appNameLabel()->text(), login->appNameLabel()->font()},
        {"sign-in button", login->loginButton()->titleForState(ui::StateNormal), login->loginButton()->titleFont()},
        {"access-point item", uitest::findView<ui::Button>(*login, "apnButton")->titleForState(ui::StateNormal),
         uitest::findView<ui::Button>(*login, "apnButton")->titleFont()},
    };
    for (const auto& t : texts) {
        EXPECT_FALSE(t.text.isEmpty()) << t.what;
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(t.text, t.font)) << t.what << ": " << t.text.toStdString();
    }
    EXPECT_EQ(uitest::findView<ui::Button>(*login, "apnButton")->titleForState(ui::StateNormal),
              QStringLiteral("Apn切换"));
    // The glyph check itself tells a character no font has.
    EXPECT_FALSE(uitest::drawnWithRealGlyphs(QString(QChar(0xE000)), login->appNameLabel()->font()));
    // Each item must overlap the view's bounds and show at least 8 distinct colours inside its
    // frame. A flat area would show fewer.
    const struct {
        const char* what;
        QRectF frame;
        int minColours;
    } items[] = {
        {"product name", login->appNameLabel()->frame(), 8},
        {"number field", login->userTextField()->frame(), 8},
        {"password field", login->pwdTextField()->frame(), 8},
        {"sign-in button", login->loginButton()->frame(), 8},
        {"access-point item", uitest::findView<ui::Button>(*login, "apnButton")->frame(), 8},
    };
    for (const auto& item : items) {
        EXPECT_FALSE(login->view()->bounds().intersected(item.frame).isEmpty()) << item.what;
        EXPECT_GE(distinctColours(shot, item.frame), item.minColours) << item.what << " is blank on the picture";
    }
}

class FirstGlanceSignIn : public LoginViewControllerTest {};

// Where a field draws its pixels of `colour` (within `tolerance` in each channel) left of
// `before` points: the span of columns, in points, of the field drawn alone at two pixels
// a point.
std::pair<double, double> columnsOf(ui::View* field, const QColor& colour, int tolerance, double before)
{
    // Renders the field alone at scale 2 and scans only columns left of `before`, doubled into
    // pixels and capped at the image width. It returns the first matching column and the column
    // after the last match, both halved into points. For example, matches in pixels 20 to 59 give
    // (10, 30). With no match the result is (width / 2, 0), whose span is negative, so the
    // 16-point width check fails.
    const QImage img = ui::renderView(field, 2);
    const int end = std::min(img.width(), static_cast<int>(before * 2));
    int first = img.width(), last = -1;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < end; ++x) {
            const QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first / 2.0, (last + 1) / 2.0};
}

// Each field puts its icon 20 x 20 points, 10 points from its left edge and centred, and
// keeps its text between 40 points from either side, on every phone width: the icon is
// drawn inside the field's rounded border, not on it, and the number starts clear of it.
TEST_F(FirstGlanceSignIn, EachFieldPlacesItsIconAndTextInsideItsBorder)
{
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    ui::Window& w = ui::Application::shared().window();
    for (const uitest::PhoneScreen& phone : uitest::kPhoneScreens) {
        SCOPED_TRACE(phone.width);
        uitest::ScopedPhoneScreen on(phone.preset);
        auto screen = makeLogin();
        w.setRootViewController(screen);
        platform::MainQueue::runUntilIdle();
        for (ui::TextField* field : {screen->userTextField(), screen->pwdTextField()}) {
            const QRectF b = field->bounds();
            EXPECT_EQ(b.height(), 40);
            ASSERT_TRUE(field->leftView());
            // The icon is centred vertically: a field 40 high puts it at y 10.
            EXPECT_EQ(field->leftView()->frame(), QRectF(10, (b.height() - 20) / 2, 20, 20));
            // The editor and the text rect both keep 40 points clear on each side. For example, a
            // field 300 wide gives (40, 0, 220, 40).
            EXPECT_EQ(QRectF(field->editor()->geometry()), QRectF(40, 0, b.width() - 80, b.height()));
            EXPECT_EQ(field->textRectForBounds(b), QRectF(40, 0, b.width() - 80, b.height()));
            // Left of the text, the icon's grey circle is drawn from x 10 to x 30.
            const auto [from, to] = columnsOf(field, QColor(0x9A, 0x9A, 0xA0), 6, 40);
            EXPECT_GE(from, 10);
            EXPECT_LE(to, 30);
            EXPECT_GE(to - from, 16) << "the icon is drawn 20 points wide";
        }
        // The typed number's grey starts 40 points in.
        const auto [textFrom, textTo] =
            columnsOf(screen->userTextField(), QColor(0x80, 0x80, 0x80), 24, screen->userTextField()->bounds().width());
        EXPECT_GE(textFrom, 40);
        EXPECT_LE(textTo, screen->userTextField()->bounds().width() - 40);
        w.setRootViewController(nullptr);
        platform::MainQueue::runUntilIdle();
    }
    // Puts the fixture's screen back as root, as SetUp left the window.
    w.setRootViewController(login);
    platform::MainQueue::runUntilIdle();
}

// What a former account leaves behind is no cache of the account that signs in next: a
// teacher signed in (her class's cookbook asked, a chat message polled into her
// conversations), signed out, and a sign-in followed, of another account or of hers typed
// in another form, which the web service takes as the number it answers with.
struct LeftBehindCase {
    const char* name;
    const char* typed;        // the second sign-in's number, as typed
    bool sameAccount;         // the number the service answers is the first teacher's
    bool cookbookReplyInHand; // her cookbook's reply had arrived and was not yet read when she left
};

void PrintTo(const LeftBehindCase& c, std::ostream* os)
{
    *os << c.name;
}

// Holds each cookbook reply once it has arrived, until let go: a reply the session has
// in hand, not yet read, when its account leaves.
class CookbookRepliesInHand : public platform::HttpClient {
public:
    // The real request is sent first. For a body naming query_school_cookbook, while holding, the
    // reply is counted as held, waiters are woken, and the calling thread blocks until letGo. The
    // reply has arrived but is not yet returned. All other requests pass straight through.
    platform::HttpResponse send(const platform::HttpRequest& request) const override
    {
        platform::HttpResponse response = platform::HttpClient::send(request);
        if (request.body.find("query_school_cookbook") != std::string::npos) {
            std::unique_lock lock(m_mutex);
            if (m_holding) {
                ++m_held;
                m_changed.notify_all();
                // The predicate wait survives spurious wakeups, and it returns at once if letGo
                // has already cleared the flag.
                m_changed.wait(lock, [&] { return !m_holding; });
            }
        }
        return response;
    }
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void letGo()
    {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    // Waits up to ten seconds for at least one held reply and returns false on timeout. m_held is
    // never reset, so it counts for the object's whole life.
    bool waitForOneHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_held > 0; });
    }

private:
    // The members are mutable because send is const and still has to lock and count.
    mutable std::mutex m_mutex; // guards the two below
    mutable std::condition_variable m_changed;
    bool m_holding = false;
    mutable int m_held = 0;
};

class NothingLostFromAFormerAccount : public LoginViewControllerTest,
                                      public ::testing::WithParamInterface<LeftBehindCase> {
protected:
    // Assigned in the constructor, so the holding client is in place as the fixture's http before
    // SetUp runs.
    NothingLostFromAFormerAccount() { http = replies; }

    void TearDown() override
    {
        // Releases any held reply before the base TearDown, so no request thread stays blocked
        // while the fixture is torn down.
        replies->letGo();
        LoginViewControllerTest::TearDown();
    }

    // A chat message from `sender` waiting in the box of the user `index`.
    void mailTo(const std::string& index, const std::string& sender)
    {
        // The content is a JSON text with its quotes escaped, carrying "hi" in base64 as the
        // message.
        const std::string content =
            R"({\"type\":\"chat\",\"value\":{\"message\":\")" + platform::base64Encode("hi") + R"(\"}})";
        web.addChatEntry(index, {{"sender_user_index", sender},
                                 {"sender_user_name", "Wang"},
                                 {"receiver_user_index", index},
                                 {"status", "0"},
                                 {"group_index", "-1"},
                                 {"content", content}});
    }
    // Lets the worker poll until the box of `index` is read, then the index filed.
    bool polled(const std::string& index)
    {
        // Reports whether the box emptied, then waits for the history writes so the conversation
        // is filed before it is read.
        const bool read = driveWorkerUntil([&] { return web.chatMailbox(index).empty(); });
        uitest::TestBodyWork filing;
        kv::model::HistoryContacts::waitForWrites();
        return read;
    }
    // The partner indexes from the history list queried with false.
    static std::set<std::string> conversations()
    {
        std::set<std::string> partners;
        for (const auto& person : kv::model::HistoryContacts::QueryHistoryContacts(false))
            partners.insert(person.index.value_or(""));
        return partners;
    }

    std::shared_ptr<CookbookRepliesInHand> replies = std::make_shared<CookbookRepliesInHand>();
};

TEST_P(NothingLostFromAFormerAccount, LeavesNoCacheOfTheAccountSignedInNext)
{
    const LeftBehindCase& c = GetParam();
    // The service takes a number as a phone's user may type it, with blanks or the country
    // code, and answers with the number as it holds it.
    web.setAction("login", [signIn = web.action("login")](const standin::RecordedRequest& request) {
        standin::RecordedRequest asHeld = request;
        std::string number = asHeld.content.value("mobilephone", std::string());
        if (number.rfind("+86", 0) == 0)
            number.erase(0, 3);
        std::erase(number, ' ');
        asHeld.content["mobilephone"] = number;
        return signIn(asHeld);
    });
    const nlohmann::json dish = {{"index", "1"}, {"date", "2015-03-04"}, {"type", "0"}, {"name", "小米粥"}};
    // Cookbook data exists only for the first teacher's number, so another account's cache has no
    // source of its own.
    web.setAccountData(kTeacherPhone, {{"cookbook", nlohmann::json::array({dish})}});

    // The first teacher: a conversation, and her school's cookbook asked.
    mailTo("17", "3");
    signIn(*login, kTeacherPhone, kTeacherPassword);
    ASSERT_TRUE(onMainScreen());
    // "17" is the first teacher's mailbox: its message from "3" becomes her one conversation.
    ASSERT_TRUE(polled("17"));
    ASSERT_EQ(conversations(), (std::set<std::string>{"3"}));
    // The hold is set before the query starts, so that query's reply is the one held.
    if (c.cookbookReplyInHand)
        replies->hold();
    // A future from std::async blocks in its destructor until the query returns. lettingGo is
    // declared after it, so it is destroyed first and releases the reply before that wait.
    std::future<std::optional<kv::CookbookDic>> cookbook = std::async(std::launch::async, [this] {
        int64_t error = 0;
        return session->getCookbookBabyIndex("", "3", "2015-01-01", "2015-12-31", false, error);
    });
    // Let go before the query is waited for at the end of the case, whatever fails first.
    const std::shared_ptr<void> lettingGo(nullptr, [this](void*) { replies->letGo(); });
    // Either waits until the reply is held, or waits for the answer and checks that one cookbook
    // was cached.
    if (c.cookbookReplyInHand) {
        ASSERT_TRUE(replies->waitForOneHeld());
    } else {
        uitest::TestBodyWork asking;
        ASSERT_TRUE(cookbook.get());
        ASSERT_EQ(session->cacheCookbooks().size(), 1u);
    }

    // She signs out; the next sign-in, with a message waiting for it.
    session->logout();
    // The sign-in screen goes back on the window, and sign-out is waited for before the next
    // sign-in starts.
    ui::Application::shared().window().setRootViewController(login);
    {
        uitest::TestBodyWork leaving;
        session->waitForSignOut();
    }
    // The same account reads its own box "17"; another account reads "18". The new message in
    // either box comes from "4".
    const std::string next = c.sameAccount ? "17" : "18";
    mailTo(next, "4");
    signIn(*login, c.typed, c.sameAccount ? kTeacherPassword : kSharedPassword);
    ASSERT_TRUE(onMainScreen());
    EXPECT_EQ(session->phoneNum(), c.sameAccount ? kTeacherPhone : kOtherTeacherPhone);
    if (c.cookbookReplyInHand) {
        // The held reply is released only after the next account is in. The query must then answer
        // nothing, since its account left.
        replies->letGo();
        uitest::TestBodyWork answering;
        EXPECT_FALSE(cookbook.get()) << "answered for the account that left";
    }
    ASSERT_TRUE(polled(next));

    // The same account keeps sender "3", gains "4" and keeps its one cookbook. Another account
    // sees only "4" and no cookbook.
    if (c.sameAccount) {
        EXPECT_EQ(conversations(), (std::set<std::string>{"3", "4"})) << "hers, kept, and the new one";
        EXPECT_EQ(session->cacheCookbooks().size(), 1u) << "her own cookbook";
    } else {
        EXPECT_EQ(conversations(), (std::set<std::string>{"4"})) << "only the new account's";
        EXPECT_TRUE(session->cacheCookbooks().empty()) << "another school's meals";
    }
}

// Two cases differ only in whether the cookbook reply is in hand, and two in how the number is
// typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, NothingLostFromAFormerAccount,
    ::testing::Values(
        LeftBehindCase{"AnotherAccountAfterTheCookbookWasAnswered", kOtherTeacherPhone, false, false},
        LeftBehindCase{"AnotherAccountWithTheCookbookReplyInHand", kOtherTeacherPhone, false, true},
        LeftBehindCase{"AnotherAccountTypedWithTheCountryCodeAndBlanks", "+86 138 0000 0002", false, false},
        LeftBehindCase{"TheSameAccountTypedWithBlanks", "138 0000 0001", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kv::shell::test
