// The loads of the school screens: a blocking session call on the progress overlay's own
// thread, then its result handed to the screen on the main thread.
#pragma once

#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/ViewController.h"

#include <QString>

#include <functional>
#include <memory>

namespace kv::school {

inline constexpr const char* kLoadingText = "加载中...";

// Shows a progress overlay labelled `label` over `host` and runs `task` on its thread;
// then, on the main thread, the overlay goes and `done` runs with the screen, unless the
// screen has gone meanwhile. The overlay is owned by `host`: when `host` goes first, it
// does not wait for `task` (which ends by itself) and nothing more runs, so `task` keeps
// alive what it uses. `task` must not wait for the main thread.
template <typename Screen>
ui::ProgressHUD* runUnderOverlay(Screen& screen, ui::View* host, const QString& label, std::function<void()> task,
                                 std::function<void(Screen&)> done)
{
    auto* hud = new ui::ProgressHUD(host);
    hud->setLabelText(label);
    hud->setRemoveFromSuperViewOnHide(true);
    std::weak_ptr<ui::ViewController> weak = screen.shared_from_this();
    hud->showWhileExecuting(
        std::move(task),
        [weak, done = std::move(done)] {
            auto self = std::dynamic_pointer_cast<Screen>(weak.lock());
            if (self && done)
                done(*self);
        },
        false);
    return hud;
}

} // namespace kv::school
