// The teacher-review page on the browser engine as the application has it: the engine a
// module loaded with the first web page (not before), and run as root (as in containers)
// without its sandbox, with a warning in the log, instead of ending the process. The page
// shows, or shows its failure in its place; the application goes on either way.
#include "Platform/Core/Log.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/WebBrowser.h"
#include "Platform/UI/WebEngineModule.h"
#include "Tests/Platform/UI/WebEngineTestSupport.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

namespace {

// Whether a library whose path holds `name` is mapped into this process.
bool mapped(const QByteArray& name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
}

class ReviewPageAsRootTest : public uitest::UiTest {
protected:
    static void SetUpTestSuite()
    {
        // Only what the test machine needs: no GPU under the offscreen platform. The sandbox
        // is left to the application.
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        qputenv("QT_QUICK_BACKEND", "software");
    }
    void TearDown() override
    {
        ui::WebView::setEngineFactory({});
        UiTest::TearDown();
    }
    static bool waitFor(const std::function<bool()>& done, int seconds)
    {
        return uitest::runEventLoopUntil(done, seconds);
    }
};

TEST_F(ReviewPageAsRootTest, TheEngineComesWithThePageAndARootProcessShowsItAndGoesOn)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray body = "<html><head><meta charset='utf-8'><title>评价</title></head>"
                            "<body style='background:#3a7'><h1>老师评价</h1></body></html>";
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, body] {
                if (!s->readAll().contains("\r\n\r\n")) return;
                s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });

    platform::ScopedLogCapture log;
    ui::installWebEngineModule(QStringLiteral(KV_WEBENGINE_MODULE));
    EXPECT_FALSE(mapped("libQt6WebEngineCore")) << "nothing of the engine before the first page";

    const QUrl url(
        QStringLiteral("http://127.0.0.1:%1/Kinderview/extra/judge_result.php?u_id=17").arg(server.serverPort()));
    auto review = std::make_shared<ui::WebBrowserViewController>(url, QStringLiteral("老师评价"));
    auto nav = std::make_shared<ui::NavigationController>(review);
    {
        // The first page starts the engine, on the main thread as the engine requires:
        // there it waits for its helper process (a third of a second, over a second on a
        // loaded machine). The other engine tests start it before their watch; this one
        // checks that it comes with the page, so its start is not counted.
        uitest::TestBodyWork engineStart;
        app().window().setRootViewController(nav);
        pump();
    }
    ASSERT_NE(review->webView(), nullptr);
    EXPECT_EQ(ui::RecordingWebEngine::of(*review->webView()), nullptr) << "the browser engine, not the recorder";
    EXPECT_TRUE(mapped("libQt6WebEngineCore")) << "the engine came with the page";
    if (::geteuid() == 0) {
        EXPECT_TRUE(log.contains("runs without its sandbox"));
        EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    }

    const bool ended =
        waitFor([&] { return !review->webView()->isLoading() && !review->activityIndicator()->isAnimating(); }, 90);
    ASSERT_TRUE(ended) << "neither shown nor failed within 90 s";
    // Shown, or failed in the page's place; either way this process is still here and the
    // screen still answers.
    if (!review->failureLabel()->isHiddenView()) {
        EXPECT_TRUE(
            review->failureLabel()->text().startsWith(QString::fromUtf8(ui::WebBrowserViewController::kFailureText)));
    }
    waitFor([] { return false; }, 1); // let the page paint
    EXPECT_FALSE(uitest::shot(&app().window(), QStringLiteral("teacher_review_page")).isEmpty());
    review->webView()->setDelegate(nullptr);
}

} // namespace
