// kinderview: the application.
//   kinderview [--from-notification] [--demo-shots DIR]
// --from-notification   start as a launch from a remote notification (the sign-in
//                       screen then signs in by itself one second after it shows)
// --demo-shots DIR      demonstration run: writes DIR/01-sign-in.png, signs in with
//                       $KV_DEMO_PHONE and $KV_DEMO_PASSWORD, writes DIR/02-main-screen.png
//                       once the main screen shows its moments, opens the camera list
//                       (DIR/03-camera-list.png) and the first camera's live video
//                       (DIR/04-live-video.png), then the More menu (DIR/05-more-menu.png),
//                       signs out (DIR/06-signed-out.png) and ends (status 0 when every
//                       step reached what it shows)
// The web service is found through the redirect service ($KV_REDIRECT_URL overrides its
// address); files live under $KV_DATA_ROOT. SIGTERM, SIGINT and SIGHUP end the application
// as closing its window does (status 0); a second one, during that end, ends it at once.
#include "Classes/app/AppDelegate.h"
#include "Classes/app/AppScreens.h"
#include "Classes/app/demo/DemoSteps.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MemoryPressure.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/DateStyle.h"
#include "Platform/UI/DeviceServices.h"
#include "Classes/app/EndSignals.h"
#include "Platform/UI/QtCamera.h"
#include "Platform/UI/QtSystemSound.h"
#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/Services.h"
#include "Platform/UI/Strings.h"
#include "Platform/UI/WebEngineModule.h"

#include <QApplication>
#include <QLocale>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#ifndef KV_BUILD_RESOURCES_DIR
#define KV_BUILD_RESOURCES_DIR ""
#endif

int main(int argc, char** argv)
{
    kv::app::AppDelegate::LaunchOptions options;
    std::string shots;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--from-notification") == 0) {
            options.remoteNotification = true;
        } else if (std::strcmp(argv[i], "--demo-shots") == 0 && i + 1 < argc) {
            shots = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--from-notification] [--demo-shots DIR]\n", argv[0]);
            return 2;
        }
    }

    // Resources: $KV_RESOURCES_DIR, else a "resources" folder beside the program, else
    // the build's own folder.
    const char* env = std::getenv("KV_RESOURCES_DIR");
    std::error_code ec;
    if ((!env || !*env) && !std::filesystem::is_directory(platform::Paths::resourcesDir(), ec) &&
        *KV_BUILD_RESOURCES_DIR) {
        platform::Paths::setResourcesDir(KV_BUILD_RESOURCES_DIR);
    }

    // What every screen uses around it: the process's own (the shared session and stores,
    // and the delegate's state once it has launched).
    const kv::ScreenServices services;
    kv::app::registerAllScreens(services);
    ui::Application& app = ui::Application::shared();
    // The desktop's request to end (a session's end, a shutdown, a terminal's ^C or hang-up)
    // ends the application as closing its window does: the loop below returns with 0 and
    // the application's end runs. A request during the launch is seen once the loop runs.
    kv::app::endOnSignals();
    // The phone's language, in which the screens write dates and weekdays: the desktop's,
    // or Chinese, the language of the application's texts, where the desktop sets none.
    QLocale::setDefault(ui::phoneLanguage(QLocale::system(), QLocale(QLocale::Chinese, QLocale::China)));
    // Screens slide in and out as the platform's do (the library's tests change them at once).
    ui::ScreenTransition::setDuration(ui::ScreenTransition::kPlatformDuration);
    // The desktop's own services: addresses open in its browser and handlers, web pages
    // in the browser engine (a module loaded with the first page, so a run that shows
    // none never pays for it), photos from its camera, sounds through its output, and its
    // screen saver held off while video plays.
    ui::UrlOpener::setBackend(std::make_shared<ui::DesktopUrlOpener>(
        [](const QUrl&) { kv::Toast::showText(ui::localizedString(QStringLiteral("no_url_handler"))); }));
    ui::installWebEngineModule(QStringLiteral("libkv_webengine.so"));
    ui::installQtCamera();
    ui::installQtSystemSound();
    ui::IdleTimer::setBackend(std::make_shared<ui::DesktopIdleInhibitor>());
    kv::app::AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions(options);
    // Memory pressure the system reports becomes the memory warning, on which the image
    // caches empty as on a phone (nothing, and a log line, where the system offers none).
    platform::MemoryPressureMonitor memoryPressure;
    memoryPressure.start();

    std::unique_ptr<kv::app::demo::DemoDriver> demo;
    if (!shots.empty()) {
        const char* phone = std::getenv("KV_DEMO_PHONE");
        const char* password = std::getenv("KV_DEMO_PASSWORD");
        demo = std::make_unique<kv::app::demo::DemoDriver>(shots, phone ? phone : "", password ? password : "");
        for (auto& step : kv::app::demo::allSteps())
            demo->addStep(std::move(step));
        demo->start();
    }
    (void)app;
    const int status = QApplication::exec();
    // The window closed or an end signal came. From here nothing runs the main queue: what
    // waits for it gives up, and the platform is left as the process ends.
    delegate.applicationWillTerminate();
    // The loaded sound effects go while the application that plays them still exists:
    // left to the static clean-up after it, they free into a torn-down sound system.
    ui::SystemSound::setBackend(nullptr);
    return status;
}
