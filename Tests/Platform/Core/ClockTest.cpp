/*
 * Drives VirtualClock from the test thread while worker threads sleep or wait on it, checking that
 * virtual time moves only through advance and that a waiter wakes exactly when that time reaches
 * its deadline. Most tests follow one order: start a thread that blocks on the clock, call
 * waitForSleepers until it is counted, then advance, because advancing first would move time while
 * the worker is still busy. Other tests cover a real-time limit on a wait, ScopedClock swapping
 * Clock::current, and the saturating sum in deadlineAfter.
 */
#include "Platform/Core/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(VirtualClockTest, SleeperWakesOnlyWhenVirtualTimeReachesDeadline)
{
    VirtualClock clock;
    const auto start = clock.monotonicNow();
    std::atomic<bool> woke{false};
    std::thread t([&] {
        clock.sleepFor(10s);
        woke = true;
    });
    // Blocks until the worker is registered as a sleeper, so the advances below count toward its
    // 10 s deadline.
    ASSERT_TRUE(clock.waitForSleepers(1));
    // 9 s is short of the 10 s deadline, so the worker must stay asleep.
    clock.advance(9s);
    // Still asleep: its deadline is in the future, so it still counts as a sleeper.
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_FALSE(woke);
    clock.advance(1s);
    t.join();
    EXPECT_TRUE(woke);
    // Virtual time moved exactly 9 s + 1 s = 10 s, whatever real time the test took.
    EXPECT_EQ(clock.monotonicNow() - start, 10s);
}

TEST(VirtualClockTest, WorkerLoopRunsOnePassPerAdvance)
{
    VirtualClock clock;
    const auto wallStart = clock.wallNow();
    std::vector<std::chrono::seconds> passes; // written by the worker only
    std::thread worker([&] {
        for (int i = 0; i < 4; ++i) {
            // Each pass records elapsed virtual wall time before sleeping, and the worker only
            // runs on after the main thread advances, so pass i sees i seconds.
            passes.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow() - wallStart));
            clock.sleepFor(1s);
        }
    });
    // Each of these advances wakes one sleep, giving the passes at 1 s, 2 s and 3 s.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(1s);
    }
    // The fourth sleep follows the last push; waking it lets the loop end so the join returns.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1s);
    worker.join();
    EXPECT_EQ(passes, (std::vector<std::chrono::seconds>{0s, 1s, 2s, 3s}));
}

TEST(VirtualClockTest, WaitUntilReturnsOnPredicateBeforeDeadline)
{
    VirtualClock clock;
    std::mutex m;
    std::condition_variable_any cv;
    bool ready = false;
    bool result = false;
    std::thread t([&] {
        std::unique_lock<std::mutex> lock(m);
        result = clock.waitUntil(lock, cv, clock.monotonicNow() + 60s, [&] { return ready; });
    });
    // Once counted, the thread is blocked in the wait, so setting ready and notifying must end it
    // through the predicate with no virtual time passing.
    ASSERT_TRUE(clock.waitForSleepers(1));
    {
        std::lock_guard<std::mutex> g(m);
        ready = true;
    }
    cv.notify_all();
    t.join();
    EXPECT_TRUE(result);
}

TEST(VirtualClockTest, WaitUntilTimesOutInVirtualTime)
{
    VirtualClock clock;
    std::mutex m;
    std::condition_variable_any cv;
    bool result = true;
    std::thread t([&] {
        std::unique_lock<std::mutex> lock(m);
        result = clock.waitUntil(lock, cv, clock.monotonicNow() + 5s, [] { return false; });
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Advancing exactly to the 5 s deadline ends the wait; false reports a timeout with the
    // predicate still false.
    clock.advance(5s);
    t.join();
    EXPECT_FALSE(result);
}

TEST(VirtualClockTest, RealLimitEndsWaitOnStoppedClock)
{
    VirtualClock clock;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    // Nothing advances this clock, so only the real steady_clock limit 20 ms ahead can end the 1 h
    // virtual wait, and it ends it as a timeout.
    const bool r = clock.waitUntil(lock, cv, clock.monotonicNow() + 1h, [] { return false; },
                                   std::chrono::steady_clock::now() + 20ms);
    EXPECT_FALSE(r);
}

TEST(VirtualClockTest, ScopedClockReplacesAndRestoresCurrent)
{
    Clock* before = &Clock::current();
    {
        VirtualClock clock;
        ScopedClock scope(&clock);
        EXPECT_EQ(&Clock::current(), &clock);
    }
    // Leaving the scope restores whatever clock was current before.
    EXPECT_EQ(&Clock::current(), before);
}

TEST(DeadlineAfterTest, SaturatesAndNeverOverflows)
{
    using TP = Clock::TimePoint;
    using D = Clock::Duration;
    // Cases: a plain sum (5 s + 3 s = 8 s), a negative delay giving now unchanged, sums past the
    // top clamped to TP::max(), and sums from the minimum or from below the origin that still fit
    // and so are not clamped.
    const TP origin{};
    struct Case {
        TP now;
        D delay;
        TP expected;
    } cases[] = {
        {origin + 5s, 3s, origin + 8s},
        {origin + 5s, -3s, origin + 5s},
        {origin + 5s, D::max(), TP::max()},
        {TP::max() - 1s, 2s, TP::max()},
        {TP::min(), 1s, TP::min() + 1s},
        {TP::min(), D::max(), TP::min() + D::max()},
        {origin - 1s, D::max(), origin - 1s + D::max()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deadlineAfter(c.now, c.delay), c.expected);
}

// A waiter whose condition already holds never sleeps, so it must never count as a
// sleeper, not even for a moment: a test waiting for a worker to go to sleep would
// otherwise advance time while the worker is still busy.
TEST(VirtualClockTest, WaiterWhoseConditionHoldsIsNeverCountedAsSleeper)
{
    VirtualClock clock;
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
        std::mutex m;
        std::condition_variable_any cv;
        while (!stop) {
            std::unique_lock<std::mutex> lock(m);
            EXPECT_TRUE(clock.waitUntil(lock, cv, clock.monotonicNow() + 10s, [] { return true; }));
        }
    });
    // Over 300 ms of real time the spinner's waits return at once, so the count must never reach
    // one.
    EXPECT_FALSE(clock.waitForSleepers(1, 300ms));
    stop = true;
    spinner.join();
}
