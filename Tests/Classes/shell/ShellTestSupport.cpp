#include "ShellTestSupport.h"

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"
#include "Tests/Support/Eventually.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

namespace kv::shell::test {

QString toastText()
{
    kv::Toast* t = kv::Toast::current();
    // Empty when no toast is current or the toast has no label.
    return t && t->label() ? t->label()->text() : QString();
}

void dismissToast()
{
    // A toast still on screen or fading when the program ends is destroyed after the
    // animations it refers to; let it go by itself first.
    platform::MainQueue::runUntil([] { return kv::Toast::current() == nullptr; }, std::chrono::seconds(5));
}

void addShellAccounts(standin::WebService& web)
{
    // Only the first teacher has a password of its own; the other three accounts share one.
    web.addAccount({kTeacherPhone, kTeacherPassword, "S-1", "17", 4});
    web.addAccount({kOtherTeacherPhone, kSharedPassword, "S-2", "18", 4});
    web.addAccount({kParentPhone, kSharedPassword, "S-3", "19", 6});
    web.addAccount({kHeadMasterPhone, kSharedPassword, "S-4", "20", 2});
}

void ShellFixture::SetUp()
{
    // Set before the defaults and the session are made so that both live under this root.
    root = folder.emplace("kv-shell").path();
    platform::Paths::setDataRoot(root);
    platform::UserDefaults::reloadForTesting();

    defaults = std::make_unique<platform::UserDefaults>(root / "Library" / "Preferences" / "test.plist");
    deviceIdentifier = "test-device";
    withStores = true;
    startSession(root, *defaults);
    // If the session failed fatally, the accounts and the rest of the setup are skipped.
    if (HasFatalFailure()) return;
    addShellAccounts(web);

    kv::web::WebErrorCodeParser::intCode2DescParser();
    ui::Application::shared();
    watch.start();
}

void ShellFixture::TearDown()
{
    dismissToast();
    for (ui::AlertView* a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex(0, false);
    ui::Application::shared().window().setRootViewController(nullptr);
    signInScreen.reset();
    platform::MainQueue::runUntilIdle();
    watch.finish();
    // Work that gone screens handed off ends before the session it uses.
    platform::SerialQueue::waitForDestroyed();
    endSession();
    platform::Paths::setDataRoot({});
    folder.reset();
    // Reset before the clock, since it holds the clock's raw pointer taken in startVirtualTime.
    scopedClock.reset();
    clock.reset();
}

void ShellFixture::startVirtualTime(const char* wallTime)
{
    const auto start = kv::dateFromStr("yyyy-MM-dd HH:mm:ss", wallTime);
    // On failure ASSERT_TRUE returns from this method, so no clock is made.
    ASSERT_TRUE(start) << wallTime;
    clock = std::make_unique<platform::VirtualClock>(*start);
    scopedClock = std::make_unique<platform::ScopedClock>(clock.get());
}

void ShellFixture::pump()
{
    platform::MainQueue::runUntilIdle();
    // Runs pending deleteLater deletions, which runUntilIdle alone leaves queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ShellFixture::advance(double seconds)
{
    const auto step = std::chrono::milliseconds(10);
    // For example, 0.025 s becomes steps of 10, 10 and 5 ms, with a pump after each; zero or less
    // only pumps once.
    auto left = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
    pump();
    while (left.count() > 0) {
        const auto d = std::min<platform::Clock::Duration>(step, left);
        clock->advance(d);
        left -= d;
        pump();
    }
}

std::shared_ptr<LoginViewController> ShellFixture::makeLogin()
{
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    // Each check is counted and answers with networkUp as it is at that moment.
    env.checkNetwork = [this] {
        ++networkChecks;
        return networkUp;
    };
    // Any screen name yields a fresh main screen.
    env.makeScreen = [this](const std::string&) -> std::shared_ptr<ui::ViewController> { return makeMain(); };
    return std::make_shared<LoginViewController>(std::move(env));
}

std::shared_ptr<MainRootViewController> ShellFixture::makeMain(std::optional<int64_t> kind)
{
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    env.babies = babyStore.get();
    env.topics = topics.get();
    env.clientKind = kind;
    // appState belongs to the fixture, so each makeMain replaces the callbacks of the one before.
    appState.onCleanBeforeDisconnect = [this] { session->logout(); };
    appState.signIn = [this] { return signInScreen; };
    env.application = &appState;
    return std::make_shared<MainRootViewController>(std::move(env));
}

bool ShellFixture::runUntil(const std::function<bool()>& pred)
{
    // Ten seconds of real time in all, each attempt turning the main queue for up to 20 ms.
    return kvtest::eventually(pred, std::chrono::seconds(10),
                              [&] { platform::MainQueue::runUntil(pred, std::chrono::milliseconds(20)); });
}

void ShellFixture::signIn(LoginViewController& login, const std::string& phone, const std::string& password)
{
    login.userTextField()->setText(QString::fromStdString(phone));
    login.pwdTextField()->setText(QString::fromStdString(password));
    login.loginButton()->tap();
    // Fails the test if sign-in has not ended within the limit; the idle run then applies what the
    // answer queued.
    ASSERT_TRUE(runUntil([&] { return !login.isSigningIn(); }));
    platform::MainQueue::runUntilIdle();
}

} // namespace kv::shell::test
