// Talk-back voice: captures the microphone (8000 Hz mono 16-bit, platform::audio),
// encodes each 480 samples as one IMA ADPCM block and writes talk frames (the 28-byte
// audio frame head and 252-byte blocks) to the talk channel the SDK has opened.
//
// Threads: construction, Start, Stop and destruction on the main thread, and none of them
// waits for the device: it opens, starts, stops and closes on the sound device queue
// ("soundDevice", ALS_PostDeviceWork), where a device may take seconds (a wireless headset
// switching profile). The capture callback and EncodeAndSend run on the capture's thread,
// where the frame is also written. What they use is shared with the capture and the
// queue's work (Core), so a recorder may go while its device still closes. The main
// thread flips m_bTransmit at any time; the next buffer follows it.
#pragma once

#include "Platform/Audio/VoiceCapture.h"
#include "Platform/Core/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kv::video {

class AQRecord {
public:
    struct Environment {
        // The voice capture; empty: the default OpenAL Soft capture device.
        std::function<std::unique_ptr<platform::audio::VoiceCapture>()> makeCapture;
        // Time of the frame heads and of the write retries; null: Clock::current().
        platform::Clock* clock = nullptr;
    };

    static constexpr std::size_t kCarryCapacity = 2048;
    // A talk channel still sending the previous frame (KWY_WriteFrame answering 1) is
    // asked again after a short pause, for at most one frame's worth of voice; then the
    // frame is dropped, so a busy channel never holds the capture or Stop.
    static constexpr std::chrono::milliseconds kWriteRetryLimit{60};
    static constexpr std::chrono::milliseconds kWriteRetryPause{2};

    // What the capture's thread and the device queue share with the recorder (defined in
    // the source).
    struct Core;

private:
    Environment m_env;
    std::shared_ptr<Core> m_core;
    std::shared_ptr<platform::audio::VoiceCapture> m_capture;

public:
    AQRecord();
    explicit AQRecord(Environment env);
    // Stops the capture when it still runs (its device closes on the queue afterwards).
    ~AQRecord();
    AQRecord(const AQRecord&) = delete;
    AQRecord& operator=(const AQRecord&) = delete;

    // Encode and send the captured voice while set (a flag of the shared part: the
    // capture's thread reads it).
    std::atomic<bool>& m_bTransmit;

    // Has the device queue open and start the capture; the voice goes once the device is
    // open. True when asked (or running already), false without a capture. A device that
    // cannot be opened (no microphone) is logged by the capture, and running() turns false
    // once the queue has found that out.
    bool Start();
    // Ends the capture at once: a buffer that arrives from now on is neither encoded nor
    // sent. The device stops and closes on the queue, after an open still under way (a
    // stop asked while the device opens closes it once it is open); the pending blocks and
    // the carry are dropped there once its last callback has returned. The encoder's state
    // stays for the next Start.
    void Stop();
    // The application's end: every recorder's capture stops as by Stop, and this returns
    // once no callback is under way any more, so no voice is encoded or written to the
    // talk channel from then on. It waits for no device to stop or close. Any thread.
    static void stopEveryCapture();
    bool running() const;

    // Capture thread: one captured buffer, taken only while the capture runs.
    void AQInputCallBack(const uint8_t* bytes, std::size_t count);
    void EncodeAndSend(const uint8_t* bytes, std::size_t count);
    // 255 from a magnitude of 8192 up, else the magnitude / 32.
    static uint8_t PeakLevel(const int16_t* samples, std::size_t count);

    // The capture's thread's own, read by tests once it has stopped or between buffers.
    int carryLength() const;
    // Talk frames handed to the talk channel (each write, whatever its answer).
    std::uint64_t framesWritten() const;
};

} // namespace kv::video
