/*
 * Exercises MainQueue, a queue of work that runs on one thread it calls main, under a VirtualClock
 * that a ScopedClock installs so delayed calls become due only when a test advances time. Each
 * test starts from resetForTesting and ends by removing any driver and resetting again, so posted
 * work, deadlines and bindings never carry into the next test. The tests cover order of posts from
 * other threads, moving the main thread, delayed calls keyed by owner pointers and their
 * cancellation, how runUntilIdle differs from drainReady, syncOnMain, the driver's wake hook, and
 * endless delays.
 */
#include "Platform/Core/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::resetForTesting(); }
    void TearDown() override
    {
        MainQueue::setDriver(nullptr);
        MainQueue::resetForTesting();
    }
    // Declared before scope: members are built in declaration order and destroyed in reverse, so
    // the ScopedClock never outlives the clock it points at.
    VirtualClock clock;
    ScopedClock scope{&clock};
};

// Counts wake calls; atomic because a wake may come from whichever thread posts, and one test
// posts from a second thread.
struct CountingDriver : MainQueue::Driver {
    std::atomic<int> wakes{0};
    void wake() override { ++wakes; }
};

TEST_F(MainQueueTest, PostFromOtherThreadsRunsOnMainInOrder)
{
    std::vector<int> order;
    std::thread t([&] {
        for (int i = 0; i < 10; ++i)
            MainQueue::post([&order, i] {
                EXPECT_TRUE(MainQueue::isMainThread());
                order.push_back(i);
            });
    });
    t.join();
    // runUntilIdle returns how many calls it ran: ten posts from the worker, run in the order they
    // were posted.
    EXPECT_EQ(MainQueue::runUntilIdle(), 10u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(MainQueueTest, MainThreadIsTheInitialThreadUnlessBound)
{
    EXPECT_TRUE(MainQueue::isMainThread());
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = MainQueue::isMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);

    bool boundIsMain = false;
    std::thread([&] {
        // The binding outlasts the thread that made it: after it ends, the test's own thread is no
        // longer main.
        MainQueue::bindToCurrentThread();
        boundIsMain = MainQueue::isMainThread();
    }).join();
    EXPECT_TRUE(boundIsMain);
    EXPECT_FALSE(MainQueue::isMainThread());
}

TEST_F(MainQueueTest, DelayedCallsFireWhenDueAndCancelByOwner)
{
    int a = 0, b = 0, c = 0;
    int ownerA = 0, ownerB = 0;
    // Owners are only addresses used as keys; ownerB owns two calls. Due at 10 s, 5 s and 10 s, so
    // the earliest deadline is now plus 5 s.
    MainQueue::postAfter(10s, &ownerA, [&] { ++a; });
    MainQueue::postAfter(5s, &ownerB, [&] { ++b; });
    MainQueue::postAfter(10s, &ownerB, [&] { ++c; });
    EXPECT_EQ(MainQueue::nextDeadline(), clock.monotonicNow() + 5s);

    // Nothing is due at time zero, so nothing runs.
    EXPECT_EQ(MainQueue::runUntilIdle(), 0u);
    clock.advance(5s);
    EXPECT_EQ(MainQueue::runUntilIdle(), 1u);
    EXPECT_EQ(b, 1);

    // Cancelling ownerA drops only a's call; at 15 s c is due and is the single call that runs.
    MainQueue::cancel(&ownerA);
    clock.advance(10s);
    EXPECT_EQ(MainQueue::runUntilIdle(), 1u);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c, 1);
    // No delayed calls remain, so there is no deadline at all.
    EXPECT_FALSE(MainQueue::nextDeadline().has_value());
}

TEST_F(MainQueueTest, RunUntilIdleRunsWorkPostedByWorkButDrainReadyDoesNot)
{
    int ran = 0;
    MainQueue::post([&] {
        ++ran;
        MainQueue::post([&] { ++ran; });
    });
    // drainReady runs only what was ready when it began, so the call posted from inside the first
    // one waits for the next pass; runUntilIdle keeps going until nothing is ready.
    EXPECT_EQ(MainQueue::drainReady(), 1u);
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(MainQueue::hasReadyWork());
    EXPECT_EQ(MainQueue::runUntilIdle(), 1u);
    EXPECT_EQ(ran, 2);
}

TEST_F(MainQueueTest, SyncOnMainBlocksWorkerUntilMainRanIt)
{
    std::atomic<bool> done{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        // The worker blocks here until main has run the function; runUntil pumps the main queue
        // until the worker reports it is done.
        MainQueue::syncOnMain([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    bool inline_ = false;
    MainQueue::syncOnMain([&] { inline_ = true; }); // on main: runs at once
    EXPECT_TRUE(inline_);
}

TEST_F(MainQueueTest, RunUntilFiresDelayedCallAdvancedByAnotherThread)
{
    bool fired = false;
    MainQueue::postAfter(2s, nullptr, [&] { fired = true; });
    std::thread ticker([&] {
        // waitForSleepers(1) waits until the main thread sleeps in the clock for the 2 s deadline,
        // so the advance has to wake a sleeping runUntil rather than landing before it waits.
        ASSERT_TRUE(clock.waitForSleepers(1)); // the main thread waits in the clock
        clock.advance(2s);
    });
    EXPECT_TRUE(MainQueue::runUntil([&] { return fired; }));
    ticker.join();
}

TEST_F(MainQueueTest, RunUntilGivesUpAfterRealTimeout)
{
    MainQueue::postAfter(1h, nullptr, [] {});
    // The 30 ms timeout is real time; the virtual 1 h delay never becomes due, so runUntil gives
    // up and returns false.
    EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 30ms));
}

TEST_F(MainQueueTest, DriverIsWokenWhenWorkArrives)
{
    CountingDriver driver;
    MainQueue::setDriver(&driver);
    MainQueue::post([] {});
    MainQueue::postAfter(1s, nullptr, [] {});
    std::thread([] { MainQueue::post([] {}); }).join();
    // One wake each for the plain post, the delayed post and the post from another thread. Ready
    // work reports the earliest possible deadline, TimePoint::min.
    EXPECT_EQ(driver.wakes.load(), 3);
    EXPECT_EQ(MainQueue::nextDeadline(), Clock::TimePoint::min());
}

TEST_F(MainQueueTest, EndlessDelaySaturatesInsteadOfOverflowing)
{
    bool fired = false;
    // now plus Duration::max would overflow; the deadline saturates at TimePoint::max instead, so
    // even a hundred years on the call is not due.
    MainQueue::postAfter(Clock::Duration::max(), nullptr, [&] { fired = true; });
    EXPECT_EQ(MainQueue::nextDeadline(), Clock::TimePoint::max());
    clock.advance(24h * 365 * 100);
    MainQueue::runUntilIdle();
    EXPECT_FALSE(fired);
}

// Calls due at the same moment are collected together; one of them cancelling another's
// owner (typically because it destroys that owner) must still stop the other call, in
// runUntilIdle and in drainReady alike.
TEST_F(MainQueueTest, CancelStopsADueCallNotYetRun)
{
    // The same scenario runs through both entry points; everything each pass uses is local to it,
    // and each pass must leave nothing ready.
    for (const bool viaDriver : {false, true}) {
        SCOPED_TRACE(viaDriver ? "drainReady" : "runUntilIdle");
        int ownerA = 0, ownerB = 0;
        std::vector<std::string> ran;
        MainQueue::postAfter(1s, &ownerA, [&] {
            ran.push_back("a");
            MainQueue::cancel(&ownerB);
        });
        MainQueue::postAfter(1s, &ownerB, [&] { ran.push_back("b"); });
        MainQueue::post([&] { ran.push_back("plain"); });
        // Both delayed calls are due together; the plain post runs first, then a, whose cancel of
        // ownerB must stop b even though b was already collected as due.
        clock.advance(1s);
        if (viaDriver)
            MainQueue::drainReady();
        else
            MainQueue::runUntilIdle();
        EXPECT_EQ(ran, (std::vector<std::string>{"plain", "a"}));
        EXPECT_FALSE(MainQueue::hasReadyWork());
    }
}

// cancel(nullptr) drops delayed calls posted without an owner, never plain posts.
TEST_F(MainQueueTest, CancelWithoutOwnerKeepsPlainPosts)
{
    int plain = 0, delayed = 0;
    MainQueue::postAfter(1s, nullptr, [&] { ++delayed; });
    MainQueue::post([&] { ++plain; });
    clock.advance(1s);
    // Runs after the ownerless delayed call became due but before anything ran, and still removes
    // it, while the plain post survives.
    MainQueue::cancel(nullptr);
    MainQueue::runUntilIdle();
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(delayed, 0);
}

} // namespace
