// Handlers of notifications that may be posted on other threads.
#pragma once

#include "Platform/Core/MainQueue.h"

#include <functional>

namespace kv::shell {

// Runs `fn` on the main thread: now when already there; from another thread it is
// queued under `owner`, so a screen that cancels its owner's calls as it goes takes it
// along.
inline void onMain(const void* owner, std::function<void()> fn)
{
    if (platform::MainQueue::isMainThread()) {
        fn();
    } else {
        platform::MainQueue::postAfter(platform::Clock::Duration::zero(), owner, std::move(fn));
    }
}

} // namespace kv::shell
