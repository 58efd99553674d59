// The frame pool of one render: an empty list and a filled list of frames,
// each under its own mutex. All frame buffers are made when the pool is made
// (or grows); the pool never shrinks.
//
// Lock order: the filled-list mutex before the empty-list mutex, never the
// reverse (DropToKeyFrame holds both).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "KWYLib/Classes/Video/FramePacket.h"

namespace omtx2_sdk {

// A frame of the render pipeline: the head of a frame packet, and a buffer
// of kRenderFrameSize bytes that the pool owns.
using _TFrame = _TFramePacket;

inline constexpr uint32_t kRenderFrameSize = 307200;
// Bounds of the frame count AdjustBufferCount aims at.
inline constexpr int kRenderMinFrames = 8;
inline constexpr int kRenderMaxFrames = 30;

class DataPool {
public:
    DataPool(int frameCount, bool freeFramesOnDestroy);
    ~DataPool();
    DataPool(const DataPool&) = delete;
    DataPool& operator=(const DataPool&) = delete;

    // The first empty frame (length set to its capacity), or null.
    _TFrame* GetEmptyFrame();
    void ReturnEmptyFrame(_TFrame* frame);
    // The oldest filled frame, or null.
    _TFrame* GetFilledFrame();
    void PutFilledFrame(_TFrame* frame);
    int GetFilledCount() const;
    _TFrame* GetFilledAt(int position) const;
    // Timestamp of the newest filled frame minus that of the oldest, 0 when none
    // is filled. Read under the filled-list mutex: a frame's head is only stable
    // while it is filled (the receiver may refill a frame dropped meanwhile).
    uint32_t GetFilledSpan() const;
    // Waits until a frame is filled, Wake() is called or the timeout passes;
    // true when a frame is filled.
    bool WaitFilled(std::chrono::milliseconds timeout);
    // Releases every waiter of WaitFilled (a stage is stopping).
    void Wake();

    // Frames before the newest filled key frame go back to the empty list
    // (all of them, with noKeyFrame set, when none is filled); the frame-lost
    // flag is set. Returns how many went back.
    int DropToKeyFrame(bool& noKeyFrame);
    // Grows the pool to the frame count a picture of width x height wants
    // for the decode delay: 6,164,400 / (width x height) x delay / 1000,
    // within 8..30. A pool already that large stays as it is.
    void AdjustBufferCount(int width, int height, uint32_t decodeDelayMs);
    // Frees every frame of both lists.
    void FreeFrames();

    bool IsFrameLost() const { return m_bFrameLost; }
    void SetFrameLost(bool lost) { m_bFrameLost = lost; }
    int FrameCount() const { return m_nFrameCount; }
    int GetEmptyCount() const;

private:
    void AllocFrames(int count);

    mutable std::mutex m_filledMutex;         // guards m_filled; taken before m_emptyMutex
    mutable std::mutex m_emptyMutex;          // guards m_empty
    std::condition_variable m_filledChanged;  // with m_filledMutex
    std::deque<_TFrame*> m_filled;
    std::deque<_TFrame*> m_empty;
    std::atomic<int> m_nFrameCount{0};
    std::atomic<bool> m_bFrameLost{false};
    bool m_bFreeFramesOnDestroy;
    uint64_t m_wakes = 0;  // counts Wake() calls, under m_filledMutex
};

}  // namespace omtx2_sdk
