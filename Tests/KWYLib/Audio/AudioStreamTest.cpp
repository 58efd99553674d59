// The audio thread pair with a reader of the test's own: frames decoded and
// handed to the callback in order, refused frames skipped, "no frame yet"
// and a dropped malformed frame keep it running, any other read result ends
// both threads by themselves, and a stop joins them.
#include "KWYLib/Classes/Audio/AudioStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

#include "Tests/KWYLib/Audio/AudioTestFrames.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Watched.h"

using namespace omtx2_sdk;
using namespace audiotest;

namespace {

struct Heard {
    std::vector<uint32_t> lengths;
};

int OnPcm(uint8_t*, uint32_t len, void* user)
{
    static_cast<kvtest::Watched<Heard>*>(user)->update([len](Heard& h) { h.lengths.push_back(len); });
    return 0;
}

// Hands out the queued results one per read: a frame (0), or a bare result.
struct Script {
    std::mutex m;
    std::deque<std::pair<int, std::vector<uint8_t>>> steps;
    std::atomic<int> reads{0};

    TVideoFrameReader reader()
    {
        return [this](uint8_t* buf, uint32_t cap, int& type, bool& key, uint32_t& len) {
            ++reads;
            std::lock_guard lock(m);
            if (steps.empty()) return 1;
            auto [r, frame] = steps.front();
            steps.pop_front();
            if (r == 0) {
                EXPECT_LE(frame.size(), cap);
                std::memcpy(buf, frame.data(), frame.size());
                len = static_cast<uint32_t>(frame.size());
                type = 2;
                key = true;
            }
            return r;
        };
    }
    void add(int r, std::vector<uint8_t> frame = {})
    {
        std::lock_guard lock(m);
        steps.emplace_back(r, std::move(frame));
    }
};

std::vector<uint8_t> Frame(int blocks)
{
    return ImaFrame(std::vector<std::vector<uint8_t>>(static_cast<std::size_t>(blocks), ImaPayload(0, 20, 0x42)));
}

class AudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override { settings.setAudioCallBack(OnPcm, &heard); }
    kvtest::Watched<Heard> heard;
    CAudioSettings settings;
    CAudioStream stream{settings};
    Script script;
};

TEST_F(AudioStreamTest, DecodesFramesInOrderAndSkipsRefusedOnes)
{
    script.add(0, Frame(1));
    script.add(0, std::vector<uint8_t>(20, 0));  // shorter than its head
    script.add(1);
    script.add(KWY_READ_FRAME_DROPPED);
    script.add(0, Frame(3));
    script.add(0, Frame(2));
    ASSERT_TRUE(stream.start(script.reader()));
    EXPECT_FALSE(stream.start(script.reader()));
    ASSERT_TRUE(heard.waitUntil([](const Heard& h) { return h.lengths.size() >= 3; }));
    EXPECT_TRUE(stream.active());
    stream.stop();
    EXPECT_FALSE(stream.started());
    EXPECT_EQ(heard.snapshot().lengths, (std::vector<uint32_t>{960, 2880, 1920}));
    EXPECT_EQ(stream.decodedFrames(), 3u);
    EXPECT_EQ(stream.refusedFrames(), 1u);
}

TEST_F(AudioStreamTest, ReadErrorEndsBothThreadsButTheStreamStaysStarted)
{
    script.add(0, Frame(1));
    script.add(-4008);
    script.add(0, Frame(1));  // never read
    ASSERT_TRUE(stream.start(script.reader()));
    ASSERT_TRUE(kvtest::eventually([&] { return !stream.active(); }));
    EXPECT_TRUE(stream.started());
    const int reads = script.reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(script.reads.load(), reads);  // nothing reads any more
    stream.stop();
    EXPECT_FALSE(stream.started());
    // It starts again after the stop.
    script.add(0, Frame(1));
    ASSERT_TRUE(stream.start(script.reader()));
    ASSERT_TRUE(heard.waitUntil([](const Heard& h) { return !h.lengths.empty(); }));
    stream.stop();
}

TEST_F(AudioStreamTest, WithoutCallbackFramesAreStillTaken)
{
    settings.setAudioCallBack(nullptr, nullptr);
    for (int i = 0; i < 50; ++i)
        script.add(0, Frame(1));  // more than the 35 packets
    ASSERT_TRUE(stream.start(script.reader()));
    ASSERT_TRUE(kvtest::eventually([&] { return stream.decodedFrames() == 50; }));
    stream.stop();
    stream.stop();
}

}  // namespace
