// A list that stays clear of the keyboard: on the keyboard's will-show and will-hide
// notifications its bottom inset moves to the height of the screen the keyboard covers.
#pragma once

#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/ScrollView.h"

#include <functional>

namespace kv::shell {

// Follows one keyboard notification: the inset goes from `from` to `original` with its
// bottom set to the height of `screen` below the top of the keyboard's end frame, over the
// keyboard's animation duration; `apply` gets each step. `animation` is the running
// animation: the next call cancels it, and so must the caller when it goes. Any other
// notification changes nothing.
void followKeyboard(const platform::Notification& n, ui::View& screen, const ui::EdgeInsets& original,
                    const ui::EdgeInsets& from, int& animation, std::function<void(const ui::EdgeInsets&)> apply);

} // namespace kv::shell
