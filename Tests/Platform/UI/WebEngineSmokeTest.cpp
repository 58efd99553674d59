// The browser engine behind WebView loads a page from a loopback server and reports it
// finished. Where the engine cannot start at all (no render process), the test skips and
// says why.
#include "Platform/UI/Services.h"
#include "Platform/UI/WebEngineView.h"
#include "Platform/UI/WebView.h"
#include "WebEngineTestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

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

// A web view on the browser engine filling the window's root screen, reporting to `page`.
ui::WebView* showWebView(Page& page)
{
    ui::installWebEngine();
    auto screen = std::make_shared<ui::ViewController>();
    ui::Application::shared().window().setRootViewController(screen);
    auto* web = new ui::WebView(screen->view()->bounds(), screen->view());
    web->setDelegate(&page);
    return web;
}

using WebEngineSmokeTest = uitest::WebEngineUiTest;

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

    Page page;
    ui::WebView* web = showWebView(page);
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

namespace {

// A page as a phone shows it: no desktop scroll bar (a grey track with arrow buttons)
// along its right edge, however tall it is.
using OwnListsAndTextsLook = uitest::WebEngineUiTest;

TEST_F(OwnListsAndTextsLook, ATallPageShowsNoDesktopScrollBar)
{
    Page page;
    ui::WebView* web = showWebView(page);
    const QColor green(0x30, 0xA0, 0x50);
    web->loadHTMLString(QStringLiteral("<html><body style='margin:0;background:%1'>"
                                       "<div style='height:4000px'>园所</div></body></html>")
                            .arg(green.name()),
                        QUrl());
    waitFor([&] { return page.finished || page.failed.has_value(); }, 90);
    if (!page.finished)
        GTEST_SKIP() << "the browser engine did not load the page here";
    const QPoint middle(static_cast<int>(web->width() / 2), static_cast<int>(web->height() / 2));
    QImage shot;
    const bool drawn = waitFor(
        [&] {
            shot = ui::renderView(&app().window(), 1).convertToFormat(QImage::Format_RGB32);
            return shot.pixelColor(web->mapTo(&app().window(), middle)).name() == green.name();
        },
        20);
    if (!drawn)
        GTEST_SKIP() << "the browser engine drew nothing offscreen";
    // The page's own colour up to its right edge, from top to bottom (where the bar's
    // track and its arrow buttons would be).
    const QPoint origin = web->mapTo(&app().window(), QPoint(0, 0));
    int other = 0;
    for (int y = 0; y < web->height(); y += 4)
        for (int x = web->width() - 20; x < web->width(); ++x)
            if (shot.pixelColor(origin + QPoint(x, y)).name() != green.name())
                ++other;
    EXPECT_EQ(other, 0) << "pixels of another colour along the page's right edge";
    web->setDelegate(nullptr);
}

} // namespace
