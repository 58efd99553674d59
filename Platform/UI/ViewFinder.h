// Finding a view by its object name under a view or a screen.
#pragma once

#include "Platform/UI/ViewController.h"

#include <QString>
#include <QWidget>

namespace ui {

// The first view named `name` (its object name) under `root` that is a `V`, or null. The
// views carry no meta-object of their own, so the search goes over widgets and casts.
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

// The same under a screen's view.
template <typename V = QWidget>
V* findView(ViewController& screen, const QString& name)
{
    return findView<V>(screen.view(), name);
}

template <typename V = QWidget>
V* findView(ViewController* screen, const QString& name)
{
    return screen ? findView<V>(*screen, name) : nullptr;
}

} // namespace ui
