/*
 * Tests OperationQueue. At most width operations run at once, and width one runs operations in add
 * order. cancelAll drops waiting operations and flags the running one. The destructor waits for
 * everything added, and worker threads do not take the creating thread's signal mask. Gate parks
 * operations under a mutex until release and records the most that were inside at once.
 */
#include "Platform/Core/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {
// Holds operations until opened; counts how many are inside at once.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int inside = 0;
    int maxInside = 0;

    // notify_all wakes any waitInside call. The wait then releases the mutex so other operations
    // can enter.
    void enterAndWait()
    {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        maxInside = std::max(maxInside, inside);
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        --inside;
    }
    // Returns false if fewer than n operations are inside within 5 seconds.
    bool waitInside(int n)
    {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 5s, [&] { return inside >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        open = true;
        cv.notify_all();
    }
};
} // namespace

struct WidthCase {
    std::size_t width;
    int operations;
};
void PrintTo(const WidthCase& c, std::ostream* os)
{
    *os << "width " << c.width;
}

class OperationQueueWidthTest : public ::testing::TestWithParam<WidthCase> {};

TEST_P(OperationQueueWidthTest, RunsAtMostWidthOperationsAtOnce)
{
    const WidthCase c = GetParam();
    OperationQueue q(c.width);
    Gate gate;
    for (int i = 0; i < c.operations; ++i)
        q.add([&] { gate.enterAndWait(); });
    // Width operations are parked in the gate and the rest wait. operationCount covers both, so
    // {5,12} gives 12.
    ASSERT_TRUE(gate.waitInside(static_cast<int>(c.width)));
    EXPECT_EQ(q.operationCount(), static_cast<std::size_t>(c.operations));
    gate.release();
    q.waitUntilAllFinished();
    EXPECT_EQ(q.operationCount(), 0u);
    // maxInside equals width, so the limit was reached and never passed.
    EXPECT_EQ(gate.maxInside, static_cast<int>(c.width));
}

INSTANTIATE_TEST_SUITE_P(Widths, OperationQueueWidthTest,
                         ::testing::Values(WidthCase{1, 4}, WidthCase{5, 12}));

TEST(OperationQueueTest, WidthOneKeepsAddOrder)
{
    std::vector<int> order;
    OperationQueue q(1);
    for (int i = 0; i < 50; ++i)
        q.add([&order, i] { order.push_back(i); });
    q.waitUntilAllFinished();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(OperationQueueTest, CancelAllDropsPendingAndFlagsRunning)
{
    OperationQueue q(1);
    Gate gate;
    std::atomic<bool> sawCancel{false};
    std::atomic<int> pendingRan{0};
    std::atomic<bool> laterCancelled{true};
    q.add([&] {
        gate.enterAndWait();
        // isCancelled inside the running operation reports the cancelAll issued while it ran.
        sawCancel = q.isCancelled();
    });
    for (int i = 0; i < 3; ++i)
        q.add([&] { ++pendingRan; });
    ASSERT_TRUE(gate.waitInside(1));
    EXPECT_FALSE(q.isCancelled()); // outside any operation
    q.cancelAll();
    // The three waiting operations are dropped and only the running one counts.
    EXPECT_EQ(q.operationCount(), 1u); // only the running one is left
    q.add([&] { laterCancelled = q.isCancelled(); });
    gate.release();
    q.waitUntilAllFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(pendingRan.load(), 0);
    // The operation added after cancelAll ran without being flagged.
    EXPECT_FALSE(laterCancelled); // added after the cancel: not cancelled
}

TEST(OperationQueueTest, DestructorWaitsForRunningOperations)
{
    std::atomic<int> done{0};
    {
        OperationQueue q(5);
        for (int i = 0; i < 20; ++i)
            q.add([&] { ++done; });
    }
    // Leaving the scope destroyed the queue only after all 20 operations had run.
    EXPECT_EQ(done.load(), 20);
}

TEST(OperationQueueTest, ItsThreadsAreNotStartedByTheThreadThatMakesIt)
{
    // As a serial queue's (see SerialQueueTest): the image downloader makes its queue as a
    // row is drawn, on the main thread, which must not wait for a thread's start. A thread
    // takes its signal mask from the thread that starts it.
    std::atomic<bool> blockedInOperation{true};
    std::thread maker([&] {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGWINCH);
        // SIGWINCH is blocked in the maker thread before the queue exists. The operation then
        // reads its own thread's mask.
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, nullptr), 0);
        OperationQueue q(2);
        q.add([&] {
            sigset_t now;
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            blockedInOperation = sigismember(&now, SIGWINCH) == 1;
        });
        q.waitUntilAllFinished();
    });
    maker.join();
    // The operation's thread did not have SIGWINCH blocked, so it was not started by the maker
    // thread.
    EXPECT_FALSE(blockedInOperation.load()) << "the thread that made the queue started its threads";
}
