// The desktop asking the process to end (SIGTERM at a session's end or a shutdown,
// SIGINT from a terminal, SIGHUP when its terminal goes) ends the application as closing
// its window does: the event loop returns with status 0 and the application's one end
// runs after it, on the main thread. Killed by the signal's default instead, the process
// would leave with none of that end done.
#pragma once

namespace kv::app {

// From now on SIGTERM, SIGINT and SIGHUP end the event loop (QCoreApplication::exit(0)).
// The handler only writes a byte to a pipe that the main thread's event loop watches, so
// what the end does runs on the main thread, never in the handler; a signal that comes
// before the loop runs is seen as soon as it does. Once one has come, a second one ends
// the process at once as its default does, also when the loop has returned and reads the
// pipe no more (the end is bounded; that is for an end stuck by a fault). Main thread,
// once the application exists; a second call does nothing.
void endOnSignals();

} // namespace kv::app
