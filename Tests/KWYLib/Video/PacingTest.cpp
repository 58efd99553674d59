// Pacing by timestamp: the linear budget, the exponential delay and the
// pacer's per-frame decisions, as tables.
#include "KWYLib/Classes/Video/Pacing.h"

#include <gtest/gtest.h>

using namespace omtx2_sdk;

namespace {

struct IntervalCase {
    uint32_t delta, span, delay, want;
    friend void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.delta << "/" << c.span << "/" << c.delay; }
};

class PacingIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(PacingIntervalTest, Budget)
{
    const auto& c = GetParam();
    EXPECT_EQ(PacingInterval(c.delta, c.span, c.delay), c.want)
        << "delta=" << c.delta << " span=" << c.span << " delay=" << c.delay;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacingIntervalTest,
    ::testing::Values(IntervalCase{66, 1000, 1000, 66},      // span == delay: factor 1.0
                      IntervalCase{100, 4000, 1000, 80},     // 3000 above: factor 0.8
                      IntervalCase{100, 100000, 1000, 10},   // never below 0.1
                      IntervalCase{66, 0, 1000, 70},         // less buffered: a little above the interval
                      IntervalCase{0, 1000, 1000, 1},        // delta 0 counts as 1
                      IntervalCase{5000, 1000, 1000, 1000},  // capped at 1100, then clamped to 1000
                      IntervalCase{1100, 0, 4000, 1000},     // factor above 1 still ends at 1000
                      IntervalCase{3, 40000, 1000, 1}));     // 0.3 truncates to 0, clamped to 1

struct ExpCase {
    uint32_t delta, span, delay, elapsed;
    int64_t want;
    friend void PrintTo(const ExpCase& c, std::ostream* os) { *os << c.delta << "/" << c.span << "/" << c.delay << "/" << c.elapsed; }
};

class PacingExpDelayTest : public ::testing::TestWithParam<ExpCase> {};

TEST_P(PacingExpDelayTest, Delay)
{
    const auto& c = GetParam();
    EXPECT_EQ(PacingExpDelay(c.delta, c.span, c.delay, c.elapsed), c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, PacingExpDelayTest,
                         ::testing::Values(ExpCase{66, 1000, 1000, 0, 66}, ExpCase{66, 1000, 1000, 10, 56},
                                           ExpCase{100, 2000, 1000, 0, 36},   // e^-1
                                           ExpCase{100, 0, 1000, 0, 271},     // e^1
                                           ExpCase{66, 1000, 1000, 100, -34},
                                           // A huge delay is bounded instead of overflowing.
                                           ExpCase{66, 0, 4000000000u, 0, 9000000000000LL}));

// One frame handed to the pacer.
struct Step {
    uint32_t now, ts, span;
    bool playFaster;
    uint32_t wantSleep;
    bool wantPlayFasterAfter;
};

struct SequenceCase {
    const char* name;
    uint32_t delay;
    std::vector<Step> steps;
    uint32_t wantReference;
    friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class PacerSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(PacerSequenceTest, Sleeps)
{
    const auto& c = GetParam();
    CVideoPacer pacer;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const auto& s = c.steps[i];
        bool pf = s.playFaster;
        EXPECT_EQ(pacer.before(s.now, s.ts, s.span, c.delay, pf), s.wantSleep) << "step " << i;
        EXPECT_EQ(pf, s.wantPlayFasterAfter) << "step " << i;
        pacer.frameDone(s.now + s.wantSleep, s.ts);
    }
    EXPECT_EQ(pacer.referenceInterval(), c.wantReference);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacerSequenceTest,
    ::testing::Values(
        // The first frame is never paced; the second sets the reference interval.
        SequenceCase{"FirstNotPacedSecondSetsReference", 1000,
                     {{5000, 0, 1000, false, 0, false}, {5000, 66, 1000, false, 61, false}}, 66},
        // Sleep is the interval minus the time already spent, within the budget.
        SequenceCase{"ElapsedTimeCounts", 1000,
                     {{0, 0, 1000, false, 0, false},
                      {10, 66, 1000, false, 51, false},
                      {10 + 51 + 30, 132, 1000, false, 31, false}},
                     66},
        // A jump of more than 99 ms above the reference is paced as one reference.
        SequenceCase{"GapPacedAsReference", 1000,
                     {{0, 0, 1000, false, 0, false},
                      {0, 66, 1000, false, 61, false},
                      {61, 5066, 1000, false, 61, false}},
                     66},
        // A jump of exactly 99 above it is kept.
        SequenceCase{"JumpOf99Kept", 1000,
                     {{0, 0, 1000, false, 0, false},
                      {0, 66, 1000, false, 61, false},
                      {61, 66 + 165, 1000, false, 160, false}},
                     66},
        // After a drop one sleep is skipped and the flag cleared.
        SequenceCase{"PlayFasterSkipsOneSleep", 1000,
                     {{0, 0, 1000, true, 0, true},
                      {0, 66, 1000, true, 0, false},
                      {0, 132, 1000, false, 61, false}},
                     66},
        // A large backlog shrinks the sleep (exponential in the excess).
        SequenceCase{"BacklogShrinksSleep", 1000,
                     {{0, 0, 3000, false, 0, false}, {0, 66, 3000, false, 8, false}}, 66},
        // Time already spent beyond the budget: no sleep.
        SequenceCase{"LateFrameNotDelayed", 1000,
                     {{0, 0, 1000, false, 0, false}, {200, 66, 1000, false, 0, false}}, 66}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
