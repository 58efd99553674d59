/*
 * Runs the polling thread that capture backends share, plus a backend that replays an 8000 Hz mono
 * WAV file as if it were a microphone. start opens the source, then has the thread created
 * elsewhere; loop reads a buffer, passes it to the handler and waits on wake_ under mutex_, so
 * stop's notification ends any wait at once. stop waits until thread_ exists, joins it, and only
 * then clears the handler and closes the source, so close never overlaps read.
 */
#include "Platform/Audio/PolledVoiceCapture.h"
#include "Platform/Audio/WavFile.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/ThreadStarter.h"

#include <algorithm>
#include <vector>

namespace platform::audio {

namespace {
constexpr const char* kTag = "audio";
}

PolledVoiceCapture::~PolledVoiceCapture()
{
    shutDown();
}

void PolledVoiceCapture::shutDown()
{
    stop();
}

bool PolledVoiceCapture::start(Handler handler)
{
    std::lock_guard control(control_);
    {
        std::lock_guard lock(mutex_);
        // starting_ covers the gap between asking for the thread and storing it in thread_;
        // without it a second start in that gap would open the source again.
        if (starting_ || thread_.joinable()) {
            logWarning(kTag, "voice capture asked to start while it runs");
            return false;
        }
    }
    std::string why;
    if (!open(why)) {
        logWarning(kTag, "voice capture cannot start: " + why);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        run_ = true;
        starting_ = true;
    }
    // Set before the thread is requested, so loop reads it without taking mutex_.
    handler_ = std::move(handler);
    // The thread is started elsewhere (see ThreadStarter.h): a talk-back tap never waits
    // for a thread's start. stop() waits for the start to have happened.
    detail::startThreadsElsewhere([this] {
        std::thread started([this] { loop(); });
        // Told under the lock: once stop() sees the start it may free this object.
        std::lock_guard lock(mutex_);
        thread_ = std::move(started);
        starting_ = false;
        started_.notify_all();
    });
    return true;
}

void PolledVoiceCapture::stop()
{
    std::lock_guard control(control_);
    std::thread thread;
    {
        std::unique_lock lock(mutex_);
        // Covers a repeated stop, and the destructor after an explicit stop.
        if (!starting_ && !thread_.joinable())
            return;
        run_ = false;
        // run_ is already false, so once the thread exists, loop returns at its first check.
        started_.wait(lock, [this] { return !starting_; });
        thread = std::move(thread_);
    }
    wake_.notify_all();
    thread.join();
    // Cleared after the join, so the handler is never called once stop has returned.
    handler_ = nullptr;
    close();
}

bool PolledVoiceCapture::running() const
{
    std::lock_guard lock(mutex_);
    return run_;
}

void PolledVoiceCapture::loop()
{
    std::vector<int16_t> buffer(kVoiceBufferSamples);
    // The source's own time, not the application's clock: a microphone delivers at
    // its rate whatever the clock says.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!run_)
                return;
        }
        const Read r = read(buffer.data());
        std::chrono::steady_clock::time_point until;
        if (r == Read::Got) {
            handler_(reinterpret_cast<const uint8_t*>(buffer.data()), kVoiceBufferBytes);
            // Buffers follow a schedule rather than the time each one arrives. When the loop falls
            // more than one interval behind, next is pulled up to now minus one interval, so it
            // sends one buffer at once and then paces again. With a zero interval, as in OpenAL,
            // this gives next = now and no wait.
            next = std::max(next + bufferInterval(),
                            std::chrono::steady_clock::now() - bufferInterval());
            until = next;
        } else if (r == Read::NotYet) {
            until = std::chrono::steady_clock::now() + pollInterval();
        } else {
            // End idles the thread until stop rather than returning, so run_ stays true and stop
            // still joins normally.
            until = std::chrono::steady_clock::time_point::max();
        }
        std::unique_lock lock(mutex_);
        if (until == std::chrono::steady_clock::time_point::max())
            wake_.wait(lock, [this] { return !run_; });
        else
            wake_.wait_until(lock, until, [this] { return !run_; });
    }
}

namespace {

class WavVoiceCapture final : public PolledVoiceCapture {
public:
    WavVoiceCapture(std::filesystem::path file, std::chrono::milliseconds period)
        : file_(std::move(file)), period_(period)
    {}
    ~WavVoiceCapture() override { shutDown(); }

protected:
    bool open(std::string& why) override
    {
        auto pcm = readPcmWav(file_, &why);
        if (!pcm)
            return false;
        if (pcm->rate != kVoiceRate || pcm->channels != 1) {
            why = file_.string() + ": not 8000 Hz mono";
            return false;
        }
        samples_ = std::move(pcm->samples);
        // Rewound so that a restart plays the file from the beginning.
        at_ = 0;
        return true;
    }
    Read read(int16_t* out) override
    {
        if (at_ >= samples_.size())
            return Read::End;
        const std::size_t n = std::min(kVoiceBufferSamples, samples_.size() - at_);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out);
        // The short last buffer is padded with silence, so the handler always gets
        // kVoiceBufferBytes.
        std::fill(out + n, out + kVoiceBufferSamples, int16_t{0});
        at_ += n;
        return Read::Got;
    }
    void close() override { samples_.clear(); }
    std::chrono::microseconds pollInterval() const override { return period_; }
    std::chrono::microseconds bufferInterval() const override { return period_; }

private:
    std::filesystem::path file_;
    std::chrono::milliseconds period_;
    std::vector<int16_t> samples_;
    std::size_t at_ = 0;
};

} // namespace

std::unique_ptr<VoiceCapture> makeWavVoiceCapture(std::filesystem::path file,
                                                  std::chrono::milliseconds period)
{
    return std::make_unique<WavVoiceCapture>(std::move(file), period);
}

} // namespace platform::audio
