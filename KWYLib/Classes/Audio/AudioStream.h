// The audio thread pair of listening and talk-back: the receive thread reads
// whole audio frames from one data channel into a pool of 35 packets, the
// decode thread decodes each with the decoder shell and hands the PCM to the
// audio data callback. One pair runs at a time.
//
// Threads: start() starts the receive thread, which makes the pool and the
// decoder shell and starts the decode thread; stop() clears the run flag and
// joins the receive thread, which first joins the decode thread and then
// destroys the shell. A read error other than "no frame yet" ends both
// threads by themselves; the stream stays started (its channel open) until
// stop(). The callback may not call stop(): it would join its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/Video/FramePool.h"
#include "KWYLib/Classes/Video/VideoStream.h"

namespace omtx2_sdk {

inline constexpr uint32_t KWY_AUDIO_PACKET_SIZE = 204800;

struct TAudioDecShell;

// The audio callback registration, stored and read together.
class CAudioSettings {
public:
    void setAudioCallBack(TAudioDataCallBack callback, void* user)
    {
        std::lock_guard lock(mutex_);
        callback_ = callback;
        user_ = user;
    }
    std::pair<TAudioDataCallBack, void*> audioCallBack() const
    {
        std::lock_guard lock(mutex_);
        return {callback_, user_};
    }

private:
    mutable std::mutex mutex_;  // held only to copy the registration
    TAudioDataCallBack callback_ = nullptr;
    void* user_ = nullptr;
};

class CAudioStream {
public:
    explicit CAudioStream(const CAudioSettings& settings) : settings_(settings) {}
    ~CAudioStream() { stop(); }
    CAudioStream(const CAudioStream&) = delete;
    CAudioStream& operator=(const CAudioStream&) = delete;

    // Starts the receive thread; false while a pair is started.
    bool start(TVideoFrameReader reader);
    // Joins both threads. Safe when stopped.
    void stop();

    // True from start() until stop(), also after the threads ended by themselves.
    bool started() const { return receiveThread_.joinable(); }
    // True while the threads run.
    bool active() const { return run_.load(); }
    // Frames decoded and handed on, and frames the shell refused, since start().
    uint32_t decodedFrames() const { return decoded_.load(); }
    uint32_t refusedFrames() const { return refused_.load(); }

private:
    void receiveLoop();
    void decodeLoop(TAudioDecShell* shell);

    const CAudioSettings& settings_;
    TVideoFrameReader reader_;
    std::atomic<bool> run_{false};
    std::atomic<uint32_t> decoded_{0};
    std::atomic<uint32_t> refused_{0};
    std::unique_ptr<CVideoPacketPool> pool_;
    std::thread receiveThread_;
    std::thread decodeThread_;
};

}  // namespace omtx2_sdk
