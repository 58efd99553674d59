// A voice capture that tests drive buffer by buffer: deliver() hands one buffer of any
// size to the handler on the caller's thread while the capture runs, and stop() waits
// for a delivery under way, as the real capture's thread is joined. The test keeps the
// Control; the object under test owns the capture.
#pragma once

#include "Platform/Audio/VoiceCapture.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kvtest {

class FakeVoiceCapture : public platform::audio::VoiceCapture {
public:
    struct Control {
        std::mutex mutex; // guards every field
        std::condition_variable changed;
        Handler handler;
        bool running = false;
        bool startFails = false;
        int inFlight = 0;
        int starts = 0;
        int stops = 0;

        // false when the capture does not run (nothing delivered).
        bool deliver(const std::vector<uint8_t>& bytes)
        {
            Handler h;
            {
                std::lock_guard lock(mutex);
                if (!running)
                    return false;
                ++inFlight;
                h = handler;
            }
            h(bytes.data(), bytes.size());
            std::lock_guard lock(mutex);
            --inFlight;
            changed.notify_all();
            return true;
        }
        bool isRunning()
        {
            std::lock_guard lock(mutex);
            return running;
        }
    };

    explicit FakeVoiceCapture(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    ~FakeVoiceCapture() override { stop(); }

    bool start(Handler handler) override
    {
        std::lock_guard lock(control_->mutex);
        ++control_->starts;
        if (control_->startFails || control_->running)
            return false;
        control_->handler = std::move(handler);
        control_->running = true;
        return true;
    }
    void stop() override
    {
        std::unique_lock lock(control_->mutex);
        if (!control_->running)
            return;
        control_->running = false;
        ++control_->stops;
        control_->changed.wait(lock, [this] { return control_->inFlight == 0; });
        control_->handler = nullptr;
    }
    bool running() const override { return control_->isRunning(); }

private:
    std::shared_ptr<Control> control_;
};

} // namespace kvtest
