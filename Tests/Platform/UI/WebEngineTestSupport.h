// The base of tests that run the browser engine behind WebView: the engine's start-up
// settings for a test program, its factory undone after each case, and a wait that runs
// the event loop in real time (the engine works in processes of its own).
#pragma once

#include "Platform/UI/WebView.h"
#include "UiTestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

#include <unistd.h>

namespace uitest {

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
    void TearDown() override
    {
        ui::WebView::setEngineFactory({});
        UiTest::TearDown();
    }
    // Runs the event loop until `done` or `seconds` of real time.
    static bool waitFor(const std::function<bool()>& done, int seconds)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < seconds * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            platform::MainQueue::runUntilIdle();
        }
        return done();
    }
};

} // namespace uitest
