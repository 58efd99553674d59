#include "ShellTestSupport.h"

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

#include <random>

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

std::unique_ptr<kv::MyCameraUser> makeShellSession(const standin::WebService& web, platform::UserDefaults& defaults,
                                                   platform::CredentialStore& credentials)
{
    kv::MyCameraUser::Environment env;
    env.defaults = &defaults;
    env.credentials = &credentials;
    env.redirectAddress = web.redirectUrl();
    env.deviceIdentifier = [] { return std::string("test-device"); };
    return std::make_unique<kv::MyCameraUser>(std::move(env));
}

void ShellFixture::SetUp()
{
    std::random_device rd;
    root = std::filesystem::temp_directory_path() /
           ("kv-shell-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(root);
    platform::Paths::setDataRoot(root);
    platform::UserDefaults::reloadForTesting();

    ASSERT_TRUE(web.start(0));
    addShellAccounts(web);

    defaults = std::make_unique<platform::UserDefaults>(root / "Library" / "Preferences" / "test.plist");
    credentials = std::make_unique<platform::FileCredentialStore>(root / "Private" / "test-credentials.plist");
    babyStore = std::make_unique<kv::model::BabyInfoManager>();
    // A store of the fixture's own, apart from the application's "Kinderview.sqlite".
    auto opened = platform::ObjectStore::open(root / "fixture-store.sqlite", kv::model::kinderviewModel());
    ASSERT_TRUE(opened.store) << opened.status.message;
    store = opened.store;
    topics = std::make_unique<kv::model::TopicInfoManager>(store);
    kv::MyCameraUser::Environment env;
    env.defaults = defaults.get();
    env.credentials = credentials.get();
    env.redirectAddress = web.redirectUrl();
    env.deviceIdentifier = [] { return std::string("test-device"); };
    env.babyStore = babyStore.get();
    env.store = store;
    env.topics = topics.get();
    session = std::make_unique<kv::MyCameraUser>(std::move(env));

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
    session.reset();
    platform::MainQueue::runUntilIdle();
    topics.reset();
    store.reset();
    web.stop();
    platform::Paths::setDataRoot({});
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

std::shared_ptr<LoginViewController> ShellFixture::makeLogin()
{
    LoginViewController::Environment env;
    env.user = session.get();
    env.defaults = defaults.get();
    env.checkNetwork = [this] {
        ++networkChecks;
        return networkUp;
    };
    env.makeMainScreen = [this] { return makeMain(); };
    return std::make_shared<LoginViewController>(std::move(env));
}

std::shared_ptr<MainRootViewController> ShellFixture::makeMain(std::optional<int64_t> kind)
{
    MainRootViewController::Environment env;
    env.user = session.get();
    env.defaults = defaults.get();
    env.babies = babyStore.get();
    env.topics = topics.get();
    env.clientKind = kind;
    env.cleanBeforeDisconnect = [this] { session->logout(); };
    env.signInScreen = [this] { return signInScreen; };
    return std::make_shared<MainRootViewController>(std::move(env));
}

bool ShellFixture::runUntil(const std::function<bool()>& pred)
{
    return platform::MainQueue::runUntil(pred, std::chrono::seconds(10));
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
