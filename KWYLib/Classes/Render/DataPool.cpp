/*
 * Hands fixed-size frame buffers between the pipeline stages. A receiver takes an empty frame,
 * fills it and puts it on the filled list; a consumer waits with WaitFilled and takes the oldest
 * filled frame. A frame goes back to the empty list when it is done with or dropped. Both deques
 * hold raw pointers the pool allocated, and the frame count only grows, through AdjustBufferCount.
 * The condition variable is signalled on every put and every Wake, and waiters recheck under the
 * filled-list mutex.
 */
#include "KWYLib/Classes/Render/DataPool.h"

#include <algorithm>
#include <cstdio>

namespace omtx2_sdk {

DataPool::DataPool(int frameCount, bool freeFramesOnDestroy) : m_bFreeFramesOnDestroy(freeFramesOnDestroy)
{
    // A negative count is taken as zero. No other thread can see the pool yet, so the empty list
    // is filled without its mutex.
    AllocFrames(std::max(frameCount, 0));
    m_nFrameCount = std::max(frameCount, 0);
}

DataPool::~DataPool()
{
    if (m_bFreeFramesOnDestroy) {
        FreeFrames();
    }
}

void DataPool::AllocFrames(int count)
{
    for (int i = 0; i < count; ++i) {
        auto* frame = new _TFrame;
        // The () zero-fills the buffer. Apart from the constructor, the caller must hold
        // m_emptyMutex while this appends.
        frame->pData = new uint8_t[kRenderFrameSize]();
        frame->length = kRenderFrameSize;
        m_empty.push_back(frame);
    }
}

_TFrame* DataPool::GetEmptyFrame()
{
    std::lock_guard lock(m_emptyMutex);
    if (m_empty.empty()) {
        return nullptr;
    }
    _TFrame* frame = m_empty.front();
    m_empty.pop_front();
    // A frame comes back with the length of its last contents; resetting it to the full capacity
    // tells the next writer how much it may use.
    frame->length = kRenderFrameSize;
    return frame;
}

void DataPool::ReturnEmptyFrame(_TFrame* frame)
{
    if (!frame) {
        return;
    }
    std::lock_guard lock(m_emptyMutex);
    m_empty.push_back(frame);
}

_TFrame* DataPool::GetFilledFrame()
{
    std::lock_guard lock(m_filledMutex);
    if (m_filled.empty()) {
        return nullptr;
    }
    _TFrame* frame = m_filled.front();
    m_filled.pop_front();
    return frame;
}

void DataPool::PutFilledFrame(_TFrame* frame)
{
    if (!frame) {
        return;
    }
    {
        std::lock_guard lock(m_filledMutex);
        m_filled.push_back(frame);
    }
    m_filledChanged.notify_all();
}

int DataPool::GetFilledCount() const
{
    std::lock_guard lock(m_filledMutex);
    return static_cast<int>(m_filled.size());
}

int DataPool::GetEmptyCount() const
{
    std::lock_guard lock(m_emptyMutex);
    return static_cast<int>(m_empty.size());
}

_TFrame* DataPool::GetFilledAt(int position) const
{
    std::lock_guard lock(m_filledMutex);
    if (position < 0 || static_cast<std::size_t>(position) >= m_filled.size()) {
        return nullptr;
    }
    return m_filled[static_cast<std::size_t>(position)];
}

uint32_t DataPool::GetFilledSpan() const
{
    std::lock_guard lock(m_filledMutex);
    // The subtraction is unsigned, so a timestamp that wrapped past 2^32 still gives the forward
    // distance.
    return m_filled.empty() ? 0 : m_filled.back()->timestamp - m_filled.front()->timestamp;
}

bool DataPool::WaitFilled(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_filledMutex);
    // The wake count is taken before waiting, so a Wake during the wait ends it even while the
    // list stays empty. The predicate also absorbs spurious wakeups.
    const uint64_t wakes = m_wakes;
    m_filledChanged.wait_for(lock, timeout, [&] { return !m_filled.empty() || m_wakes != wakes; });
    return !m_filled.empty();
}

void DataPool::Wake()
{
    {
        std::lock_guard lock(m_filledMutex);
        ++m_wakes;
    }
    m_filledChanged.notify_all();
}

int DataPool::DropToKeyFrame(bool& noKeyFrame)
{
    std::lock_guard lock(m_filledMutex);
    std::size_t drop = m_filled.size();
    noKeyFrame = true;
    // Scans from the newest frame back, so the newest key frame ends up at the front. Example:
    // nine filled frames with key frames at 0 and 5 give drop = 5, which leaves the key frame and
    // the three frames after it.
    for (std::size_t i = m_filled.size(); i-- > 0;) {
        if (m_filled[i]->isKey()) {
            drop = i;
            noKeyFrame = false;
            std::printf("----------Frame lost, iframe=%d\n", static_cast<int>(i));
            break;
        }
    }
    {
        // The empty-list mutex is taken inside the filled-list one, per the pool's lock order.
        std::lock_guard emptyLock(m_emptyMutex);
        for (std::size_t i = 0; i < drop; ++i) {
            m_empty.push_back(m_filled.front());
            m_filled.pop_front();
        }
    }
    m_bFrameLost = true;
    return static_cast<int>(drop);
}

void DataPool::AdjustBufferCount(int width, int height, uint32_t decodeDelayMs)
{
    const int64_t area = static_cast<int64_t>(width) * static_cast<int64_t>(height);
    // Integer arithmetic throughout. Example: 352x288 is 101,376 pixels; 6,164,400 / 101,376 = 60,
    // and 60 x 400 ms / 1000 = 24 frames. A 1920x1080 picture gives 2 a second, so a 1000 ms delay
    // yields 2, raised to 8. A zero or negative area gives 0, then 8.
    const int64_t perSecond = area > 0 ? 6164400 / area : 0;
    const int64_t wanted = std::clamp<int64_t>(perSecond * decodeDelayMs / 1000, kRenderMinFrames, kRenderMaxFrames);
    // The pool only grows, so a pool already at or above the wanted count returns without taking
    // the lock.
    if (m_nFrameCount >= wanted) {
        return;
    }
    std::lock_guard lock(m_emptyMutex);
    AllocFrames(static_cast<int>(wanted) - m_nFrameCount);
    std::printf("m_vctEmptyBuffer size = %d\n", static_cast<int>(m_empty.size()));
    m_nFrameCount = static_cast<int>(wanted);
}

void DataPool::FreeFrames()
{
    std::lock_guard lock(m_filledMutex);
    std::lock_guard emptyLock(m_emptyMutex);
    // Only frames on one of the two lists are freed; a frame a stage still holds is not touched.
    for (auto* list : {&m_filled, &m_empty}) {
        for (_TFrame* frame : *list) {
            delete[] frame->pData;
            delete frame;
        }
        list->clear();
    }
}

}  // namespace omtx2_sdk
