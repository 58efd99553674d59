/*
 * Drives the demonstration run as a chain of main-queue callbacks. start schedules signIn, which
 * fills the sign-in form and taps its button; poll waits for the main screen, and
 * waitForMainScreen waits for its moments. After that, the added steps run one by one through
 * runStep, then openMoreMenu, signOut and checkSignedOut. Each stage of the driver posts its
 * successor with this driver as owner, and every failure as well as the last check ends in finish.
 * finish takes a last picture, prints the resident-memory readings taken at the sign-in screen and
 * at the live-video picture, and exits the Qt application with status 0 or 1.
 */
#include "Classes/app/demo/DemoDriver.h"

#include "Classes/app/demo/DemoViews.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/MainAdView.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/shell/MoreViewController.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/AutoSlideScrollView.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TableView.h"
#include "Platform/UI/TextField.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace kv::app::demo {

using namespace std::chrono_literals;
using kv::shell::MainAdView;
using kv::shell::MainRootViewController;
using kv::shell::MoreViewController;
using kv::shell::RootNavViewController;

namespace {

// The sign-in screen the application keeps for the whole run (null before the launch).
std::shared_ptr<kv::shell::LoginViewController> signInScreen()
{
    kv::ApplicationState* app = kv::ApplicationState::current();
    // The result is null when there is no application state or when its sign-in screen is not a
    // LoginViewController.
    return std::dynamic_pointer_cast<kv::shell::LoginViewController>(app ? app->signInScreen() : nullptr);
}

QString toastText()
{
    kv::Toast* t = kv::Toast::current();
    // The text is empty when there is no toast or the toast has no label; poll reads empty text as
    // no message shown.
    return t && t->label() ? t->label()->text() : QString();
}

// The main screen when it is the window's screen.
MainRootViewController* mainScreen()
{
    // The result is null unless the window's root is the root navigation container with the main
    // screen on top. Any pushed screen makes it null.
    auto* nav = dynamic_cast<RootNavViewController*>(ui::Application::shared().window().rootViewController());
    return nav ? dynamic_cast<MainRootViewController*>(nav->topViewController()) : nullptr;
}

// The main screen has fetched, and its banner shows the first moment with its photo (or
// there is no moment to show).
bool mainScreenReady(MainRootViewController& main)
{
    // The settings button as right bar item is what this check takes as the sign that the main
    // screen has finished fetching.
    if (main.navigationItem().rightBarButtonItem != main.settingButton())
        return false;
    // With no moments there is nothing to wait for in the banner.
    if (main.localTopics().empty())
        return true;
    auto* page = dynamic_cast<MainAdView*>(main.cachedPage(1));
    auto* banner = findView<kv::AutoSlideScrollView>(&main, QStringLiteral("infiniteScrollView"));
    // Both must agree before the picture: the banner is on page index 1, and the cached page 1 has
    // a loaded photo.
    return banner && banner->currentPageIndex() == 1 && page && !page->imageView()->image().isNull();
}

// The process's resident memory now, in megabytes (VmRSS of /proc/self/status); none
// where the system does not say.
std::optional<double> residentMegabytes()
{
    // Without /proc the stream does not open, the loop never runs and the result is none.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            if (status >> kilobytes)
                return kilobytes / 1024.0;
            // A VmRSS key followed by no readable number yields none.
            return std::nullopt;
        }
        // The rest of a non-matching line is discarded. For example, the line "VmRSS:   51200 kB"
        // gives 51200 / 1024 = 50.0 MB.
        std::getline(status, key);
    }
    return std::nullopt;
}

void printResident(const char* where, const std::optional<double>& megabytes)
{
    if (megabytes)
        std::printf("demo: resident memory %s: %.1f MB\n", where, *megabytes);
    else
        std::printf("demo: resident memory %s: not measured\n", where);
}

} // namespace

DemoDriver::DemoDriver(std::string folder, std::string phone, std::string password)
    : m_folder(std::move(folder)), m_phone(std::move(phone)), m_password(std::move(password))
{
    // The folder is only published in the process environment as KV_SCREENSHOT_DIR; nothing else
    // in this class reads m_folder.
    qputenv("KV_SCREENSHOT_DIR", QByteArray::fromStdString(m_folder));
}

DemoDriver::~DemoDriver()
{
    // Callbacks this class posts carry `this` as owner, so cancelling by `this` drops those still
    // queued. Steps post with a null owner and are not covered.
    platform::MainQueue::cancel(this);
}

void DemoDriver::start()
{
    // start returns at once; the first picture comes 1.5 s later.
    platform::MainQueue::postAfter(1500ms, this, [this] { signIn(); });
}

void DemoDriver::signIn()
{
    ui::Window& window = ui::Application::shared().window();
    ui::ScreenTransition::finish(); // a picture of the screen, not of a slide
    const QString path = ui::saveScreenshot(&window, QStringLiteral("01-sign-in"));
    std::printf("demo: sign-in screen in %s\n", path.toUtf8().constData());
    // This reading is taken before any sign-in happens.
    m_signInResident = residentMegabytes();
    auto login = signInScreen();
    auto* user = findView<ui::TextField>(login.get(), QStringLiteral("userTextField"));
    auto* password = findView<ui::TextField>(login.get(), QStringLiteral("pwdTextField"));
    auto* button = findView<ui::Button>(login.get(), QStringLiteral("loginButton"));
    // The form must be the window's root and all three views must be found. Otherwise the run ends
    // at once with status 1, pictured under the main-screen name.
    if (!login || window.rootViewController() != login.get() || !user || !password || !button) {
        finish("02-main-screen", 1);
        return;
    }
    user->setText(QString::fromStdString(m_phone));
    password->setText(QString::fromStdString(m_password));
    button->tap();
    // 120 polls of 250 ms give the main screen about 30 s to appear.
    poll(120);
}

void DemoDriver::poll(int remaining)
{
    if (mainScreen()) {
        waitForMainScreen(120);
        return;
    }
    auto login = signInScreen();
    // The wait stops early once sign-in has stopped and a toast shows text; that text is printed
    // as the reason.
    if (remaining <= 0 || (login && !login->isSigningIn() && !toastText().isEmpty())) {
        std::printf("demo: sign-in did not reach the main screen: %s\n", toastText().toUtf8().constData());
        finish("02-main-screen", 1);
        return;
    }
    platform::MainQueue::postAfter(250ms, this, [this, remaining] { poll(remaining - 1); });
}

void DemoDriver::openMoreMenu()
{
    ui::Window& window = ui::Application::shared().window();
    auto* root = dynamic_cast<RootNavViewController*>(window.rootViewController());
    // Popping without animation first leaves only the main screen under the More menu.
    if (root)
        root->popToRootViewController(false);
    auto more = std::dynamic_pointer_cast<MoreViewController>(ui::ViewControllerRegistry::make("MoreViewController"));
    if (!root || !more) {
        finish("05-more-menu", 1);
        return;
    }
    root->pushViewController(more, true);
    // The half-second lets the animated push settle before signOut takes its picture.
    platform::MainQueue::postAfter(500ms, this, [this] { signOut(); });
}

void DemoDriver::signOut()
{
    ui::Window& window = ui::Application::shared().window();
    ui::ScreenTransition::finish();
    const QString path = ui::saveScreenshot(&window, QStringLiteral("05-more-menu"));
    std::printf("demo: 05-more-menu in %s\n", path.toUtf8().constData());
    auto* root = dynamic_cast<RootNavViewController*>(window.rootViewController());
    auto* more = root ? dynamic_cast<MoreViewController*>(root->topViewController()) : nullptr;
    auto* rows = findView<ui::TableView>(more, QStringLiteral("aTableView"));
    if (!rows) {
        finish("06-signed-out", 1);
        return;
    }
    // "退出", the last row, then "确定" on its confirmation.
    rows->tapRow({2, 1});
    // The confirmation must already be visible right after tapRow; only an alert with the sign-out
    // tag gets button 1 clicked.
    for (ui::AlertView* alert : ui::AlertView::visibleAlerts()) {
        if (alert->tag() == kv::shell::kSignOutAlertTag)
            alert->clickButton(1);
    }
    platform::MainQueue::postAfter(500ms, this, [this] { checkSignedOut(); });
}

void DemoDriver::checkSignedOut()
{
    auto login = signInScreen();
    const bool back = login && ui::Application::shared().window().rootViewController() == login.get();
    if (!back)
        std::printf("demo: sign-out did not return to the sign-in screen\n");
    // This is the only call of finish with status 0, so the run succeeds only by returning to the
    // sign-in screen here.
    finish("06-signed-out", back ? 0 : 1);
}

void DemoDriver::waitForMainScreen(int remaining)
{
    MainRootViewController* main = mainScreen();
    if (!main) {
        std::printf("demo: the main screen went away\n");
        finish("02-main-screen", 1);
        return;
    }
    // A timed-out wait still takes the picture and goes on; only a lost main screen fails this
    // stage.
    if (mainScreenReady(*main) || remaining <= 0) {
        if (remaining <= 0)
            std::printf("demo: the main screen did not show its moments in time\n");
        std::printf("demo: main screen \"%s\", %zu menu items, %zu moments in the banner\n",
                    main->title().toUtf8().constData(), main->mainMenues().size(), main->localTopics().size());
        platform::MainQueue::postAfter(500ms, this, [this] {
            // With no steps added, the walk goes straight to the More menu.
            shot("02-main-screen");
            if (m_steps.empty())
                openMoreMenu();
            else
                runStep(0);
        });
        return;
    }
    platform::MainQueue::postAfter(250ms, this, [this, remaining] { waitForMainScreen(remaining - 1); });
}

// Each step ends with a picture of its own; after the last one the walk goes back to
// the main screen and on to the More menu.
void DemoDriver::runStep(std::size_t index)
{
    // The index must be in range; waitForMainScreen checks that m_steps is not empty, and the
    // completion checks the next index against the size.
    m_steps[index]([this, index](const char* name, bool ok) {
        if (!ok) {
            finish(name, 1);
            return;
        }
        shot(name);
        if (index + 1 == m_steps.size())
            openMoreMenu();
        else
            runStep(index + 1);
    });
}

void DemoDriver::shot(const char* name)
{
    // A picture of the screen, not of a slide.
    ui::ScreenTransition::finish();
    const QString path = ui::saveScreenshot(&ui::Application::shared().window(), QString::fromUtf8(name));
    std::printf("demo: %s in %s\n", name, path.toUtf8().constData());
    // Flushing makes each line appear at once even when stdout is a pipe.
    std::fflush(stdout);
    // The live video's picture is taken while the stream still plays.
    if (std::string(name) == kLiveVideoShot)
        m_liveResident = residentMegabytes();
}

void DemoDriver::finish(const char* name, int status)
{
    // Every end of the run leaves a picture under the name of the stage that ended it.
    shot(name);
    printResident("at the sign-in screen", m_signInResident);
    printResident("during the live video", m_liveResident);
    std::fflush(stdout);
    // This leaves the Qt event loop, whose result becomes the process's exit status.
    QApplication::exit(status);
}

} // namespace kv::app::demo
