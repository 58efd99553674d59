// Property animations timed by the core clock and run on the main queue, so tests
// advance virtual time instead of waiting.
#pragma once

#include <functional>

namespace ui {

// How an animation's progress follows time: the platform's four timing curves, in the
// order of their numbers (a keyboard's curve value names one of them).
enum class AnimationCurve { EaseInOut = 0, EaseIn = 1, EaseOut = 2, Linear = 3 };

class Animation {
public:
    using Step = std::function<void(double progress)>; // progress 0..1
    using Completion = std::function<void(bool finished)>;

    // Calls step(0) at once, then step(p) about every 1/60 s of clock time and step(1)
    // when `seconds` have passed, then completion(true). Main thread only. The progress
    // p follows the time linearly, or along `curve`.
    static int run(double seconds, Step step, Completion completion = {});
    static int run(double seconds, AnimationCurve curve, Step step, Completion completion = {});
    // The curve of a keyboard animation's curve value: 0 to 3 name the four curves; any
    // other value (the keyboard's own, 7, among them) gives the default, ease in and out.
    static AnimationCurve curveForKeyboard(int value);
    // Where a curve is at a fraction of the time (0..1).
    static double progress(AnimationCurve curve, double time);
    // Stops it where it is; its completion runs with false.
    static void cancel(int id);
    static bool isRunning(int id);
    static int runningCount();
};

} // namespace ui
