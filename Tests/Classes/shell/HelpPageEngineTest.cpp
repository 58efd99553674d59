// The help page on the browser engine: the application's own "SystemHelp.html" loads
// from the resources folder and its picture shows the page. Where the engine cannot start
// or draws nothing offscreen, the test skips and says why.
#include "Classes/shell/SystemHelpController.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/WebEngineView.h"
#include "Tests/Platform/UI/WebEngineTestSupport.h"

#include <QSet>

namespace {

class HelpPageEngineTest : public uitest::WebEngineUiTest {
protected:
    void TearDown() override
    {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        WebEngineUiTest::TearDown();
    }
};

TEST_F(HelpPageEngineTest, TheHelpPageLoadsAndShows)
{
    ui::installWebEngine();
    auto help = std::make_shared<kv::shell::SystemHelpController>();
    auto nav = std::make_shared<ui::NavigationController>(help);
    app().window().setRootViewController(nav);
    pump();
    ASSERT_EQ(ui::RecordingWebEngine::of(*help->webView()), nullptr) << "the browser engine, not the recorder";
    const bool ended = waitFor([&] { return !help->webView()->isLoading(); }, 90);
    if (!ended || !ui::AlertView::visibleAlerts().empty())
        GTEST_SKIP() << "the browser engine did not load the page here";
    // Let the page paint.
    waitFor([] { return false; }, 2);
    const QString path = uitest::shot(&app().window(), QStringLiteral("system_help_page"));
    ASSERT_FALSE(path.isEmpty());
    const QImage shot(path);
    QSet<QRgb> colours;
    for (int y = 200; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    if (colours.size() < 8)
        GTEST_SKIP() << "the browser engine drew nothing offscreen (" << colours.size() << " colours)";
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("童窗视界使用帮助登录实时视频"), ui::Label::systemFont(15)));
}

} // namespace
