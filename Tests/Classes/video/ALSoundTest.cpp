// Playback of the camera's sound on OpenAL Soft's own output drivers: "null" (the test
// binary's default) for the queue's rules, and "wave" (a WAV file at 8000 Hz mono) for
// what comes out. Each case runs in a process of its own, so the driver is chosen
// before OpenAL Soft reads its settings.
#include "Classes/video/ALSound.h"
#include "Platform/Audio/WavFile.h"

#include <AL/al.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds 16-bit little-endian PCM of a sine at `hz`, sampled at 8000 Hz with amplitude 8000;
// `from` shifts the phase so that chunks made one after another continue the same wave. For
// example, 480 samples give 960 bytes, which is 60 ms of sound.
std::vector<uint8_t> tone(double hz, std::size_t samples, std::size_t from = 0)
{
    std::vector<uint8_t> bytes(samples * 2);
    for (std::size_t i = 0; i < samples; ++i) {
        // An amplitude of 8000 keeps every sample well inside the int16 range, so the cast never
        // wraps.
        const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * double(from + i) / 8000.0));
        // The low byte goes first, then the high byte, so each pair of bytes is one little-endian
        // sample.
        bytes[2 * i] = static_cast<uint8_t>(s & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
    }
    return bytes;
}

class ALSoundTest : public ::testing::Test {
protected:
    // Clears any device hook, ends the record and waits for the device queue to empty, so no case
    // leaves an open or a close running into the next one.
    void TearDown() override
    {
        ALS_SetDeviceHook(nullptr);
        ALS_Destroy();
        ALS_WaitForDevice();
    }
};

// Before ALS_Init there is no record: queueing reports failure (nonzero), and Stop and
// SetPlaying(1) leave playing at 0.
TEST_F(ALSoundTest, NotPlayingBeforeInitAndNothingQueued)
{
    EXPECT_EQ(ALS_IsPlaying(), 0);
    const auto chunk = tone(440, 480);
    EXPECT_NE(ALS_QueueBuf(chunk.data(), 960), 0);
    ALS_Stop();
    ALS_SetPlaying(1);
    EXPECT_EQ(ALS_IsPlaying(), 0) << "no record to set";
}

// A muted record refuses the chunk and queues nothing. The source stays in AL_INITIAL because
// nothing ever started it.
TEST_F(ALSoundTest, AChunkWhileMutedIsDroppedAndTheSourceIsNotTouched)
{
    ALS_Init();
    ALS_WaitForDevice();
    // A fresh record starts out playing.
    ASSERT_EQ(ALS_IsPlaying(), 1);
    ALS_SetPlaying(0);
    EXPECT_EQ(ALS_IsPlaying(), 0);
    const auto chunk = tone(440, 480);
    EXPECT_NE(ALS_QueueBuf(chunk.data(), 960), 0);
    EXPECT_EQ(ALS_QueuedBytes(), 0u);
    EXPECT_EQ(ALS_SourceState(), AL_INITIAL) << "never started";
}

TEST_F(ALSoundTest, StopThenResumeAndOneChunkPlaysAgain)
{
    ALS_Init();
    ALS_WaitForDevice();
    const auto chunk = tone(440, 480);
    ASSERT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
    EXPECT_EQ(ALS_SourceState(), kALSPlaying);
    // ALS_Stop prints its result on stdout, so the output is captured to check that it reports "
    // error = 0".
    testing::internal::CaptureStdout();
    ALS_Stop();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(" error = 0\n"), std::string::npos) << printed;
    EXPECT_EQ(ALS_IsPlaying(), 0);
    EXPECT_EQ(ALS_QueuedBytes(), 0u);
    EXPECT_NE(ALS_SourceState(), kALSPlaying);
    // ALS_Resume hands back the value it was given and sets the record to playing.
    EXPECT_EQ(ALS_Resume(42), 42);
    EXPECT_EQ(ALS_IsPlaying(), 1);
    ASSERT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
    EXPECT_EQ(ALS_SourceState(), kALSPlaying);
}

// A second ALS_Init on a live record keeps the mute flag, the queued bytes and the playing source
// as they were.
TEST_F(ALSoundTest, ASecondInitChangesNothing)
{
    ALS_Init();
    ALS_WaitForDevice();
    const auto chunk = tone(440, 480);
    ASSERT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
    ALS_SetPlaying(0);
    ALS_Init();
    ALS_WaitForDevice();
    EXPECT_EQ(ALS_IsPlaying(), 0) << "the record stays as it was";
    EXPECT_GT(ALS_QueuedBytes(), 0u);
    EXPECT_EQ(ALS_SourceState(), kALSPlaying);
}

// One hundred chunks of 960 bytes make 96000 bytes, six seconds at 16000 bytes a second. The queue
// may never go more than one chunk past kALSMaxQueuedBytes, and most chunks must be refused.
TEST_F(ALSoundTest, ABurstStaysWithinHalfASecond)
{
    ALS_Init();
    ALS_WaitForDevice();
    int dropped = 0;
    for (int i = 0; i < 100; ++i) {
        // `from` of i*480 keeps the wave continuous from one chunk to the next.
        const auto chunk = tone(440, 480, static_cast<std::size_t>(i) * 480);
        if (ALS_QueueBuf(chunk.data(), 960) != 0)
            ++dropped;
        EXPECT_LE(ALS_QueuedBytes(), kALSMaxQueuedBytes + 960);
    }
    EXPECT_GT(dropped, 80);
}

// 961 bytes loses its last odd byte, so the amount queued is even and at most 960. A single byte
// leaves nothing after that trim, so it is refused, and a null pointer is refused as well.
TEST_F(ALSoundTest, AnOddTrailingByteIsDropped)
{
    ALS_Init();
    ALS_WaitForDevice();
    const auto chunk = tone(440, 481);
    EXPECT_EQ(ALS_QueueBuf(chunk.data(), 961), 0);
    const uint32_t queued = ALS_QueuedBytes();
    EXPECT_LE(queued, 960u);
    EXPECT_EQ(queued % 2, 0u);
    EXPECT_NE(ALS_QueueBuf(chunk.data(), 1), 0) << "nothing left to play";
    EXPECT_NE(ALS_QueueBuf(nullptr, 960), 0);
}

// Destroy ends the record, and a second Destroy is harmless. A later Init starts a new record that
// plays, whatever the old mute flag was.
TEST_F(ALSoundTest, DestroyEndsTheRecordAndAnInitAfterwardsStartsAgain)
{
    ALS_Init();
    ALS_WaitForDevice();
    ALS_SetPlaying(0);
    const auto chunk = tone(440, 480);
    ALS_Resume(0);
    ASSERT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
    ALS_SetPlaying(0); // muted with a buffer on the source: it goes with the source
    ALS_Destroy();
    EXPECT_EQ(ALS_IsPlaying(), 0);
    ALS_Destroy();
    ALS_Init();
    ALS_WaitForDevice();
    EXPECT_EQ(ALS_IsPlaying(), 1);
    EXPECT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
}

// Holds the device queue at one kind of step and records the steps it saw, with the
// devices open as each began.
class DeviceGate {
public:
    explicit DeviceGate(ALSDeviceStep holdAt) : holdAt_(holdAt)
    {
        // Runs on the device queue. Under the mutex it records the step together with the number
        // of devices open as it begins, wakes held(), and blocks the queue at holdAt_ until
        // release().
        ALS_SetDeviceHook([this](ALSDeviceStep step) {
            std::unique_lock g(mutex_);
            steps_.emplace_back(step, ALS_OpenDevices());
            cv_.notify_all();
            if (step == holdAt_)
                cv_.wait(g, [&] { return released_; });
        });
    }
    ~DeviceGate()
    {
        // Releases before waiting; otherwise ALS_WaitForDevice would wait on a hook that never
        // returns. The hook is cleared last because it captures `this`.
        release();
        ALS_WaitForDevice();
        ALS_SetDeviceHook(nullptr);
    }
    // True once the queue sits at the held step.
    bool held()
    {
        std::unique_lock g(mutex_);
        // Bounded at 20 s, so a step that never arrives makes the test's assertion fail instead of
        // hanging.
        return cv_.wait_for(g, 20s, [&] {
            for (const auto& s : steps_) {
                if (s.first == holdAt_)
                    return true;
            }
            return false;
        });
    }
    void release()
    {
        std::lock_guard g(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    // Returns a copy taken under the lock, since the hook may still be appending.
    std::vector<std::pair<ALSDeviceStep, int>> steps()
    {
        std::lock_guard g(mutex_);
        return steps_;
    }

private:
    const ALSDeviceStep holdAt_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::pair<ALSDeviceStep, int>> steps_;
};

using Steps = std::vector<std::pair<ALSDeviceStep, int>>;
constexpr auto kOpen = ALSDeviceStep::Open;
constexpr auto kClose = ALSDeviceStep::Close;

// {kClose, 1} then {kOpen, 0} shows the new device opened only after the old one had closed.
// ALS_Init returns at once, with the record playing but no source yet.
TEST_F(ALSoundTest, ANewScreensDeviceOpensOnlyAfterTheLastOneClosedAndNoCallWaitsForIt)
{
    ALS_Init();
    ALS_WaitForDevice();
    ASSERT_EQ(ALS_OpenDevices(), 1);
    const auto chunk = tone(440, 480);
    DeviceGate gate(kClose);
    // The first screen leaves and the next opens while the first device is still closing.
    ALS_Destroy();
    ASSERT_TRUE(gate.held());
    ALS_Init();
    EXPECT_EQ(ALS_IsPlaying(), 1);
    EXPECT_NE(ALS_QueueBuf(chunk.data(), 960), 0) << "no source before its device is open";
    // Reports that the device queue still has work pending.
    EXPECT_FALSE(ALS_DeviceSettled());
    EXPECT_EQ(ALS_OpenDevices(), 1) << "the old device is still closing";
    gate.release();
    ALS_WaitForDevice();
    EXPECT_EQ(gate.steps(), (Steps{{kClose, 1}, {kOpen, 0}}));
    EXPECT_EQ(ALS_OpenDevices(), 1);
    EXPECT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
    EXPECT_EQ(ALS_SourceState(), kALSPlaying);
}

// Each Init/Destroy pair made while the first open is held becomes its own open and close, in
// order. When the queue drains, no device is left open.
TEST_F(ALSoundTest, LeavingWhileTheDeviceOpensClosesItAgain)
{
    {
        DeviceGate gate(kOpen);
        ALS_Init();
        ASSERT_TRUE(gate.held());
        ALS_Destroy();
        EXPECT_EQ(ALS_IsPlaying(), 0);
        // A screen after it, while the first device is still opening.
        ALS_Init();
        ALS_Destroy();
        gate.release();
        ALS_WaitForDevice();
        // Each pair is the step and the number of devices open as that step began.
        EXPECT_EQ(gate.steps(), (Steps{{kOpen, 0}, {kClose, 1}, {kOpen, 0}, {kClose, 1}}));
        EXPECT_EQ(ALS_OpenDevices(), 0);
    }
    ALS_Init();
    ALS_WaitForDevice();
    EXPECT_EQ(ALS_OpenDevices(), 1);
    const auto chunk = tone(440, 480);
    EXPECT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
}

// A mute given while the device is still opening remains after it opens: the chunk is refused and
// the source is never started, until ALS_Resume unmutes.
TEST_F(ALSoundTest, ACallersWordBeforeTheDeviceOpensStands)
{
    const auto chunk = tone(440, 480);
    {
        DeviceGate gate(kOpen);
        ALS_Init();
        ASSERT_TRUE(gate.held());
        ALS_SetPlaying(0);
    }
    EXPECT_EQ(ALS_IsPlaying(), 0);
    EXPECT_NE(ALS_QueueBuf(chunk.data(), 960), 0);
    EXPECT_EQ(ALS_SourceState(), AL_INITIAL);
    ALS_Resume(0);
    EXPECT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
}

// The dominant frequency of `samples` among 10 Hz steps from 100 to 3900 Hz.
double dominant(const std::vector<int16_t>& samples)
{
    // Correlates the samples with a cosine and a sine at each candidate frequency (one DFT bin).
    // The candidate with the largest re² + im² wins, so the answer is a multiple of 10 Hz.
    double best = 0, bestHz = 0;
    for (double hz = 100; hz < 3900; hz += 10) {
        double re = 0, im = 0;
        for (std::size_t n = 0; n < samples.size(); ++n) {
            re += samples[n] * std::cos(2 * M_PI * hz * double(n) / 8000.0);
            im += samples[n] * std::sin(2 * M_PI * hz * double(n) / 8000.0);
        }
        const double power = re * re + im * im;
        if (power > best) {
            best = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

TEST(ALSoundWave, A1kHzToneInGivesA1kHzToneInTheWaveDriversFile)
{
    // The process id and a random number make a directory of its own, for the config and the WAV
    // file.
    const fs::path dir = fs::temp_directory_path() /
                         ("kv-als-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path out = dir / "out.wav";
    std::ofstream(dir / "alsoft.conf") << "[general]\nfrequency=8000\nchannels=mono\nsample-type=int16\n"
                                       << "[wave]\nfile=" << out.string() << "\n";
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
    ::setenv("ALSOFT_CONF", (dir / "alsoft.conf").c_str(), 1);

    ALS_Init();
    ALS_WaitForDevice();
    ASSERT_EQ(ALS_IsPlaying(), 1);
    // One second of tone, fed as the audio thread would: a chunk whenever less than a
    // quarter second waits (the wave driver plays in real time).
    std::size_t fed = 0;
    // Both the feeding loop and the draining loop share this real-time bound of 10 s.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // 8000 samples make one second of tone.
    while (fed < 8000 && std::chrono::steady_clock::now() < limit) {
        // 4000 bytes are 2000 samples, a quarter second. Keeping no more than that waiting keeps
        // the queue under its limit, so no chunk is refused.
        if (ALS_QueuedBytes() < 4000) {
            const auto chunk = tone(1000, 480, fed);
            ASSERT_EQ(ALS_QueueBuf(chunk.data(), 960), 0);
            fed += 480;
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    // Waits for the queue to drain, so that the whole second reaches the file before the device
    // closes.
    while (ALS_QueuedBytes() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(5ms);
    ALS_Destroy();
    // The wave driver completes its file as the device closes.
    ALS_WaitForDevice();

    std::string why;
    const auto pcm = platform::audio::readPcmWav(out, &why);
    ASSERT_TRUE(pcm) << why;
    EXPECT_EQ(pcm->rate, 8000u);
    EXPECT_EQ(pcm->channels, 1);
    // The loudest stretch of 2000 samples: the tone.
    ASSERT_GT(pcm->samples.size(), 4000u);
    std::size_t bestAt = 0;
    double bestEnergy = -1;
    // Quarter-second windows of 2000 samples, stepping by 500. The window with the most energy is
    // the tone, away from any silence before or after it.
    for (std::size_t at = 0; at + 2000 <= pcm->samples.size(); at += 500) {
        double e = 0;
        for (std::size_t n = at; n < at + 2000; ++n)
            e += double(pcm->samples[n]) * pcm->samples[n];
        if (e > bestEnergy) {
            bestEnergy = e;
            bestAt = at;
        }
    }
    const std::vector<int16_t> window(pcm->samples.begin() + static_cast<std::ptrdiff_t>(bestAt),
                                      pcm->samples.begin() + static_cast<std::ptrdiff_t>(bestAt + 2000));
    // A tolerance of 10 Hz is one step of dominant()'s frequency grid.
    EXPECT_NEAR(dominant(window), 1000, 10);
    fs::remove_all(dir);
}

} // namespace
