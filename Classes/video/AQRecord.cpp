#include "Classes/video/AQRecord.h"

#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/AudioDecShell/AudioFrame.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/Log.h"

#include <algorithm>
#include <cassert>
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

// The recorders whose capture runs, for the application's end. Recursive: a stop at the
// end unregisters its recorder under the lock the end holds while it stops them.
struct Capturing {
    std::recursive_mutex mutex;
    std::vector<AQRecord*> recorders;
};

Capturing& capturing()
{
    static auto* c = new Capturing; // lives as long as the process: a recorder may stop at exit
    return *c;
}

} // namespace

AQRecord::AQRecord() : AQRecord(Environment{}) {}

AQRecord::AQRecord(Environment env) : m_env(std::move(env))
{
    AudioEncShell_Create(&m_hEncoder);
    assert(m_hEncoder != NULL && "m_hEncoder != NULL");
    if (!m_hEncoder)
        std::abort();
    m_capture = m_env.makeCapture ? m_env.makeCapture() : platform::audio::makeOpenALVoiceCapture();
}

AQRecord::~AQRecord()
{
    Stop();
    AudioEncShell_Destroy(m_hEncoder);
}

platform::Clock& AQRecord::clock() const
{
    return m_env.clock ? *m_env.clock : platform::Clock::current();
}

bool AQRecord::Start()
{
    if (m_bRunning || !m_capture)
        return m_bRunning;
    // Running before the first buffer can arrive, so none is lost.
    m_bRunning = true;
    const bool started =
        m_capture->start([this](const uint8_t* bytes, std::size_t count) { AQInputCallBack(bytes, count); });
    if (!started) {
        m_bRunning = false;
        return false;
    }
    Capturing& c = capturing();
    std::lock_guard lock(c.mutex);
    c.recorders.push_back(this);
    return true;
}

void AQRecord::Stop()
{
    // Held across the stop: the application's end stops no recorder that is going.
    Capturing& c = capturing();
    std::lock_guard registered(c.mutex);
    std::erase(c.recorders, this);
    {
        std::lock_guard lock(m_retryMutex);
        m_bRunning = false;
    }
    m_retryWake.notify_all();
    // Returns once a callback under way has ended: only then is anything freed.
    if (m_capture)
        m_capture->stop();
    m_vctBlocks.clear();
    m_nCarryLen = 0;
}

void AQRecord::stopEveryCapture()
{
    Capturing& c = capturing();
    std::lock_guard lock(c.mutex);
    // Each stop takes itself off the list.
    while (!c.recorders.empty())
        c.recorders.back()->Stop();
}

void AQRecord::AQInputCallBack(const uint8_t* bytes, std::size_t count)
{
    if (!m_bRunning)
        return;
    if (m_bTransmit) {
        EncodeAndSend(bytes, count);
    } else {
        m_nCarryLen = 0;
        m_pCarry.fill(0);
    }
}

uint8_t AQRecord::PeakLevel(const int16_t* samples, std::size_t count)
{
    // In 32 bits: the magnitude of -32768 does not fit 16.
    int32_t peak = 0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int32_t>(samples[i])));
    return peak >= 8192 ? 255 : static_cast<uint8_t>(peak >> 5);
}

void AQRecord::EncodeAndSend(const uint8_t* bytes, std::size_t count)
{
    // The carry, then the new bytes: one stream.
    std::vector<uint8_t> stream(static_cast<std::size_t>(m_nCarryLen) + count);
    std::memcpy(stream.data(), m_pCarry.data(), static_cast<std::size_t>(m_nCarryLen));
    if (count)
        std::memcpy(stream.data() + m_nCarryLen, bytes, count);
    m_nCarryLen = 0;
    const std::size_t total = stream.size();

    std::vector<int16_t> samples(total / 2);
    std::memcpy(samples.data(), stream.data(), samples.size() * 2);
    const uint8_t level = PeakLevel(samples.data(), samples.size());

    const std::size_t whole = total / KWY_TALK_DECODED_LEN;
    for (std::size_t b = 0; b < whole; ++b) {
        std::vector<uint8_t> block(KWY_IMA_PAYLOAD_LEN);
        int size = static_cast<int>(block.size());
        AudioEncShell_Encode(m_hEncoder, samples.data() + b * KWY_TALK_SAMPLES, KWY_TALK_SAMPLES, block.data(), &size);
        m_vctBlocks.push_back(std::move(block));
    }
    const std::size_t rest = total % KWY_TALK_DECODED_LEN;
    std::memcpy(m_pCarry.data(), stream.data() + whole * KWY_TALK_DECODED_LEN, rest);
    m_nCarryLen = static_cast<int>(rest);

    if (m_vctBlocks.empty())
        return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch());
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(clock().wallNow().time_since_epoch());
    TAudioFrameHeader head;
    head.nSeconds = static_cast<uint32_t>(seconds.count());
    head.nMilliseconds = static_cast<uint32_t>(static_cast<uint64_t>(micros.count() / 1000000) * 1000 +
                                               static_cast<uint64_t>(micros.count() % 1000000) / 1000);
    head.nBlockSize = static_cast<uint16_t>(KWY_TALK_BLOCK_LEN);
    head.nBlockCount = static_cast<uint16_t>(m_vctBlocks.size());
    head.nDecodedPerBlock = static_cast<uint16_t>(KWY_TALK_DECODED_LEN);
    head.nLevel = level;
    std::vector<uint8_t> frame(KWY_AUDIO_HEAD_LEN + KWY_TALK_BLOCK_LEN * m_vctBlocks.size(), 0);
    head.Write(frame.data());
    uint8_t* at = frame.data() + KWY_AUDIO_HEAD_LEN;
    for (const auto& block : m_vctBlocks) {
        at[0] = KWY_AUDIO_CODEC_IMA;
        std::memcpy(at + KWY_AUDIO_BLOCK_HEAD_LEN, block.data(), block.size());
        at += KWY_TALK_BLOCK_LEN;
    }
    m_vctBlocks.clear();

    const int r = writeFrame(frame);
    const std::string line = "KWY_WriteFrame=" + std::to_string(r);
    if (r == 0)
        platform::logDebug(kTag, line);
    else
        platform::logWarning(kTag, line);
}

int AQRecord::writeFrame(const std::vector<uint8_t>& frame)
{
    const int length = static_cast<int>(frame.size());
    int r = KWY_WriteFrame(frame.data(), length, kNotACall, kTalkFrameType);
    if (r != 1)
        return r;
    platform::Clock& c = clock();
    const auto deadline = c.monotonicNow() + kWriteRetryLimit;
    std::unique_lock lock(m_retryMutex);
    while (r == 1 && m_bRunning) {
        const auto pause = std::min(deadline, c.monotonicNow() + kWriteRetryPause);
        c.waitUntil(lock, m_retryWake, pause, [this] { return !m_bRunning; });
        if (!m_bRunning || c.monotonicNow() >= deadline)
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
