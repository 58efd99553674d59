#include "KWYLib/Classes/PlatformCallLock.h"

#include "KWYLib/Classes/KWYSDK.h"

namespace omtx2_sdk {

void PlatformCallLock::lock()
{
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (owner_ == me) {
        ++depth_;
        return;
    }
    const uint64_t ticket = nextTicket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    owner_ = me;
    depth_ = 1;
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
    }
    turn_.notify_all();
}

int PlatformCallLock::waiting() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(nextTicket_ - serving_) - (depth_ > 0 ? 1 : 0);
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
