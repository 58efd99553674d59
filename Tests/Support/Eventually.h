// Waiting for a condition with a deadline, never for a fixed time: the one wait of the
// tests. What runs between two looks at the condition is the caller's (a short sleep
// by default; a screen test runs its main queue, or moves virtual time on).
#pragma once

#include "Tests/Support/TestTimeouts.h"

#include <chrono>
#include <thread>

namespace kvtest {

// Looks at pred, and between looks runs turn(), until pred holds or `deadline` of real
// time has passed (written for the optimised build; a sanitizer build waits that many times
// longer, TestTimeouts.h); true when it held.
template <class Pred, class Turn>
bool eventually(Pred&& pred, std::chrono::milliseconds deadline, Turn&& turn)
{
    const auto end = std::chrono::steady_clock::now() + forBuild(deadline);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        turn();
    }
    return true;
}

// For state that nothing signals (a flag another thread sets, a connection state):
// polls every 2 ms. Where the test owns the state, Watched wakes at once instead.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    return eventually(pred, deadline, [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
}

} // namespace kvtest
