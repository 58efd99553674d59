/*
 * Implements a reentrant ticket lock: each new caller draws the next ticket and waits on the
 * condition variable until serving_ reaches it, the owning thread only counts depth, and unlocking
 * or giving up moves serving_ past tickets marked abandoned.
 */
#include "KWYLib/Classes/PlatformCallLock.h"

#include "KWYLib/Classes/KWYSDK.h"

namespace omtx2_sdk {

void PlatformCallLock::lock()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    // A thread already holding the lock takes no ticket, so nested calls never wait behind
    // themselves.
    if (owner_ == me) {
        ++depth_;
        return;
    }
    const uint64_t ticket = nextTicket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    owner_ = me;
    depth_ = 1;
}

bool PlatformCallLock::tryLockFor(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return lockUnless([deadline] { return std::chrono::steady_clock::now() >= deadline; }, limit);
}

bool PlatformCallLock::lockUnless(const std::function<bool()>& stop, std::chrono::milliseconds poll)
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (owner_ == me) {
        ++depth_;
        return true;
    }
    const uint64_t ticket = nextTicket_++;
    while (!turn_.wait_for(lock, poll, [&] { return serving_ == ticket; })) {
        lock.unlock();
        const bool stopped = stop();
        lock.lock();
        if (stopped) {
            // Its turn may have come meanwhile: then it passes on at once.
            abandoned_.insert(ticket);
            skipAbandoned();
            lock.unlock();
            turn_.notify_all();
            return false;
        }
    }
    owner_ = me;
    depth_ = 1;
    return true;
}

void PlatformCallLock::skipAbandoned()
{
    // Only a run starting at serving_ is skipped: with serving_ 3 and abandoned {3, 4, 6},
    // serving_ becomes 5 and 6 stays until the turn reaches it.
    while (!abandoned_.empty() && *abandoned_.begin() == serving_) {
        abandoned_.erase(abandoned_.begin());
        ++serving_;
    }
}

void PlatformCallLock::unlock()
{
    {
        std::lock_guard lock(mutex_);
        if (--depth_ > 0) {
            return;
        }
        owner_ = std::thread::id();
        ++serving_;
        skipAbandoned();
    }
    // Notified after the mutex is released, so woken waiters can take it at once.
    turn_.notify_all();
}

int PlatformCallLock::waiting() const
{
    std::lock_guard lock(mutex_);
    // Issued tickets not yet served, minus the abandoned ones and the holder's: tickets 2 to 4
    // issued, 2 held and 4 abandoned give 5 - 2 - 1 - 1 = 1.
    return static_cast<int>(nextTicket_ - serving_ - abandoned_.size()) - (depth_ > 0 ? 1 : 0);
}

PlatformCallLock& SdkPlatformCalls()
{
    static PlatformCallLock* calls = new PlatformCallLock;  // lives as long as the process
    return *calls;
}

TreeReadLock::TreeReadLock()
{
    SdkPlatformCalls().lock();
}

TreeReadLock::~TreeReadLock()
{
    SdkPlatformCalls().unlock();
}

}  // namespace omtx2_sdk
