// A screen that closes itself from the action of one of its own controls (a bar button,
// a footer button) must not delete that control while it is still handling its touch.
#pragma once

#include "Platform/Core/MainQueue.h"
#include "Platform/UI/ViewController.h"

namespace kv::shell {

// Keeps the screen's outermost container, and so every view in it, alive until the main
// queue runs again.
inline void keepContainerUntilIdle(ui::ViewController& screen)
{
    ui::ViewController* outer = &screen;
    while (outer->parentViewController())
        outer = outer->parentViewController();
    platform::MainQueue::post([keep = outer->shared_from_this()] {});
}

} // namespace kv::shell
