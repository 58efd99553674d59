// Start-up: the launch order's visible results, the first screen, a launch from a
// notification, the version migration, the audio route rule and the event callback.
#include "ShellTestSupport.h"

#include "Classes/app/AppDelegate.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/ObjectStore.h"
#include "Classes/shell/RootNavViewController.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Services.h"
#include "Standin/AccessServer/AccessServer.h"
#include <QGuiApplication>

#include <cctype>
#include <csignal>
#include <optional>
#include <thread>

namespace kv::shell::test {
namespace {

using namespace std::chrono_literals;
using kv::app::AppDelegate;
using kv::app::kDefaultsVersionInstalled;

class AppDelegateTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The audio session and the client kind are process-wide. Resetting them keeps one test's
        // launch from showing up in the next test's checks.
        ui::AudioSession::shared().resetForTesting();
        kv::Clientkind::resetForTesting();
    }
    void TearDown() override
    {
        // The delegate is destroyed before the object store closes and before the shell fixture
        // tears down what the delegate used.
        app.reset();
        ObjectStore::closeForTesting();
        ShellFixture::TearDown();
    }

    // `platformClient`: the video platform client's own calls instead of the recording ones.
    AppDelegate& launch(bool fromNotification = false, bool platformClient = false)
    {
        AppDelegate::Environment env;
        // Recording stubs replace the video client's init and event-callback calls. With
        // platformClient true they stay unset, so the real client runs, as the registration test
        // below needs.
        if (!platformClient) {
            env.video.init = [this](int64_t mode) {
                initModes.push_back(mode);
                return int64_t{0};
            };
            env.video.setEventCallBack = [this](PlatformEventCallBack cb, void* user) {
                callback = cb;
                callbackUser = user;
            };
        }
        env.defaults = defaults.get();
        // The login screen the launch makes is kept, so tests can compare it with the window's
        // root.
        env.makeLogin = [this] {
            login = makeLogin();
            return login;
        };
        app = std::make_unique<AppDelegate>(std::move(env));
        AppDelegate::LaunchOptions options;
        options.remoteNotification = fromNotification;
        EXPECT_TRUE(app->didFinishLaunchingWithOptions(options));
        return *app;
    }

    ui::ViewController* root() const { return ui::Application::shared().window().rootViewController(); }

    std::unique_ptr<AppDelegate> app;
    std::shared_ptr<LoginViewController> login;
    std::vector<int64_t> initModes;
    PlatformEventCallBack callback = nullptr;
    void* callbackUser = nullptr;
};

TEST_F(AppDelegateTest, LaunchStartsEverythingAndShowsTheSignInScreen)
{
    // The client kind is the parent kind before launch, and the launch switches it to the teacher
    // kind.
    EXPECT_EQ(kv::Clientkind::kindClient(), kv::kClientKindParent);
    AppDelegate& a = launch();

    EXPECT_EQ(AppDelegate::App(), &a);
    // std::signal returns the previous handler, so SIG_IGN comes back only if the launch had
    // already set SIGPIPE to be ignored.
    EXPECT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
    EXPECT_TRUE(std::filesystem::is_directory(platform::Paths::documentsDir() / "Snapshot"));
    EXPECT_EQ(kv::Clientkind::kindClient(), kv::kClientKindTeacher);
    // The video client is initialised exactly once, with mode 0.
    EXPECT_EQ(initModes, std::vector<int64_t>{0});
    EXPECT_EQ(callback, &AppDelegate::EventCallBack);
    // The user pointer handed to the client is the delegate itself, which EventCallBack receives
    // back as its first argument.
    EXPECT_EQ(callbackUser, &a);
    EXPECT_TRUE(ObjectStore::isOpen());
    EXPECT_EQ(ObjectStore::storePath(), platform::Paths::documentsDir() / "Kinderview.sqlite");
    EXPECT_EQ(root(), login.get());
    EXPECT_EQ(a.mainNavController(), login);
    EXPECT_TRUE(ui::Application::shared().window().isKeyAndVisible());
    EXPECT_FALSE(kv::ErrorCodeParser::code2Desc().empty());
    EXPECT_TRUE(ui::AudioSession::shared().isPlayAndRecord());
    EXPECT_TRUE(ui::AudioSession::shared().isActive());
    EXPECT_FALSE(a.openaAppByNotice());
}

TEST_F(AppDelegateTest, AutoLoginShowsTheMainScreenAtOnceWhichSignsInThroughTheReconnect)
{
    defaults->setString(kDefaultsAutoLogin, "1");
    // The number and password the session kept from the last sign-in.
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    // A reachable network lets the session's reconnect go ahead without a real network check.
    platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
    launch();
    auto* nav = dynamic_cast<RootNavViewController*>(root());
    ASSERT_NE(nav, nullptr) << "the main screen, before anything signed in";
    EXPECT_EQ(nav->topViewController()->className(), "MainRootViewController");
    EXPECT_FALSE(login->isVisible());
    EXPECT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "1");

    // The main screen signs in by itself through the session's reconnect, then fetches.
    EXPECT_TRUE(runUntil([&] { return !web.requestsFor("get_topic").empty(); }));
    ASSERT_FALSE(web.requestsFor("login").empty());
    EXPECT_EQ(web.requestsFor("login")[0].content.value("mobilephone", ""), kTeacherPhone);
    EXPECT_EQ(session->sessionStatus(), kv::kSessionOnline);
    EXPECT_EQ(root(), nav);
    session->logout();
    // The fake status is cleared so later tests see the real reachability again.
    platform::Reachability::setFakeStatus(std::nullopt);
}

TEST_F(AppDelegateTest, AutoLoginZeroAfterASignOutShowsTheSignInScreen)
{
    // "0" is the value left behind by a sign-out.
    defaults->setString(kDefaultsAutoLogin, "0");
    launch();
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(root(), login.get());
    EXPECT_EQ(defaults->string(kDefaultsAutoLogin).value_or(""), "0");
}

TEST_F(AppDelegateTest, LaunchFromANotificationSignsInOneSecondAfterTheScreenShows)
{
    platform::VirtualClock& clock = clock_;
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    AppDelegate& a = launch(true);
    EXPECT_TRUE(a.openaAppByNotice());
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(root(), login.get());

    // At 999 ms no sign-in has started and no request has reached the web service.
    clock.advance(999ms);
    platform::MainQueue::runUntilIdle();
    EXPECT_FALSE(login->isSigningIn());
    EXPECT_TRUE(web.requests().empty());

    // At exactly 1 s the delayed sign-in starts. It may already have finished within the same
    // pump, so either state is accepted.
    clock.advance(1ms);
    platform::MainQueue::runUntilIdle();
    EXPECT_TRUE(login->isSigningIn() || dynamic_cast<RootNavViewController*>(root()));
    EXPECT_TRUE(runUntil([&] { return dynamic_cast<RootNavViewController*>(root()) != nullptr; }));
    EXPECT_EQ(web.requestsFor("login").size(), 1u);
    // The session's worker waits on this test's clock: end it while the clock lives.
    session->logout();
    // Marks the wait for the sign-out as the test's own work.
    uitest::TestBodyWork ending;
    session->waitForSignOut();
}

TEST_F(AppDelegateTest, WithoutANotificationTheSignInScreenWaitsForTheUser)
{
    platform::VirtualClock& clock = clock_;
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    launch(false);
    platform::MainQueue::runUntilIdle();
    // Five seconds is well past the notification launch's one-second delay, yet nothing signs in.
    clock.advance(5s);
    platform::MainQueue::runUntilIdle();
    EXPECT_FALSE(login->isSigningIn());
    EXPECT_TRUE(web.requests().empty());
}

TEST_F(AppDelegateTest, ResigningActiveEndsTheNotificationSignIn)
{
    platform::VirtualClock& clock = clock_;
    session->setPhoneNum(kTeacherPhone);
    AppDelegate& a = launch(true);
    a.applicationWillResignActive();
    EXPECT_FALSE(a.openaAppByNotice());
    platform::MainQueue::runUntilIdle();
    // Two seconds would already have fired the one-second sign-in, but resigning active cancelled
    // it.
    clock.advance(2s);
    platform::MainQueue::runUntilIdle();
    EXPECT_TRUE(web.requests().empty());
}

class ChangeKeptLaunch : public AppDelegateTest {};

// Launched from a notification, the user leaves the application (Qt reports it inactive)
// before the sign-in screen signs in by itself: from then on the screen waits for the user,
// and coming back signs in no more.
TEST_F(ChangeKeptLaunch, LeavingTheApplicationEndsTheSignInOfANotificationLaunch)
{
    platform::VirtualClock& clock = clock_;
    session->setPhoneNum(kTeacherPhone);
    session->setLocalPwd(kTeacherPassword);
    AppDelegate& a = launch(true);
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_NE(gui, nullptr);
    // The state change is emitted by hand, as Qt would report it.
    Q_EMIT gui->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(a.openaAppByNotice()) << "becoming active is no leaving";
    Q_EMIT gui->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(a.openaAppByNotice());
    // Coming back active does not restore the notification flag.
    Q_EMIT gui->applicationStateChanged(Qt::ApplicationActive);
    platform::MainQueue::runUntilIdle();
    clock.advance(2s);
    platform::MainQueue::runUntilIdle();
    EXPECT_FALSE(login->isSigningIn());
    EXPECT_TRUE(web.requests().empty()) << "the sign-in screen waits for the user";
    // If a login went out anyway, the session is signed out so its worker does not outlive this
    // test's clock.
    if (!web.requestsFor("login").empty()) {
        // Signed in after all: the session's worker waits on this test's clock.
        EXPECT_TRUE(runUntil([&] { return dynamic_cast<RootNavViewController*>(root()) != nullptr; }));
        session->logout();
        uitest::TestBodyWork ending;
        session->waitForSignOut();
    }
}

// "kAudoLogin" may be posted from any thread; the call it leaves for the main queue must
// not outlive a sign-in screen that has gone in the meantime.
TEST_F(AppDelegateTest, AutoLoginNotificationFromAnotherThreadIsDroppedWithItsScreen)
{
    // With the network down, each sign-in attempt stops at the network check, which is counted in
    // networkChecks.
    networkUp = false;
    session->setPhoneNum(kTeacherPhone);
    launch(true);
    platform::MainQueue::runUntilIdle();
    std::shared_ptr<LoginViewController> other = makeLogin();
    ASSERT_NE(other->view(), nullptr);
    const int checksBefore = networkChecks;

    std::thread poster([] { platform::NotificationCenter::defaultCenter().post(kNotificationAutoLogin); });
    poster.join();
    // The second screen is gone before the main queue runs the call that was posted from the other
    // thread.
    other.reset();
    platform::MainQueue::runUntilIdle();
    // Only the screen that is still there tried to sign in.
    EXPECT_EQ(networkChecks, checksBefore + 1);
}

// stored is the installed version before launch (unset means the key is missing). after is the
// version expected after launch, and addressKept says whether the redirect address survives.
struct MigrationCase {
    const char* name;
    std::optional<int64_t> stored;
    int64_t after;
    bool addressKept;
};

// Names each case in gtest output by its name instead of its bytes.
void PrintTo(const MigrationCase& c, std::ostream* os)
{
    *os << c.name;
}

class VersionMigration : public AppDelegateTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(VersionMigration, OlderVersionsDropTheStoredAddress)
{
    const MigrationCase& c = GetParam();
    if (c.stored) defaults->setInteger(kDefaultsVersionInstalled, *c.stored);
    defaults->setString(kv::kDefaultsRedirectUrl, "http://127.0.0.1:9/s.php");
    launch();
    EXPECT_EQ(defaults->integer(kDefaultsVersionInstalled), c.after);
    EXPECT_EQ(defaults->contains(kv::kDefaultsRedirectUrl), c.addressKept);
    // The change reaches the disk, not only memory.
    {
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(defaults->synchronize());
    }
    // Reading the file into a new UserDefaults shows what actually reached the disk.
    platform::UserDefaults reread(defaults->file());
    EXPECT_EQ(reread.integer(kDefaultsVersionInstalled), c.after);
    EXPECT_EQ(reread.contains(kv::kDefaultsRedirectUrl), c.addressKept);
}

// A missing version, 3 or 0 becomes 4 and drops the address. Versions 4 and 7 keep the address,
// and 7 is not lowered.
INSTANTIATE_TEST_SUITE_P(Cases, VersionMigration,
                         ::testing::Values(MigrationCase{"Missing", std::nullopt, 4, false},
                                           MigrationCase{"Three", 3, 4, false},
                                           MigrationCase{"Zero", 0, 4, false},
                                           MigrationCase{"Four", 4, 4, true},
                                           MigrationCase{"Seven", 7, 7, true}),
                         [](const auto& info) { return std::string(info.param.name); });

using Output = ui::AudioSession::Output;
using Reason = ui::AudioSession::ChangeReason;

struct RouteCase {
    const char* name;
    Reason reason;
    std::vector<Output> outputs;
    bool headphones;
    bool speakerOverride;
    int posts;
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteRule : public AppDelegateTest, public ::testing::WithParamInterface<RouteCase> {};

// Each case's outputs are replayed as one route change, and its counters come from that change
// alone.
TEST_P(RouteRule, LastOutputDecidesAndTheReceiverMovesToTheSpeaker)
{
    const RouteCase& c = GetParam();
    AppDelegate& a = launch();
    int posts = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        kNotificationAudioRouteHeadPhones, this, [&](const platform::Notification&) { ++posts; });
    ui::AudioSession::shared().simulateRouteChange(c.reason, c.outputs);
    // The observer is removed before the local counter it captured goes out of scope.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(a.headPhonesOutput(), c.headphones);
    EXPECT_EQ(ui::AudioSession::shared().isOverriddenToSpeaker(), c.speakerOverride);
    EXPECT_EQ(posts, c.posts);
}

// Headphones count only as the last output. Each output in the list posts once, so two outputs
// give 2 posts and none gives 0. For example, with ReceiverThenHeadphones the receiver sets the
// speaker override and the headphones, being last, set headphones to true.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteRule,
    ::testing::Values(
        RouteCase{"ReceiverOnly", Reason::CategoryChange, {Output::BuiltInReceiver}, false, true, 1},
        RouteCase{"HeadphonesPlugged", Reason::NewDeviceAvailable, {Output::Headphones}, true, false, 1},
        RouteCase{"HeadphonesPulled", Reason::OldDeviceUnavailable, {Output::BuiltInReceiver}, false, true, 1},
        RouteCase{"HeadphonesThenSpeaker", Reason::Unknown, {Output::Headphones, Output::BuiltInSpeaker}, false,
                  false, 2},
        RouteCase{"SpeakerThenHeadphones", Reason::Override, {Output::BuiltInSpeaker, Output::Headphones}, true,
                  false, 2},
        RouteCase{"ReceiverThenHeadphones", Reason::NewDeviceAvailable,
                  {Output::BuiltInReceiver, Output::Headphones}, true, true, 2},
        RouteCase{"Bluetooth", Reason::NewDeviceAvailable, {Output::Bluetooth}, false, false, 1},
        RouteCase{"NoOutputs", Reason::Unknown, {}, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppDelegateTest, FailedAudioActivationIsPrintedAndTheLaunchGoesOn)
{
    // When activation fails, the launch must print the failure and still finish.
    ui::AudioSession::shared().setActivationFails(true);
    testing::internal::CaptureStdout();
    AppDelegate& a = launch();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("AudioSessionSetActive (true) failed"), std::string::npos);
    // The root is still set, so a failed activation does not stop the launch.
    EXPECT_EQ(root(), a.mainNavController().get());
}

TEST_F(AppDelegateTest, EventCallbackSchedulesOnlyForAFailedRead)
{
    AppDelegate& a = launch();
    platform::MainQueue::runUntilIdle();
    // A result code of 0 is not a failed read, so nothing is queued for the main queue.
    AppDelegate::EventCallBack(&a, nullptr, 0);
    EXPECT_FALSE(platform::MainQueue::hasReadyWork());
    // A failed read from the client's own thread is moved to the main queue.
    std::thread t([&] { AppDelegate::EventCallBack(&a, nullptr, 0x1234); });
    t.join();
    EXPECT_TRUE(platform::MainQueue::hasReadyWork());
    EXPECT_EQ(platform::MainQueue::runUntilIdle(), 1u);
}

TEST_F(AppDelegateTest, CleanBeforeDisconnectForgetsTheTreesAndTheNotification)
{
    AppDelegate& a = launch(true);
    // These are non-null marker values, so the reset to null below can be seen. The test reads
    // them only as values.
    a.g_pDomainInfo = reinterpret_cast<omtx2_sdk::TDomainInfo*>(0x10);
    a.m_pLogicGroupHead = reinterpret_cast<omtx2_sdk::TLogicGroupHead*>(0x20);
    a.g_vctResList = {reinterpret_cast<void*>(0x30)};
    a.g_vctLogicgroup = {reinterpret_cast<void*>(0x40)};
    a.g_pVideoResInfo = reinterpret_cast<omtx2_sdk::TPUResourceInfo*>(0x50);
    a.cleanBeforeDisconnect();
    EXPECT_EQ(a.g_pDomainInfo, nullptr);
    EXPECT_EQ(a.m_pLogicGroupHead, nullptr);
    EXPECT_TRUE(a.g_vctResList.empty());
    EXPECT_TRUE(a.g_vctLogicgroup.empty());
    EXPECT_EQ(a.g_pVideoResInfo, nullptr);
    EXPECT_FALSE(a.openaAppByNotice());
    // The shared camera user's session is left disconnected.
    EXPECT_EQ(kv::MyCameraUser::sharedUser().sessionStatus(), kv::kSessionDisconnected);
}

// The application's log is the one a user sends: a refused registration at the video
// platform's access server shows there with its reason, once, and without the password
// or its digest.
TEST_F(AppDelegateTest, RefusedPlatformRegistrationReachesTheApplicationLogMasked)
{
    const std::string password = "platform-pw-77";
    standin::AccessServerConfig config;
    config.password = password;
    config.faults.registrationResult = 7;
    standin::AccessServer access(config);
    ASSERT_TRUE(access.start());
    launch(false, true);

    // Only log lines written from here on are captured, so the launch's own lines are not part of
    // the checks.
    platform::ScopedLogCapture capture;
    EXPECT_EQ(KWY_Login("127.0.0.1", access.port(), "user", password.c_str(), "E", "0551", "kinderview", "", false,
                        false),
              -3307);
    KWY_Logout();
    access.stop();

    const std::string digest = platform::md5HexUpper(password);
    std::string lowerDigest = digest;
    // A lower-case copy of the digest is made so the check rules out the digest in either case of
    // hex letters.
    for (char& c : lowerDigest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int reasons = 0;
    for (const platform::ScopedLogCapture::Line& line : capture.lines()) {
        SCOPED_TRACE(line.tag + ": " + line.message);
        if (line.message.find("llMC_Run Register recv failed result: 7.") != std::string::npos) {
            ++reasons;
            EXPECT_EQ(line.level, platform::LogLevel::Error);
            EXPECT_EQ(line.tag, "MC");
        }
        EXPECT_EQ(line.message.find(password), std::string::npos);
        EXPECT_EQ(line.message.find(digest), std::string::npos);
        EXPECT_EQ(line.message.find(lowerDigest), std::string::npos);
    }
    // The refusal reason must appear exactly once in the log, not zero times and not repeated.
    EXPECT_EQ(reasons, 1);
    EXPECT_TRUE(capture.contains("binPasswordHash: ***")) << "the channel's set-up lines arrive, masked";
}

} // namespace
} // namespace kv::shell::test
