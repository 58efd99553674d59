// The base of tests that run the browser engine behind WebView: the engine's start-up
// settings for a test program, its factory undone after each case, and a wait that runs
// the event loop in real time (the engine works in processes of its own).
#pragma once

#include "Platform/UI/WebEngineView.h"
#include "Platform/UI/WebView.h"
#include "Tests/Support/Eventually.h"
#include "UiTestSupport.h"

#include <QEventLoop>

#include <chrono>
#include <functional>

#include <unistd.h>

namespace uitest {

// Runs Qt's event loop and the main queue until `done` or `seconds` of real time (the
// engine answers through Qt's events, from processes of its own).
inline bool runEventLoopUntil(const std::function<bool()>& done, int seconds)
{
    return kvtest::eventually(done, std::chrono::seconds(seconds), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        platform::MainQueue::runUntilIdle();
    });
}

class WebEngineUiTest : public UiTest {
protected:
    static void SetUpTestSuite()
    {
        // For the test program alone: the engine's sandbox cannot run as root, and there is
        // no GPU under the offscreen platform (pages are drawn by software). All must be
        // said before the engine starts.
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        qputenv("QT_QUICK_BACKEND", "software");
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    }
    // The engine starts on the main thread, as it requires, and takes seconds on a loaded
    // machine: the test program starts it once, before its first test watches the main
    // thread, with a page of its own. Tests then see the engine as a running application
    // does after its first page.
    void beforeWatch() override
    {
        static const bool started = [] {
            ui::installWebEngine();
            {
                ui::View host(QRectF(0, 0, 320, 480));
                auto* web = new ui::WebView(host.bounds(), &host);
                web->loadHTMLString(QStringLiteral("<html><body>园所</body></html>"), QUrl());
                runEventLoopUntil([web] { return !web->isLoading(); }, 90);
            }
            ui::WebView::setEngineFactory({});
            return true;
        }();
        (void)started;
    }
    void TearDown() override
    {
        ui::WebView::setEngineFactory({});
        UiTest::TearDown();
    }
    static bool waitFor(const std::function<bool()>& done, int seconds) { return runEventLoopUntil(done, seconds); }
};

} // namespace uitest
