// Render mode: the frame pool's growth and frame-loss rule, and the flat API
// end to end against the stand-ins: two streams side by side, each callback
// with its own clip's colour and its own user pointer, a second start of a
// rendering resource refused, KWY_StopReplay(""), the replay-audio answers,
// frames without a media header, a read error, and stops that join every
// thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/Render/DataPool.h"
#include "KWYLib/Classes/Render/VideoOutput.h"
#include "KWYLib/Classes/ResData.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/Watched.h"

using namespace omtx2_sdk;
using namespace videotest;
using namespace std::chrono_literals;

namespace {

// ---- the frame pool -----------------------------------------------------------------

struct GrowCase {
    int frames;
    int width, height;
    uint32_t delay;
    int after;
};

TEST(RenderDataPool, AdjustBufferCountOnlyGrows)
{
    const GrowCase cases[] = {
        {8, 352, 288, 1000, 30}, {8, 704, 576, 1000, 15},  {8, 1920, 1080, 1000, 8}, {8, 704, 576, 2000, 30},
        {8, 0, 0, 1000, 8},      {35, 352, 288, 1000, 35}, {8, 352, 288, 100, 8},
    };
    for (const GrowCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " delay " + std::to_string(c.delay));
        DataPool pool(c.frames, true);
        pool.AdjustBufferCount(c.width, c.height, c.delay);
        EXPECT_EQ(pool.FrameCount(), c.after);
        EXPECT_EQ(pool.GetEmptyCount(), c.after);
    }
    // Grown once, it never shrinks for a larger picture.
    DataPool pool(8, true);
    pool.AdjustBufferCount(352, 288, 1000);
    pool.AdjustBufferCount(1920, 1080, 1000);
    EXPECT_EQ(pool.FrameCount(), 30);
    EXPECT_EQ(pool.GetEmptyCount(), 30);
}

// Fills `count` frames, the ones at `keys` marked as key frames.
void Fill(DataPool& pool, int count, std::initializer_list<int> keys)
{
    for (int i = 0; i < count; ++i) {
        _TFrame* f = pool.GetEmptyFrame();
        ASSERT_NE(f, nullptr);
        f->timestamp = static_cast<uint32_t>(i);
        f->flags = std::find(keys.begin(), keys.end(), i) != keys.end() ? 0x80 : 0;
        pool.PutFilledFrame(f);
    }
}

TEST(RenderDataPool, DropToKeyFrameKeepsTheNewestKeyFrame)
{
    DataPool pool(35, true);
    Fill(pool, 34, {3, 20});
    EXPECT_FALSE(pool.IsFrameLost());
    bool noKey = true;
    EXPECT_EQ(pool.DropToKeyFrame(noKey), 20);
    EXPECT_FALSE(noKey);
    EXPECT_EQ(pool.GetFilledCount(), 14);
    EXPECT_EQ(pool.GetEmptyCount(), 21);
    ASSERT_NE(pool.GetFilledAt(0), nullptr);
    EXPECT_EQ(pool.GetFilledAt(0)->timestamp, 20u);
    EXPECT_TRUE(pool.GetFilledAt(0)->isKey());
    EXPECT_EQ(pool.GetFilledAt(13)->timestamp, 33u);
    EXPECT_EQ(pool.GetFilledAt(14), nullptr);
    // The next frame's pacing skips its sleep, once.
    EXPECT_TRUE(pool.IsFrameLost());
}

TEST(RenderDataPool, DropToKeyFrameWithoutKeyEmptiesThePool)
{
    DataPool pool(35, true);
    Fill(pool, 34, {});
    bool noKey = false;
    EXPECT_EQ(pool.DropToKeyFrame(noKey), 34);
    EXPECT_TRUE(noKey);
    EXPECT_EQ(pool.GetFilledCount(), 0);
    EXPECT_EQ(pool.GetEmptyCount(), 35);
    EXPECT_EQ(pool.GetFilledFrame(), nullptr);
}

TEST(RenderDataPool, WaiterWakesForAFrameOrAStop)
{
    DataPool pool(2, true);
    std::atomic<int> outcome{-1};
    std::thread waiter([&] { outcome = pool.WaitFilled(10s) ? 1 : 0; });
    std::this_thread::sleep_for(20ms);
    pool.Wake();
    waiter.join();
    EXPECT_EQ(outcome.load(), 0);
    std::thread second([&] { outcome = pool.WaitFilled(10s) ? 1 : 0; });
    pool.PutFilledFrame(pool.GetEmptyFrame());
    second.join();
    EXPECT_EQ(outcome.load(), 1);
}

// The output thread against a receiver that keeps a backlog: every frame waiting, the
// older ones dropped back to the empty list and refilled at once. The
// output reads the waiting span while the receiver rewrites the heads of frames it
// just took back, so a read outside the pool's lock is a race (ThreadSanitizer
// reports it).
void CountPassThrough(uint8_t*, uint32_t, uint32_t, uint32_t, const char*, void* user, uint8_t, uint8_t)
{
    // A delivery takes a moment, as a decode would, so the receiver runs on meanwhile.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::yield();
    }
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

TEST(RenderDataPool, OutputReadsTheSpanOfABacklogUnderTheLock)
{
    constexpr int kFrames = 35;
    constexpr uint32_t kPayload = 64;
    DataPool pool(kFrames, true);
    CVideoSettings settings;
    settings.passThrough = true;
    settings.pacing = false;  // as fast as it can: the backlog never drains
    std::atomic<int> delivered{0};
    TPUResourceInfo res;
    CVideoOutput output(&pool, &res, "", &delivered, &CountPassThrough, false, kRenderPacingLive, settings);

    int drops = 0;
    uint32_t timestamp = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;  // a bound for a loaded machine
    while ((delivered.load() < 300 || drops < 50) && std::chrono::steady_clock::now() < deadline) {
        _TFrame* frame = pool.GetEmptyFrame();
        if (!frame) {
            // The backlog is full: the oldest frames go back, the first of them (the
            // oldest waiting, whose time the output may be reading) is refilled next.
            bool noKey = false;
            pool.DropToKeyFrame(noKey);
            ++drops;
            continue;
        }
        // A frame as the receiver fills it: media header, key frame every fifth.
        std::memset(frame->pData, 0, KWY_MEDIA_HEADER_LEN + kPayload);
        timestamp += 40;
        frame->pData[4] = static_cast<uint8_t>(timestamp);
        frame->pData[5] = static_cast<uint8_t>(timestamp >> 8);
        frame->pData[6] = static_cast<uint8_t>(timestamp >> 16);
        frame->pData[7] = static_cast<uint8_t>(timestamp >> 24);
        frame->timestamp = timestamp;
        frame->flags = timestamp % 200 == 0 ? 0x80 : 0;
        frame->width8 = 2;
        frame->height8 = 2;
        frame->length = KWY_MEDIA_HEADER_LEN + kPayload;
        pool.PutFilledFrame(frame);
        // Lets the output thread take the pool's lock: a receiver that spins on it
        // starves the output on a loaded machine, and the backlog is still rewritten
        // while the output reads it.
        std::this_thread::yield();
    }
    output.Stop();
    EXPECT_GE(delivered.load(), 300);
    EXPECT_GE(drops, 50) << "the backlog must have been dropped and refilled";
}

// ---- the flat API -------------------------------------------------------------------

struct Seen {
    int pictures = 0;
    int wrongUser = 0;
    int worst = 0;
    int errors = 0;
    int afterStop = 0;
};

// One receiver of pictures: the colour its stream must show.
struct Viewer {
    explicit Viewer(Rgb c) : colour(c) {}
    Rgb colour;
    std::atomic<bool> stopReturned{false};
    kvtest::Watched<Seen> seen;
    bool waitPictures(int n)
    {
        return seen.waitUntil([n](const Seen& s) { return s.pictures >= n; }, 20s);
    }
    int pictures() const
    {
        return seen.read([](const Seen& s) { return s.pictures; });
    }
};

Viewer g_red{kRed};
Viewer g_blue{kBlue};

void onPicture(uint8_t* data, uint32_t len, uint32_t, uint32_t, const char* name, void* user, uint8_t w8, uint8_t h8)
{
    auto* v = static_cast<Viewer*>(user);
    const bool known = v == &g_red || v == &g_blue;
    const int worst = known ? worstPixel(data, w8 * 8, h8 * 8, static_cast<int>(len), v->colour) : 255;
    Viewer& target = known ? *v : g_red;
    target.seen.update([&](Seen& s) {
        ++s.pictures;
        if (!known || name == nullptr || name[0] != '\0') ++s.wrongUser;
        s.worst = std::max(s.worst, worst);
        if (target.stopReturned) ++s.afterStop;
    });
}

void onError(uint32_t, void* user)
{
    if (user == &g_red || user == &g_blue) static_cast<Viewer*>(user)->seen.update([](Seen& s) { ++s.errors; });
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

class RenderModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"red-160x120.h264", "blue-320x240.h264"}) {
            auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/" + name);
            ASSERT_TRUE(clip.has_value()) << name;
            relayConfig_.clips.push_back(*clip);
        }
        relayConfig_.pacing = standin::RelayPacing::RealTime;
        // Each video input plays its own clip: the resource behind the token.
        relayConfig_.clipForToken = [this](const std::string& token) -> std::optional<std::size_t> {
            auto started = access_.streamForToken(token);
            auto model = access_.platform();
            if (!started || !model) return std::nullopt;
            return model->clipFor(started->device, started->resIdx, 2);
        };
        relayConfig_.tokenCheck = [this](const std::string& t) { return access_.streamForToken(t).has_value(); };
        standin::PlatformModel model;
        model.systemName = "Sys";
        standin::PlatformPU p1;
        p1.puid = "P1";
        standin::PlatformResource red;
        red.type = "IV";
        red.clip = 0;
        p1.resources.push_back(red);
        standin::PlatformPU p2 = p1;
        p2.puid = "P2";
        p2.resources[0].clip = 1;
        model.pus = {p1, p2};
        access_.setPlatform(model);
        ASSERT_TRUE(access_.start());
        relay_ = std::make_unique<standin::MediaRelay>(relayConfig_);
        ASSERT_TRUE(relay_->start());
        access_.setRelay("127.0.0.1", relay_->port());
        KWY_Init(true);
        ASSERT_EQ(KWY_Login("127.0.0.1", access_.port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "", false,
                            false),
                  0);
        for (auto* n : {&redNode_, &blueNode_}) {
            n->strPUResType = "IV";
            n->nResIdx = 0;
        }
        redNode_.strPUID = "P1";
        redNode_.pResData = &redData_;
        blueNode_.strPUID = "P2";
        blueNode_.pResData = &blueData_;
        KWY_AddStream(1);
    }
    void TearDown() override
    {
        KWY_StopVideo();
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetStreamErrorCallBack(nullptr, nullptr);
        if (relay_) relay_->stop();
        access_.stop();
    }
    // Registers the callbacks with the viewer, then starts its node.
    int play(TPUResourceInfo& node, Viewer& viewer)
    {
        KWY_SetVideoCallBack(nullptr, onPicture, &viewer);
        KWY_SetStreamErrorCallBack(onError, &viewer);
        TPUResourceInfo* p = &node;
        return KWY_PlayVideo(&p, 1, "1", nullptr, 0, false, "", 15, 1, "H264");
    }
    // Relay sessions still open.
    std::size_t openSessions() const
    {
        std::size_t n = 0;
        for (const auto& s : relay_->sessions())
            n += s.open ? 1 : 0;
        return n;
    }

    standin::AccessServer access_{[] {
        standin::AccessServerConfig c;
        c.user = "user";
        c.password = "secret";
        return c;
    }()};
    standin::MediaRelayConfig relayConfig_;
    std::unique_ptr<standin::MediaRelay> relay_;
    TPUResourceInfo redNode_, blueNode_;
    TIVData redData_, blueData_;
};

TEST_F(RenderModeTest, TwoStreamsSideBySideEachWithItsOwnColourAndUserPointer)
{
    const int threadsBefore = ThreadCount();
    ASSERT_EQ(play(redNode_, g_red), 0);
    ASSERT_EQ(play(blueNode_, g_blue), 0);
    // The registration changed after the first start; each render keeps its own.
    ASSERT_TRUE(g_red.waitPictures(8));
    ASSERT_TRUE(g_blue.waitPictures(8));
    EXPECT_EQ(ThreadCount(), threadsBefore + 4);  // a receiver and an output per render
    EXPECT_EQ(KWY_StopVideo(), 0);
    g_red.stopReturned = true;
    g_blue.stopReturned = true;
    EXPECT_EQ(ThreadCount(), threadsBefore);  // every render thread was joined
    EXPECT_EQ(redData_.hDTC, nullptr);
    EXPECT_EQ(blueData_.hDTC, nullptr);
    for (Viewer* v : {&g_red, &g_blue}) {
        const Seen s = v->seen.snapshot();
        EXPECT_EQ(s.wrongUser, 0);
        EXPECT_LE(s.worst, kTolerance);
        EXPECT_EQ(s.errors, 0);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(g_red.seen.snapshot().afterStop, 0);
    EXPECT_EQ(g_blue.seen.snapshot().afterStop, 0);
    // The relay played each video input its own clip.
    auto sessions = relay_->sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].clip, std::optional<std::size_t>(0));
    EXPECT_EQ(sessions[1].clip, std::optional<std::size_t>(1));
}

TEST_F(RenderModeTest, SecondStartOfARenderingResourceIsRefused)
{
    ASSERT_EQ(play(redNode_, g_red), 0);
    ASSERT_TRUE(g_red.waitPictures(2));
    void* const channel = redData_.hDTC;
    const std::size_t requests = access_.received().size();
    EXPECT_EQ(play(redNode_, g_red), -1);
    EXPECT_EQ(access_.received().size(), requests);  // nothing reached the platform
    EXPECT_EQ(redData_.hDTC, channel);
    const int n = g_red.pictures();
    EXPECT_TRUE(g_red.waitPictures(n + 3));  // the running render goes on
    EXPECT_EQ(relay_->sessions().size(), 1u);
}

TEST_F(RenderModeTest, StopReplayOfTheEmptyNameStopsTheFirstLiveRender)
{
    ASSERT_EQ(play(redNode_, g_red), 0);
    ASSERT_EQ(play(blueNode_, g_blue), 0);
    ASSERT_TRUE(g_red.waitPictures(2));
    ASSERT_TRUE(g_blue.waitPictures(2));
    EXPECT_EQ(KWY_StopReplay("no-such-file"), 0);
    EXPECT_NE(redData_.hDTC, nullptr);
    EXPECT_EQ(KWY_StopReplay(""), 0);
    g_red.stopReturned = true;
    EXPECT_EQ(redData_.hDTC, nullptr);
    EXPECT_NE(blueData_.hDTC, nullptr);
    const int n = g_blue.pictures();
    EXPECT_TRUE(g_blue.waitPictures(n + 3));
    EXPECT_EQ(g_red.seen.snapshot().afterStop, 0);
}

TEST_F(RenderModeTest, ReplayAudioIsNotAvailableAndSaysSo)
{
    // Nothing plays, so the answer is a failure, never 0.
    int nowhere = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KWY_StartReplayAudio(&nowhere), KWY_ERR_NO_RESOURCE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error:No render wnd find\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(KWY_StartReplayAudio(nullptr), KWY_ERR_NO_RESOURCE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error:No render wnd find\n");
    ASSERT_EQ(play(redNode_, g_red), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(KWY_StartReplayAudio(&g_red), KWY_ERR_NOT_BUILT);  // the render's display context
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error:No storage reader find\n");
}

TEST_F(RenderModeTest, FramesWithoutAMediaHeaderAreDropped)
{
    relay_->setFault(standin::RelayFault::HeaderlessFrame, 5);
    ASSERT_EQ(play(redNode_, g_red), 0);
    ASSERT_TRUE(g_red.waitPictures(15));  // well past the bad frame
    const Seen s = g_red.seen.snapshot();
    EXPECT_EQ(s.errors, 0);
    EXPECT_LE(s.worst, kTolerance);
}

TEST_F(RenderModeTest, ReadErrorIsReportedOnceAndClosesTheChannel)
{
    relay_->setFault(standin::RelayFault::ShortPacket, 4);
    ASSERT_EQ(play(redNode_, g_red), 0);
    ASSERT_TRUE(g_red.seen.waitUntil([](const Seen& s) { return s.errors > 0; }, 20s));
    // The receiver closed the channel: the relay sees the connection end.
    EXPECT_TRUE(kvtest::eventually([this] { return openSessions() == 0; }, 10s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(KWY_StopVideo(), 0);  // the output thread, still polling, ends cleanly
    EXPECT_EQ(g_red.seen.snapshot().errors, 1);
    EXPECT_EQ(redData_.hDTC, nullptr);
}

}  // namespace
