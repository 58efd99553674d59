/*
 * Animates a bottom inset to match the part of the screen the keyboard will cover.
 */
#include "Classes/shell/KeyboardInsets.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Keyboard.h"

namespace kv::shell {

void followKeyboard(const platform::Notification& n, ui::View& screen, const ui::EdgeInsets& original,
                    const ui::EdgeInsets& from, int& animation, std::function<void(const ui::EdgeInsets&)> apply)
{
    const std::optional<ui::KeyboardInfo> info = ui::keyboardInfo(n);
    if (!info || !ui::Application::exists()) return;
    // The keyboard's end frame is in window coordinates; converting it into the screen's lets its
    // top be compared with the screen's bounds.
    const QPointF top = ui::Application::shared().window().convertPointTo(info->endFrame.topLeft(), &screen);
    ui::EdgeInsets target = original;
    // Screen height 667 with the keyboard's top at 407 gives a bottom inset of 260.
    target.bottom = screen.bounds().height() - top.y();
    // Otherwise a running animation would keep writing its own inset.
    ui::Animation::cancel(animation);
    animation = ui::Animation::run(info->duration, ui::Animation::curveForKeyboard(info->curve),
                                   [from, target, apply = std::move(apply)](double t) {
                                       ui::EdgeInsets now = target;
                                       // Only the bottom moves; at t = 0.5 from 0 to 260 it is
                                       // 130.
                                       now.bottom = from.bottom + (target.bottom - from.bottom) * t;
                                       apply(now);
                                   });
}

} // namespace kv::shell
