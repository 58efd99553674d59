#include "Classes/app/EndSignals.h"

#include "Platform/Core/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace kv::app {

namespace {

constexpr const char* kEndSignalsTag = "EndSignals";
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, read by the handler: set once before any handler is installed.
int g_writeEnd = -1;
// Set on the main thread once a signal has been read off the pipe: the end is under way.
std::atomic<bool> g_seen{false};
// The end signals the handler has taken. Counted by the handler itself: once the event
// loop has returned nothing reads the pipe, and a second signal must still end the process.
std::atomic<int> g_taken{0};
static_assert(std::atomic<int>::is_always_lock_free, "changed in a signal handler");

void onEndSignal(int number)
{
    if (g_taken.fetch_add(1) > 0) {
        // A second signal, whether or not the loop read the first: the signal's own default,
        // at once.
        ::signal(number, SIG_DFL);
        ::raise(number);
        return;
    }
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a byte the loop has yet to read: nothing is lost.
    (void)!::write(g_writeEnd, &byte, 1);
    errno = saved;
}

const char* signalName(int number)
{
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

} // namespace

void endOnSignals()
{
    static bool installed = false;
    if (installed || !QCoreApplication::instance())
        return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        platform::logError(kEndSignalsTag, "no pipe for the end signals: they end the process by their default");
        return;
    }
    installed = true;
    g_writeEnd = ends[1];
    const int readEnd = ends[0];
    // Owned by the application object, which outlives the event loop; the pipe stays open
    // for the life of the process, as a handler may still write to it during the end.
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readEnd] {
        unsigned char byte = 0;
        int first = 0;
        while (::read(readEnd, &byte, 1) == 1) {
            if (!first)
                first = byte;
        }
        if (!first || g_seen.exchange(true))
            return;
        platform::logInfo(kEndSignalsTag,
                          std::string(signalName(first)) + ": the application ends as when its window closes");
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls go on where the signal found them.
    action.sa_flags = SA_RESTART;
    for (int number : kEndSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace kv::app
