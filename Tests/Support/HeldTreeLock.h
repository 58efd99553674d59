// A tree reader that takes its time: a thread of its own holds the SDK's tree lock
// (omtx2_sdk::TreeReadLock, the lock of the platform calls) from construction until
// release() or destruction, as a reader of the platform's trees holds it while it reads.
// Sign-ins, sign-outs, tree queries and other readers wait for it meanwhile; waiting()
// tells how many do.
#pragma once

#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/PlatformCallLock.h"

#include <future>
#include <thread>

namespace kvtest {

class HeldTreeLock {
public:
    HeldTreeLock()
    {
        std::promise<void> holding;
        std::future<void> held = holding.get_future();
        m_thread = std::thread([released = m_release.get_future(), holding = std::move(holding)]() mutable {
            omtx2_sdk::TreeReadLock reading;
            holding.set_value();
            released.wait();
        });
        held.wait();
    }
    ~HeldTreeLock() { release(); }
    HeldTreeLock(const HeldTreeLock&) = delete;
    HeldTreeLock& operator=(const HeldTreeLock&) = delete;

    // Threads waiting for the lock now.
    static int waiting() { return omtx2_sdk::SdkPlatformCalls().waiting(); }

    void release()
    {
        if (!m_thread.joinable())
            return;
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_release;
    std::thread m_thread;
};

} // namespace kvtest
