/*
 * Computes how long the decode thread sleeps before each frame. CVideoPacer keeps the previous
 * frame's wall time and timestamp, and before() sleeps for the smaller of an exponential delay and
 * a linear budget. Both shrink as the waiting backlog grows past the decode delay. frameDone()
 * must follow each frame so the next call measures from it.
 */
#include "KWYLib/Classes/Video/Pacing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace omtx2_sdk {

uint32_t PacingInterval(uint32_t delta, uint32_t span, uint32_t delay)
{
    // A delta of 0 counts as 1, and gaps are capped at 1100 ms. For example, delta 40, span 6000
    // and delay 3000 give excess 3000, factor 0.8 and interval 32.
    const double d = std::min<double>(std::max<uint32_t>(delta, 1), 1100.0);
    const double excess = static_cast<double>(span) - static_cast<double>(delay);
    const double factor = std::max(0.1, 1.0 - 0.2 * excess / 3000.0);
    // d <= 1100 and factor <= 1 + 0.2 * 2^32 / 3000, so the product fits.
    const double v = std::min(d * factor, 4.0e9);
    uint32_t interval = static_cast<uint32_t>(v);
    return std::clamp<uint32_t>(interval, 1, 1000);
}

int64_t PacingExpDelay(uint32_t delta, uint32_t span, uint32_t delay, uint32_t elapsed)
{
    // Positive when the backlog is shorter than the delay, which lengthens the sleep. For example,
    // delta 40 with a backlog 1 s under the delay gives 40 * e^-1, about 14 ms, before elapsed is
    // subtracted.
    const double excessSeconds = (static_cast<double>(delay) - static_cast<double>(span)) / 1000.0;
    // Bounded so that a huge delay cannot overflow the conversion; the linear
    // budget caps the sleep at 1000 ms anyway.
    const double scaled = static_cast<double>(delta) * 1000.0 * std::exp(std::min(excessSeconds, 30.0)) + 0.5;
    const int64_t micro = static_cast<int64_t>(std::min(scaled, 9.0e15));
    return micro / 1000 - static_cast<int64_t>(elapsed);
}

uint32_t CVideoPacer::before(uint32_t now, uint32_t ts, uint32_t span, uint32_t delay, bool& playFaster,
                             uint32_t marginMs)
{
    last_ = TPacingDecision{};
    if (!havePrevious_) {
        return 0;
    }
    // Unsigned subtraction keeps both intervals right across a wrap of either counter.
    const uint32_t elapsed = now - prevWall_;
    uint32_t delta = ts - prevTs_;
    // The first interval seen becomes the reference; any later one more than 99 ms above it is
    // replaced by it.
    if (reference_ == 0) {
        reference_ = delta;
    } else if (delta > reference_ && delta - reference_ > 99) {
        // A gap in the stream does not stall playback.
        delta = reference_;
    }
    // A drop skips exactly one sleep, and last_ stays unpaced for that frame.
    if (playFaster) {
        playFaster = false;
        std::printf("play faster\r\n");
        return 0;
    }
    const int64_t expDelay = PacingExpDelay(delta, span, delay, elapsed);
    const int64_t budget = static_cast<int64_t>(PacingInterval(delta, span, delay)) - static_cast<int64_t>(elapsed) -
                           static_cast<int64_t>(marginMs);
    last_ = TPacingDecision{elapsed, delta, budget, expDelay, true};
    // The budget already subtracts the time spent and the decode margin, so a late frame gets no
    // sleep.
    if (budget <= 0) {
        return 0;
    }
    // A negative exponential delay means no sleep; a positive one never exceeds the budget.
    const int64_t sleep = std::min(std::max<int64_t>(expDelay, 0), budget);
    return sleep > 0 ? static_cast<uint32_t>(sleep) : 0;
}

void CVideoPacer::frameDone(uint32_t now, uint32_t ts)
{
    havePrevious_ = true;
    prevWall_ = now;
    prevTs_ = ts;
}

}  // namespace omtx2_sdk
