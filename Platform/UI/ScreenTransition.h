// The slide that moves one screen in and another out when a navigation container pushes
// or pops, or a screen is presented or dismissed. One runs at a time, on the core clock
// (tests advance it). While it runs, touches on the window are dropped, as a phone drops
// them: a tap during a transition reaches neither the screen going nor the one coming.
#pragma once

#include <functional>

namespace ui {

class ScreenTransition {
public:
    // How long a slide takes. Zero (the library's default, and what tests run with)
    // changes screens at once; the application sets kPlatformDuration at start-up.
    static double duration();
    static void setDuration(double seconds);
    static constexpr double kPlatformDuration = 0.35;

    // Runs a slide: step(p) with the progress 0..1 (eased in and out), then done(). A
    // slide still running ends first, at once.
    static void run(std::function<void(double progress)> step, std::function<void()> done);
    static bool isRunning();
    // Ends the running slide now: its last step and done() run.
    static void finish();
};

} // namespace ui
