// The watchdog of the screen tests: it fires on a main thread that sleeps inside one turn,
// and not on one that works or waits for a processor, however loaded the machine.
#include "MainThreadWatchdog.h"

#include "Platform/Core/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sched.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Not on the screen-test base: that one's own watchdog would fire on these stalls.
class MainThreadWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
    }
    void TearDown() override { platform::MainQueue::resetForTesting(); }
};

double threadCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST_F(MainThreadWatchdogTest, ReadsTheKernelsAccountsOfTheMainThread)
{
    const auto s = uitest::MainThreadWatchdog::sampleThread(static_cast<pid_t>(::syscall(SYS_gettid)));
    ASSERT_TRUE(s.valid) << "per-thread scheduler accounts are missing";
    EXPECT_TRUE(s.runnable) << "the thread reading its own state is running";
    EXPECT_GT(s.runNs, 0u);
}

TEST_F(MainThreadWatchdogTest, FiresOnAMainThreadAsleepWithinOneTurn)
{
    uitest::MainThreadWatchdog dog;
    dog.start();
    // The main thread sleeps in a wait (no turn of the main queue) until the watchdog has
    // fired, as it would in a join or a synchronous call that does not return.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!dog.tripped() && std::chrono::steady_clock::now() < deadline)
        cv.wait_for(lock, 20ms);
    lock.unlock();
    dog.stop();
    ASSERT_TRUE(dog.tripped());
    ASSERT_TRUE(dog.stall().has_value());
    EXPECT_NE(dog.stall()->find("blocked"), std::string::npos) << *dog.stall();
}

TEST_F(MainThreadWatchdogTest, TheTestBodysOwnWorkIsNoStall)
{
    uitest::MainThreadWatchdog dog;
    dog.start(50ms);
    {
        uitest::TestBodyWork work;
        // Asleep in a wait, within one turn, until the watchdog has looked for four times
        // its limit (a look every 10 ms).
        const std::uint64_t from = dog.looks();
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lock(m);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (dog.looks() < from + 20 && std::chrono::steady_clock::now() < deadline)
            cv.wait_for(lock, 20ms);
        EXPECT_GE(dog.looks(), from + 20);
    }
    dog.stop();
    EXPECT_FALSE(dog.tripped()) << dog.stall().value_or("");
}

TEST_F(MainThreadWatchdogTest, AMainThreadThatKeepsTurningIsNotStalled)
{
    uitest::MainThreadWatchdog dog;
    dog.start();
    // Sleeps far longer than the limit in all, but each sleep is a turn of its own.
    std::atomic<int> ran{0};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ran < 60 && std::chrono::steady_clock::now() < deadline) {
        platform::MainQueue::post([&] { ++ran; });
        platform::MainQueue::runUntil([&] { return false; }, 15ms);
    }
    dog.stop();
    EXPECT_EQ(ran, 60);
    EXPECT_FALSE(dog.tripped()) << dog.stall().value_or("");
}

TEST_F(MainThreadWatchdogTest, AMainThreadThatWorksOrWaitsForAProcessorIsNotStalled)
{
    // The main thread and a busy thread share one processor: the main thread spends about
    // half of the wall time waiting for it, and works through one long turn.
    cpu_set_t old;
    ASSERT_EQ(::sched_getaffinity(0, sizeof old, &old), 0);
    int cpu = -1;
    for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i)
        if (CPU_ISSET(i, &old))
            cpu = i;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    std::atomic<bool> stop{false};
    std::thread hog([&] {
        // Inherits the single processor.
        while (!stop.load()) {
        }
    });

    uitest::MainThreadWatchdog dog;
    dog.start();
    const double begin = threadCpuSeconds();
    volatile std::uint64_t sink = 0;
    while (threadCpuSeconds() - begin < 0.6)
        sink = sink + 1;
    dog.stop();
    stop = true;
    hog.join();
    ::sched_setaffinity(0, sizeof old, &old);
    EXPECT_FALSE(dog.tripped()) << dog.stall().value_or("");
}

} // namespace
