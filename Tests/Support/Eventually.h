// Waiting for state that nothing signals (a flag another thread sets, a
// connection state) without a fixed sleep: polls until it holds.
#pragma once

#include <chrono>
#include <thread>

namespace kvtest {

// Polls pred every 2 ms until it holds or timeout passes (real time); true
// when it held. Where the test owns the state, Watched wakes at once instead.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace kvtest
