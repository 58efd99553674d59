#include "Platform/Core/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

// A wait for the main thread (MainThreadWait): given up by cancel() or the application's end.
struct MainThreadWait::State {
    enum class Step { Waiting, Running, Done, GivenUp };
    std::mutex mutex; // guards the rest
    std::condition_variable changed;
    Step step = Step::Waiting;
    bool cancelled = false;
    std::exception_ptr error;
};

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(5);

struct Delayed {
    const void* owner;
    std::function<void()> fn;
};

// A ready call. Delayed calls keep their owner after they fall due, so cancel() still
// stops one that is due but has not started (several fall due together, and the first
// may destroy the owner of the next); plain posts have no owner and are never cancelled.
struct Ready {
    bool delayed;
    const void* owner;
    std::function<void()> fn;
};

struct MainState {
    std::mutex mutex; // guards everything below except the driver
    std::condition_variable_any cv;
    std::deque<Ready> ready;
    std::map<std::pair<Clock::TimePoint, std::uint64_t>, Delayed> delayed;
    std::uint64_t nextSeq = 0;
    std::uint64_t changes = 0;           // bumped by every post, for waiters
    std::atomic<std::uint64_t> turns{0}; // read without the lock by watchers
    bool bound = false;
    std::thread::id boundThread;

    // Held while the driver is called, so setDriver() returns only when no wake() is
    // running on the old driver. wake() must therefore not post.
    std::mutex driverMutex;
    MainQueue::Driver* driver = nullptr;

    // The application ended (endApplication), and the waits for the main thread under
    // way, which it gives up. `waitsMutex` guards `waits` and the move of `ended` to
    // true; it is taken before a wait's own mutex, never after it.
    std::atomic<bool> ended{false};
    std::mutex waitsMutex;
    std::set<MainThreadWait::State*> waits;

    // Moves delayed calls due at `now` to the ready list. Caller holds `mutex`.
    void collectDueLocked(Clock::TimePoint now)
    {
        while (!delayed.empty() && delayed.begin()->first.first <= now) {
            Delayed& d = delayed.begin()->second;
            ready.push_back(Ready{true, d.owner, std::move(d.fn)});
            delayed.erase(delayed.begin());
        }
    }

    void wakeDriver()
    {
        std::lock_guard<std::mutex> g(driverMutex);
        if (driver)
            driver->wake();
    }

    void notifyAll()
    {
        cv.notify_all();
        wakeDriver();
    }

    // Pops one ready call (after collecting due ones); empty when none.
    std::function<void()> popReady()
    {
        turns.fetch_add(1, std::memory_order_relaxed);
        const Clock::TimePoint now = Clock::current().monotonicNow();
        std::lock_guard<std::mutex> g(mutex);
        collectDueLocked(now);
        if (ready.empty())
            return {};
        std::function<void()> fn = std::move(ready.front().fn);
        ready.pop_front();
        return fn;
    }
};

MainState& state()
{
    // Never destroyed: a worker may still post while the process exits, and what it posts
    // then must not land in a queue that exit-time destruction is taking apart.
    static MainState* const s = new MainState;
    return *s;
}

} // namespace

void MainQueue::post(std::function<void()> fn)
{
    if (!fn)
        return;
    MainState& s = state();
    {
        std::lock_guard<std::mutex> g(s.mutex);
        s.ready.push_back(Ready{false, nullptr, std::move(fn)});
        ++s.changes;
    }
    s.notifyAll();
}

void MainQueue::postAfter(Clock::Duration delay, const void* owner, std::function<void()> fn)
{
    if (!fn)
        return;
    const Clock::TimePoint due = deadlineAfter(Clock::current().monotonicNow(), delay);
    MainState& s = state();
    {
        std::lock_guard<std::mutex> g(s.mutex);
        s.delayed.emplace(std::make_pair(due, s.nextSeq++), Delayed{owner, std::move(fn)});
        ++s.changes;
    }
    s.notifyAll();
}

void MainQueue::cancel(const void* owner)
{
    MainState& s = state();
    std::deque<std::function<void()>> dropped; // destroyed outside the lock
    {
        std::lock_guard<std::mutex> g(s.mutex);
        for (auto it = s.delayed.begin(); it != s.delayed.end();) {
            if (it->second.owner == owner) {
                dropped.push_back(std::move(it->second.fn));
                it = s.delayed.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = s.ready.begin(); it != s.ready.end();) {
            if (it->delayed && it->owner == owner) {
                dropped.push_back(std::move(it->fn));
                it = s.ready.erase(it);
            } else {
                ++it;
            }
        }
        ++s.changes;
    }
    s.notifyAll();
}

bool MainQueue::isMainThread()
{
    MainState& s = state();
    {
        std::lock_guard<std::mutex> g(s.mutex);
        if (s.bound)
            return s.boundThread == std::this_thread::get_id();
    }
    return ::gettid() == ::getpid();
}

void MainQueue::bindToCurrentThread()
{
    MainState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.bound = true;
    s.boundThread = std::this_thread::get_id();
}

bool MainQueue::syncOnMain(const std::function<void()>& fn)
{
    if (!fn)
        return true;
    return MainThreadWait().run(fn);
}

void MainQueue::endApplication()
{
    MainState& s = state();
    std::lock_guard<std::mutex> g(s.waitsMutex);
    if (s.ended.exchange(true))
        return;
    for (MainThreadWait::State* w : s.waits) {
        std::lock_guard<std::mutex> wg(w->mutex);
        w->cancelled = true;
        w->changed.notify_all();
    }
}

bool MainQueue::applicationEnded()
{
    return state().ended.load();
}

// ---- waits for the main thread -----------------------------------------------------------

MainThreadWait::MainThreadWait() : m_state(std::make_shared<State>()) {}

MainThreadWait::~MainThreadWait() = default;

void MainThreadWait::cancel()
{
    std::lock_guard<std::mutex> g(m_state->mutex);
    m_state->cancelled = true;
    m_state->changed.notify_all();
}

bool MainThreadWait::run(std::function<void()> fn)
{
    if (!fn)
        return true;
    if (MainQueue::isMainThread()) {
        fn();
        return true;
    }
    const std::shared_ptr<State> wait = m_state;
    MainState& s = state();
    {
        // Registered before the application's end is looked at: an end from now on finds
        // this wait and gives it up.
        std::lock_guard<std::mutex> g(s.waitsMutex);
        if (s.ended)
            return false;
        s.waits.insert(wait.get());
    }
    MainQueue::post([wait, fn = std::move(fn)] {
        {
            std::lock_guard<std::mutex> g(wait->mutex);
            if (wait->step != State::Step::Waiting || wait->cancelled)
                return; // given up: the waiter has gone on
            wait->step = State::Step::Running;
        }
        std::exception_ptr error;
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> g(wait->mutex);
        wait->error = error;
        wait->step = State::Step::Done;
        wait->changed.notify_all();
    });
    bool ran;
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(wait->mutex);
        // Work that has started is waited for: it may use what the waiter lends it.
        wait->changed.wait(lock, [&] {
            return wait->step == State::Step::Done ||
                   (wait->cancelled && wait->step == State::Step::Waiting);
        });
        ran = wait->step == State::Step::Done;
        if (!ran)
            wait->step = State::Step::GivenUp;
        error = wait->error;
    }
    {
        std::lock_guard<std::mutex> g(s.waitsMutex);
        s.waits.erase(wait.get());
    }
    if (error)
        std::rethrow_exception(error);
    return ran;
}

std::size_t MainQueue::runUntilIdle()
{
    MainState& s = state();
    std::size_t count = 0;
    while (std::function<void()> fn = s.popReady()) {
        fn();
        ++count;
    }
    return count;
}

std::size_t MainQueue::drainReady()
{
    MainState& s = state();
    std::size_t n;
    {
        const Clock::TimePoint now = Clock::current().monotonicNow();
        std::lock_guard<std::mutex> g(s.mutex);
        s.collectDueLocked(now);
        n = s.ready.size();
    }
    std::size_t count = 0;
    for (; count < n; ++count) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(s.mutex);
            if (s.ready.empty())
                break;
            fn = std::move(s.ready.front().fn);
            s.ready.pop_front();
        }
        s.turns.fetch_add(1, std::memory_order_relaxed);
        fn();
    }
    s.turns.fetch_add(1, std::memory_order_relaxed);
    return count;
}

bool MainQueue::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds realTimeout)
{
    MainState& s = state();
    const auto realDeadline = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        if (pred())
            return true;
        if (std::function<void()> fn = s.popReady()) {
            fn();
            continue;
        }
        if (std::chrono::steady_clock::now() >= realDeadline)
            return pred();
        // `pred` may turn true on another thread without any post, so it is polled too.
        const auto sliceEnd = std::min(realDeadline, std::chrono::steady_clock::now() + kPollSlice);
        Clock& clock = Clock::current();
        std::unique_lock<std::mutex> lock(s.mutex);
        const std::uint64_t seen = s.changes;
        if (!s.ready.empty())
            continue;
        auto changed = [&] { return s.changes != seen || !s.ready.empty(); };
        if (!s.delayed.empty()) {
            const Clock::TimePoint due = s.delayed.begin()->first.first;
            clock.waitUntil(lock, s.cv, due, changed, sliceEnd);
        } else {
            s.cv.wait_until(lock, sliceEnd, changed);
        }
    }
}

std::optional<Clock::TimePoint> MainQueue::nextDeadline()
{
    MainState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.ready.empty())
        return Clock::TimePoint::min();
    if (s.delayed.empty())
        return std::nullopt;
    return s.delayed.begin()->first.first;
}

bool MainQueue::hasReadyWork()
{
    MainState& s = state();
    const Clock::TimePoint now = Clock::current().monotonicNow();
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.ready.empty())
        return true;
    return !s.delayed.empty() && s.delayed.begin()->first.first <= now;
}

std::uint64_t MainQueue::turns()
{
    return state().turns.load(std::memory_order_relaxed);
}

void MainQueue::setDriver(Driver* driver)
{
    MainState& s = state();
    std::lock_guard<std::mutex> g(s.driverMutex);
    s.driver = driver;
}

void MainQueue::resetForTesting()
{
    MainState& s = state();
    std::deque<Ready> ready;
    std::map<std::pair<Clock::TimePoint, std::uint64_t>, Delayed> delayed;
    {
        std::lock_guard<std::mutex> g(s.mutex);
        ready.swap(s.ready);
        delayed.swap(s.delayed);
        s.bound = false;
        ++s.changes;
    }
}

} // namespace platform
