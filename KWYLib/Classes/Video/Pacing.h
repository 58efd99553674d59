// Pacing of decoded live video by device timestamps: playback stays smooth
// and the backlog near the decode delay.
#pragma once

#include <cstdint>

namespace omtx2_sdk {

// Linear budget for one frame: the frame interval (at least 1, at most 1100)
// scaled down by 0.2 for every 3000 ms the backlog exceeds the delay (never
// below 0.1 of it), clamped to 1..1000.
uint32_t PacingInterval(uint32_t delta, uint32_t span, uint32_t delay);

// The frame interval shrunk exponentially in the backlog's excess over the
// delay (in seconds), minus the time already spent since the previous frame.
int64_t PacingExpDelay(uint32_t delta, uint32_t span, uint32_t delay, uint32_t elapsed);

// What the pacing made of the last frame (for traces).
struct TPacingDecision {
    uint32_t elapsed = 0;
    uint32_t delta = 0;
    int64_t budget = 0;
    int64_t expDelay = 0;
    bool paced = false;  // a previous frame existed and no drop skipped the sleep
};

// Pacing state of one run of the decode thread.
class CVideoPacer {
public:
    // How long to sleep before handing on the frame with timestamp `ts`.
    // `now` is the wall time in ms, `span` the timestamp range still waiting,
    // `delay` the decode delay; `playFaster` (a drop just happened) skips one
    // sleep and is cleared. `marginMs` is left of each frame's budget for
    // decoding (the single-stream path leaves 5 ms, render mode none). Then
    // remembers `ts`; call frameDone() with the wall time once the sleep is over.
    uint32_t before(uint32_t now, uint32_t ts, uint32_t span, uint32_t delay, bool& playFaster, uint32_t marginMs = 5);
    void frameDone(uint32_t now, uint32_t ts);

    uint32_t referenceInterval() const { return reference_; }
    const TPacingDecision& lastDecision() const { return last_; }

private:
    bool havePrevious_ = false;
    uint32_t prevWall_ = 0;
    uint32_t prevTs_ = 0;
    uint32_t reference_ = 0;
    TPacingDecision last_;
};

}  // namespace omtx2_sdk
