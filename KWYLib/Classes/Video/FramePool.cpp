/*
 * Implements the packet pool. Packets are created up front without buffers, handed out from the
 * empty list by takeEmpty, filled by the receive side and queued by offer or putFilled, then
 * drained by consumeOldest or takeFilled and put back on the empty list. A buffer is mapped on a
 * packet's first hand-out and unmapped with the pool, always at bufferSize_ bytes. Every path that
 * touches both lists takes filledMutex_ first and emptyMutex_ inside it.
 */
#include "KWYLib/Classes/Video/FramePool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace omtx2_sdk {

namespace {

// A buffer of zero pages straight from the system: nothing of it is resident until
// written. From the heap, a buffer of this size may come back dirty and would have to
// be cleared whole.
uint8_t* MakeZeroedBuffer(uint32_t size)
{
    // An anonymous private mapping is filled with zeros by the system, so a fresh buffer needs no
    // memset. A failed mapping becomes std::bad_alloc, which leaves takeEmpty.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<uint8_t*>(p);
}

// Must get the size the buffer was mapped with, which is always bufferSize_ here. A null pointer,
// from a packet never handed out, is skipped.
void FreeZeroedBuffer(uint8_t* p, uint32_t size)
{
    if (p) {
        munmap(p, size);
    }
}

}  // namespace

// Packets start with pData null; memory is mapped only when takeEmpty first hands a packet out.
CVideoPacketPool::CVideoPacketPool(int count, uint32_t bufferSize) : bufferSize_(bufferSize)
{
    for (int i = 0; i < count; ++i) {
        empty_.push_back(new _TFramePacket);
    }
}

CVideoPacketPool::~CVideoPacketPool()
{
    // Frees the packets found on either list; a packet a caller still holds is on neither.
    for (auto* list : {&empty_, &filled_}) {
        for (auto* p : *list) {
            FreeZeroedBuffer(p->pData, bufferSize_);
            delete p;
        }
        list->clear();
    }
}

_TFramePacket* CVideoPacketPool::takeEmpty()
{
    _TFramePacket* p = nullptr;
    {
        std::lock_guard lock(emptyMutex_);
        if (empty_.empty()) {
            return nullptr;
        }
        p = empty_.front();
        empty_.pop_front();
    }
    // Reset on every hand-out so the next read knows how many bytes it may write.
    p->length = bufferSize_;
    if (!p->pData) {
        p->pData = MakeZeroedBuffer(bufferSize_);
    } else {
        // Only the part the previous read wrote is cleared. For example, with filled 1200 of
        // 307200, 1200 bytes are zeroed and the rest is still zero from the mapping or an earlier
        // clear. The min keeps an oversized filled inside the buffer.
        std::memset(p->pData, 0, std::min(p->filled, bufferSize_));
    }
    p->filled = 0;
    return p;
}

void CVideoPacketPool::returnEmpty(_TFramePacket* packet)
{
    if (!packet) {
        return;
    }
    std::lock_guard lock(emptyMutex_);
    empty_.push_back(packet);
}

void CVideoPacketPool::applyFrameLoss(const _TFramePacket& arriving, std::atomic<bool>& frameLost,
                                      std::atomic<bool>& playFaster)
{
    std::printf("----------Begin Frame lost g_filledBufferList = %d\n", static_cast<int>(filled_.size()));
    // Starts as the whole backlog: with no key frame waiting, every queued packet is recycled.
    std::size_t drop = filled_.size();
    bool found = false;
    // Scans from the newest end for the latest key frame and drops everything before it, so that
    // frame becomes the head. For example, 33 waiting with key frames at 5 and 20 gives drop 20,
    // which recycles 20 packets and keeps 13.
    for (std::size_t i = filled_.size(); i-- > 0;) {
        if (filled_[i]->isKey()) {
            drop = i;
            found = true;
            break;
        }
    }
    if (found) {
        std::printf("----------Frame lost, iframe=%d\n", static_cast<int>(drop));
    } else if (!arriving.isKey()) {
        // Nothing decodable is waiting: discard up to the next key frame.
        frameLost = true;
    }
    // An arriving key frame is that next key frame: it starts the list anew
    // instead of being thrown away with the backlog.
    {
        // The caller already holds filledMutex_, so this nested lock follows the pool's lock
        // order.
        std::lock_guard lock(emptyMutex_);
        for (std::size_t i = 0; i < drop; ++i) {
            empty_.push_back(filled_.front());
            filled_.pop_front();
        }
    }
    // The pacer skips its next sleep, so the shortened backlog plays out without delay.
    playFaster = true;
}

void CVideoPacketPool::offer(_TFramePacket* packet, std::atomic<bool>& frameLost, std::atomic<bool>& playFaster,
                             bool dropBacklog)
{
    std::lock_guard lock(filledMutex_);
    // While frameLost is set the rule does not run again, and every arriving packet is recycled
    // below.
    if (dropBacklog && !frameLost && filled_.size() > KWY_FRAME_LOSS_THRESHOLD) {
        applyFrameLoss(*packet, frameLost, playFaster);
    }
    if (!frameLost) {
        filled_.push_back(packet);
    } else {
        std::lock_guard emptyLock(emptyMutex_);
        empty_.push_back(packet);
    }
}

bool CVideoPacketPool::consumeOldest(const std::function<void(const _TFramePacket&, uint32_t span)>& use)
{
    std::lock_guard lock(filledMutex_);
    if (filled_.empty()) {
        return false;
    }
    _TFramePacket* p = filled_.front();
    filled_.pop_front();
    // The timestamp range of the packets still waiting after this one, and 0 when it was the last.
    // For example, a queue of 960, 1000, 1040 and 1080 pops 960 and gives 1080 - 1000 = 80.
    const uint32_t span = filled_.empty() ? 0 : filled_.back()->timestamp - filled_.front()->timestamp;
    // use runs while filledMutex_ is held, so offer blocks until it returns. Calling any of the
    // pool's filled-list methods from inside it would deadlock on the non-recursive mutex.
    use(*p, span);
    std::lock_guard emptyLock(emptyMutex_);
    empty_.push_back(p);
    return true;
}

void CVideoPacketPool::putFilled(_TFramePacket* packet)
{
    std::lock_guard lock(filledMutex_);
    // Unlike offer, there is no frame-loss rule and no cap.
    filled_.push_back(packet);
}

_TFramePacket* CVideoPacketPool::takeFilled()
{
    std::lock_guard lock(filledMutex_);
    if (filled_.empty()) {
        return nullptr;
    }
    _TFramePacket* p = filled_.front();
    filled_.pop_front();
    return p;
}

std::size_t CVideoPacketPool::filledCount() const
{
    std::lock_guard lock(filledMutex_);
    return filled_.size();
}

std::size_t CVideoPacketPool::emptyCount() const
{
    std::lock_guard lock(emptyMutex_);
    return empty_.size();
}

}  // namespace omtx2_sdk
