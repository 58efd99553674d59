// What the stand-in programs share around their servers: reading a port
// from the command line, and serving until SIGINT or SIGTERM.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>

namespace standin {

// A decimal port 0..65535 with nothing after it.
inline bool parsePort(const char* text, uint16_t& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535) {
        return false;
    }
    out = static_cast<uint16_t>(v);
    return true;
}

// Blocks SIGINT and SIGTERM in the calling thread, before any server thread
// starts (they inherit the mask), so that only waitForStopSignal takes them.
inline sigset_t blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

inline void waitForStopSignal(const sigset_t& set) {
    int sig = 0;
    sigwait(&set, &sig);
}

}  // namespace standin
