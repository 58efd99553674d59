// Voice capture: 8000 Hz mono signed 16-bit PCM from a microphone or a WAV file, handed
// over in buffers of 480 samples (960 bytes, 60 ms) on the capture's own thread.
//
// Backends: the OpenAL Soft capture device (makeOpenALVoiceCapture), a WAV file played
// at the microphone's pace (makeWavVoiceCapture); tests drive a fake of their own. A
// capture can be started and stopped again any number of times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform::audio {

inline constexpr int kVoiceRate = 8000;
inline constexpr std::size_t kVoiceBufferSamples = 480;
inline constexpr std::size_t kVoiceBufferBytes = kVoiceBufferSamples * 2;

class VoiceCapture {
public:
    // One buffer of samples in the machine's byte order and its byte count; runs on the
    // capture's thread, one call at a time.
    using Handler = std::function<void(const uint8_t* bytes, std::size_t count)>;

    virtual ~VoiceCapture() = default;
    // Opens the source and starts handing buffers to `handler`. false, logged once with
    // what failed, when the source cannot be opened (no microphone) or the capture runs.
    virtual bool start(Handler handler) = 0;
    // Ends the capture. Returns only once the handler has returned for the last time, so
    // the caller may free what the handler uses. Nothing when not running.
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

// OpenAL Soft's capture device (the default one when `deviceName` is empty), polled for
// 480 samples at a time.
std::unique_ptr<VoiceCapture> makeOpenALVoiceCapture(std::string deviceName = {});

// A WAV file of 8000 Hz mono 16-bit PCM, read at each start: one buffer every `period`
// (a microphone's pace; zero: as fast as the handler takes them), the last one padded
// with silence; after the file's end the capture delivers nothing until it is stopped.
std::unique_ptr<VoiceCapture>
makeWavVoiceCapture(std::filesystem::path file,
                    std::chrono::milliseconds period = std::chrono::milliseconds(60));

} // namespace platform::audio
