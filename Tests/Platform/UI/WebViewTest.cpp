/*
 * Drives WebView against its recording engine, with a logging delegate, `Page`, that records each
 * callback as a line of text so tests can compare whole call orders. The loads here first ask the
 * delegate, then report start followed by finish or fail. A refused navigation loads nothing, and
 * a load past its time-out fails with kTimedOut and stops the engine once. Call and message
 * addresses go to the URL opener instead of the engine, and view settings reach the engine. The
 * fixture clears the opener's record and puts a fresh web view on a new root controller before
 * each test.
 */
#include "Platform/UI/WebView.h"
#include "Platform/UI/Services.h"
#include "UiTestSupport.h"

#include <string>
#include <vector>

namespace {

class Page : public ui::WebViewDelegate {
public:
    std::vector<std::string> log;
    // A substring of addresses to refuse; an empty string allows every address.
    QString refuse;
    bool shouldStartLoadWithRequest(ui::WebView&, const QUrl& url, ui::WebNavigationType type) override
    {
        // Logged as "ask <url> <type>", with the navigation type as its integer; here, loads the
        // view starts itself log 5, and a link click logs 0.
        log.push_back("ask " + url.toString().toStdString() + " " + std::to_string(static_cast<int>(type)));
        // With "ads" set, any address containing "ads" returns false; with nothing set, every
        // address returns true.
        return refuse.isEmpty() || !url.toString().contains(refuse);
    }
    void webViewDidStartLoad(ui::WebView&) override { log.push_back("start"); }
    void webViewDidFinishLoad(ui::WebView&) override { log.push_back("finish"); }
    void didFailLoadWithError(ui::WebView&, const ui::WebError& e) override
    {
        // Only the error code is logged, so tests match codes such as -1004 or kTimedOut.
        log.push_back("fail " + std::to_string(e.code));
    }
};

class WebViewTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // Cleared so that the opened-address list compared in
        // CallsAndMessagesAreHandedOverNeverLoaded holds only that test's entries.
        ui::UrlOpener::clearForTesting();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        web = new ui::WebView(QRectF(0, 64, 375, 603), screen->view());
        web->setDelegate(&page);
        // Each web view built here must get a recording engine, or the test stops.
        engine = ui::RecordingWebEngine::of(*web);
        ASSERT_NE(engine, nullptr);
    }
    std::shared_ptr<ui::ViewController> screen;
    ui::WebView* web = nullptr;
    ui::RecordingWebEngine* engine = nullptr;
    Page page;
};

TEST_F(WebViewTest, LoadsAskFirstAndReportTheirOutcome)
{
    // The second argument is a time-out in seconds; ALoadPastItsTimeOutFails shows a 10 still
    // loading at 9.9 and failed at 10.1.
    web->loadRequest(QUrl("http://127.0.0.1:8080/notice.html"), 10);
    engine->finish();
    EXPECT_EQ(page.log, (std::vector<std::string>{"ask http://127.0.0.1:8080/notice.html 5", "start", "finish"}));
    EXPECT_EQ(engine->loads().back().url, QUrl("http://127.0.0.1:8080/notice.html"));
    EXPECT_FALSE(web->isLoading());
    page.log.clear();
    // A string load also asks the delegate first, with its base address, and the recorded load
    // keeps the HTML itself.
    web->loadHTMLString("<p>园所介绍</p>", QUrl("http://127.0.0.1:8080/"));
    engine->fail({-1004, "could not connect"});
    EXPECT_EQ(page.log, (std::vector<std::string>{"ask http://127.0.0.1:8080/ 5", "start", "fail -1004"}));
    EXPECT_EQ(engine->loads().back().html, QString("<p>园所介绍</p>"));
}

TEST_F(WebViewTest, ARefusedNavigationLoadsNothing)
{
    page.refuse = "ads";
    web->loadRequest(QUrl("http://127.0.0.1:8080/index.html"));
    engine->finish();
    // Navigations started by the engine pass through the delegate too; `true` means allowed and
    // loaded, so only the refused one adds no load, leaving 2.
    EXPECT_TRUE(engine->navigate(QUrl("http://127.0.0.1:8080/next.html")));
    EXPECT_FALSE(engine->navigate(QUrl("http://ads.example/x"), ui::WebNavigationType::LinkClicked));
    EXPECT_EQ(engine->loads().size(), 2u);
    EXPECT_EQ(page.log.back(), "ask http://ads.example/x 0");
}

TEST_F(WebViewTest, ALoadPastItsTimeOutFails)
{
    web->loadRequest(QUrl("http://127.0.0.1:8080/slow"), 10);
    // At 9.9 of 10 seconds the load still runs; 0.2 more crosses the limit, so the view reports
    // kTimedOut and stops the engine once.
    advance(9.9);
    EXPECT_TRUE(web->isLoading());
    advance(0.2);
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(page.log.back(), "fail " + std::to_string(ui::WebView::kTimedOut));
    EXPECT_EQ(engine->stops(), 1);
    // A load that finishes in time does not fail later.
    web->loadRequest(QUrl("http://127.0.0.1:8080/fast"), 10);
    engine->finish();
    // Advancing 11 seconds after a finish adds no failure, so a finished load's time-out no longer
    // fires.
    advance(11);
    EXPECT_EQ(page.log.back(), "finish");
}

TEST_F(WebViewTest, CallsAndMessagesAreHandedOverNeverLoaded)
{
    // tel and sms addresses, whether loaded directly or navigated by the engine, go to the URL
    // opener; `navigate` returns false, nothing loads, and the delegate is never asked.
    web->loadRequest(QUrl("tel://13800138000"));
    EXPECT_FALSE(engine->navigate(QUrl("tel://10086")));
    EXPECT_FALSE(engine->navigate(QUrl("sms:10086")));
    EXPECT_FALSE(engine->navigate(QUrl("tel:10086;ext=1")));
    EXPECT_TRUE(engine->loads().empty());
    EXPECT_TRUE(page.log.empty()) << "the page's delegate is not asked about them";
    EXPECT_EQ(ui::UrlOpener::openedUrls(),
              (QStringList{"tel://13800138000", "tel://10086", "sms:10086", "tel://100861"}))
        << "a number keeps only its digits, + * and #";
}

TEST_F(WebViewTest, SettingsReachTheEngine)
{
    // The edit menu starts off, both on the view and in the engine.
    EXPECT_FALSE(web->isEditMenuEnabled());
    EXPECT_FALSE(engine->editMenu()) << "the edit menu is off";
    web->setOpaque(false);
    web->setScalesPageToFit(true);
    // Opacity is forwarded to the engine; scalesPageToFit is only checked on the view.
    EXPECT_FALSE(engine->opaque());
    EXPECT_TRUE(web->scalesPageToFit());
    web->stopLoading();
    EXPECT_EQ(engine->stops(), 1);
}

} // namespace
