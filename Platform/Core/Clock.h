// Replaceable clock: every wait and every "now" in the platform layer goes through
// Clock::current(), so tests can swap in a VirtualClock and advance time instead of
// sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTimePoint = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint monotonicNow() const = 0;
    virtual WallTimePoint wallNow() const = 0;

    // Blocks the calling thread for `d` of this clock's time.
    virtual void sleepFor(Duration d) = 0;
    virtual void sleepUntil(TimePoint deadline) = 0;

    // Waits on `cv` (with `lock` held on entry and on return) until `pred()` holds or
    // this clock reaches `deadline`; returns pred(). Whoever makes `pred` true must
    // change the state under the same mutex and then notify `cv`. A condition_variable_any
    // is needed so a virtual clock can wake the waiter without losing a wake-up.
    // `realLimit`, when set, also ends the wait at that real (steady) time whatever the
    // clock, so a caller with a real-time safety limit cannot hang on a stopped clock.
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                   TimePoint deadline, const std::function<bool()>& pred,
                   std::optional<std::chrono::steady_clock::time_point> realLimit = std::nullopt)
    {
        return doWaitUntil(lock, cv, deadline, pred, realLimit);
    }

    // The process-wide clock (a RealClock unless replaced). setCurrent(nullptr) restores
    // the real clock. The caller keeps the clock alive while it is current.
    static Clock& current();
    static void setCurrent(Clock* clock);

protected:
    virtual bool doWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                             TimePoint deadline, const std::function<bool()>& pred,
                             std::optional<std::chrono::steady_clock::time_point> realLimit) = 0;
};

// `now + delay` without overflow: a delay past the end of the clock's range saturates to
// TimePoint::max() ("never"); a negative delay counts as zero.
inline Clock::TimePoint deadlineAfter(Clock::TimePoint now, Clock::Duration delay)
{
    if (delay <= Clock::Duration::zero())
        return now;
    // `max - now` overflows for a time point before the epoch; from there any positive
    // delay fits.
    if (now >= Clock::TimePoint{} && delay > Clock::TimePoint::max() - now)
        return Clock::TimePoint::max();
    return now + delay;
}

class RealClock final : public Clock {
public:
    TimePoint monotonicNow() const override;
    WallTimePoint wallNow() const override;
    void sleepFor(Duration d) override;
    void sleepUntil(TimePoint deadline) override;

protected:
    bool doWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                     TimePoint deadline, const std::function<bool()>& pred,
                     std::optional<std::chrono::steady_clock::time_point> realLimit) override;

public:
    static RealClock& instance();
};

// Test clock: time moves only on advance(). Threads blocked in sleepFor/sleepUntil/
// waitUntil wake when virtual time reaches their deadline.
//
// Typical loop test: start a worker that sleeps 1 s per pass; waitForSleepers(1);
// advance(1s); waitForSleepers(1) again (the worker ran one pass and sleeps again).
class VirtualClock final : public Clock {
public:
    // Starts at an arbitrary fixed monotonic point and at `wallStart` wall time.
    explicit VirtualClock(WallTimePoint wallStart = WallTimePoint{} + std::chrono::hours(24 * 365 * 50));
    ~VirtualClock() override;

    TimePoint monotonicNow() const override;
    WallTimePoint wallNow() const override;
    void sleepFor(Duration d) override;
    void sleepUntil(TimePoint deadline) override;

protected:
    bool doWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                     TimePoint deadline, const std::function<bool()>& pred,
                     std::optional<std::chrono::steady_clock::time_point> realLimit) override;

public:
    // Moves virtual time forward (negative durations are ignored) and wakes every
    // thread whose deadline is now reached.
    void advance(Duration d);
    // Sets the wall time without moving monotonic time (a user changing the clock).
    void setWallTime(WallTimePoint t);

    // Number of threads waiting in this clock on a deadline still in the future.
    std::size_t sleeperCount() const;
    // Waits (in real time, at most `realTimeout`) until at least `n` threads wait in this
    // clock on a future deadline. Returns false on time-out.
    bool waitForSleepers(std::size_t n,
                         std::chrono::milliseconds realTimeout = std::chrono::seconds(5)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Makes `clock` current for a scope and restores the previous one.
class ScopedClock {
public:
    explicit ScopedClock(Clock* clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

} // namespace platform
