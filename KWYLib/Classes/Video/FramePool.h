// The pool of frame packets between the video receive thread and the video
// decode thread: an empty list and a filled list, both in arrival order.
//
// Lock order: the filled-list mutex before the empty-list mutex, never the
// reverse. The frame-loss rule and the decode side's return of a packet take
// the empty-list mutex inside the filled-list mutex.
#pragma once

#include "KWYLib/Classes/Video/FramePacket.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace omtx2_sdk {

class CVideoPacketPool {
public:
    explicit CVideoPacketPool(int count = KWY_PACKET_COUNT, uint32_t bufferSize = 307200);
    ~CVideoPacketPool();
    CVideoPacketPool(const CVideoPacketPool&) = delete;
    CVideoPacketPool& operator=(const CVideoPacketPool&) = delete;

    // The oldest free packet with its length set to the capacity and its
    // buffer made and all zero, or null when none is free. The caller sets
    // `filled` to what its read wrote. A buffer is made untouched by the
    // system's zero pages and only what a frame filled is cleared again, so a
    // packet holds memory for the frames it carried, not for its capacity.
    _TFramePacket* takeEmpty();
    void returnEmpty(_TFramePacket* packet);

    // A filled packet from the receive side. With the frame-loss flag clear
    // and more than 32 packets waiting, the frame-loss rule runs first; the
    // packet then waits for the decoder, or goes back to the empty list while
    // frames are being discarded up to the next key frame.
    // `dropBacklog` false (throughput measurements) keeps every frame: the
    // receive side then waits for free packets instead.
    void offer(_TFramePacket* packet, std::atomic<bool>& frameLost, std::atomic<bool>& playFaster,
               bool dropBacklog = true);

    // Decode side: hands the oldest waiting packet and the timestamp span of
    // the packets still waiting behind it to `use`, under the filled-list
    // mutex, then returns the packet to the empty list. False when none waits.
    bool consumeOldest(const std::function<void(const _TFramePacket&, uint32_t span)>& use);

    // A plain first-in first-out use of the pool (the audio pair): the
    // receive side appends, the decode side takes the oldest (null when none
    // waits) and gives it back with returnEmpty. Each takes one mutex.
    void putFilled(_TFramePacket* packet);
    _TFramePacket* takeFilled();

    std::size_t filledCount() const;
    std::size_t emptyCount() const;
    uint32_t bufferSize() const { return bufferSize_; }

private:
    void applyFrameLoss(const _TFramePacket& arriving, std::atomic<bool>& frameLost, std::atomic<bool>& playFaster);

    const uint32_t bufferSize_;
    mutable std::mutex filledMutex_;  // guards filled_; taken before emptyMutex_
    mutable std::mutex emptyMutex_;   // guards empty_
    std::deque<_TFramePacket*> filled_;
    std::deque<_TFramePacket*> empty_;
};

}  // namespace omtx2_sdk
