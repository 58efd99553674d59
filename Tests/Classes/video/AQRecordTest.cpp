// The talk-back recorder on a fake capture and the fake flat API: talk frames byte for
// byte against an IMA ADPCM reference of the test's own, the carry between buffers, the
// level byte, transmit off, the encoder's state across sessions, a busy talk channel,
// and a stop while a frame is being written. Time is the recorder's virtual clock. Also the
// application's end with a slow device: nothing waits for its close.
#include "Classes/video/AQRecord.h"
#include "Classes/video/ALSound.h"
#include "Platform/Core/Log.h"
#include "Tests/KWYLib/Audio/AudioTestFrames.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FakeVoiceCapture.h"
#include "Tests/Support/KwyFake.h"
#include "Tests/Support/ProcessEnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

using namespace kv::video;
using namespace std::chrono_literals;

namespace {

// 2015-06-12 01:30:05.123456 UTC.
const auto kWall = std::chrono::system_clock::time_point(std::chrono::microseconds(1434072605123456LL));

std::vector<uint8_t> bytesOf(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

std::vector<int16_t> ramp(std::size_t n, int from, int step)
{
    std::vector<int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(std::clamp<int>(from + static_cast<int>(i) * step, -32768, 32767));
    return s;
}

uint32_t le(const std::vector<uint8_t>& f, std::size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(f[at + static_cast<std::size_t>(i)]) << (8 * i);
    return v;
}

class AQRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kwyfake::reset();
        clock.setWallTime(kWall);
        AQRecord::Environment env;
        env.makeCapture = [this] { return std::make_unique<kvtest::FakeVoiceCapture>(control); };
        env.clock = &clock;
        recorder = std::make_unique<AQRecord>(env);
    }
    void TearDown() override
    {
        recorder.reset();
        ALS_WaitForDevice();
        kwyfake::reset();
    }
    // The device opens on the sound device queue: the capture runs once that has run.
    bool start()
    {
        const bool asked = recorder->Start();
        ALS_WaitForDevice();
        return asked && control->isRunning();
    }
    // The device closes there too: what the last callback left is dropped after it.
    void stop()
    {
        recorder->Stop();
        ALS_WaitForDevice();
    }
    // The block the recorder must have made of these 480 samples, as the reference
    // encoder continues.
    std::vector<uint8_t> expectedBlock(const int16_t* samples)
    {
        std::vector<uint8_t> block = {1, 0, 0, 0};
        std::vector<int16_t> predicted;
        const auto payload = reference.encode(std::vector<int16_t>(samples, samples + 480), predicted);
        block.insert(block.end(), payload.begin(), payload.end());
        return block;
    }
    static std::vector<uint8_t> blockOf(const std::vector<uint8_t>& frame)
    {
        return std::vector<uint8_t>(frame.begin() + 28, frame.begin() + 280);
    }

    platform::VirtualClock clock;
    std::shared_ptr<kvtest::FakeVoiceCapture::Control> control = std::make_shared<kvtest::FakeVoiceCapture::Control>();
    std::unique_ptr<AQRecord> recorder;
    audiotest::RefIma reference; // an IMA ADPCM encoder of the tests' own
};

TEST_F(AQRecordTest, SilenceOfOneBufferGivesOne280ByteFrameFieldByField)
{
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    ASSERT_TRUE(control->deliver(std::vector<uint8_t>(960, 0)));
    const auto frames = kwyfake::writtenFrames();
    ASSERT_EQ(frames.size(), 1u);
    const auto& f = frames[0];
    ASSERT_EQ(f.size(), 280u);
    EXPECT_EQ(le(f, 0, 4), 1434072605u);
    EXPECT_EQ(le(f, 4, 4), static_cast<uint32_t>(1434072605ULL * 1000 + 123)) << "kept modulo 2^32";
    EXPECT_EQ(f[8], 1);
    EXPECT_EQ(le(f, 9, 3), 0u);
    EXPECT_EQ(le(f, 12, 2), 252u);
    EXPECT_EQ(f[14], 1);
    EXPECT_EQ(f[15], 16);
    EXPECT_EQ(le(f, 16, 2), 80u);
    EXPECT_EQ(le(f, 18, 2), 1u) << "block count";
    EXPECT_EQ(le(f, 20, 2), 1u);
    EXPECT_EQ(le(f, 22, 2), 960u);
    EXPECT_EQ(f[24], 0) << "level of silence";
    EXPECT_EQ(le(f, 25, 3), 0u);
    const std::vector<int16_t> silence(480, 0);
    EXPECT_EQ(blockOf(f), expectedBlock(silence.data()));
    EXPECT_EQ(recorder->carryLength(), 0);
    EXPECT_EQ(kwyfake::callsOf("KWY_WriteFrame").at(0).args, (std::vector<std::string>{"280", "0", "2"}));
}

TEST_F(AQRecordTest, BytesThatFillNoBlockAreCarriedIntoTheNextFrame)
{
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    const auto first = ramp(250, -2000, 13);
    const auto second = ramp(480, 1500, -9);
    control->deliver(bytesOf(first));
    EXPECT_TRUE(kwyfake::writtenFrames().empty());
    EXPECT_EQ(recorder->carryLength(), 500);
    control->deliver(bytesOf(second));
    const auto frames = kwyfake::writtenFrames();
    ASSERT_EQ(frames.size(), 1u);
    std::vector<int16_t> stream = first;
    stream.insert(stream.end(), second.begin(), second.begin() + 230);
    EXPECT_EQ(blockOf(frames[0]), expectedBlock(stream.data())) << "the 500 carried bytes, then 460 new ones";
    EXPECT_EQ(recorder->carryLength(), 500);
}

TEST_F(AQRecordTest, TheLevelIsThePeakMagnitudeOver32CappedAt255)
{
    struct Case {
        int16_t peak;
        uint8_t level;
    };
    const Case cases[] = {{0, 0}, {4000, 125}, {-4000, 125}, {8191, 255}, {8192, 255}, {-32768, 255}, {31, 0}};
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    for (const Case& c : cases) {
        std::vector<int16_t> samples(480, 3);
        samples[77] = c.peak;
        kwyfake::clearCalls();
        const std::size_t before = kwyfake::writtenFrames().size();
        control->deliver(bytesOf(samples));
        const auto frames = kwyfake::writtenFrames();
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back()[24], c.level) << c.peak;
        EXPECT_EQ(AQRecord::PeakLevel(samples.data(), samples.size()), c.level);
    }
    const int16_t lowest = -32768;
    EXPECT_EQ(AQRecord::PeakLevel(&lowest, 1), 255) << "its magnitude does not fit 16 bits";
}

TEST_F(AQRecordTest, NotTransmittingSendsNothingAndDropsTheCarryNotRunningDoesNothing)
{
    recorder->AQInputCallBack(std::vector<uint8_t>(960, 1).data(), 960);
    EXPECT_TRUE(kwyfake::writtenFrames().empty()) << "not running";
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    control->deliver(std::vector<uint8_t>(500, 1));
    EXPECT_EQ(recorder->carryLength(), 500);
    recorder->m_bTransmit = false;
    control->deliver(std::vector<uint8_t>(960, 1));
    control->deliver(std::vector<uint8_t>(960, 1));
    EXPECT_TRUE(kwyfake::writtenFrames().empty());
    EXPECT_EQ(recorder->carryLength(), 0);
    recorder->m_bTransmit = true;
    control->deliver(std::vector<uint8_t>(960, 0));
    EXPECT_EQ(kwyfake::writtenFrames().size(), 1u);
    stop();
    EXPECT_FALSE(control->deliver(std::vector<uint8_t>(960, 0)));
}

TEST_F(AQRecordTest, ASecondTalkSessionContinuesThePredictorAndStepIndex)
{
    const auto loud = ramp(480, -12000, 50);
    const auto next = ramp(480, 9000, -20);
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    control->deliver(bytesOf(loud));
    control->deliver(std::vector<uint8_t>(300, 9)); // carried, then dropped by Stop
    stop();
    EXPECT_EQ(recorder->carryLength(), 0);
    ASSERT_TRUE(start());
    control->deliver(bytesOf(next));
    const auto frames = kwyfake::writtenFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(blockOf(frames[0]), expectedBlock(loud.data()));
    const auto second = expectedBlock(next.data());
    EXPECT_EQ(blockOf(frames[1]), second);
    EXPECT_NE(second[10], 0) << "the second block starts from the first one's step index";
    EXPECT_EQ(control->starts, 2);
}

TEST_F(AQRecordTest, ABusyChannelIsAskedAgainForAt60MsThenTheFrameIsDropped)
{
    platform::ScopedLogCapture log;
    kwyfake::setWriteFrameResult(1);
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    auto capture = std::async(std::launch::async, [&] { control->deliver(std::vector<uint8_t>(960, 0)); });
    int waited = 0;
    while (capture.wait_for(0ms) != std::future_status::ready && waited < 200) {
        if (clock.waitForSleepers(1, 1s))
            clock.advance(1ms);
        ++waited;
    }
    capture.get();
    EXPECT_GE(waited, 59);
    EXPECT_LE(waited, 62) << "dropped after about one frame's time";
    const int tries = kwyfake::countOf("KWY_WriteFrame");
    EXPECT_GE(tries, 25);
    EXPECT_LE(tries, 32);
    EXPECT_TRUE(log.contains("talk frame dropped"));
    EXPECT_TRUE(log.contains("KWY_WriteFrame=1"));
}

TEST_F(AQRecordTest, StopEndsTheRetriesAtOnce)
{
    kwyfake::setWriteFrameResult(1);
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    auto capture = std::async(std::launch::async, [&] { control->deliver(std::vector<uint8_t>(960, 0)); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    recorder->Stop(); // the virtual clock never moves: only the stop can end the pause
    EXPECT_EQ(capture.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(recorder->running());
}

TEST_F(AQRecordTest, BusyTwiceThenSentSendsTheFrameOnce)
{
    platform::ScopedLogCapture log;
    kwyfake::pushWriteFrameResults({1, 1});
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    auto capture = std::async(std::launch::async, [&] { control->deliver(std::vector<uint8_t>(960, 0)); });
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(AQRecord::kWriteRetryPause);
    }
    ASSERT_EQ(capture.wait_for(5s), std::future_status::ready);
    const auto frames = kwyfake::writtenFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], frames[2]) << "the same frame each time";
    EXPECT_TRUE(log.contains("KWY_WriteFrame=0"));
    EXPECT_FALSE(log.contains("dropped"));
}

TEST_F(AQRecordTest, StopReturnsAtOnceAndNothingIsFreedBeforeTheCallbackEnds)
{
    std::promise<void> inWrite, release;
    std::shared_future<void> released = release.get_future().share();
    kwyfake::setOnCall([&](const kwyfake::Call& c) {
        if (c.name == "KWY_WriteFrame") {
            inWrite.set_value();
            released.wait();
        }
    });
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    auto capture = std::async(std::launch::async, [&] { control->deliver(std::vector<uint8_t>(1400, 0)); });
    inWrite.get_future().wait();
    recorder->Stop(); // waits for neither the callback nor the device
    EXPECT_FALSE(recorder->running());
    EXPECT_FALSE(ALS_DeviceSettled()) << "the device's stop waits for the callback under way";
    release.set_value();
    capture.get();
    ALS_WaitForDevice();
    EXPECT_EQ(recorder->carryLength(), 0) << "the carry the callback left is emptied after it";
    EXPECT_FALSE(control->isRunning());
    kwyfake::setOnCall(nullptr);
}

TEST_F(AQRecordTest, NoMicrophoneIsAFailedStartAndNothingRuns)
{
    control->startFails = true;
    EXPECT_TRUE(recorder->Start()) << "asked of the device queue";
    ALS_WaitForDevice();
    EXPECT_FALSE(recorder->running());
    EXPECT_EQ(control->starts, 1);
    recorder->Stop();
    ALS_WaitForDevice();
}

} // namespace

namespace {

// The application's end with a microphone that takes 2 s to close: the end waits for no
// close (it goes on on the sound device's queue), and what the closing device still
// delivers is neither encoded nor sent.
class OffTheMainThreadTalkEnd : public AQRecordTest {};

TEST_F(OffTheMainThreadTalkEnd, TheEndWaitsForNoSlowCloseAndSendsNothingAfterIt)
{
    control->clock = &clock;
    control->closeTakes = 2000ms;
    recorder->m_bTransmit = true;
    ASSERT_TRUE(start());
    ALS_WaitForDevice();
    ASSERT_TRUE(control->deliver(std::vector<uint8_t>(960, 0)));
    ASSERT_EQ(kwyfake::writtenFrames().size(), 1u);

    auto ending = std::async(std::launch::async, [] { AQRecord::stopEveryCapture(); });
    EXPECT_EQ(ending.wait_for(5s), std::future_status::ready) << "the end waited for the microphone's close";
    // The device is still closing, and delivers meanwhile: nothing of it goes.
    EXPECT_TRUE(control->waitFor([](kvtest::FakeVoiceCapture::Control& c) { return c.closing; }));
    control->deliver(std::vector<uint8_t>(960, 0));
    EXPECT_EQ(kwyfake::writtenFrames().size(), 1u) << "voice sent after the end";
    clock.advance(2s);
    ending.get();
    ALS_WaitForDevice();
    EXPECT_FALSE(control->isRunning());
    EXPECT_EQ(control->read([](kvtest::FakeVoiceCapture::Control& c) { return c.onMain; }), 0);
}

// The process's exit with a sound device's close under way when the application ends,
// a close that takes 5 s or never returns: the process is gone within 2 s of the end,
// cleanly, the device work asked after the close never begins, and the libraries' own
// clean-up at exit does not run under the close. Each case runs in a
// process of its own, ended as the application's main() ends it.
enum class SlowClose { Microphone, OutputDevice };

// Stands for the shared libraries' clean-up at exit (the sound library's among them),
// which runs after every handler the program registers: registered at load, before any
// of them. A case that watches it ends with kLibrariesCleanedUp when it runs, as the
// sound library asserts when its clean-up runs under a close still inside it.
constexpr int kLibrariesCleanedUp = 9;
std::atomic<bool> watchLibraryCleanUp{false};
[[maybe_unused]] const bool kLibraryCleanUpRegistered = [] {
    std::atexit([] {
        if (watchLibraryCleanUp.load())
            std::_Exit(kLibrariesCleanedUp);
    });
    return true;
}();

class OffTheMainThreadSoundEnd : public AQRecordTest {
protected:
    [[noreturn]] void endWhileClosing(SlowClose which)
    {
        using namespace kvtest::ending;
        // The device keeps its own time to the end: nothing of the test's may go first.
        static auto* deviceClock = new platform::RealClock;
        static std::atomic<bool> closing{false};
        if (which == SlowClose::Microphone) {
            control->clock = deviceClock;
            control->closeTakes = 5000ms;
            need(start());
        } else {
            ALS_Init();
            ALS_WaitForDevice();
            need(ALS_OpenDevices() == 1);
            // An output device whose close never returns.
            ALS_SetDeviceHook([](ALSDeviceStep step) {
                if (step != ALSDeviceStep::Close)
                    return;
                closing = true;
                for (;;)
                    std::this_thread::sleep_for(1h);
            });
        }
        endWithinAFewSeconds(2s);
        // The application's end: the capture stops (its device closes on the device
        // queue), and the screen's sound goes.
        AQRecord::stopEveryCapture();
        ALS_Destroy();
        if (which == SlowClose::Microphone)
            need(control->waitFor([](kvtest::FakeVoiceCapture::Control& c) { return c.closing; }));
        else
            need(kvtest::eventually([] { return closing.load(); }));
        // Device work asked behind the close: it must not begin.
        ALS_PostDeviceWork([] { std::_Exit(kStartedAfterTheEnd); });
        // The close is still inside the device's library: its clean-up must not run.
        watchLibraryCleanUp = true;
        endProcess(0);
    }
};

TEST_F(OffTheMainThreadSoundEnd, TheProcessEndsWithinTwoSecondsWhileADeviceClosesForSecondsOrForEver)
{
    // The program runs threads from its load: each case runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        SlowClose which;
    } rows[] = {
        {"a microphone whose close takes 5 s", SlowClose::Microphone},
        {"an output device whose close never returns", SlowClose::OutputDevice},
    };
    const kvtest::ending::NoLeakScanInCases noLeakScan;
    for (const auto& row : rows)
        EXPECT_EXIT(endWhileClosing(row.which), ::testing::ExitedWithCode(0),
                    ::testing::Not(::testing::HasSubstr("Sanitizer")))
            << row.name;
}

} // namespace
