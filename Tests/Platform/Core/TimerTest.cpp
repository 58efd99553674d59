#include "Platform/Core/Timer.h"

#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;
using namespace std::chrono_literals;

namespace {
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::resetForTesting(); }
    void TearDown() override { MainQueue::resetForTesting(); }

    // Advances virtual time and runs what became due on the main queue.
    std::size_t step(Clock::Duration d)
    {
        clock.advance(d);
        return MainQueue::runUntilIdle();
    }

    VirtualClock clock;
    ScopedClock scope{&clock};
};

TEST_F(TimerTest, RepeatingTimerFiresEveryIntervalAndSkipsMissedFirings)
{
    int fired = 0;
    Timer timer(1s, true, [&] { ++fired; });
    step(999ms);
    EXPECT_EQ(fired, 0);
    step(1ms);
    EXPECT_EQ(fired, 1);
    step(1s);
    EXPECT_EQ(fired, 2);
    // The main thread was busy for 3.5 s: one firing, not a burst of three.
    step(3500ms);
    EXPECT_EQ(fired, 3);
    // Still on the original grid: next firing 0.5 s later.
    step(500ms);
    EXPECT_EQ(fired, 4);
}

TEST_F(TimerTest, OneShotFiresOnceAndBecomesInvalid)
{
    int fired = 0;
    Timer timer(2s, false, [&] { ++fired; });
    EXPECT_TRUE(timer.isValid());
    step(2s);
    step(10s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isValid());
}

TEST_F(TimerTest, DistantFireDatePausesAndNearDateResumes)
{
    int fired = 0;
    Timer timer(1s, true, [&] { ++fired; });
    timer.setFireDate(Timer::distantFuture());
    step(10s);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.isValid());
    timer.setFireDate(clock.monotonicNow() + 2s);
    step(1s);
    EXPECT_EQ(fired, 0);
    step(1s);
    EXPECT_EQ(fired, 1);
    step(1s);
    EXPECT_EQ(fired, 2);
}

TEST_F(TimerTest, InvalidateStopsFiringAndActionMayInvalidateItself)
{
    int fired = 0;
    Timer* self = nullptr;
    Timer timer(1s, true, [&] {
        ++fired;
        self->invalidate();
    });
    self = &timer;
    step(1s);
    step(1s);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isValid());
}

TEST_F(TimerTest, DestroyedTimerNeverFires)
{
    int fired = 0;
    {
        Timer timer(1s, false, [&] { ++fired; });
    }
    step(5s);
    EXPECT_EQ(fired, 0);
}

TEST_F(TimerTest, FiresOnSerialQueue)
{
    SerialQueue q("timer.queue", &clock);
    std::atomic<int> fired{0};
    std::atomic<bool> onQueue{true};
    Timer timer(2s, true, [&] {
        onQueue = onQueue && q.isCurrent();
        ++fired;
    }, &q, &clock);
    q.sync([] {});
    ASSERT_TRUE(clock.waitForSleepers(1));
    for (int i = 1; i <= 3; ++i) {
        clock.advance(2s);
        ASSERT_TRUE(clock.waitForSleepers(1)); // fired, and asleep until the next one
        EXPECT_EQ(fired.load(), i);
    }
    EXPECT_TRUE(onQueue);
    timer.invalidate();
    clock.advance(10s);
    q.sync([] {});
    EXPECT_EQ(fired.load(), 3);
}

// A fire date long past (the earliest representable one included) means "fire at the next
// chance"; working out the delay and the missed firings must not overflow.
TEST_F(TimerTest, FireDateFarInThePastFiresAtOnceWithoutOverflow)
{
    for (const bool repeats : {false, true}) {
        SCOPED_TRACE(repeats ? "repeating" : "one-shot");
        int fired = 0;
        Timer timer(10s, repeats, [&] { ++fired; });
        timer.setFireDate(Clock::TimePoint::min());
        step(0s);
        EXPECT_EQ(fired, 1);
        EXPECT_EQ(timer.isValid(), repeats);
        if (repeats) {
            EXPECT_GT(timer.fireDate(), clock.monotonicNow());
            EXPECT_LE(timer.fireDate(), clock.monotonicNow() + 10s);
            step(10s);
            EXPECT_EQ(fired, 2);
        }
    }
}

} // namespace
