// Starting threads off the thread that asks. Starting a thread waits until the new thread
// runs (under a sanitizer, until it is set up, which takes long on a loaded machine), and
// the main thread makes queues as the user taps: the queues hand that wait to a thread
// made once when the program loads and kept until the process ends.
//
// So every program that links this is multithreaded from the moment it loads. A fork
// without an exec is unsafe in it: the child has only the forking thread, and a lock
// another thread held at the fork (the allocator's, a sanitizer's, a queue's) stays
// held there for ever, so the child may hang. Fork only to exec (a death test in
// GoogleTest's "threadsafe" style, never its "fast" one).
#pragma once

#include <functional>

namespace platform::detail {

// Runs `start` (which starts threads) on the starter's thread, after the starts asked for
// before it, and returns at once. A process forked from this one has no starter's thread:
// there `start` runs on the caller. Whoever waits for what `start` starts waits for
// `start` itself to have run first.
void startThreadsElsewhere(std::function<void()> start);

} // namespace platform::detail
