// What the parts of the flat API share with the API layer's own state
// (KWYSDK.cpp); not for callers of the SDK.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "KWYLib/Classes/PUResourceInfo.h"
#include "KWYLib/Classes/Video/FramePacket.h"

namespace omtx2_sdk {

class CRMedia;

// The lock of the platform calls: sign-in, sign-out, the domain, PU and logic-group
// queries, the release of the trees and every read of the trees on another thread
// (TreeReadLock). Callers are served in the order they asked, so a sign-out asked
// before a tree read runs first and the read finds what it left; the holder may take it
// again (a tree reader calls the queries). Taken before the audio and stream mutexes.
class PlatformCallLock {
public:
    void lock();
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
};

PlatformCallLock& SdkPlatformCalls();

// Whether KWY_Init chose render mode.
bool SdkRenderMode();
// Sets the record flag of the render that plays res (under the render-list
// mutex); false when no render plays it.
bool SdkSetRenderRecord(TPUResourceInfo* res, bool record);
// Where the single-stream receive thread hands every received frame (null: nowhere).
void SdkSetStreamFrameSink(IVideoFrameSink* sink);
// Closes the channel of a call (no operation of the API does), so no login outlives it.
void SdkCloseCall();
// The single-stream recorder; null before the first recording.
CRMedia* SdkStreamRecorder();

}  // namespace omtx2_sdk
