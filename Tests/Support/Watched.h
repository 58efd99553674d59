// State that callback threads change and a test waits on: every change
// wakes the waiters, so a test waits for a count instead of sleeping.
#pragma once

#include "Tests/Support/TestTimeouts.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kvtest {

template <class T>
class Watched {
public:
    // Changes the state under its lock and wakes every waiter.
    template <class Fn>
    void update(Fn&& fn)
    {
        {
            std::lock_guard lock(mutex_);
            std::forward<Fn>(fn)(value_);
        }
        changed_.notify_all();
    }
    // What fn makes of the state, read under its lock.
    template <class Fn>
    auto read(Fn&& fn) const
    {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }
    T snapshot() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Waits (real time, bounded: `timeout` as this build allows it) until pred holds for
    // the state.
    template <class Pred>
    bool waitUntil(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, forBuild(timeout), [&] { return pred(value_); });
    }

private:
    mutable std::mutex mutex_; // guards value_; never held while a test's callback is called
    mutable std::condition_variable changed_;
    T value_{};
};

} // namespace kvtest
