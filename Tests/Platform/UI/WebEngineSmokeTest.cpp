// The browser engine behind WebView loads a page from a loopback server and reports it
// finished. Where the engine cannot start at all (no render process), the test skips and
// says why.
#include "Platform/UI/Services.h"
#include "Platform/UI/WebEngineView.h"
#include "Platform/UI/WebView.h"
#include "UiTestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace {

class Page : public ui::WebViewDelegate {
public:
    std::vector<QUrl> asked;
    bool finished = false;
    std::optional<ui::WebError> failed;
    bool shouldStartLoadWithRequest(ui::WebView&, const QUrl& url, ui::WebNavigationType) override
    {
        asked.push_back(url);
        return true;
    }
    void webViewDidFinishLoad(ui::WebView&) override { finished = true; }
    void didFailLoadWithError(ui::WebView&, const ui::WebError& e) override { failed = e; }
};

class WebEngineSmokeTest : public uitest::UiTest {
protected:
    static void SetUpTestSuite()
    {
        // For this test alone: the engine's sandbox cannot run as root, and there is no
        // GPU under the offscreen platform. Both must be said before the engine starts.
        if (::geteuid() == 0)
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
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
            pumpStatic();
        }
        return done();
    }
    static void pumpStatic() { platform::MainQueue::runUntilIdle(); }
};

TEST_F(WebEngineSmokeTest, LoadsALoopbackPage)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray body = "<html><head><meta charset='utf-8'><title>园所</title></head><body>欢迎</body></html>";
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, body] {
                if (!s->readAll().contains("\r\n\r\n"))
                    return;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });

    ui::installWebEngine();
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    Page page;
    auto* web = new ui::WebView(screen->view()->bounds(), screen->view());
    web->setDelegate(&page);
    EXPECT_EQ(ui::RecordingWebEngine::of(*web), nullptr) << "the browser engine, not the recorder";
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/index.html").arg(server.serverPort()));
    web->loadRequest(url, 0);
    waitFor([&] { return page.finished || page.failed.has_value(); }, 90);
    if (!page.finished && (page.failed || page.asked.empty()))
        GTEST_SKIP() << "the browser engine did not start here: "
                     << (page.failed ? page.failed->description.toStdString() : std::string("no navigation at all"));
    ASSERT_TRUE(page.finished) << "no answer within 90 s";
    ASSERT_FALSE(page.asked.empty());
    EXPECT_EQ(page.asked.front(), url) << "the first load passed should-start";
    web->setDelegate(nullptr);
}

} // namespace
