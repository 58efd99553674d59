// How the demonstration run finds what it drives: the window's navigation container, the
// screen on top of it, and a view by its object name, as the screens' tests find them.
#pragma once

#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ViewController.h"
#include "Platform/UI/ViewFinder.h"

#include <QString>
#include <QWidget>

namespace kv::app::demo {

inline ui::NavigationController* rootNavigation()
{
    return dynamic_cast<ui::NavigationController*>(ui::Application::shared().window().rootViewController());
}

// The screen on top of the window's navigation container when it is a `Screen`.
template <typename Screen>
Screen* topScreen()
{
    ui::NavigationController* nav = rootNavigation();
    return nav ? dynamic_cast<Screen*>(nav->topViewController()) : nullptr;
}

// A view by its object name, as the screens' tests find them.
using ui::findView;

} // namespace kv::app::demo
