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
#include "Tests/Support/FakeApplicationState.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

namespace kv::shell::test {

QString toastText()
{
    kv::Toast* t = kv::Toast::current();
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
    web.addAccount({kTeacherPhone, kTeacherPassword, "S-1", "17", 4});
    web.addAccount({kOtherTeacherPhone, kSharedPassword, "S-2", "18", 4});
    web.addAccount({kParentPhone, kSharedPassword, "S-3", "19", 6});
    web.addAccount({kHeadMasterPhone, kSharedPassword, "S-4", "20", 2});
}

void ShellFixture::startClockAt(const char* wallTime)
{
    const auto start = kv::dateFromStr("yyyy-MM-dd HH:mm:ss", wallTime);
    ASSERT_TRUE(start) << wallTime;
    clock_.setWallTime(*start);
}

namespace {

// The application's state the main screens sign out through: makeMain() points it at
// the case's session and sign-in screen.
kvtest::FakeApplicationState& shellAppState()
{
    static kvtest::FakeApplicationState state;
    return state;
}

} // namespace

std::shared_ptr<LoginViewController> ShellFixture::makeLogin()
{
    kv::ScreenServices env;
    env.user = session.get();
    env.userDefaults = defaults.get();
    env.checkNetwork = [this] {
        ++networkChecks;
        return networkUp;
    };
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
    kvtest::FakeApplicationState& state = shellAppState();
    state.onCleanBeforeDisconnect = [this] { session->logout(); };
    state.signIn = [this] { return signInScreen; };
    env.application = &state;
    return std::make_shared<MainRootViewController>(std::move(env));
}

void ShellFixture::signIn(LoginViewController& login, const std::string& phone, const std::string& password)
{
    login.userTextField()->setText(QString::fromStdString(phone));
    login.pwdTextField()->setText(QString::fromStdString(password));
    login.loginButton()->tap();
    ASSERT_TRUE(runUntil([&] { return !login.isSigningIn(); }));
    platform::MainQueue::runUntilIdle();
}

} // namespace kv::shell::test
