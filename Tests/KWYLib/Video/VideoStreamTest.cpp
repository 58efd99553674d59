// The receive and decode threads over a scripted frame source: pictures,
// timestamps, key-frame gating, read errors, pass-through and stopping.
#include "KWYLib/Classes/Video/VideoStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/Eventually.h"

using namespace omtx2_sdk;
using namespace videotest;

namespace {

struct Delivered {
    uint32_t length, timestamp, headerWord;
    uint8_t w8, h8;
    int worst;
    std::string name;
};

// What the callbacks saw; shared with the decode and receive threads.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Delivered> pictures;
    std::vector<uint32_t> errors;
    Rgb want = kRed;
    bool passThrough = false;

    bool waitPictures(std::size_t n)
    {
        std::unique_lock lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return pictures.size() >= n; });
    }
};

void sinkVideo(uint8_t* data, uint32_t len, uint32_t ts, uint32_t word, const char* name, void* user, uint8_t w8,
             uint8_t h8)
{
    auto* sink = static_cast<Sink*>(user);
    std::lock_guard lock(sink->m);
    int worst = -1;
    if (!sink->passThrough) {
        worst = worstPixel(data, w8 * 8, h8 * 8, static_cast<int>(len), sink->want);
    }
    sink->pictures.push_back({len, ts, word, w8, h8, worst, name});
    sink->cv.notify_all();
}

void sinkError(uint32_t code, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    std::lock_guard lock(sink->m);
    sink->errors.push_back(code);
    sink->cv.notify_all();
}

// A scripted data channel: each entry is a read result with its frame.
struct Scripted {
    struct Read {
        int result = 0;
        int type = 1;
        bool key = false;
        std::string bytes;
    };
    std::mutex m;
    std::deque<Read> reads;
    int afterEnd = 1;  // result once the script is used up
    int calls = 0;

    void frame(const std::string& bytes, bool key, int type = 1)
    {
        std::lock_guard lock(m);
        reads.push_back({0, type, key, bytes});
    }
    void result(int r)
    {
        std::lock_guard lock(m);
        reads.push_back({r, 1, false, {}});
    }
    TVideoFrameReader reader()
    {
        return [this](uint8_t* buf, uint32_t cap, int& type, bool& key, uint32_t& len) {
            std::lock_guard lock(m);
            ++calls;
            if (reads.empty()) return afterEnd;
            Read r = reads.front();
            reads.pop_front();
            if (r.result != 0) return r.result;
            if (r.bytes.size() > cap) return 4002;
            std::memcpy(buf, r.bytes.data(), r.bytes.size());
            len = static_cast<uint32_t>(r.bytes.size());
            type = r.type;
            key = r.key;
            return 0;
        };
    }
};

class VideoStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_.pacing = false;  // the pacer has its own tables
        settings_.setVideoCallBack(nullptr, sinkVideo, &sink_);
        settings_.setStreamErrorCallBack(sinkError, &sink_);
    }
    void TearDown() override { stream_.stop(); }

    // Queues the clip's frames with timestamps start, start + 66, ...
    void queueClip(const std::vector<Unit>& units, uint32_t start, uint16_t w, uint16_t h, std::size_t from = 0)
    {
        uint32_t ts = start;
        for (std::size_t i = from; i < units.size(); ++i, ts += 66) {
            script_.frame(mediaFrame(units[i], ts, w, h), units[i].key);
        }
    }
    bool waitInactive()
    {
        return kvtest::eventually([&] { return !stream_.active(); });
    }
    // Waits until the reader has been asked for more than n frames.
    bool waitReads(int n)
    {
        return kvtest::eventually([&] {
            std::lock_guard lock(script_.m);
            return script_.calls > n;
        });
    }

    CVideoSettings settings_;
    Sink sink_;
    Scripted script_;
    CVideoStream stream_{settings_};
};

TEST_F(VideoStreamTest, DeliversRgbPicturesWithTimestampsFromFirst)
{
    auto units = loadClip("red-160x120.h264");
    queueClip(units, 90000, 160, 120);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(12));
    stream_.stop();
    std::lock_guard lock(sink_.m);
    ASSERT_EQ(sink_.pictures.size(), 12u);
    for (std::size_t i = 0; i < sink_.pictures.size(); ++i) {
        const auto& p = sink_.pictures[i];
        EXPECT_EQ(p.timestamp, i * 66) << i;
        EXPECT_EQ(p.w8, 20);
        EXPECT_EQ(p.h8, 15);
        EXPECT_EQ(p.length, 160u * 3);
        EXPECT_EQ(p.headerWord, 0x11223344u);
        EXPECT_EQ(p.name, "");
        EXPECT_LE(p.worst, kTolerance) << i;
    }
    EXPECT_TRUE(sink_.errors.empty());
}

TEST_F(VideoStreamTest, NextStreamCountsFromItsOwnFirstPicture)
{
    auto units = loadClip("red-160x120.h264");
    queueClip(units, 5000, 160, 120);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(12));
    stream_.stop();
    queueClip(units, 70000, 160, 120);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(24));
    stream_.stop();
    std::lock_guard lock(sink_.m);
    EXPECT_EQ(sink_.pictures[12].timestamp, 0u);
    EXPECT_EQ(sink_.pictures[23].timestamp, 11u * 66);
}

TEST_F(VideoStreamTest, NothingShownBeforeFirstKeyFrame)
{
    auto units = loadClip("red-160x120.h264");  // key frames at 0 and 6
    queueClip(units, 0, 160, 120, 1);           // starts with five non-key frames
    ASSERT_TRUE(stream_.start(script_.reader()));
    // The sixth picture is the script's last frame: anything shown wrongly
    // (a frame before the key frame) would have come before it.
    ASSERT_TRUE(sink_.waitPictures(6));
    stream_.stop();
    std::lock_guard lock(sink_.m);
    ASSERT_EQ(sink_.pictures.size(), 6u);
    EXPECT_EQ(sink_.pictures[0].timestamp, 0u);  // the key frame at 6 is the first picture
    for (const auto& p : sink_.pictures) EXPECT_LE(p.worst, kTolerance);
}

TEST_F(VideoStreamTest, AnnouncedSizeWinsOverCodedSize)
{
    auto units = loadClip("red-160x120.h264");
    queueClip(units, 0, 704, 576);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(12));
    stream_.stop();
    std::lock_guard lock(sink_.m);
    EXPECT_EQ(sink_.pictures[0].w8, 88);
    EXPECT_EQ(sink_.pictures[0].h8, 72);
    EXPECT_EQ(sink_.pictures[0].length, 704u * 3);
    EXPECT_LE(sink_.pictures[0].worst, kTolerance);
}

TEST_F(VideoStreamTest, SizeChangeMidStream)
{
    auto red = loadClip("red-160x120.h264");
    auto blue = loadClip("blue-320x240.h264");
    queueClip(red, 0, 160, 120);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(12));
    {
        std::lock_guard lock(sink_.m);
        sink_.want = kBlue;
    }
    queueClip(blue, 12 * 66, 320, 240);
    ASSERT_TRUE(sink_.waitPictures(24));
    stream_.stop();
    std::lock_guard lock(sink_.m);
    EXPECT_EQ(sink_.pictures[23].w8, 40);
    EXPECT_EQ(sink_.pictures[23].h8, 30);
    EXPECT_EQ(sink_.pictures[23].length, 320u * 3);
    for (std::size_t i = 12; i < 24; ++i) EXPECT_LE(sink_.pictures[i].worst, kTolerance) << i;
}

TEST_F(VideoStreamTest, ReadErrorReportedOnceAndThreadsEnd)
{
    auto units = loadClip("red-160x120.h264");
    queueClip(units, 0, 160, 120);
    script_.result(1);  // no frame ready: never an error
    script_.result(-4008);
    script_.afterEnd = -4008;
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(waitInactive());
    stream_.stop();
    std::lock_guard lock(sink_.m);
    EXPECT_EQ(sink_.errors, (std::vector<uint32_t>{static_cast<uint32_t>(-4008)}));
    EXPECT_EQ(sink_.pictures.size(), 12u);  // what was read is still shown
}

TEST_F(VideoStreamTest, DropsOtherFrameTypesAndFramesShorterThanHeader)
{
    auto units = loadClip("red-160x120.h264");
    script_.frame(mediaFrame(units[0], 0, 160, 120), true, 4);         // audio on the video channel
    script_.frame(std::string(39, '\x01'), true);                      // shorter than its header
    queueClip(units, 1000, 160, 120);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(12));  // the last is the script's last frame
    stream_.stop();
    EXPECT_EQ(stream_.malformedFrames(), 1u);
    std::lock_guard lock(sink_.m);
    EXPECT_EQ(sink_.pictures.size(), 12u);
    EXPECT_TRUE(sink_.errors.empty());
}

TEST_F(VideoStreamTest, FrameTheReaderDroppedIsCountedAndPicturesGoOn)
{
    auto units = loadClip("red-160x120.h264");
    queueClip({units.begin(), units.begin() + 6}, 0, 160, 120);
    script_.result(KWY_READ_FRAME_DROPPED);  // a malformed frame between whole ones
    queueClip(units, 6 * 66, 160, 120, 6);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(12));
    stream_.stop();
    EXPECT_EQ(stream_.malformedFrames(), 1u);
    std::lock_guard lock(sink_.m);
    EXPECT_TRUE(sink_.errors.empty());
    EXPECT_EQ(sink_.pictures[11].timestamp, 11u * 66);
}

TEST_F(VideoStreamTest, PassThroughHandsOnEncodedFrames)
{
    settings_.passThrough = true;
    sink_.passThrough = true;
    auto units = loadClip("red-160x120.h264");
    queueClip(units, 7000, 160, 120);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(sink_.waitPictures(12));
    EXPECT_FALSE(stream_.hasDecoder());
    stream_.stop();
    std::lock_guard lock(sink_.m);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(sink_.pictures[i].timestamp, 7000 + i * 66);  // raw device time
        EXPECT_EQ(sink_.pictures[i].length, units[i].data.size());
    }
}

TEST_F(VideoStreamTest, NoCallbackStillDecodes)
{
    settings_.setVideoCallBack(nullptr, nullptr, &sink_);
    auto units = loadClip("red-160x120.h264");
    queueClip(units, 0, 160, 120);
    ASSERT_TRUE(stream_.start(script_.reader()));
    ASSERT_TRUE(waitReads(12));  // every frame read, so the decoder exists
    EXPECT_TRUE(stream_.hasDecoder());
    stream_.stop();
    EXPECT_TRUE(sink_.pictures.empty());
}

TEST_F(VideoStreamTest, StopJoinsThreadsAndIsRepeatable)
{
    ASSERT_TRUE(stream_.start(script_.reader()));
    EXPECT_FALSE(stream_.start(script_.reader()));  // one stream at a time
    ASSERT_TRUE(waitReads(1));
    stream_.stop();
    EXPECT_FALSE(stream_.active());
    EXPECT_FALSE(stream_.hasDecoder());
    int calls = script_.calls;
    EXPECT_FALSE(kvtest::eventually([&] { return script_.calls != calls; }, std::chrono::milliseconds(30)));
    EXPECT_EQ(script_.calls, calls);  // nothing reads after stop
    stream_.stop();
    CVideoStream idle(settings_);
    idle.stop();  // stopping what never ran is fine
}

// Virtual time for the pacing inside the decode thread.
class FakeClock final : public IVideoClock {
public:
    uint32_t nowMs() override { return now_.load(); }
    void sleepMs(uint32_t ms) override
    {
        std::lock_guard lock(m_);
        sleeps_.push_back(ms);
        now_ += ms;
    }
    std::vector<uint32_t> sleeps()
    {
        std::lock_guard lock(m_);
        return sleeps_;
    }

private:
    std::atomic<uint32_t> now_{100000};
    std::mutex m_;
    std::vector<uint32_t> sleeps_;
};

TEST_F(VideoStreamTest, PacesOneFrameAtATimeByTimestamp)
{
    FakeClock clock;
    CVideoStream paced(settings_, &clock);
    settings_.pacing = true;
    settings_.decodeDelay = 1000;
    auto units = loadClip("red-160x120.h264");
    // Frames arrive one by one, so nothing waits behind the one decoded (span 0).
    std::atomic<std::size_t> next{0};
    TVideoFrameReader reader = [&](uint8_t* buf, uint32_t, int& type, bool& key, uint32_t& len) {
        std::size_t i = next.load();
        if (i >= units.size()) return 1;
        {
            std::lock_guard lock(sink_.m);
            if (sink_.pictures.size() < i) return 1;
        }
        std::string f = mediaFrame(units[i], static_cast<uint32_t>(i) * 66, 160, 120);
        std::memcpy(buf, f.data(), f.size());
        len = static_cast<uint32_t>(f.size());
        type = 1;
        key = units[i].key;
        next = i + 1;
        return 0;
    };
    ASSERT_TRUE(paced.start(reader));
    ASSERT_TRUE(sink_.waitPictures(12));
    paced.stop();
    auto sleeps = clock.sleeps();
    // First frame unpaced; then the linear budget with span 0 (70 - 5) caps
    // the exponential delay (66 * e = 179).
    ASSERT_EQ(sleeps.size(), 11u);
    for (auto s : sleeps) EXPECT_EQ(s, 65u);
}

// A virtual clock that holds the decode thread inside its n-th reading of
// the time until the test lets it go.
class GateClock final : public IVideoClock {
public:
    explicit GateClock(int holdAtCall) : holdAt_(holdAtCall) {}
    uint32_t nowMs() override
    {
        std::unique_lock lock(m_);
        if (++calls_ == holdAt_) {
            held_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_; });
        }
        return now_;
    }
    void sleepMs(uint32_t ms) override
    {
        std::lock_guard lock(m_);
        sleeps_.push_back(ms);
        now_ += ms;
    }
    bool waitHeld()
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
    }
    void release()
    {
        std::lock_guard lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<uint32_t> sleeps()
    {
        std::lock_guard lock(m_);
        return sleeps_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    const int holdAt_;
    int calls_ = 0;
    bool held_ = false;
    bool released_ = false;
    uint32_t now_ = 100000;
    std::vector<uint32_t> sleeps_;
};

TEST_F(VideoStreamTest, DropDuringPacingOfAFrameStillSkipsTheNextSleep)
{
    // The decode thread reads the clock twice per frame (pacing, then the
    // frame's wall time); the third reading paces the second frame.
    GateClock clock(3);
    CVideoStream paced(settings_, &clock);
    settings_.pacing = true;
    settings_.decodeDelay = 1000;
    auto units = loadClip("red-160x120.h264");
    ASSERT_TRUE(units[0].key);
    ASSERT_FALSE(units[1].key);
    queueClip({units[0], units[1]}, 0, 160, 120);
    ASSERT_TRUE(paced.start(script_.reader()));
    ASSERT_TRUE(clock.waitHeld());
    // While the second frame is being paced, 33 frames pile up and one more
    // arrives: the frame-loss rule runs and asks for one sleep to be skipped.
    for (uint32_t i = 0; i < 33; ++i) script_.frame(mediaFrame(units[1], 132 + i * 66, 160, 120), false);
    script_.frame(mediaFrame(units[0], 132 + 33 * 66, 160, 120), true);
    kvtest::eventually([&] {
        std::lock_guard lock(script_.m);
        return script_.reads.empty() && script_.calls > 2 + 34;
    });
    clock.release();
    ASSERT_TRUE(sink_.waitPictures(3));
    paced.stop();
    // The second frame sleeps (65 ms); the key frame after the drop does not.
    EXPECT_EQ(clock.sleeps(), (std::vector<uint32_t>{65}));
}

}  // namespace
