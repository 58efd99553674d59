#include "Classes/app/AppDelegate.h"

#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/shell/LogBridges.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/ObjectStore.h"
#include "Classes/shell/ShellViews.h"
#include "Classes/video/AQRecord.h"
#include "Classes/video/PlatformService.h"
#include "Classes/views/Appearance.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/ObjectStore.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Application.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace kv::app {

using kv::shell::defaultVideoPlatformCalls;
using kv::shell::installLogBridges;
using kv::shell::kDefaultsAutoLogin;
using kv::shell::LoginViewController;
using kv::shell::ObjectStore;

namespace {

constexpr const char* kTag = "AppDelegate";

const char* outputName(ui::AudioSession::Output o)
{
    switch (o) {
    case ui::AudioSession::Output::BuiltInReceiver: return "Receiver";
    case ui::AudioSession::Output::BuiltInSpeaker: return "Speaker";
    case ui::AudioSession::Output::Headphones: return "Headphones";
    case ui::AudioSession::Output::Bluetooth: return "Bluetooth";
    case ui::AudioSession::Output::LineOut: return "LineOut";
    }
    return "?";
}

} // namespace

AppDelegate::AppDelegate() : AppDelegate(Environment{}) {}

AppDelegate::AppDelegate(Environment env) : m_env(std::move(env))
{
    if (!m_env.video.init || !m_env.video.setEventCallBack)
        m_env.video = defaultVideoPlatformCalls();
}

AppDelegate::~AppDelegate()
{
    QObject::disconnect(m_stateWatch);
    // Events that arrive from now on find no delegate.
    m_env.video.setEventCallBack(nullptr, nullptr);
    if (m_routeListener)
        ui::AudioSession::shared().removeRouteChangeListener(m_routeListener);
    resignCurrent();
    platform::MainQueue::cancel(this);
}

AppDelegate* AppDelegate::App()
{
    return dynamic_cast<AppDelegate*>(ApplicationState::current());
}

std::shared_ptr<ui::ViewController> AppDelegate::signInScreen() const
{
    return m_mainNavController;
}

ui::Window* AppDelegate::window() const
{
    return ui::Application::exists() ? &ui::Application::shared().window() : nullptr;
}

bool AppDelegate::didFinishLaunchingWithOptions(const LaunchOptions& options)
{
    // The C base's, the channel's and the SDK's lines go to this application's log from
    // the first one on. The SDK's request trace only when $KV_SDK_TRACE is 1.
    const char* trace = std::getenv("KV_SDK_TRACE");
    installLogBridges(trace && std::string_view(trace) == "1");

    // 1. A peer closing a socket must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The data root holds the chats, the moments, pictures and the account's data: the
    // owner's alone, also what an older version left readable to others.
    platform::restrictToOwner(platform::Paths::dataRoot());

    // 2. The snapshot folder.
    std::error_code ec;
    if (!platform::createPrivateDirectories(platform::Paths::documentsDir() / "Snapshot", ec))
        platform::logWarning(kTag, "cannot make the snapshot folder: " + ec.message());

    // 3-4. The client kind, then the process-wide reference.
    kv::Clientkind::initClient();
    becomeCurrent();

    // 5-6. The video platform client in single-stream mode, and its events.
    const int64_t init = m_env.video.init(0);
    if (init != 0)
        platform::logWarning(kTag, "video platform client start answered " + std::to_string(init));
    m_env.video.setEventCallBack(&AppDelegate::EventCallBack, this);

    // 7. The object store.
    ObjectStore::setupStack(platform::Paths::documentsDir() / ObjectStore::kStoreName);

    // 8. Migration of the defaults: older versions kept a web-service address that is
    // looked up again.
    platform::UserDefaults& defaults = m_env.defaults ? *m_env.defaults : platform::UserDefaults::standard();
    if (defaults.integer(kDefaultsVersionInstalled) <= 3) {
        defaults.setInteger(kDefaultsVersionInstalled, kVersionInstalled);
        defaults.remove(kv::kDefaultsRedirectUrl);
    }

    // 9. The sign-in screen, kept for the whole run.
    if (m_env.makeLogin) {
        m_mainNavController = m_env.makeLogin();
    } else {
        m_mainNavController =
            std::dynamic_pointer_cast<LoginViewController>(ui::ViewControllerRegistry::make("LoginViewController"));
        if (!m_mainNavController)
            m_mainNavController = std::make_shared<LoginViewController>();
    }

    // 10. First screen.
    ui::Window& win = ui::Application::shared().window();
    if (defaults.boolean(kDefaultsAutoLogin)) {
        m_mainNavController->enterToMyCamera(win);
    } else {
        win.setRootViewController(m_mainNavController);
    }

    // 11. A launch from a notification signs in by itself on the sign-in screen, until the
    // application is left: from then on the sign-in screen waits for the user.
    if (options.remoteNotification)
        m_openaAppByNotice = true;
    QObject::disconnect(m_stateWatch);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        m_stateWatch =
            QObject::connect(gui, &QGuiApplication::applicationStateChanged, gui, [this](Qt::ApplicationState state) {
                const bool active = state == Qt::ApplicationActive;
                if (m_active && !active)
                    applicationWillResignActive();
                m_active = active;
            });
    }

    // 12.
    win.makeKeyAndVisible();

    // 13. The error tables.
    kv::ErrorCodeParser::intCode2DescParser();
    kv::web::WebErrorCodeParser::intCode2DescParser();

    // 14. The audio session.
    ui::AudioSession& audio = ui::AudioSession::shared();
    audio.setCategoryPlayAndRecord();
    if (m_routeListener)
        audio.removeRouteChangeListener(m_routeListener);
    m_routeListener = audio.addRouteChangeListener(
        [this](ui::AudioSession::ChangeReason reason, const std::vector<ui::AudioSession::Output>& outputs) {
            AudioRouteChangeListener(*this, reason, outputs);
        });
    if (!audio.setActive(true)) {
        std::printf("AudioSessionSetActive (true) failed\n");
        std::fflush(stdout);
    }

    // 15. Appearance.
    kv::applyAppearance();
    return true;
}

void AppDelegate::applicationWillResignActive()
{
    m_openaAppByNotice = false;
}

void AppDelegate::applicationWillTerminate()
{
    endApplication(*this);
}

void endApplication(kv::ApplicationState& state)
{
    platform::MainQueue::endApplication();
    // The talk-back capture first: no voice is encoded or sent from now on, and the talk
    // channel closes with the platform's stops below.
    kv::video::AQRecord::stopEveryCapture();
    // The session's exchanges end for good before the process's exit joins the queues
    // (one handed off for destruction may still run a query), and its worker (keep-alive,
    // chat poll) ends: nothing more is polled, stored or acknowledged. What the teacher
    // wrote and the service has not taken gets one short turn, then is kept for her
    // account's next sign-in; the object store is closed once the worker has ended, so the
    // units given before the end run before the process exits (all on queues the exit
    // runs to their end).
    if (kv::MyCameraUser* session = kv::MyCameraUser::sharedUserIfMade()) {
        session->endApplication();
    } else if (std::shared_ptr<platform::ObjectStore> store = kv::model::sharedStore()) {
        platform::SerialQueue::shared("objectStoreEnd").async([store] { store->close(); });
    }
    // The trees' count moves on before the sign-out frees them: a reader still queued
    // (a search that had not begun) reads none of them. It is the count of the state the
    // screens read: a reader checks that one.
    kv::video::PlatformService::shared().endApplication(
        kv::video::PlatformTrees{state.platformTreeGenerationForSignOut(), {}});
}

void AppDelegate::cleanBeforeDisconnect()
{
    kv::MyCameraUser::sharedUser().logout();
    forgetPlatformTrees();
    // The platform session belongs to the account that opened it: it ends, in the
    // background after the requests asked before, and the account's requests still to
    // come do nothing, so the next account never sees its cameras or plays under its login.
    kv::video::PlatformService::shared().endAccount(kv::video::PlatformTrees{platformTreeGenerationForSignOut(), {}});
    m_openaAppByNotice = false;
}

void AppDelegate::forgetPlatformTrees()
{
    g_pDomainInfo = nullptr;
    m_pLogicGroupHead = nullptr;
    g_vctResList.clear();
    g_vctLogicgroup.clear();
    g_pVideoResInfo = nullptr;
    advancePlatformTreeGeneration();
}

void AppDelegate::signOut()
{
    cleanBeforeDisconnect();
    platform::UserDefaults& defaults = m_env.defaults ? *m_env.defaults : platform::UserDefaults::standard();
    defaults.setString(kDefaultsAutoLogin, "0");
    ui::Application::shared().window().setRootViewController(m_mainNavController);
}

void AppDelegate::showActivityView(ui::View* view, ui::ActivityIndicatorView::Style style)
{
    if (!view)
        return;
    if (!m_activityView)
        m_activityView = new ui::ActivityIndicatorView(style);
    ui::ActivityIndicatorView* indicator = m_activityView.data();
    if (indicator->superview())
        indicator->removeFromSuperview();
    indicator->setStyle(style);
    const QRectF b = view->bounds();
    indicator->setCenter(QPointF(b.width() / 2, b.height() / 2));
    indicator->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin |
                                   ui::FlexibleBottomMargin);
    view->addSubview(indicator);
    indicator->startAnimating();
}

void AppDelegate::hideActivityView()
{
    if (m_activityView)
        m_activityView->stopAnimating();
}

bool AppDelegate::isNeweriPhone()
{
    return kv::shell::isNeweriPhone();
}

std::string AppDelegate::getElemValue(const std::string& elem, const std::string& text)
{
    const std::string open = "<" + elem + ">";
    const std::string close = "</" + elem + ">";
    const size_t start = text.find(open);
    if (start == std::string::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = text.find(close, from);
    if (end == std::string::npos)
        return {};
    return text.substr(from, end - from);
}

void AppDelegate::EventCallBack(void* user, const void* /*event*/, int32_t code)
{
    if (code == 0 || !user)
        return;
    platform::logWarning(kTag, "platform notification read failed: " + std::to_string(code));
    auto* app = static_cast<AppDelegate*>(user);
    platform::MainQueue::post([app] {
        // The delegate may have gone while the call waited.
        if (App() == app)
            app->reConnect();
    });
}

void AppDelegate::AudioRouteChangeListener(AppDelegate& app, ui::AudioSession::ChangeReason reason,
                                           const std::vector<ui::AudioSession::Output>& outputs)
{
    if (reason == ui::AudioSession::ChangeReason::NewDeviceAvailable) {
        platform::logInfo(kTag, "route change: new device available");
    } else if (reason == ui::AudioSession::ChangeReason::OldDeviceUnavailable) {
        platform::logInfo(kTag, "route change: old device unavailable");
    }
    for (const ui::AudioSession::Output output : outputs) {
        platform::logInfo(kTag, std::string("route output: ") + outputName(output));
        if (output == ui::AudioSession::Output::BuiltInReceiver)
            ui::AudioSession::shared().overrideToSpeaker();
        app.m_headPhonesOutput = output == ui::AudioSession::Output::Headphones;
        platform::NotificationCenter::defaultCenter().post(kNotificationAudioRouteHeadPhones);
    }
}

} // namespace kv::app
