#include "Platform/Core/Timer.h"

#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

// Each scheduling carries the generation it was made for; moving the fire date or
// invalidating bumps the generation, so stale delayed calls still sitting in a queue find
// a different number and do nothing. Delayed calls hold only a weak reference.
struct Timer::State : std::enable_shared_from_this<Timer::State> {
    Clock* clock;
    SerialQueue* queue;
    Clock::Duration interval;
    bool repeats;
    std::function<void()> action;

    mutable std::mutex mutex; // guards the fields below
    std::condition_variable firingDone;
    bool valid = true;
    Clock::TimePoint fireDate;
    std::uint64_t generation = 0;
    int firing = 0;
    std::thread::id firingThread;

    // Caller holds `mutex`.
    void scheduleLocked()
    {
        const std::uint64_t gen = ++generation;
        if (!valid || fireDate == Timer::distantFuture())
            return;
        // A date in the past is due now; `fireDate - now` could overflow for one far back.
        const Clock::TimePoint now = clock->monotonicNow();
        const Clock::Duration delay = fireDate > now ? fireDate - now : Clock::Duration::zero();
        std::weak_ptr<State> weak = weak_from_this();
        auto fire = [weak, gen] {
            if (std::shared_ptr<State> s = weak.lock())
                s->fire(gen);
        };
        if (queue)
            queue->asyncAfter(delay, std::move(fire));
        else
            MainQueue::postAfter(delay, this, std::move(fire));
    }

    void fire(std::uint64_t gen)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!valid || gen != generation)
            return;
        if (repeats) {
            const Clock::TimePoint now = clock->monotonicNow();
            Clock::TimePoint next = deadlineAfter(fireDate, interval);
            if (next <= now) {
                // Fell behind (a busy queue, a suspended process): skip the missed
                // firings rather than run them back to back, staying on the interval's
                // grid. The distance is taken unsigned: a date far in the past would
                // overflow the signed difference.
                const std::uint64_t behind = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                                             static_cast<std::uint64_t>(fireDate.time_since_epoch().count());
                const std::uint64_t step = static_cast<std::uint64_t>(interval.count());
                next = deadlineAfter(now, Clock::Duration(static_cast<Clock::Duration::rep>(step - behind % step)));
            }
            fireDate = next;
            scheduleLocked();
        } else {
            valid = false;
            ++generation;
        }
        ++firing;
        firingThread = std::this_thread::get_id();
        lock.unlock();
        action();
        lock.lock();
        if (--firing == 0)
            firingDone.notify_all();
    }
};

Timer::Timer(Clock::Duration interval, bool repeats, std::function<void()> action,
             SerialQueue* queue, Clock* clock)
    : state_(std::make_shared<State>())
{
    // A repeating timer needs a positive interval, or it would spin.
    if (repeats && interval <= Clock::Duration::zero())
        interval = std::chrono::milliseconds(1);
    state_->clock = clock ? clock : &Clock::current();
    state_->queue = queue;
    state_->interval = interval;
    state_->repeats = repeats;
    state_->action = action ? std::move(action) : [] {};
    std::lock_guard<std::mutex> g(state_->mutex);
    state_->fireDate = deadlineAfter(state_->clock->monotonicNow(), interval);
    state_->scheduleLocked();
}

Timer::~Timer()
{
    invalidate();
    std::unique_lock<std::mutex> lock(state_->mutex);
    // Wait for a firing running on another thread, so the action never outlives its
    // owner; a timer destroyed from inside its own action must not wait for itself.
    state_->firingDone.wait(lock, [this] {
        return state_->firing == 0 || state_->firingThread == std::this_thread::get_id();
    });
}

void Timer::invalidate()
{
    bool onMain;
    {
        std::lock_guard<std::mutex> g(state_->mutex);
        state_->valid = false;
        ++state_->generation;
        onMain = state_->queue == nullptr;
    }
    if (onMain)
        MainQueue::cancel(state_.get());
}

bool Timer::isValid() const
{
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->valid;
}

void Timer::setFireDate(Clock::TimePoint when)
{
    bool onMain;
    {
        std::lock_guard<std::mutex> g(state_->mutex);
        if (!state_->valid)
            return;
        onMain = state_->queue == nullptr;
    }
    if (onMain)
        MainQueue::cancel(state_.get());
    std::lock_guard<std::mutex> g(state_->mutex);
    if (!state_->valid)
        return;
    state_->fireDate = when;
    state_->scheduleLocked();
}

Clock::TimePoint Timer::fireDate() const
{
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->fireDate;
}

Clock::Duration Timer::interval() const
{
    return state_->interval;
}

Clock::TimePoint Timer::distantFuture()
{
    return Clock::TimePoint::max();
}

} // namespace platform
