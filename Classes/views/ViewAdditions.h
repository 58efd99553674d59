// Label height fitting, named button pictures and the standard back button.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ViewController.h"

namespace kv {

// Sets the label's height to that of its text laid out in its current width (unlimited
// height), keeping origin and width; not rounded.
void autoAdjustHeight(ui::Label& label);

// Named pictures for the normal and the highlighted state; an empty name leaves that
// state alone. (The selector's spelling is kept.)
void setNormalHightlight(ui::Button& button, const QString& normal, const QString& highlight);

// A screen with its own back behaviour answers goBack itself.
class GoBackHandler {
public:
    virtual ~GoBackHandler() = default;
    virtual void goBack() = 0;
};

// A 30×30 button with "backArrow.png" (normal and selected) as the screen's left bar
// item; its touch-up-inside calls goBack.
void setupBackItem(ui::ViewController& screen);
// The screen's own goBack when it has one, else pops the top screen (animated).
void goBack(ui::ViewController& screen);

} // namespace kv
