// A voice capture that tests drive buffer by buffer: deliver() hands one buffer of any
// size to the handler on the caller's thread while the capture runs, and stop() waits
// for a delivery under way, as the real capture's thread is joined. The test keeps the
// Control; the object under test owns the capture.
//
// A slow device: with `clock` set, opening takes `openTakes` and closing `closeTakes` of
// that (virtual) clock, which the test moves on; a closing device goes on delivering until
// its close is done, as a device whose stop is slow does. The main thread cannot wait for
// time its own test moves on: there the time is counted (mainThreadMs) and not waited for,
// so a device opened on the main thread fails a test instead of hanging it.
#pragma once

#include "Platform/Audio/VoiceCapture.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"

#include <chrono>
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

        // The slow device (see above).
        platform::Clock* clock = nullptr;
        std::chrono::milliseconds openTakes{0};
        std::chrono::milliseconds closeTakes{0};
        bool opening = false; // an open waits for its time now
        bool closing = false; // a close waits for its time now
        int opens = 0;        // opens done (whether or not they succeed)
        int closes = 0;       // closes done
        // Device time asked of the main thread, and the opens and closes made there.
        long long mainThreadMs = 0;
        int onMain = 0;
        std::condition_variable_any clockWake;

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
        bool isOpening()
        {
            std::lock_guard lock(mutex);
            return opening;
        }
        bool isClosing()
        {
            std::lock_guard lock(mutex);
            return closing;
        }
        template <class Read>
        auto read(Read r)
        {
            std::lock_guard lock(mutex);
            return r(*this);
        }
        // Until `holds` holds (false after `within` of real time): for a test that is no
        // screen's, which waits on its own thread.
        template <class Holds>
        bool waitFor(Holds holds, std::chrono::milliseconds within = std::chrono::seconds(10))
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, within, [&] { return holds(*this); });
        }

        // Under `mutex`: the device's time for one open or close, `flag` set meanwhile.
        void take(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds takes, bool& flag)
        {
            if (!clock || takes.count() == 0)
                return;
            if (platform::MainQueue::isMainThread()) {
                mainThreadMs += takes.count();
                ++onMain;
                return;
            }
            flag = true;
            changed.notify_all();
            const auto until = clock->monotonicNow() + takes;
            // A test that never moves the clock on fails here rather than hanging.
            clock->waitUntil(
                lock, clockWake, until, [] { return false; },
                std::chrono::steady_clock::now() + std::chrono::seconds(60));
            flag = false;
            changed.notify_all();
        }
    };

    explicit FakeVoiceCapture(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    ~FakeVoiceCapture() override { stop(); }

    bool start(Handler handler) override
    {
        std::unique_lock lock(control_->mutex);
        ++control_->starts;
        if (control_->running)
            return false;
        control_->take(lock, control_->openTakes, control_->opening);
        ++control_->opens;
        control_->changed.notify_all();
        if (control_->startFails)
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
        // Still delivering while it closes.
        control_->take(lock, control_->closeTakes, control_->closing);
        control_->running = false;
        ++control_->stops;
        ++control_->closes;
        control_->changed.wait(lock, [this] { return control_->inFlight == 0; });
        control_->handler = nullptr;
        control_->changed.notify_all();
    }
    bool running() const override { return control_->isRunning(); }

private:
    std::shared_ptr<Control> control_;
};

} // namespace kvtest
