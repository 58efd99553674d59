/*
 * Rotation follows the visible screen. When its class name is kVideoScreenClass, that screen's own
 * orientation mask is used; otherwise only portrait is allowed.
 */
#include "Classes/shell/RootNavViewController.h"

#include "Classes/views/ColorAdditions.h"
#include "Classes/views/ViewAdditions.h"

namespace kv::shell {
namespace {

// Answers of an older system's rotation question from an orientation mask.
bool maskAllows(unsigned mask, ui::Orientation o)
{
    // Each orientation's value is its bit index in the mask: an orientation with value 2 is
    // allowed when bit 1u << 2 (4) is set.
    return (mask & (1u << static_cast<unsigned>(o))) != 0;
}

} // namespace

unsigned RootNavViewController::supportedInterfaceOrientations()
{
    ui::ViewController* visible = visibleViewController();
    if (visible && visible->className() == kVideoScreenClass) {
        return visible->supportedInterfaceOrientations();
    }
    return ui::kOrientationMaskPortrait;
}

bool RootNavViewController::shouldAutorotateToInterfaceOrientation(ui::Orientation o)
{
    ui::ViewController* visible = visibleViewController();
    if (visible && visible->className() == kVideoScreenClass) {
        return maskAllows(visible->supportedInterfaceOrientations(), o);
    }
    return o == ui::Orientation::Portrait;
}

// The base set-up runs before the standard back item is added.
void CustomEdgeTabBarController::viewDidLoad()
{
    ui::TabBarController::viewDidLoad();
    kv::setupBackItem(*this);
}

void AdViewController::viewDidLoad()
{
    view()->setBackgroundColor(kv::colorFromHex(0xF8E888));
}

} // namespace kv::shell
