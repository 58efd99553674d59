#include "Platform/Core/Clock.h"

#include <atomic>
#include <list>
#include <thread>

namespace platform {

namespace {
std::atomic<Clock*> g_current{nullptr};
} // namespace

Clock& Clock::current()
{
    Clock* c = g_current.load(std::memory_order_acquire);
    return c ? *c : RealClock::instance();
}

void Clock::setCurrent(Clock* clock)
{
    g_current.store(clock, std::memory_order_release);
}

// ---- RealClock

RealClock& RealClock::instance()
{
    static RealClock clock;
    return clock;
}

Clock::TimePoint RealClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

Clock::WallTimePoint RealClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

void RealClock::sleepFor(Duration d)
{
    if (d > Duration::zero())
        std::this_thread::sleep_for(d);
}

void RealClock::sleepUntil(TimePoint deadline)
{
    std::this_thread::sleep_until(deadline);
}

bool RealClock::doWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                            TimePoint deadline, const std::function<bool()>& pred,
                            std::optional<std::chrono::steady_clock::time_point> realLimit)
{
    if (realLimit && *realLimit < deadline)
        deadline = *realLimit;
    return cv.wait_until(lock, deadline, pred);
}

// ---- VirtualClock
//
// Lock order: the caller's mutex, then Impl::mutex, then the condition variable's own.
// A waiter checks its deadline under Impl::mutex and releases both mutexes atomically
// inside cv.wait (condition_variable_any takes its internal lock before it lets go of
// ours), and advance() changes the time under Impl::mutex before notifying; so a wake-up
// cannot fall between the waiter's check and its sleep.

struct VirtualClock::Impl {
    struct Waiter {
        TimePoint deadline;
        std::condition_variable_any* cv;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable sleepersChanged; // for waitForSleepers
    TimePoint now;
    TimePoint monoBase;
    WallTimePoint wallBase;
    std::list<Waiter> waiters;

    std::size_t countSleepersLocked() const
    {
        std::size_t n = 0;
        for (const Waiter& w : waiters)
            if (w.deadline > now)
                ++n;
        return n;
    }
};

namespace {
// Locks the caller's mutex and the clock's, in that order, as one lockable.
class BothLocks {
public:
    BothLocks(std::unique_lock<std::mutex>& user, std::mutex& clock) : user_(user), clock_(clock) {}
    void lock()
    {
        user_.lock();
        clock_.lock();
    }
    void unlock()
    {
        clock_.unlock();
        user_.unlock();
    }

private:
    std::unique_lock<std::mutex>& user_;
    std::mutex& clock_;
};
} // namespace

VirtualClock::VirtualClock(WallTimePoint wallStart) : impl_(std::make_unique<Impl>())
{
    // A fixed, non-zero origin keeps "time_point{}" usable as "never" in callers.
    impl_->now = TimePoint{} + std::chrono::hours(1000);
    impl_->monoBase = impl_->now;
    impl_->wallBase = wallStart;
}

VirtualClock::~VirtualClock() = default;

Clock::TimePoint VirtualClock::monotonicNow() const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->now;
}

Clock::WallTimePoint VirtualClock::wallNow() const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->wallBase +
           std::chrono::duration_cast<WallTimePoint::duration>(impl_->now - impl_->monoBase);
}

void VirtualClock::setWallTime(WallTimePoint t)
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->wallBase = t;
    impl_->monoBase = impl_->now;
}

void VirtualClock::sleepFor(Duration d)
{
    sleepUntil(deadlineAfter(monotonicNow(), d));
}

void VirtualClock::sleepUntil(TimePoint deadline)
{
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    doWaitUntil(lock, cv, deadline, [] { return false; }, std::nullopt);
}

bool VirtualClock::doWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                               TimePoint deadline, const std::function<bool()>& pred,
                               std::optional<std::chrono::steady_clock::time_point> realLimit)
{
    // The waiter is listed (and so counted as a sleeper) only while it is blocked in
    // cv.wait: one whose condition already holds or whose deadline has passed never
    // shows up in sleeperCount(), so waitForSleepers() cannot mistake a busy thread for a
    // sleeping one.
    BothLocks both(lock, impl_->mutex);
    for (;;) {
        if (pred())
            return true;
        impl_->mutex.lock();
        if (impl_->now >= deadline) {
            impl_->mutex.unlock();
            return false;
        }
        const auto self = impl_->waiters.insert(impl_->waiters.end(), Impl::Waiter{deadline, &cv});
        impl_->sleepersChanged.notify_all();
        bool timedOut = false;
        if (realLimit)
            timedOut = cv.wait_until(both, *realLimit) == std::cv_status::timeout;
        else
            cv.wait(both);
        impl_->waiters.erase(self);
        impl_->sleepersChanged.notify_all();
        impl_->mutex.unlock();
        if (timedOut)
            return pred();
    }
}

void VirtualClock::advance(Duration d)
{
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->now = deadlineAfter(impl_->now, d);
        for (Impl::Waiter& w : impl_->waiters)
            if (w.deadline <= impl_->now)
                w.cv->notify_all();
    }
    impl_->sleepersChanged.notify_all();
}

std::size_t VirtualClock::sleeperCount() const
{
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->countSleepersLocked();
}

bool VirtualClock::waitForSleepers(std::size_t n, std::chrono::milliseconds realTimeout) const
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->sleepersChanged.wait_for(lock, realTimeout,
                                           [&] { return impl_->countSleepersLocked() >= n; });
}

// ---- ScopedClock

ScopedClock::ScopedClock(Clock* clock) : previous_(g_current.load(std::memory_order_acquire))
{
    Clock::setCurrent(clock);
}

ScopedClock::~ScopedClock()
{
    Clock::setCurrent(previous_);
}

} // namespace platform
