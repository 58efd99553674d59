// The voice capture's backends: a WAV file handed over in 960-byte buffers on the
// capture's own thread (the last one padded with silence), a stop that waits for the
// handler, files it refuses, and no microphone as a logged failure.
#include "Platform/Audio/VoiceCapture.h"
#include "Platform/Audio/WavFile.h"
#include "Platform/Core/Log.h"
#include "Tests/Support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::audio;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

class VoiceCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("kv-voice-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path wav(const std::string& name, uint32_t rate, uint16_t channels, std::vector<int16_t> samples)
    {
        const fs::path p = dir_ / name;
        EXPECT_TRUE(writePcmWav(p, WavPcm{rate, channels, std::move(samples)}));
        return p;
    }

    fs::path dir_;
};

struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<int16_t>> buffers;
    std::vector<std::size_t> sizes;
    std::thread::id thread;

    VoiceCapture::Handler handler()
    {
        return [this](const uint8_t* bytes, std::size_t count) {
            std::vector<int16_t> samples(count / 2);
            std::memcpy(samples.data(), bytes, samples.size() * 2);
            std::lock_guard lock(mutex);
            buffers.push_back(std::move(samples));
            sizes.push_back(count);
            thread = std::this_thread::get_id();
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return buffers.size() >= n; });
    }
};

TEST_F(VoiceCaptureTest, AWavFileComesIn960ByteBuffersOnTheCapturesThreadThePaddedLastOneLast)
{
    std::vector<int16_t> samples(1000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(i * 7 - 3000);
    auto capture = makeWavVoiceCapture(wav("voice.wav", 8000, 1, samples), 0ms);
    Received got;
    ASSERT_TRUE(capture->start(got.handler()));
    EXPECT_TRUE(capture->running());
    ASSERT_TRUE(got.waitFor(3));
    capture->stop();
    EXPECT_FALSE(capture->running());

    ASSERT_EQ(got.buffers.size(), 3u) << "after the file's end nothing more comes";
    EXPECT_EQ(got.sizes, (std::vector<std::size_t>{960, 960, 960}));
    EXPECT_NE(got.thread, std::this_thread::get_id());
    std::vector<int16_t> joined;
    for (const auto& b : got.buffers)
        joined.insert(joined.end(), b.begin(), b.end());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), joined.begin()));
    EXPECT_TRUE(std::all_of(joined.begin() + 1000, joined.end(), [](int16_t s) { return s == 0; }));

    // A second start reads the file again.
    Received again;
    ASSERT_TRUE(capture->start(again.handler()));
    ASSERT_TRUE(again.waitFor(1));
    capture->stop();
    EXPECT_EQ(again.buffers[0], got.buffers[0]);
}

TEST_F(VoiceCaptureTest, StopReturnsOnlyAfterTheHandlerHasReturned)
{
    auto capture = makeWavVoiceCapture(wav("voice.wav", 8000, 1, std::vector<int16_t>(4800, 1)), 0ms);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> handlerDone{false};
    std::atomic<int> calls{0};
    ASSERT_TRUE(capture->start([&](const uint8_t*, std::size_t) {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
            handlerDone = true;
        }
    }));
    entered.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] {
        capture->stop();
        return handlerDone.load();
    });
    // The stop has begun (the capture no longer runs) before the handler may return, or
    // a slow start of the stopping thread would let the file's next buffers through.
    ASSERT_TRUE(kvtest::eventually([&] { return !capture->running(); }));
    EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout) << "stop waits for the handler";
    release.set_value();
    EXPECT_TRUE(stopping.get());
    EXPECT_EQ(calls.load(), 1) << "nothing after stop";
}

// The talk-back button starts the capture on the main thread, which must not wait for a
// thread's start: the capture's thread is started elsewhere. A thread takes its signal
// mask from the thread that starts it. A stop right after the start is whole too.
TEST_F(VoiceCaptureTest, ItsThreadIsNotStartedByTheThreadThatStartsTheCapture)
{
    auto capture = makeWavVoiceCapture(wav("voice.wav", 8000, 1, std::vector<int16_t>(4800, 1)), 0ms);
    std::atomic<int> maskedInHandler{-1};
    std::thread starter([&] {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGWINCH);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &only, nullptr), 0);
        Received got;
        ASSERT_TRUE(capture->start([&](const uint8_t* bytes, std::size_t count) {
            sigset_t now;
            pthread_sigmask(SIG_BLOCK, nullptr, &now);
            maskedInHandler = sigismember(&now, SIGWINCH);
            got.handler()(bytes, count);
        }));
        ASSERT_TRUE(got.waitFor(1));
        capture->stop();
        // Stopped before its thread may have started: nothing runs after the stop.
        ASSERT_TRUE(capture->start([](const uint8_t*, std::size_t) {}));
        capture->stop();
        EXPECT_FALSE(capture->running());
    });
    starter.join();
    EXPECT_EQ(maskedInHandler.load(), 0) << "the thread that started the capture started its thread";
}

TEST_F(VoiceCaptureTest, FilesItCannotPlayAreALoggedFailureOfStart)
{
    std::ofstream(dir_ / "text.wav") << "not a wave file at all";
    {
        // A data chunk that claims more than the file holds runs to the file's end; a
        // format chunk that does so is refused.
        std::string bytes = "RIFF\x24\x00\x00\x00WAVEfmt \xFF\x00\x00\x00"s;
        bytes.append(16, '\0');
        std::ofstream(dir_ / "cut.wav", std::ios::binary) << bytes;
    }
    struct Case {
        fs::path file;
        std::string reason;
    };
    const Case cases[] = {
        {dir_ / "missing.wav", "cannot be read"},
        {dir_ / "text.wav", "not a RIFF WAVE file"},
        {dir_ / "cut.wav", "runs past the end"},
        {wav("cd.wav", 44100, 1, std::vector<int16_t>(100)), "not 8000 Hz mono"},
        {wav("stereo.wav", 8000, 2, std::vector<int16_t>(100)), "not 8000 Hz mono"},
    };
    for (const Case& c : cases) {
        platform::ScopedLogCapture log;
        auto capture = makeWavVoiceCapture(c.file, 0ms);
        EXPECT_FALSE(capture->start([](const uint8_t*, std::size_t) {})) << c.file;
        EXPECT_FALSE(capture->running());
        EXPECT_TRUE(log.contains("voice capture cannot start")) << c.file;
        EXPECT_TRUE(log.contains(c.reason)) << c.file;
    }
}

TEST_F(VoiceCaptureTest, NoMicrophoneIsALoggedFailureOfStartNeverACrash)
{
    platform::ScopedLogCapture log;
    auto capture = makeOpenALVoiceCapture();
    EXPECT_FALSE(capture->start([](const uint8_t*, std::size_t) { FAIL() << "no buffer without a device"; }));
    EXPECT_FALSE(capture->running());
    EXPECT_TRUE(log.contains("voice capture cannot start: no capture device"));
    capture->stop();
    EXPECT_FALSE(makeOpenALVoiceCapture("no such device")->start([](const uint8_t*, std::size_t) {}));
}

TEST_F(VoiceCaptureTest, ReadsTheExtensibleFormOfOpenALSoftsWaveOutput)
{
    // The head OpenAL Soft's "wave" driver writes for 16-bit mono at 8000 Hz.
    std::string bytes = "RIFF\0\0\0\0WAVEfmt \x28\0\0\0\xFE\xFF\x01\0\x40\x1F\0\0\x80\x3E\0\0\x02\0\x10\0"s +
                        "\x16\0\x10\0\x04\0\0\0\x01\0\0\0\0\0\x10\0\x80\0\0\xAA\0\x38\x9B\x71"s + "data\0\0\0\0"s +
                        "\x01\x00\xFF\xFF"s;
    std::ofstream(dir_ / "ext.wav", std::ios::binary) << bytes;
    std::string why;
    auto pcm = readPcmWav(dir_ / "ext.wav", &why);
    ASSERT_TRUE(pcm) << why;
    EXPECT_EQ(pcm->rate, 8000u);
    EXPECT_EQ(pcm->channels, 1);
    EXPECT_EQ(pcm->samples, (std::vector<int16_t>{1, -1})) << "a data length left 0 runs to the end";
}

} // namespace
