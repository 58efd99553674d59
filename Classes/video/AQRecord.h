// Talk-back voice: captures the microphone (8000 Hz mono 16-bit, platform::audio),
// encodes each 480 samples as one IMA ADPCM block and writes talk frames (the 28-byte
// audio frame head and 252-byte blocks) to the talk channel the SDK has opened.
//
// Threads: construction, Start, Stop and destruction on the main thread; the capture
// callback and EncodeAndSend on the capture's thread, where the frame is also written.
// The main thread flips m_bTransmit at any time; the next buffer follows it.
#pragma once

#include "Platform/Audio/VoiceCapture.h"
#include "Platform/Core/Clock.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace omtx2_sdk {
struct TAudioEncShell;
}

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

    AQRecord();
    explicit AQRecord(Environment env);
    // Stops the capture when it still runs.
    ~AQRecord();
    AQRecord(const AQRecord&) = delete;
    AQRecord& operator=(const AQRecord&) = delete;

    // Encode and send the captured voice while set.
    std::atomic<bool> m_bTransmit{false};

    // Starts the capture; false (logged by the capture) when there is no microphone.
    bool Start();
    // Ends the capture, waiting for a callback under way; frees pending blocks and
    // empties the carry. The encoder's state stays for the next Start.
    void Stop();
    // The application's end: the capture of every recorder that runs one stops here (as
    // Stop), so no voice is encoded or written to the talk channel while the process
    // ends. Any thread.
    static void stopEveryCapture();
    bool running() const { return m_bRunning; }

    // Capture thread: one captured buffer.
    void AQInputCallBack(const uint8_t* bytes, std::size_t count);
    void EncodeAndSend(const uint8_t* bytes, std::size_t count);
    // 255 from a magnitude of 8192 up, else the magnitude / 32.
    static uint8_t PeakLevel(const int16_t* samples, std::size_t count);

    int carryLength() const { return m_nCarryLen; }

private:
    platform::Clock& clock() const;
    int writeFrame(const std::vector<uint8_t>& frame);

    Environment m_env;
    std::unique_ptr<platform::audio::VoiceCapture> m_capture;
    std::atomic<bool> m_bRunning{false};
    std::array<uint8_t, kCarryCapacity> m_pCarry{};
    int m_nCarryLen = 0;
    omtx2_sdk::TAudioEncShell* m_hEncoder = nullptr;
    std::vector<std::vector<uint8_t>> m_vctBlocks;
    // Lets Stop end a retry pause at once.
    std::mutex m_retryMutex;
    std::condition_variable_any m_retryWake;
};

} // namespace kv::video
