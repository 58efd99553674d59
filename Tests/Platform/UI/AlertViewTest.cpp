/*
 * Tests for the alert view, using one screen as the delegate of several alerts and telling them
 * apart by tag. Alerts are created with new and shown. AlertView::visibleAlerts() lists the alerts
 * currently up, with the newest at the back. Clicking a button, by call or by a tap through the
 * window, removes the alert from that list and reports the index to the delegate. Rendering checks
 * draw the window at two pixels per point and sample the pixel at (4, 200), which is off the alert
 * box, to see whether the backdrop is dimmed. The last test drops the delegate while an alert is
 * still up.
 */
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Screenshot.h"
#include "UiTestSupport.h"

#include <string>
#include <vector>

namespace {

// One delegate for several alerts, told apart by tag as the screens do.
class AlertViewScreen : public ui::ViewController, public ui::AlertViewDelegate {
public:
    std::vector<std::string> heard;
    // Any tag other than 1001 and 1002, including the default tag 0, lands in "other".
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
    // The cancel title takes index 0 and each other title follows it, so "确定" is index 1.
    auto* signout = new ui::AlertView("提示", "确定要退出吗？", screen.get(), "取消", {"确定"});
    signout->setTag(1001);
    // With only a cancel title, this alert has a single button, at index 0.
    auto* role = new ui::AlertView("提示", "当前登录的是家长用户，请改用家长客户端登录。", screen.get(), "确定");
    role->setTag(1002);
    signout->show();
    role->show();
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 2u);
    EXPECT_EQ(signout->cancelButtonIndex(), 0);
    EXPECT_EQ(signout->buttonTitleAtIndex(1), QString("确定"));
    EXPECT_EQ(role->numberOfButtons(), 1);
    settledShot(&app().window(), "alert");

    // back() is the alert shown last, the role alert, so its index-0 click is heard as "role 0".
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

// The window as drawn, two pixels a point.
QImage windowPicture()
{
    return ui::renderView(&ui::Application::shared().window(), 2);
}

TEST_F(AlertViewTest, StackedAlertsShowOneAtATimeOverOneDimmedBackdrop)
{
    auto screen = std::make_shared<AlertViewScreen>();
    screen->view()->setBackgroundColor(Qt::white);
    app().window().setRootViewController(screen);
    // The reference pixel is taken before any alert is shown. The last check compares against it
    // exactly.
    const QRgb white = windowPicture().pixel(4, 200);
    auto* first = new ui::AlertView("提示", "会话已过期", screen.get(), "确定");
    first->show();
    // One alert dims the backdrop, so the sampled gray level drops below the white reference.
    const int onceDimmed = qGray(windowPicture().pixel(4, 200));
    EXPECT_LT(onceDimmed, qGray(white));
    auto* second = new ui::AlertView("提示", "确定要退出吗？", screen.get(), "取消", {"确定"});
    second->show();
    // A second alert shares the first one's dimming layer, so the gray level at the same pixel is
    // unchanged.
    EXPECT_EQ(qGray(windowPicture().pixel(4, 200)), onceDimmed) << "the backdrop is dimmed once, not twice";
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 2u);

    // The one under it comes back when the newest goes.
    second->clickButton(0);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(qGray(windowPicture().pixel(4, 200)), onceDimmed);
    first->clickButton(0);
    // Once no alert is up, the pixel is exactly the white reference again.
    EXPECT_EQ(windowPicture().pixel(4, 200), white);
    pump();
}

TEST_F(AlertViewTest, NothingOfTheButtonsShowsOutsideTheRoundedBox)
{
    auto screen = std::make_shared<AlertViewScreen>();
    screen->view()->setBackgroundColor(Qt::white);
    app().window().setRootViewController(screen);
    // Layouts with two, one and three buttons: each list adds to the cancel button.
    for (const QStringList& others : {QStringList{"确定"}, QStringList{}, QStringList{"拍照", "从相册中选择"}}) {
        auto* alert = new ui::AlertView("提示", "确定要删除该条精彩瞬间吗？", screen.get(), "取消", others);
        alert->show();
        const QImage picture = windowPicture();
        // The alert's first subview is taken as the rounded box whose corners are sampled.
        const QRectF box = alert->subviews().front()->frame();
        // The backdrop colour is sampled off the box at the same scale. Each corner must match it
        // exactly.
        const QRgb backdrop = picture.pixel(4, 200);
        // The box's corners are rounded (radius 7): the pixel at each corner of its
        // rectangle is the dimmed backdrop, no button's square corner or border over it.
        const QPointF corners[] = {box.topLeft(), {box.right() - 0.5, box.top()}, {box.left(), box.bottom() - 0.5},
                                   {box.right() - 0.5, box.bottom() - 0.5}};
        // The right and bottom corners are moved in by half a point, so at scale 2 the sampled
        // pixel is the last one inside the box.
        for (const QPointF& c : corners) {
            EXPECT_EQ(picture.pixel(static_cast<int>(c.x() * 2), static_cast<int>(c.y() * 2)), backdrop)
                << others.size() + 1 << " buttons, corner " << c.x() << "," << c.y();
        }
        alert->clickButton(0);
        pump();
    }
}

TEST_F(AlertViewTest, OutOfRangeClicksAreIgnored)
{
    auto screen = std::make_shared<AlertViewScreen>();
    app().window().setRootViewController(screen);
    // An empty cancel title adds no cancel button, so "好" is the only button, at index 0, and
    // cancelButtonIndex is -1.
    auto* a = new ui::AlertView("", "只有一个按钮", screen.get(), "", {"好"});
    a->show();
    EXPECT_EQ(a->cancelButtonIndex(), -1);
    // Index 1 is past the last button and -1 is below the first. Neither reaches the delegate, and
    // the alert stays up.
    a->clickButton(1);
    a->clickButton(-1);
    EXPECT_TRUE(screen->heard.empty());
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
    a->clickButton(0);
    // The alert has no tag, so the delegate files the click under "other".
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
    // Created but not yet shown when its delegate goes away, which checks that an alert drops its
    // delegate even before show.
    auto* notShown = new ui::AlertView("提示", "还没弹出", screen.get(), "确定");
    app().window().setRootViewController(nullptr);
    // The screen is freed here. Neither alert may call into it after this point.
    screen.reset();

    // Tag 100 finds the kept alert's only button.
    auto* button = dynamic_cast<ui::Button*>(kept->viewWithTag(100));
    ASSERT_NE(button, nullptr);
    uitest::tapAt(button, button->bounds().center());
    // The tap still closes the alert even though there is no delegate left to hear it.
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    EXPECT_EQ(notShown->delegate(), nullptr);
    notShown->show();
    // Showing and clicking an alert whose delegate is already gone must still close it.
    notShown->clickButton(0);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().empty());
    pump();
}

} // namespace
