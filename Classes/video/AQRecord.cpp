#include "Classes/video/AQRecord.h"

#include "Classes/video/ALSound.h"
#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Log.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace kv::video {

using namespace omtx2_sdk;

namespace {

constexpr const char* kTag = "talk";
// Frame type of a talk frame, and the talk resource (not a call).
constexpr int kTalkFrameType = 2;
constexpr bool kNotACall = false;

} // namespace

// Shared by the recorder, the capture's handler and the device queue's work: a recorder
// that goes leaves it to the last of them.
struct AQRecord::Core {
    explicit Core(platform::Clock* c) : clockOverride(c)
    {
        AudioEncShell_Create(&encoder);
        assert(encoder != NULL && "m_hEncoder != NULL");
        if (!encoder)
            std::abort();
    }
    ~Core() { AudioEncShell_Destroy(encoder); }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    platform::Clock& clock() const { return clockOverride ? *clockOverride : platform::Clock::current(); }

    // The gate between the capture and the encoder: a buffer is taken only for the session
    // that runs. Closing it ends a write's retry pause at once, and the application's end
    // waits on it for a callback under way.
    bool enter(std::uint64_t s)
    {
        std::lock_guard lock(mutex);
        if (!running || session != s)
            return false;
        ++inFlight;
        return true;
    }
    void leave()
    {
        {
            std::lock_guard lock(mutex);
            --inFlight;
        }
        changed.notify_all();
    }
    bool open(std::uint64_t s)
    {
        std::lock_guard lock(mutex);
        return running && session == s;
    }
    // Closes the gate of whatever session runs; true when one ran.
    bool close()
    {
        bool was = false;
        {
            std::lock_guard lock(mutex);
            was = running;
            running = false;
        }
        changed.notify_all();
        return was;
    }
    // Closes the gate of `s` alone (a later session keeps its own).
    void close(std::uint64_t s)
    {
        {
            std::lock_guard lock(mutex);
            if (session == s)
                running = false;
        }
        changed.notify_all();
    }
    void waitForCallbacks()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return inFlight == 0; });
    }

    void onBuffer(std::uint64_t s, const uint8_t* bytes, std::size_t count)
    {
        if (!enter(s))
            return;
        if (transmit) {
            encodeAndSend(s, bytes, count);
        } else {
            carryLen = 0;
            carry.fill(0);
        }
        leave();
    }
    void encodeAndSend(std::uint64_t s, const uint8_t* bytes, std::size_t count);
    int writeFrame(std::uint64_t s, const std::vector<uint8_t>& frame);

    std::atomic<bool> transmit{false};
    std::atomic<std::uint64_t> frames{0};

    // Guards the gate: session, running and inFlight.
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::uint64_t session = 0; // raised by each Start
    bool running = false;      // the session `session` may capture
    int inFlight = 0;          // callbacks past the gate that have not ended

    // The capture's thread's alone; the device queue's once the capture has stopped (its
    // next start runs there after that, so a new capture thread follows on from it).
    std::array<uint8_t, kCarryCapacity> carry{};
    int carryLen = 0;
    TAudioEncShell* encoder = nullptr;
    std::vector<std::vector<uint8_t>> blocks;
    platform::Clock* clockOverride = nullptr;
};

namespace {

// The recorders whose capture may run, for the application's end: what it needs to stop
// each, kept by the recorder's shared part.
struct Capturing {
    std::mutex mutex; // guards `running`; never held while a capture stops or a callback runs
    std::vector<std::pair<std::shared_ptr<AQRecord::Core>, std::shared_ptr<platform::audio::VoiceCapture>>> running;
};

Capturing& capturing()
{
    static auto* c = new Capturing; // lives as long as the process: a recorder may stop at exit
    return *c;
}

void forget(const std::shared_ptr<AQRecord::Core>& core)
{
    Capturing& c = capturing();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.running, [&](const auto& r) { return r.first == core; });
}

// On the device queue, after an open still under way: the device stops and closes, then
// what the last callback left is dropped.
void stopOnDeviceQueue(std::shared_ptr<AQRecord::Core> core, std::shared_ptr<platform::audio::VoiceCapture> capture)
{
    ALS_PostDeviceWork([core = std::move(core), capture = std::move(capture)] {
        // Returns once a callback under way has ended: only then is anything dropped.
        capture->stop();
        core->blocks.clear();
        core->carryLen = 0;
    });
}

} // namespace

AQRecord::AQRecord() : AQRecord(Environment{}) {}

AQRecord::AQRecord(Environment env)
    : m_env(std::move(env)), m_core(std::make_shared<Core>(m_env.clock)), m_bTransmit(m_core->transmit)
{
    m_capture = m_env.makeCapture ? m_env.makeCapture() : platform::audio::makeOpenALVoiceCapture();
}

AQRecord::~AQRecord()
{
    Stop();
}

bool AQRecord::Start()
{
    if (!m_capture)
        return false;
    std::uint64_t session = 0;
    {
        std::lock_guard lock(m_core->mutex);
        if (m_core->running)
            return true;
        session = ++m_core->session;
        // Open before the first buffer can arrive, so none is lost.
        m_core->running = true;
    }
    {
        Capturing& c = capturing();
        std::lock_guard lock(c.mutex);
        std::erase_if(c.running, [&](const auto& r) { return r.first == m_core; });
        c.running.emplace_back(m_core, m_capture);
    }
    ALS_PostDeviceWork([core = m_core, capture = m_capture, session] {
        // Stopped before its turn: the device is not opened at all.
        if (!core->open(session))
            return;
        const bool started = capture->start(
            [core, session](const uint8_t* bytes, std::size_t count) { core->onBuffer(session, bytes, count); });
        // No microphone (the capture logged why): the session ends here.
        if (!started)
            core->close(session);
    });
    return true;
}

void AQRecord::Stop()
{
    forget(m_core);
    if (m_core->close() && m_capture)
        stopOnDeviceQueue(m_core, m_capture);
}

void AQRecord::stopEveryCapture()
{
    std::vector<std::pair<std::shared_ptr<Core>, std::shared_ptr<platform::audio::VoiceCapture>>> all;
    {
        Capturing& c = capturing();
        std::lock_guard lock(c.mutex);
        all.swap(c.running);
    }
    for (auto& [core, capture] : all) {
        if (core->close() && capture)
            stopOnDeviceQueue(core, capture);
    }
    // A callback past the gate ends its frame (a retry pause ends at once): after that
    // nothing is encoded or sent. The devices close on their queue, unwaited for.
    for (auto& [core, capture] : all)
        core->waitForCallbacks();
}

bool AQRecord::running() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->running;
}

void AQRecord::AQInputCallBack(const uint8_t* bytes, std::size_t count)
{
    std::uint64_t session = 0;
    {
        std::lock_guard lock(m_core->mutex);
        session = m_core->session;
    }
    m_core->onBuffer(session, bytes, count);
}

void AQRecord::EncodeAndSend(const uint8_t* bytes, std::size_t count)
{
    std::uint64_t session = 0;
    {
        std::lock_guard lock(m_core->mutex);
        session = m_core->session;
    }
    m_core->encodeAndSend(session, bytes, count);
}

int AQRecord::carryLength() const
{
    return m_core->carryLen;
}

std::uint64_t AQRecord::framesWritten() const
{
    return m_core->frames.load();
}

uint8_t AQRecord::PeakLevel(const int16_t* samples, std::size_t count)
{
    // In 32 bits: the magnitude of -32768 does not fit 16.
    int32_t peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
    return peak >= 8192 ? 255 : static_cast<uint8_t>(peak >> 5);
}

void AQRecord::Core::encodeAndSend(std::uint64_t s, const uint8_t* bytes, std::size_t count)
{
    // The carry, then the new bytes: one stream.
    std::vector<uint8_t> stream(static_cast<std::size_t>(carryLen) + count);
    std::memcpy(stream.data(), carry.data(), static_cast<std::size_t>(carryLen));
    if (count)
        std::memcpy(stream.data() + carryLen, bytes, count);
    carryLen = 0;
    const std::size_t total = stream.size();

    std::vector<int16_t> samples(total / 2);
    std::memcpy(samples.data(), stream.data(), samples.size() * 2);
    const uint8_t level = PeakLevel(samples.data(), samples.size());

    const std::size_t whole = total / KWY_TALK_DECODED_LEN;
    for (std::size_t b = 0; b < whole; ++b) {
        std::vector<uint8_t> block(KWY_IMA_PAYLOAD_LEN);
        int size = static_cast<int>(block.size());
        AudioEncShell_Encode(encoder, samples.data() + b * KWY_TALK_SAMPLES, KWY_TALK_SAMPLES, block.data(), &size);
        blocks.push_back(std::move(block));
    }
    const std::size_t rest = total % KWY_TALK_DECODED_LEN;
    std::memcpy(carry.data(), stream.data() + whole * KWY_TALK_DECODED_LEN, rest);
    carryLen = static_cast<int>(rest);

    if (blocks.empty())
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch());
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(clock().wallNow().time_since_epoch());
    TAudioFrameHeader head;
    head.nSeconds = static_cast<uint32_t>(seconds.count());
    head.nMilliseconds = static_cast<uint32_t>(static_cast<uint64_t>(micros.count() / 1000000) * 1000 +
                                               static_cast<uint64_t>(micros.count() % 1000000) / 1000);
    head.nBlockSize = static_cast<uint16_t>(KWY_TALK_BLOCK_LEN);
    head.nBlockCount = static_cast<uint16_t>(blocks.size());
    head.nDecodedPerBlock = static_cast<uint16_t>(KWY_TALK_DECODED_LEN);
    head.nLevel = level;
    std::vector<uint8_t> frame(KWY_AUDIO_HEAD_LEN + KWY_TALK_BLOCK_LEN * blocks.size(), 0);
    head.Write(frame.data());
    uint8_t* at = frame.data() + KWY_AUDIO_HEAD_LEN;
    for (const auto& block : blocks) {
        at[0] = KWY_AUDIO_CODEC_IMA;
        std::memcpy(at + KWY_AUDIO_BLOCK_HEAD_LEN, block.data(), block.size());
        at += KWY_TALK_BLOCK_LEN;
    }
    blocks.clear();

    // A stop that came while this buffer was encoded: the voice stays here.
    if (!open(s))
        return;
    const int r = writeFrame(s, frame);
    const std::string line = "KWY_WriteFrame=" + std::to_string(r);
    if (r == 0)
        platform::logDebug(kTag, line);
    else
        platform::logWarning(kTag, line);
}

int AQRecord::Core::writeFrame(std::uint64_t s, const std::vector<uint8_t>& frame)
{
    const int length = static_cast<int>(frame.size());
    ++frames;
    int r = KWY_WriteFrame(frame.data(), length, kNotACall, kTalkFrameType);
    if (r != 1)
        return r;
    platform::Clock& c = clock();
    const auto deadline = c.monotonicNow() + kWriteRetryLimit;
    std::unique_lock lock(mutex);
    const auto stopped = [&] { return !running || session != s; };
    while (r == 1 && !stopped()) {
        const auto pause = std::min(deadline, c.monotonicNow() + kWriteRetryPause);
        c.waitUntil(lock, changed, pause, stopped);
        if (stopped() || c.monotonicNow() >= deadline)
            break;
        lock.unlock();
        r = KWY_WriteFrame(frame.data(), length, kNotACall, kTalkFrameType);
        lock.lock();
    }
    if (r == 1)
        platform::logWarning(kTag, "talk frame dropped: the talk channel stayed busy for " +
                                       std::to_string(kWriteRetryLimit.count()) + " ms");
    return r;
}

} // namespace kv::video
