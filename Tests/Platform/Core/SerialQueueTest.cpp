#include "Platform/Core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsWorkFromManyThreadsOneAtATimeInPerThreadOrder)
{
    std::vector<int> seen; // touched only on the queue
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    {
        SerialQueue q("test.order");
        EXPECT_EQ(q.name(), "test.order");
        std::vector<std::thread> producers;
        for (int p = 0; p < 4; ++p)
            producers.emplace_back([&, p] {
                for (int i = 0; i < 100; ++i)
                    q.async([&, p, i] {
                        const int now = ++inside;
                        int prev = maxInside.load();
                        while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {
                        }
                        seen.push_back(p * 1000 + i);
                        --inside;
                    });
            });
        for (auto& t : producers)
            t.join();
    } // destructor drains
    ASSERT_EQ(seen.size(), 400u);
    EXPECT_EQ(maxInside.load(), 1);
    std::vector<int> last(4, -1);
    for (int v : seen) {
        EXPECT_GT(v % 1000, last[v / 1000]) << "out of order: " << v;
        last[v / 1000] = v % 1000;
    }
}

TEST(SerialQueueTest, SyncRunsOnQueueAndNestedSyncRunsInline)
{
    SerialQueue q("test.sync");
    bool onQueue = false;
    bool nestedRan = false;
    q.sync([&] {
        onQueue = q.isCurrent();
        q.sync([&] { nestedRan = true; }); // would deadlock if not inline
    });
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(nestedRan);
    EXPECT_FALSE(q.isCurrent());
}

TEST(SerialQueueTest, SyncPropagatesException)
{
    SerialQueue q("test.throw");
    EXPECT_THROW(q.sync([] { throw std::runtime_error("x"); }), std::runtime_error);
    int after = 0;
    q.sync([&] { after = 1; }); // the queue still works
    EXPECT_EQ(after, 1);
}

TEST(SerialQueueTest, DelayedWorkFiresInVirtualTimeInDueOrder)
{
    VirtualClock clock;
    std::mutex m;
    std::vector<std::string> fired;
    auto record = [&](std::string s) {
        return [&, s] {
            std::lock_guard<std::mutex> g(m);
            fired.push_back(s);
        };
    };
    auto firedNow = [&] {
        std::lock_guard<std::mutex> g(m);
        return fired;
    };
    SerialQueue q("test.delayed", &clock);
    q.asyncAfter(3s, record("3s"));
    q.asyncAfter(1s, record("1s-a"));
    q.asyncAfter(2s, record("2s"));
    q.asyncAfter(1s, record("1s-b"));
    q.asyncAfter(100s, [] {}); // keeps the queue asleep in the clock between steps
    q.sync([] {});             // the queue has seen every delayed item before it sleeps

    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_TRUE(firedNow().empty());
    clock.advance(999ms);
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_TRUE(firedNow().empty());
    clock.advance(1ms);
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(firedNow(), (std::vector<std::string>{"1s-a", "1s-b"}));
    clock.advance(5s);
    ASSERT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(firedNow(), (std::vector<std::string>{"1s-a", "1s-b", "2s", "3s"}));
}

TEST(SerialQueueTest, DestructorDropsDelayedWorkNotYetDue)
{
    VirtualClock clock;
    std::atomic<int> ran{0};
    {
        SerialQueue q("test.drop", &clock);
        q.asyncAfter(10s, [&] { ++ran; });
        q.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(SerialQueueTest, CurrentNamesTheRunningQueue)
{
    SerialQueue a("a");
    SerialQueue* seen = nullptr;
    a.sync([&] { seen = SerialQueue::current(); });
    EXPECT_EQ(seen, &a);
    EXPECT_EQ(SerialQueue::current(), nullptr);
}

// Dropped delayed work is destroyed without the queue's lock held: what it captured may
// post to the queue from its destructor (here: a last reference that schedules clean-up).
TEST(SerialQueueTest, DroppedDelayedWorkMayPostFromItsDestructor)
{
    VirtualClock clock;
    std::atomic<int> cleanedUp{0};
    {
        SerialQueue q("test.drop-posts", &clock);
        struct PostsOnDestruction {
            PostsOnDestruction(SerialQueue* queue, std::atomic<int>* counter) : q(queue), cleanedUp(counter) {}
            PostsOnDestruction(const PostsOnDestruction&) = delete;
            SerialQueue* q;
            std::atomic<int>* cleanedUp;
            ~PostsOnDestruction()
            {
                q->async([c = cleanedUp] { ++*c; });
            }
        };
        auto guard = std::make_shared<PostsOnDestruction>(&q, &cleanedUp);
        q.asyncAfter(10s, [guard] {});
        guard.reset();
    }
    EXPECT_EQ(cleanedUp.load(), 1);
}

TEST(SerialQueueTest, AQueuesThreadIsNotStartedByTheThreadThatMakesIt)
{
    // Starting a thread waits until the new thread runs, which a sanitizer makes slow on a
    // loaded machine; the main thread makes queues as the user taps, so the queue's thread
    // is started elsewhere. A thread takes its signal mask from the thread that starts it:
    // a mask only the making thread has shows who started the queue's thread.
    std::atomic<bool> blockedOnQueue{true};
    std::thread maker([&] {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGWINCH);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, nullptr), 0);
        SerialQueue q("test.started");
        q.sync([&] {
            sigset_t now;
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            blockedOnQueue = sigismember(&now, SIGWINCH) == 1;
        });
    });
    maker.join();
    EXPECT_FALSE(blockedOnQueue.load()) << "the thread that made the queue started its thread";
}

TEST(SerialQueueTest, ASharedQueueIsOneForItsNameAndWaitedForWithTheQueuesHandedOff)
{
    SerialQueue& a = SerialQueue::shared("test.shared");
    EXPECT_EQ(&SerialQueue::shared("test.shared"), &a);
    EXPECT_NE(&SerialQueue::shared("test.shared.other"), &a);
    EXPECT_EQ(a.name(), "test.shared");

    // Work handed to it from two threads keeps one order, and waitForDestroyed returns
    // only once what was given so far has run.
    std::mutex m;
    std::vector<int> ran;
    std::atomic<bool> go{false};
    a.async([&] {
        while (!go)
            std::this_thread::yield();
        std::lock_guard<std::mutex> g(m);
        ran.push_back(1);
    });
    std::thread other([&] {
        SerialQueue::shared("test.shared").async([&] {
            std::lock_guard<std::mutex> g(m);
            ran.push_back(2);
        });
    });
    other.join();
    go = true;
    SerialQueue::waitForDestroyed();
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

namespace {

// What a static made before any queue does as the process ends, after the queues: it
// hands work to a shared queue and a queue to the reaper, as a video session's state that
// the last reference lets go of at exit does. The work runs (on the giver's thread).
struct HandsOffAtExit {
    ~HandsOffAtExit()
    {
        int ran = 0;
        platform::SerialQueue::shared("exitStops").sync([&] { ++ran; });
        // Ended, the queue runs it here and now: nothing captured by reference dangles.
        platform::SerialQueue::shared("exitStops").async([&] { ++ran; });
        platform::SerialQueue::destroyLater(std::make_unique<platform::SerialQueue>("lateQueue"));
        if (ran != 2)
            std::_Exit(3);
    }
};

void endWithWorkHandedOffAfterTheQueuesEnded()
{
    static HandsOffAtExit late; // made before the queues below: ends after them
    platform::SerialQueue::shared("exitStops").async([] {});
    platform::SerialQueue::destroyLater(std::make_unique<platform::SerialQueue>("firstQueue"));
    std::exit(0);
}

} // namespace

// The shared queues and the reaper are kept for the life of the process: work handed to
// them while it ends, after their threads ended, still runs, and the process ends cleanly
// (a queue's registry freed before that work would be a use-after-free, or an exit that
// never ends).
TEST(PlatformOwnerExit, WorkHandedOffAfterTheQueuesEndedStillRunsAndTheProcessEnds)
{
    // The program runs threads from its load (ThreadStarter.h): the child runs it again
    // rather than going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endWithWorkHandedOffAfterTheQueuesEnded(), ::testing::ExitedWithCode(0), "");
}
