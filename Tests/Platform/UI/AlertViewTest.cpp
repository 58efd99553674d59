#include "Platform/UI/AlertView.h"
#include "Platform/UI/Button.h"
#include "UiTestSupport.h"

#include <string>
#include <vector>

namespace {

// One delegate for several alerts, told apart by tag as the screens do.
class AlertViewScreen : public ui::ViewController, public ui::AlertViewDelegate {
public:
    std::vector<std::string> heard;
    void alertViewClickedButtonAtIndex(ui::AlertView& a, int index) override
    {
        switch (a.tag()) {
        case 1001: heard.push_back("signout " + std::to_string(index)); break;
        case 1002: heard.push_back("role " + std::to_string(index)); break;
        default: heard.push_back("other " + std::to_string(index)); break;
        }
    }
};

class AlertViewTest : public uitest::UiTest {};

TEST_F(AlertViewTest, ButtonsRouteByTagAndIndex)
{
    auto screen = std::make_shared<AlertViewScreen>();
    app().window().setRootViewController(screen);
    auto* signout = new ui::AlertView("提示", "确定要退出吗？", screen.get(), "取消", {"确定"});
    signout->setTag(1001);
    auto* role = new ui::AlertView("提示", "当前登录的是家长用户，请改用家长客户端登录。", screen.get(), "确定");
    role->setTag(1002);
    signout->show();
    role->show();
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 2u);
    EXPECT_EQ(signout->cancelButtonIndex(), 0);
    EXPECT_EQ(signout->buttonTitleAtIndex(1), QString("确定"));
    EXPECT_EQ(role->numberOfButtons(), 1);
    uitest::shot(&app().window(), "alert");

    ui::AlertView::visibleAlerts().back()->clickButton(0);
    EXPECT_EQ(screen->heard, (std::vector<std::string>{"role 0"}));
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(ui::AlertView::visibleAlerts().front(), signout);

    // A finger on the second button of the remaining alert.
    auto* button = dynamic_cast<ui::Button*>(signout->viewWithTag(101));
    ASSERT_NE(button, nullptr);
    uitest::tapAt(button, button->bounds().center());
    EXPECT_EQ(screen->heard, (std::vector<std::string>{"role 0", "signout 1"}));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    pump(); // the dismissed alerts delete themselves
}

TEST_F(AlertViewTest, OutOfRangeClicksAreIgnored)
{
    auto screen = std::make_shared<AlertViewScreen>();
    app().window().setRootViewController(screen);
    auto* a = new ui::AlertView("", "只有一个按钮", screen.get(), "", {"好"});
    a->show();
    EXPECT_EQ(a->cancelButtonIndex(), -1);
    a->clickButton(1);
    a->clickButton(-1);
    EXPECT_TRUE(screen->heard.empty());
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    a->clickButton(0);
    EXPECT_EQ(screen->heard, (std::vector<std::string>{"other 0"}));
    pump();
}

} // namespace

namespace {

class AlertDelegateLifetime : public uitest::UiTest {};

// The screen that asked (the delegate) may be gone before the user answers: a sign-out
// swaps the window's root while a reconnect alert is still up.
TEST_F(AlertDelegateLifetime, AnAlertOutlivingItsDelegateStillCloses)
{
    auto screen = std::make_shared<AlertViewScreen>();
    app().window().setRootViewController(screen);
    auto* kept = new ui::AlertView("提示", "会话已过期", screen.get(), "确定");
    kept->setTag(1001);
    kept->show();
    auto* notShown = new ui::AlertView("提示", "还没弹出", screen.get(), "确定");
    app().window().setRootViewController(nullptr);
    screen.reset();

    auto* button = dynamic_cast<ui::Button*>(kept->viewWithTag(100));
    ASSERT_NE(button, nullptr);
    uitest::tapAt(button, button->bounds().center());
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    EXPECT_EQ(notShown->delegate(), nullptr);
    notShown->show();
    notShown->clickButton(0);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    pump();
}

} // namespace
