// The application's look of its bars, applied once at start-up before the first screen
// shows: the chosen tab's title orange and, on system version 7 and later, navigation bars
// blue with white items and titles. The screens' tests apply it from here too, so that
// their pictures show the bars as the application draws them. Kept in this header alone
// (it needs only the view platform), so every test program can apply it without linking
// the view kit.
#pragma once

#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TabBarController.h"

#include <QColor>

namespace kv {

inline void applyAppearance()
{
    ui::TabBarController::selectedTitleColor() = QColor(242, 169, 66);
    if (ui::Application::shared().device().systemVersion.toDouble() >= 7.0) {
        ui::NavigationBar::Appearance& bar = ui::NavigationBar::appearance();
        bar.barTintColor = QColor(0x1B, 0x90, 0xE9);
        bar.tintColor = Qt::white;
        bar.titleColor = Qt::white;
    }
}

} // namespace kv
