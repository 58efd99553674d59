// Starting threads off the thread that asks. Starting a thread waits until the new thread
// runs (under a sanitizer, until it is set up, which takes long on a loaded machine), and
// the main thread makes queues as the user taps: the queues hand that wait to a thread
// made once when the program loads and kept until the process ends.
#pragma once

#include <functional>

namespace platform::detail {

// Runs `start` (which starts threads) on the starter's thread, after the starts asked for
// before it, and returns at once. A process forked from this one has no starter's thread:
// there `start` runs on the caller. Whoever waits for what `start` starts waits for
// `start` itself to have run first.
void startThreadsElsewhere(std::function<void()> start);

} // namespace platform::detail
