// The in-app web browser on the recording page engine: the page it loads under its
// fixed title, a page that fails, and an address that is no web page.
#include "Platform/UI/WebBrowser.h"
#include "Platform/UI/NavigationController.h"
#include "UiTestSupport.h"

namespace {

class WebBrowserTest : public uitest::UiTest {
protected:
    ui::WebBrowserViewController& open(const QString& url, const QString& title)
    {
        browser = std::make_shared<ui::WebBrowserViewController>(QUrl(url), title);
        nav = std::make_shared<ui::NavigationController>(browser);
        app().window().setRootViewController(nav);
        pump();
        return *browser;
    }
    std::shared_ptr<ui::WebBrowserViewController> browser;
    std::shared_ptr<ui::NavigationController> nav;
};

TEST_F(WebBrowserTest, LoadsItsPageUnderItsOwnTitle)
{
    // The recording engine is reached through the web view; a null result means the view runs on
    // some other engine, so the test stops there.
    ui::WebBrowserViewController& b = open("http://127.0.0.1:8080/Kinderview/extra/judge.php?u_id=17", "老师评价");
    ui::RecordingWebEngine* engine = ui::RecordingWebEngine::of(*b.webView());
    ASSERT_NE(engine, nullptr);
    // By the time `open` returns, exactly one load must have been issued, and it must carry the
    // given address unchanged.
    ASSERT_EQ(engine->loads().size(), 1u);
    EXPECT_EQ(engine->loads()[0].url, QUrl("http://127.0.0.1:8080/Kinderview/extra/judge.php?u_id=17"));
    EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), QStringLiteral("老师评价"));
    EXPECT_EQ(b.webView()->frame(), b.view()->bounds());
    // Before the engine reports anything, the spinner runs.
    EXPECT_TRUE(b.activityIndicator()->isAnimating());
    EXPECT_EQ(b.navigationItem().rightBarButtonItem, nullptr) << "no action button";

    // `finish` plays the engine completing the load; from then on the spinner must be stopped and
    // the failure label hidden.
    engine->finish();
    EXPECT_FALSE(b.activityIndicator()->isAnimating());
    EXPECT_TRUE(b.failureLabel()->isHiddenView());
    // The title stays the one passed to the constructor, even after the page has finished.
    EXPECT_EQ(b.title(), QStringLiteral("老师评价")) << "the page's own title is not taken";
    // A picture of the whole root view must come out as a non-empty image.
    EXPECT_FALSE(uitest::shot(app().window().rootViewController()->view(), QStringLiteral("web_browser")).isEmpty());
}

TEST_F(WebBrowserTest, AFailedPageSaysSo)
{
    ui::WebBrowserViewController& b = open("http://127.0.0.1:1/school_introduction.php", "关于我园");
    // The engine fails with code -1004 and a description; the label then shows its fixed first
    // line, with that description on a second line.
    ui::RecordingWebEngine::of(*b.webView())->fail({-1004, QStringLiteral("could not connect")});
    EXPECT_FALSE(b.activityIndicator()->isAnimating());
    EXPECT_FALSE(b.failureLabel()->isHiddenView());
    EXPECT_EQ(b.failureLabel()->text(), QStringLiteral("网页加载失败\ncould not connect"));
    // Only the first, fixed line is passed to drawnWithRealGlyphs, in the label's own font.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(b.failureLabel()->text().section('\n', 0, 0), b.failureLabel()->font()));
}

// The page shows, then a navigation of it is refused or replaced: no spinner stays over
// the shown page, and no failure is said; a later load turns it again.
TEST_F(WebBrowserTest, ACancelledLoadLeavesNoSpinnerOverThePage)
{
    ui::WebBrowserViewController& b = open("http://127.0.0.1:8080/Kinderview/extra/judge.php?u_id=17", "老师评价");
    ui::RecordingWebEngine* engine = ui::RecordingWebEngine::of(*b.webView());
    ASSERT_NE(engine, nullptr);
    engine->finish();
    // A fragment change on the page already shown passes the should-start check and turns the
    // spinner on again.
    ASSERT_TRUE(engine->navigate(QUrl("http://127.0.0.1:8080/Kinderview/extra/judge.php?u_id=17#top")));
    EXPECT_TRUE(b.activityIndicator()->isAnimating());
    // A kCancelled error from the engine counts as no failure: the spinner stops and the label
    // stays hidden.
    engine->fail({ui::WebView::kCancelled, QStringLiteral("cancelled")});
    EXPECT_FALSE(b.activityIndicator()->isAnimating());
    EXPECT_TRUE(b.failureLabel()->isHiddenView());
    // A later navigation to another page starts the spinner again, and `finish` stops it, so the
    // cancelled navigation leaves no state behind.
    ASSERT_TRUE(engine->navigate(QUrl("http://127.0.0.1:8080/Kinderview/extra/judge_result.php?u_id=17")));
    EXPECT_TRUE(b.activityIndicator()->isAnimating());
    engine->finish();
    EXPECT_FALSE(b.activityIndicator()->isAnimating());
}

TEST_F(WebBrowserTest, AnAddressThatIsNoWebPageLoadsNothing)
{
    // Each address is empty, uses a scheme other than http, or has no host; none may reach the
    // engine, and each shows the fixed failure line with no second line.
    for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "http://"}) {
        SCOPED_TRACE(url);
        // The title is empty, so only the address decides the outcome; each pass replaces
        // `browser` and `nav` with a fresh pair.
        ui::WebBrowserViewController& b = open(QString::fromUtf8(url), QString());
        EXPECT_TRUE(ui::RecordingWebEngine::of(*b.webView())->loads().empty());
        EXPECT_FALSE(b.failureLabel()->isHiddenView());
        EXPECT_EQ(b.failureLabel()->text(), QStringLiteral("网页加载失败"));
    }
}

} // namespace
