// The process main queue: work that must run on the main (screen) thread.
//
// The queue does not own a thread. Something on the main thread drains it: a test or a
// command-line tool through runUntilIdle()/runUntil(), the UI layer through a Driver
// whose wake() schedules drainReady() in its event loop and whose timer follows
// nextDeadline(). Posting is safe from any thread.
#pragma once

#include "Platform/Core/Clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class MainQueue {
public:
    class Driver {
    public:
        virtual ~Driver() = default;
        // Called (from any thread, without the queue's lock held) when work arrives or
        // the earliest delayed call changes. Must not run the work itself inline.
        virtual void wake() = 0;
    };

    static void post(std::function<void()> fn);
    // Runs `fn` on the main queue once `delay` of the current clock has passed. `owner`
    // (may be nullptr) groups delayed calls for cancel().
    static void postAfter(Clock::Duration delay, const void* owner, std::function<void()> fn);
    // Drops every delayed call of `owner` that has not started yet.
    static void cancel(const void* owner);

    // Runs `fn` inline on the main thread, else posts it and blocks until it ran; false
    // (and `fn` never runs) when the application ended first (see endApplication).
    static bool syncOnMain(const std::function<void()>& fn);

    // The application's end: its event loop has returned and nothing runs this queue any
    // more. From the first call on (any thread; later calls change nothing) every wait for
    // the main thread gives up (syncOnMain, MainThreadWait) and applicationEnded() answers
    // true, so what is queued elsewhere counts as no longer wanted. The process's exit
    // ends it too, before the queues kept for the process end.
    static void endApplication();
    static bool applicationEnded();

    // The main thread is the process's initial thread unless bindToCurrentThread() chose
    // another one.
    static bool isMainThread();
    static void bindToCurrentThread();

    // Runs the work ready now (delayed calls due at the clock's current time included),
    // and work that it posts, until none is ready. Returns the number of calls run.
    static std::size_t runUntilIdle();
    // Runs work as it arrives until `pred()` holds (checked after each call and every few
    // milliseconds, as it may be made true by another thread) or
    // `realTimeout` of real time passed; returns pred(). Delayed calls become due by the
    // current clock, so under a VirtualClock they fire when the test advances it.
    static bool runUntil(const std::function<bool()>& pred,
                         std::chrono::milliseconds realTimeout = std::chrono::seconds(5));
    // Runs the calls ready at the moment of the call (not work they post). For drivers.
    static std::size_t drainReady();
    // When the driver should next call drainReady(): TimePoint::min() when work is ready
    // now, the earliest delayed call otherwise, nullopt when nothing is pending.
    static std::optional<Clock::TimePoint> nextDeadline();
    static bool hasReadyWork();
    // How many times the main thread has looked for work so far (each call run counts
    // too). A watcher on another thread tells a main thread that keeps turning from one
    // stuck inside a single call by whether this moves.
    static std::uint64_t turns();

    // Installs the driver (nullptr removes it). The driver outlives its installation.
    static void setDriver(Driver* driver);

    // Drops all pending work and the thread binding. Tests only.
    static void resetForTesting();
};

// One thread's wait for work it hands to the main thread. run() posts the work and blocks
// until it has run there, or until the wait is given up: by cancel() (any thread), or by
// the application's end, when nothing runs the main queue any more. Work given up before
// it started never runs; work already running is waited for. The posted call holds only
// state it shares with the wait, so a wait that gave up leaves nothing of its caller
// behind. One run() per wait.
class MainThreadWait {
public:
    MainThreadWait();
    ~MainThreadWait();
    MainThreadWait(const MainThreadWait&) = delete;
    MainThreadWait& operator=(const MainThreadWait&) = delete;

    // True when `fn` ran; on the main thread it runs at once. Exceptions of `fn` reach
    // the caller.
    bool run(std::function<void()> fn);
    // The wait gives up, now or when run() comes.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
