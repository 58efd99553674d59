// The capture thread that the backends share: it asks its source for 480 samples at a
// time, hands each full buffer to the handler, and waits for the source in between.
// Waits end at once when the capture stops.
#pragma once

#include "Platform/Audio/VoiceCapture.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::audio {

class PolledVoiceCapture : public VoiceCapture {
public:
    ~PolledVoiceCapture() override;
    bool start(Handler handler) final;
    void stop() final;
    bool running() const final;

protected:
    enum class Read { Got, NotYet, End };
    // Opens the source; false with the reason.
    virtual bool open(std::string& why) = 0;
    // Fills kVoiceBufferSamples samples, or says none are ready yet or none will come.
    virtual Read read(int16_t* out) = 0;
    virtual void close() = 0;
    // How long to wait after NotYet, and after each buffer (zero: no wait).
    virtual std::chrono::microseconds pollInterval() const = 0;
    virtual std::chrono::microseconds bufferInterval() const = 0;
    // Stops the thread; a backend's destructor calls it before its source goes.
    void shutDown();

private:
    void loop();

    // mutex_ guards run_, starting_ and thread_ and lets the waits of loop() end at once.
    // start and stop run on the caller's thread; control_ orders them (taken before
    // mutex_). The thread is started on the thread starter's thread: starting_ until then.
    std::mutex control_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable started_;
    bool run_ = false;
    bool starting_ = false;
    Handler handler_;
    std::thread thread_;
};

} // namespace platform::audio
