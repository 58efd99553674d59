// How the demonstration run finds what it drives: the window's navigation container, the
// screen on top of it, and a view by its object name, as the screens' tests find them.
#pragma once

#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ViewController.h"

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

// The first view named `name` under `root` that is a `V`. The views carry no
// meta-object of their own, so the search goes over widgets and casts.
template <typename V = QWidget>
V* findView(QWidget* root, const QString& name)
{
    if (!root)
        return nullptr;
    for (QWidget* w : root->findChildren<QWidget*>(name)) {
        if (auto* v = dynamic_cast<V*>(w))
            return v;
    }
    return nullptr;
}

template <typename V = QWidget>
V* findView(ui::ViewController* screen, const QString& name)
{
    return screen ? findView<V>(screen->view(), name) : nullptr;
}

} // namespace kv::app::demo
