// The microphone through OpenAL Soft's capture API, polled: the device fills its own
// ring of 0.6 s; every 10 ms the thread takes 480 samples when that many are there.
#include "Platform/Audio/PolledVoiceCapture.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdio>

namespace platform::audio {

namespace {

// The device's ring: ten buffers, so a late poll loses nothing.
constexpr ALCsizei kRingSamples = static_cast<ALCsizei>(kVoiceBufferSamples * 10);

std::string hex(int code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(code));
    return text;
}

class OpenALVoiceCapture final : public PolledVoiceCapture {
public:
    explicit OpenALVoiceCapture(std::string name) : name_(std::move(name)) {}
    ~OpenALVoiceCapture() override { shutDown(); }

protected:
    bool open(std::string& why) override
    {
        device_ = alcCaptureOpenDevice(name_.empty() ? nullptr : name_.c_str(), kVoiceRate,
                                       AL_FORMAT_MONO16, kRingSamples);
        if (!device_) {
            why = "no capture device" + (name_.empty() ? std::string() : " \"" + name_ + "\"") +
                  " for 8000 Hz mono 16-bit (" + hex(alcGetError(nullptr)) + ")";
            return false;
        }
        alcCaptureStart(device_);
        const ALCenum error = alcGetError(device_);
        if (error != ALC_NO_ERROR) {
            why = "the capture device does not start (" + hex(error) + ")";
            alcCaptureCloseDevice(device_);
            device_ = nullptr;
            return false;
        }
        return true;
    }
    Read read(int16_t* out) override
    {
        ALCint ready = 0;
        alcGetIntegerv(device_, ALC_CAPTURE_SAMPLES, 1, &ready);
        if (ready < static_cast<ALCint>(kVoiceBufferSamples))
            return Read::NotYet;
        alcCaptureSamples(device_, out, static_cast<ALCsizei>(kVoiceBufferSamples));
        return Read::Got;
    }
    void close() override
    {
        if (!device_)
            return;
        alcCaptureStop(device_);
        alcCaptureCloseDevice(device_);
        device_ = nullptr;
    }
    std::chrono::microseconds pollInterval() const override
    {
        return std::chrono::milliseconds(10);
    }
    // The device keeps time: whatever is ready is taken at once.
    std::chrono::microseconds bufferInterval() const override { return {}; }

private:
    std::string name_;
    ALCdevice* device_ = nullptr;
};

} // namespace

std::unique_ptr<VoiceCapture> makeOpenALVoiceCapture(std::string deviceName)
{
    return std::make_unique<OpenALVoiceCapture>(std::move(deviceName));
}

} // namespace platform::audio
