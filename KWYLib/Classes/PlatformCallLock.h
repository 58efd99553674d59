// The lock of the platform calls, apart from the API layer that takes it: the sign-in,
// sign-out and tree queries (KWYSDK.cpp, KWYQuery.cpp), the sound starts' tree lookups
// (KWYAudio.cpp), the PTZ lookup (KWYPtz.cpp), the stream starts' read of the login
// record (StreamSetup.cpp) and every tree reader of the application (TreeReadLock, in
// KWYSDK.h) take this one lock; none of those files needs another for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace omtx2_sdk {

// The lock of the platform calls: sign-in, sign-out, the domain, PU and logic-group
// queries, the release of the trees and every read of the trees on another thread
// (TreeReadLock). Callers are served in the order they asked, so a sign-out asked
// before a tree read runs first and the read finds what it left; the holder may take it
// again (a tree reader calls the queries). Taken before the audio and stream mutexes.
class PlatformCallLock {
public:
    void lock();
    // lock(), giving up after `limit`: false, and the turn it waited for passes on to
    // whoever asked after it.
    bool tryLockFor(std::chrono::milliseconds limit);
    // lock(), keeping its turn, but asking `stop` every `poll` while it waits (a sign-in
    // holds the lock for as long as its access server keeps it): once `stop` answers
    // true, false without the lock, and the turn passes on as with tryLockFor. `stop` is
    // asked without the lock's own mutex.
    bool lockUnless(const std::function<bool()>& stop, std::chrono::milliseconds poll);
    void unlock();
    // Threads waiting for it now (tests wait for a call to queue behind another).
    int waiting() const;

private:
    mutable std::mutex mutex_;  // guards the rest
    std::condition_variable turn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    std::thread::id owner_;
    int depth_ = 0;
    // Tickets whose callers gave up waiting (tryLockFor): their turns are skipped.
    std::set<uint64_t> abandoned_;

    // Under mutex_: the turn passes over the tickets given up.
    void skipAbandoned();
};

// The process's one lock of the platform calls, kept for the life of the process.
PlatformCallLock& SdkPlatformCalls();

}  // namespace omtx2_sdk
