/*
 * Drives a scripted sign-in from the main queue. After a start delay it captures the sign-in
 * screen, fills the login controller's phone and password fields, taps sign-in and then polls
 * until the window's root becomes a RootNavViewController. Each step is a delayed task posted with
 * this driver as its owner, and the destructor cancels them. finish() saves a named screenshot,
 * prints its path and ends the event loop with 0 on success, or 1 when the sign-in screen was
 * missing, the wait ran out or a toast appeared after sign-in stopped.
 */
#include "Classes/shell/DemoDriver.h"

#include "Classes/shell/AppDelegate.h"
#include "Classes/shell/LoginViewController.h"
#include "Classes/shell/RootNavViewController.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Screenshot.h"
#include "Platform/UI/TextField.h"

#include <QApplication>

#include <chrono>
#include <cstdio>

namespace kv::shell {

using namespace std::chrono_literals;

namespace {

QString toastText()
{
    // No toast, or a toast without a label, gives an empty string.
    kv::Toast* t = kv::Toast::current();
    return t && t->label() ? t->label()->text() : QString();
}

} // namespace

DemoDriver::DemoDriver(std::string folder, std::string phone, std::string password)
    : m_folder(std::move(folder)), m_phone(std::move(phone)), m_password(std::move(password))
{
    // The folder is put into the process environment as KV_SCREENSHOT_DIR before any screenshot is
    // taken.
    qputenv("KV_SCREENSHOT_DIR", QByteArray::fromStdString(m_folder));
}

DemoDriver::~DemoDriver()
{
    // Cancels every task posted with this as owner, so none of them runs on a destroyed driver.
    platform::MainQueue::cancel(this);
}

void DemoDriver::start()
{
    // Sign-in begins 1.5 s after start().
    platform::MainQueue::postAfter(1500ms, this, [this] { signIn(); });
}

void DemoDriver::signIn()
{
    ui::Window& window = ui::Application::shared().window();
    const QString path = ui::saveScreenshot(&window, QStringLiteral("01-sign-in"));
    std::printf("demo: sign-in screen in %s\n", path.toUtf8().constData());
    AppDelegate* app = AppDelegate::App();
    auto login = app ? app->mainNavController() : nullptr;
    // The fields are filled only when the window's root is the app's login controller; otherwise
    // the run ends with status 1.
    if (!login || window.rootViewController() != login.get()) {
        finish("02-after-sign-in", 1);
        return;
    }
    login->userTextField()->setText(QString::fromStdString(m_phone));
    login->pwdTextField()->setText(QString::fromStdString(m_password));
    login->loginButton()->tap();
    // 120 polls spaced 250 ms apart give the sign-in about 30 s.
    poll(120);
}

void DemoDriver::poll(int remaining)
{
    ui::Window& window = ui::Application::shared().window();
    if (dynamic_cast<RootNavViewController*>(window.rootViewController())) {
        // Waits a further 500 ms before taking the final picture.
        platform::MainQueue::postAfter(500ms, this, [this] { finish("02-after-sign-in", 0); });
        return;
    }
    AppDelegate* app = AppDelegate::App();
    auto login = app ? app->mainNavController() : nullptr;
    // Fails early once sign-in has stopped running and a toast shows text, which is taken as a
    // refused sign-in.
    if (remaining <= 0 || (login && !login->isSigningIn() && !toastText().isEmpty())) {
        std::printf("demo: sign-in did not reach the main screen: %s\n",
                    toastText().toUtf8().constData());
        finish("02-after-sign-in", 1);
        return;
    }
    platform::MainQueue::postAfter(250ms, this, [this, remaining] { poll(remaining - 1); });
}

void DemoDriver::finish(const char* shot, int status)
{
    const QString path = ui::saveScreenshot(&ui::Application::shared().window(), QString::fromUtf8(shot));
    std::printf("demo: %s in %s\n", shot, path.toUtf8().constData());
    // Flushing before exit keeps the printed lines from being lost in stdout's buffer.
    std::fflush(stdout);
    QApplication::exit(status);
}

} // namespace kv::shell
