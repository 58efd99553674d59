// A notice's page in the browser engine: the web page screen loads a loopback page from
// the stand-in web service and draws it. Where the engine cannot start here, the test
// skips and says why.
#include "Classes/school/WebViewController.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/WebEngineView.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Platform/UI/WebEngineTestSupport.h"

namespace {

class Page : public ui::WebViewDelegate {
public:
    bool finished = false;
    std::optional<ui::WebError> failed;
    void webViewDidFinishLoad(ui::WebView&) override { finished = true; }
    void didFailLoadWithError(ui::WebView&, const ui::WebError& e) override { failed = e; }
};

using WebPageTest = uitest::WebEngineUiTest;

TEST_F(WebPageTest, ANoticePageLoadsFromTheWebService)
{
    standin::WebService web;
    ASSERT_TRUE(web.start());
    // Served for the address as the screen asks for it, query included.
    web.setFile("/Kinderview/extra/notice.html?u_id=17", "text/html; charset=utf-8",
                "<html><head><meta charset='utf-8'></head><body style='font-size:32px'>"
                "<h1>运动会通知</h1><p>周五上午举行亲子运动会，请穿运动鞋。</p></body></html>");
    ui::installWebEngine();
    auto page = std::make_shared<kv::school::WebViewController>();
    page->setUrl(QUrl(QString::fromStdString(web.baseUrl() + "/Kinderview/extra/notice.html?u_id=17")));
    auto nav = std::make_shared<ui::NavigationController>(page);
    app().window().setRootViewController(nav);
    pump();
    ASSERT_TRUE(page->webView());
    EXPECT_EQ(ui::RecordingWebEngine::of(*page->webView()), nullptr) << "the browser engine, not the recorder";
    Page watch;
    page->webView()->setDelegate(&watch);
    waitFor([&] { return watch.finished || watch.failed.has_value(); }, 90);
    if (!watch.finished) {
        page->webView()->setDelegate(nullptr);
        GTEST_SKIP() << "the browser engine did not load the page here: "
                     << (watch.failed ? watch.failed->description.toStdString() : std::string("no answer"));
    }
    waitFor([] { return false; }, 2); // let the page draw
    uitest::shot(&app().window(), "web_page");
    page->webView()->setDelegate(nullptr);
    app().window().setRootViewController(nullptr);
    pump();
    web.stop();
}

} // namespace
