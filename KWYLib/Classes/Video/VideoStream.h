// Single-stream live video: the receive thread fills the packet pool from the
// data channel, the decode thread paces, decodes and hands RGB24 pictures
// (or, in pass-through mode, the encoded frames) to the video data callback.
//
// Threads: start() starts the receive thread, which makes the pool and the
// decoder and starts the decode thread; stop() clears the run flag and joins
// the receive thread, which first joins the decode thread. Neither callback
// may call stop(): it would join the very thread that runs it.
#pragma once

#include "KWYLib/Classes/Video/FramePacket.h"
#include "KWYLib/Classes/Video/FramePool.h"
#include "KWYLib/Classes/Video/H264Dec.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace omtx2_sdk {

// Decode settings and callback registrations, process-wide in the SDK.
// Each setting is a plain atomic store; a change takes effect with the next
// frame. A callback and its user pointer are stored and read together, so a
// callback is never called with the user pointer of another registration.
struct CVideoSettings {
    std::atomic<uint32_t> decodeDelay{1000};
    std::atomic<bool> passThrough{false};
    std::atomic<bool> firstTimestamp{true};
    std::atomic<uint32_t> timestampBase{0};
    // Off only for throughput measurements: no pacing sleeps and no backlog
    // drops, so every frame is decoded as fast as it comes.
    std::atomic<bool> pacing{true};

    void setVideoCallBack(TYUVDataCallBack yuv, TVideoDataCallBack video, void* user)
    {
        std::lock_guard lock(callbackMutex_);
        yuvCallback_ = yuv;
        videoCallback_ = video;
        videoUser_ = user;
    }
    void setStreamErrorCallBack(TStreamErrorCallBack callback, void* user)
    {
        std::lock_guard lock(callbackMutex_);
        streamErrorCallback_ = callback;
        streamErrorUser_ = user;
    }
    std::pair<TVideoDataCallBack, void*> videoCallBack() const
    {
        std::lock_guard lock(callbackMutex_);
        return {videoCallback_, videoUser_};
    }
    std::pair<TStreamErrorCallBack, void*> streamErrorCallBack() const
    {
        std::lock_guard lock(callbackMutex_);
        return {streamErrorCallback_, streamErrorUser_};
    }

private:
    // Held only to copy a registration; never while a callback runs.
    mutable std::mutex callbackMutex_;
    TVideoDataCallBack videoCallback_ = nullptr;
    TYUVDataCallBack yuvCallback_ = nullptr;  // stored only: pictures go out as RGB24
    void* videoUser_ = nullptr;
    TStreamErrorCallBack streamErrorCallback_ = nullptr;
    void* streamErrorUser_ = nullptr;
};

// Wall time and sleeping of the pacing; tests replace it.
class IVideoClock {
public:
    virtual ~IVideoClock() = default;
    virtual uint32_t nowMs() = 0;
    virtual void sleepMs(uint32_t ms) = 0;
};

IVideoClock& SteadyVideoClock();

// Reads one frame into `buffer` (capacity `capacity`): 0 a frame (type, key
// flag and length set), 1 no frame ready, KWY_READ_FRAME_DROPPED a malformed
// frame was dropped (the stream goes on), anything else an error.
inline constexpr int KWY_READ_FRAME_DROPPED = 2;
using TVideoFrameReader =
    std::function<int(uint8_t* buffer, uint32_t capacity, int& frameType, bool& key, uint32_t& length)>;

class CVideoStream {
public:
    explicit CVideoStream(CVideoSettings& settings, IVideoClock* clock = nullptr);
    ~CVideoStream();
    CVideoStream(const CVideoStream&) = delete;
    CVideoStream& operator=(const CVideoStream&) = delete;

    // Starts the receive thread on a stopped stream; false when one runs.
    bool start(TVideoFrameReader reader);
    // Joins both threads, frees the decoder and lets the next stream's
    // timestamps count from its first picture again. Safe when stopped.
    void stop();

    // True until both threads have ended (stop, or a read error drained).
    bool active() const { return run_.load(); }
    // True from start() until stop(), also after a read error ended the
    // threads: the stream still holds its resource until it is stopped.
    bool started() const { return receiveThread_.joinable(); }
    bool hasDecoder() const { return decoder_ != nullptr; }
    // The local recorder, handed every received video frame (none: null).
    void setFrameSink(IVideoFrameSink* sink) { sink_ = sink; }

    // Malformed frames dropped since start(): those the reader dropped and
    // those shorter than their media header.
    uint32_t malformedFrames() const { return malformedFrames_.load(); }

private:
    void receiveLoop();
    void decodeLoop();

    CVideoSettings& settings_;
    IVideoClock& clock_;
    TVideoFrameReader reader_;
    std::atomic<bool> run_{false};
    std::atomic<bool> streamOk_{true};
    std::atomic<bool> frameLost_{true};
    std::atomic<bool> playFaster_{false};
    std::atomic<uint32_t> malformedFrames_{0};
    std::atomic<IVideoFrameSink*> sink_{nullptr};
    std::unique_ptr<CVideoPacketPool> pool_;
    H264Dec* decoder_ = nullptr;
    std::thread receiveThread_;
    std::thread decodeThread_;
};

}  // namespace omtx2_sdk
