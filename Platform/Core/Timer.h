// One-shot and repeating timers that fire on the main queue or on a serial queue,
// timed by a Clock.
#pragma once

#include "Platform/Core/Clock.h"

#include <functional>
#include <memory>

namespace platform {

class SerialQueue;

class Timer {
public:
    // Starts at once: the first firing is `interval` from now. `queue` nullptr fires on
    // the main queue. `clock` nullptr means Clock::current() at construction.
    // A repeating timer that falls behind skips the missed firings instead of bursting.
    // The queue must outlive the timer. The main queue times its delayed calls with
    // Clock::current(), so a main-queue timer should use that clock too.
    Timer(Clock::Duration interval, bool repeats, std::function<void()> action,
          SerialQueue* queue = nullptr, Clock* clock = nullptr);
    // Invalidates; when the action is running on another thread, waits for it to end.
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Stops for good; a firing already running completes.
    void invalidate();
    bool isValid() const;

    // Moves the next firing. distantFuture() pauses the timer; setting a near date again
    // resumes it (a repeating timer then keeps its interval from that date).
    void setFireDate(Clock::TimePoint when);
    Clock::TimePoint fireDate() const;
    Clock::Duration interval() const;

    static Clock::TimePoint distantFuture();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
