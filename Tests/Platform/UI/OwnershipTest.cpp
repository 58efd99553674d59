// Screens that end themselves from a control of their own view, and views that outlive
// or die before the objects pointing at them.
#include "Platform/UI/Button.h"
#include "Platform/UI/NavigationController.h"
#include "UiTestSupport.h"

#include <memory>

namespace {

class OwnershipTest : public uitest::UiTest {};

// A button in the view of a pushed screen that pops that screen (a "done" button) is
// deleted with the screen while Qt is still delivering its release.
TEST_F(OwnershipTest, AButtonThatPopsItsOwnScreenSurvivesItsTouch)
{
    auto a = std::make_shared<ui::ViewController>();
    auto nav = std::make_shared<ui::NavigationController>(a);
    app().window().setRootViewController(nav);
    std::weak_ptr<ui::ViewController> weak;
    {
        auto b = std::make_shared<ui::ViewController>();
        weak = b;
        nav->pushViewController(b, false);
        auto* done = new ui::Button(QRectF(100, 100, 120, 44), b->view());
        done->setTitle("完成");
        ui::NavigationController* n = nav.get();
        done->addTarget(ui::ControlEvent::TouchUpInside, [n] { n->popViewController(true); });
    }
    uitest::tapAt(&app().window(), QPointF(160, 64 + 122));
    pump();
    EXPECT_EQ(nav->topViewController(), a.get());
    EXPECT_TRUE(weak.expired());
}

TEST_F(OwnershipTest, AButtonThatDismissesItsOwnPresentedScreenSurvivesItsTouch)
{
    auto a = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(a);
    std::weak_ptr<ui::ViewController> weak;
    {
        auto m = std::make_shared<ui::ViewController>();
        weak = m;
        a->presentViewController(m, false);
        auto* cancel = new ui::Button(QRectF(100, 100, 120, 44), m->view());
        cancel->setTitle("取消");
        ui::ViewController* raw = m.get();
        cancel->addTarget(ui::ControlEvent::TouchUpInside, [raw] { raw->dismissViewController(true); });
    }
    uitest::tapAt(&app().window(), QPointF(160, 122));
    pump();
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_TRUE(weak.expired());
}

} // namespace
