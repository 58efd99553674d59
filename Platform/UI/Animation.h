// Property animations timed by the core clock and run on the main queue, so tests
// advance virtual time instead of waiting.
#pragma once

#include <functional>

namespace ui {

class Animation {
public:
    using Step = std::function<void(double progress)>; // progress 0..1 (linear)
    using Completion = std::function<void(bool finished)>;

    // Calls step(0) at once, then step(t) about every 1/60 s of clock time and step(1)
    // when `seconds` have passed, then completion(true). Main thread only.
    static int run(double seconds, Step step, Completion completion = {});
    // Stops it where it is; its completion runs with false.
    static void cancel(int id);
    static bool isRunning(int id);
    static int runningCount();
};

} // namespace ui
