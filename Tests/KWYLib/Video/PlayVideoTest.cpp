// The flat API end to end against the stand-in access server and media
// relay: login, a stream started and decoded to RGB24 pictures, stopping with
// every thread joined, a start cancelled by removing its stream id, a second
// start refused before it reaches the platform, a malformed frame mid-stream,
// relays that refuse or never answer, and the notification thread.
#include "KWYLib/Classes/KWYSDK.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "CPBase/DTC/Src/DTC.h"
#include "KWYLib/Classes/ResData.h"
#include "MOS.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/KWYLib/Video/PictureWatch.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/Eventually.h"

using namespace omtx2_sdk;
using namespace videotest;
using namespace std::chrono_literals;

namespace {

// Two registrations that each check the user pointer they are called with.
struct Tagged {
    std::atomic<int> calls{0};
    std::atomic<int> wrongUser{0};
};
Tagged g_tagA;
Tagged g_tagB;

void onTaggedA(uint8_t*, uint32_t, uint32_t, uint32_t, const char*, void* user, uint8_t, uint8_t)
{
    ++g_tagA.calls;
    if (user != &g_tagA) ++g_tagA.wrongUser;
}

void onTaggedB(uint8_t*, uint32_t, uint32_t, uint32_t, const char*, void* user, uint8_t, uint8_t)
{
    ++g_tagB.calls;
    if (user != &g_tagB) ++g_tagB.wrongUser;
}

void onTaggedEventA(void* user, _TEventInfo, int)
{
    ++g_tagA.calls;
    if (user != &g_tagA) ++g_tagA.wrongUser;
}

void onTaggedEventB(void* user, _TEventInfo, int)
{
    ++g_tagB.calls;
    if (user != &g_tagB) ++g_tagB.wrongUser;
}

struct Events {
    std::atomic<int> errors{0};
    std::atomic<int> events{0};
};
Events g_events;

void onEvent(void*, _TEventInfo, int code)
{
    if (code == 0) {
        ++g_events.events;
    } else {
        ++g_events.errors;
    }
}

// Real time plus an offset the test can move, behind the C base's tick.
std::atomic<uint32_t> g_offset{0};
uint32_t shiftedClock()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) +
           g_offset.load();
}

class PlayVideoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/lime-176x144.h264");
        ASSERT_TRUE(clip.has_value());
        standin::MediaRelayConfig rc;
        rc.clips.push_back(*clip);
        rc.pacing = standin::RelayPacing::RealTime;
        // The relay admits the tokens the access server handed out.
        rc.tokenCheck = [this](const std::string& t) {
            for (const auto& issued : access_.issuedTokens()) {
                if (issued == t) return true;
            }
            return false;
        };
        relayConfig_ = rc;
        ASSERT_TRUE(access_.start());
        KWY_Init(false);
        node_.strPUResType = "IV";
        node_.nResIdx = 0;
        node_.strPUID = "151000000000000001";
        node_.pResData = &data_;
    }
    void TearDown() override
    {
        KWY_StopVideo();
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetStreamErrorCallBack(nullptr, nullptr);
        KWY_SetEventCallBack(nullptr, nullptr);
        if (relay_) relay_->stop();
        access_.stop();
    }
    void startRelay()
    {
        relay_ = std::make_unique<standin::MediaRelay>(relayConfig_);
        ASSERT_TRUE(relay_->start());
        access_.setRelay("127.0.0.1", relay_->port());
    }
    static inline bool everLoggedIn = false;  // the connection object outlives each login
    int login(const char* password = "secret")
    {
        everLoggedIn = true;
        return KWY_Login("127.0.0.1", access_.port(), "user", password, "E", "0551", "iBelmaraKinderview", "",
                         false, false);
    }
    int play(int64_t id)
    {
        TPUResourceInfo* p = &node_;
        return KWY_PlayVideo(&p, id, "1", nullptr, 0, false, "", 15, 1, "H264");
    }

    standin::AccessServer access_{[] {
        standin::AccessServerConfig c;
        c.user = "user";
        c.password = "secret";
        return c;
    }()};
    standin::MediaRelayConfig relayConfig_;
    std::unique_ptr<standin::MediaRelay> relay_;
    TPUResourceInfo node_;
    TIVData data_;
    Watch watch_;
};

TEST_F(PlayVideoTest, StreamArrivesAsRgbPicturesAndStopsCleanly)
{
    startRelay();
    EXPECT_EQ(KWY_IsLoggedOut(), 1);
    ASSERT_EQ(login(), 0);
    EXPECT_EQ(KWY_IsLoggedOut(), 0);
    KWY_SetVideoCallBack(nullptr, onVideo, &watch_);
    KWY_SetStreamErrorCallBack(onStreamError, &watch_);
    KWY_SetDecodeDelay(1000);
    const int64_t id = 1700000000123;
    EXPECT_EQ(KWY_AddStream(id), 0);
    ASSERT_EQ(play(id), 0);
    EXPECT_NE(data_.hDTC, nullptr);
    ASSERT_TRUE(watch_.waitPictures(10));
    EXPECT_EQ(KWY_StopVideo(), 0);
    watch_.stopReturned = true;
    EXPECT_EQ(data_.hDTC, nullptr);
    EXPECT_EQ(KWY_RemoveStream(id), 0);
    EXPECT_FALSE(watch_.lateCallback());
    const Seen seen = watch_.seen.snapshot();
    const std::size_t n = seen.timestamps.size();
    EXPECT_EQ(seen.afterStop, 0);  // nothing after the stop returned
    EXPECT_EQ(seen.timestamps[0], 0u);
    for (std::size_t i = 1; i < n; ++i) EXPECT_GT(seen.timestamps[i], seen.timestamps[i - 1]);
    EXPECT_EQ(seen.w8, 22);
    EXPECT_EQ(seen.h8, 18);
    EXPECT_EQ(seen.lineSize, 176u * 3);
    EXPECT_LE(seen.worst, kTolerance);
    EXPECT_TRUE(seen.errors.empty());
    // The relay saw the token the platform handed out, in the body of /VTDU.
    auto sessions = relay_->sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0].accepted);
    EXPECT_NE(sessions[0].requestBody.find("ChID=\"\""), std::string::npos);
    EXPECT_EQ(KWY_Logout(), 0);
    EXPECT_EQ(KWY_IsLoggedOut(), 1);
    EXPECT_EQ(watch_.seen.read([](const Seen& s) { return s.afterStop; }), 0);
}

// The check above can fail: a picture delivered once the stop has returned (here
// from a thread of the test standing in for a decoder that outlived the stop)
// is counted and reported.
TEST_F(PlayVideoTest, StopCheckCatchesAPictureDeliveredAfterTheStop)
{
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_SetVideoCallBack(nullptr, onVideo, &watch_);
    KWY_AddStream(21);
    ASSERT_EQ(play(21), 0);
    ASSERT_TRUE(watch_.waitPictures(3));
    EXPECT_EQ(KWY_StopVideo(), 0);
    watch_.stopReturned = true;
    EXPECT_FALSE(watch_.lateCallback());
    std::vector<uint8_t> lime(176 * 144 * 3);
    for (std::size_t i = 1; i < lime.size(); i += 3) lime[i] = 255;
    std::thread late([&] { onVideo(lime.data(), 176 * 3, 999, 0, "", &watch_, 22, 18); });
    late.join();
    EXPECT_TRUE(watch_.lateCallback());
    EXPECT_EQ(watch_.seen.read([](const Seen& s) { return s.afterStop; }), 1);
}

TEST_F(PlayVideoTest, StreamIdRemovedDuringStartGives9004)
{
    startRelay();
    ASSERT_EQ(login(), 0);
    const int64_t id = 42;
    KWY_AddStream(id);
    standin::AccessFaults faults;
    faults.holdResponses = true;
    access_.setFaults(faults);
    std::atomic<int> result{-12345};
    std::thread starter([&] { result = play(id); });
    ASSERT_TRUE(access_.waitForHeld(1, std::chrono::seconds(10)));
    KWY_RemoveStream(id);
    access_.releaseHeldResponses();
    starter.join();
    EXPECT_EQ(result.load(), KWY_ERR_STREAM_REMOVED);
    EXPECT_EQ(data_.hDTC, nullptr);
    EXPECT_FALSE(relay_->waitForSessions(1, 100ms));
    EXPECT_TRUE(relay_->sessions().empty());  // no channel, no thread
}

TEST_F(PlayVideoTest, SecondStartWithoutStopLeavesRunningStreamAlone)
{
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_SetVideoCallBack(nullptr, onVideo, &watch_);
    KWY_SetStreamErrorCallBack(onStreamError, &watch_);
    KWY_AddStream(5);
    ASSERT_EQ(play(5), 0);
    ASSERT_TRUE(watch_.waitPictures(3));
    void* const channel = data_.hDTC;
    // The caller stops a stream before starting another; a start that breaks
    // this is refused without touching the running stream or its channel.
    EXPECT_NE(play(5), 0);
    EXPECT_EQ(data_.hDTC, channel);
    const std::size_t n = watch_.pictures();
    ASSERT_TRUE(watch_.waitPictures(n + 3));
    EXPECT_TRUE(watch_.seen.snapshot().errors.empty());
    EXPECT_EQ(relay_->sessions().size(), 1u);  // no second connection was made
}

TEST_F(PlayVideoTest, RefusedSecondStartLeavesNoStreamAtThePlatform)
{
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_SetVideoCallBack(nullptr, onVideo, &watch_);
    KWY_AddStream(6);
    ASSERT_EQ(play(6), 0);
    ASSERT_TRUE(watch_.waitPictures(1));
    const std::size_t requests = access_.received().size();
    EXPECT_EQ(play(6), -1);
    // Refused before anything went out: the platform started one stream, the
    // one the relay serves, and no other it would wait for in vain.
    EXPECT_EQ(access_.received().size(), requests);
    const auto started = access_.startedStreams();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].device, node_.strPUID);
    const auto sessions = relay_->sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].token, started[0].token);
    // Stopping closes that stream's channel, the end of it at the platform.
    EXPECT_EQ(KWY_StopVideo(), 0);
    EXPECT_TRUE(relay_->waitFor([](const auto& s) { return !s[0].open; }, 10s));
}

TEST_F(PlayVideoTest, ShortFrameMidStreamIsDroppedAndPicturesGoOn)
{
    relayConfig_.fault = standin::RelayFault::ShortFrame;
    relayConfig_.faultAfterFrames = 5;
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_SetVideoCallBack(nullptr, onVideo, &watch_);
    KWY_SetStreamErrorCallBack(onStreamError, &watch_);
    KWY_AddStream(14);
    ASSERT_EQ(play(14), 0);
    // The short frame goes out after the fifth; pictures go on well past it.
    ASSERT_TRUE(watch_.waitPictures(15));
    EXPECT_EQ(DTC_GetDroppedFrames(static_cast<DTC_HANDLE>(data_.hDTC)), 1);
    EXPECT_EQ(DTC_GetState(static_cast<DTC_HANDLE>(data_.hDTC)), DTC_STATE_RUNNING);
    EXPECT_EQ(KWY_StopVideo(), 0);
    const Seen seen = watch_.seen.snapshot();
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_LE(seen.worst, kTolerance);
    for (std::size_t i = 1; i < seen.timestamps.size(); ++i) EXPECT_GT(seen.timestamps[i], seen.timestamps[i - 1]);
}

TEST_F(PlayVideoTest, StopDuringConnectGivesUpTheStartWithoutWaitingForIt)
{
    // The relay holds its answer to the token until the test opens the gate.
    std::mutex gate;
    std::condition_variable gateCv;
    bool open = false;
    std::atomic<bool> asked{false};
    relayConfig_.tokenCheck = [&](const std::string&) {
        asked = true;
        std::unique_lock lock(gate);
        gateCv.wait(lock, [&] { return open; });
        return true;
    };
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_SetVideoCallBack(nullptr, onVideo, &watch_);
    KWY_AddStream(11);
    std::atomic<int> result{-12345};
    std::thread starter([&] { result = play(11); });
    ASSERT_TRUE(kvtest::eventually([&] { return asked.load(); }));
    // The stop returns while the relay still holds its answer, and the start,
    // given up, closes its channel and answers 9004 without waiting for it.
    std::thread stopper([&] {
        KWY_StopVideo();
        watch_.stopReturned = true;
    });
    EXPECT_TRUE(kvtest::eventually([&] { return watch_.stopReturned.load(); }, 2s));
    EXPECT_TRUE(kvtest::eventually([&] { return result.load() != -12345; }, 2s));
    {
        std::lock_guard lock(gate);
        open = true;
    }
    gateCv.notify_all();
    starter.join();
    stopper.join();
    EXPECT_EQ(result.load(), KWY_ERR_STREAM_REMOVED);
    EXPECT_EQ(data_.hDTC, nullptr);
    EXPECT_FALSE(watch_.lateCallback());
    EXPECT_EQ(watch_.seen.read([](const Seen& s) { return s.afterStop; }), 0);
}

TEST_F(PlayVideoTest, CallbackChangedWhileDecodingGetsItsOwnUserPointer)
{
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_AddStream(12);
    ASSERT_EQ(play(12), 0);
    // The application re-registers (and clears) its callback while pictures
    // are being delivered: each call must pair a callback with the user
    // pointer registered together with it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_tagA.calls + g_tagB.calls < 20 && std::chrono::steady_clock::now() < deadline) {
        KWY_SetVideoCallBack(nullptr, onTaggedA, &g_tagA);
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetVideoCallBack(nullptr, onTaggedB, &g_tagB);
    }
    EXPECT_EQ(KWY_StopVideo(), 0);
    EXPECT_GE(g_tagA.calls + g_tagB.calls, 20);
    EXPECT_EQ(g_tagA.wrongUser.load(), 0);
    EXPECT_EQ(g_tagB.wrongUser.load(), 0);
}

TEST_F(PlayVideoTest, EventCallbackChangedWhileEventsArriveGetsItsOwnUserPointer)
{
    ASSERT_EQ(login(), 0);
    g_tagA.calls = g_tagB.calls = g_tagA.wrongUser = g_tagB.wrongUser = 0;
    std::atomic<bool> pushing{true};
    std::thread pusher([&] {
        standin::AccessEvent e;
        e.id = "E_MD";
        e.time = 1700000000;
        e.level = "1";
        e.srcType = 201;
        e.srcId = "151000000000000001";
        e.resType = "IV";
        while (pushing) {
            access_.pushEvent(e);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_tagA.calls + g_tagB.calls < 300 && std::chrono::steady_clock::now() < deadline) {
        KWY_SetEventCallBack(onTaggedEventA, &g_tagA);
        KWY_SetEventCallBack(nullptr, nullptr);
        KWY_SetEventCallBack(onTaggedEventB, &g_tagB);
    }
    pushing = false;
    pusher.join();
    KWY_SetEventCallBack(nullptr, nullptr);
    EXPECT_GE(g_tagA.calls + g_tagB.calls, 300);
    EXPECT_EQ(g_tagA.wrongUser.load(), 0);
    EXPECT_EQ(g_tagB.wrongUser.load(), 0);
    EXPECT_EQ(KWY_IsLoggedOut(), 0);
}

TEST_F(PlayVideoTest, RemovalDuringConnectReturnsAtOnceAndAnotherStartPlays)
{
    // The first stream's relay takes the request and never answers it.
    standin::MediaRelayConfig silentConfig = relayConfig_;
    silentConfig.fault = standin::RelayFault::SilentBeforeStatus;
    standin::MediaRelay silent(silentConfig);
    ASSERT_TRUE(silent.start());
    access_.setRelay("127.0.0.1", silent.port());
    ASSERT_EQ(login(), 0);
    KWY_SetVideoCallBack(nullptr, onVideo, &watch_);
    KWY_AddStream(13);
    std::atomic<int> result{-12345};
    std::thread starter([&] { result = play(13); });
    ASSERT_TRUE(silent.waitFor([](const auto& s) { return !s.empty() && !s[0].requestBody.empty(); }, 10s));
    // The removal never waits for the connect; the start gives up on its own
    // thread, closing its channel, long before the 15 s connect limit.
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        KWY_RemoveStream(13);
        removed = true;
    });
    EXPECT_TRUE(kvtest::eventually([&] { return removed.load(); }, 2s));
    EXPECT_TRUE(kvtest::eventually([&] { return result.load() == KWY_ERR_STREAM_REMOVED; }, 2s));
    remover.join();
    starter.join();
    EXPECT_EQ(data_.hDTC, nullptr);
    // A new start plays.
    startRelay();
    KWY_AddStream(14);
    EXPECT_EQ(play(14), 0);
    EXPECT_TRUE(watch_.waitPictures(1));
    EXPECT_NE(data_.hDTC, nullptr);
    EXPECT_EQ(KWY_StopVideo(), 0);
    EXPECT_EQ(data_.hDTC, nullptr);
    silent.stop();
}

TEST_F(PlayVideoTest, RelayRefusingTokenFailsStart)
{
    relayConfig_.tokenCheck = nullptr;
    relayConfig_.tokens = {"another"};
    relayConfig_.refusalStatus = 1;
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_AddStream(7);
    EXPECT_EQ(play(7), -103);
    EXPECT_EQ(data_.hDTC, nullptr);
}

TEST_F(PlayVideoTest, RelayThatNeverAnswersFailsStartAfterLimit)
{
    relayConfig_.fault = standin::RelayFault::SilentBeforeStatus;
    startRelay();
    ASSERT_EQ(login(), 0);
    KWY_AddStream(8);
    g_offset = 0;
    MOS_SetClockSource(shiftedClock);
    std::thread mover([&] {
        // Once the relay holds the request, 16 s pass on the C base's clock.
        if (relay_->waitFor([](const auto& s) { return !s.empty() && !s[0].requestBody.empty(); }, 10s)) {
            g_offset = 16000;
            MOS_RefreshTick();
        }
    });
    const int r = play(8);
    mover.join();
    MOS_SetClockSource(nullptr);
    EXPECT_EQ(r, -5);
    EXPECT_EQ(data_.hDTC, nullptr);
}

TEST_F(PlayVideoTest, ResourceThatIsNotVideoInputIsRefused)
{
    ASSERT_EQ(login(), 0);
    node_.strPUResType = "IA";
    EXPECT_EQ(play(1), KWY_ERR_NO_RESOURCE);
    TPUResourceInfo* none = nullptr;
    EXPECT_EQ(KWY_PlayVideo(&none, 1, "1", nullptr, 0, false, "", 15, 1, "H264"), KWY_ERR_NO_RESOURCE);
    EXPECT_EQ(KWY_StopVideo(), 0);  // nothing running
}

TEST_F(PlayVideoTest, OperationsNeedLoginFirst)
{
    // The connection object is process-wide; ctest runs each case alone.
    if (everLoggedIn) {
        GTEST_SKIP() << "a case before this one logged in";
    }
    int count = 0;
    EXPECT_EQ(KWY_GetSupportStreamNum(&node_, &count), -1);
    EXPECT_EQ(play(1), -1);
    EXPECT_EQ(KWY_Logout(), 0);
    EXPECT_EQ(KWY_IsLoggedOut(), 1);
}

TEST_F(PlayVideoTest, FailedLoginLeavesLoggedOut)
{
    EXPECT_NE(login("wrong"), 0);
    EXPECT_EQ(KWY_IsLoggedOut(), 1);
}

TEST_F(PlayVideoTest, NotificationErrorWithApplicationEndsLogin)
{
    ASSERT_EQ(login(), 0);
    int app = 0;
    KWY_SetEventCallBack(onEvent, &app);
    g_events.errors = 0;
    access_.dropConnections();
    kvtest::eventually([] { return KWY_IsLoggedOut() != 0; }, 2s);
    EXPECT_EQ(KWY_IsLoggedOut(), 1);
    EXPECT_EQ(g_events.errors.load(), 1);
}

TEST_F(PlayVideoTest, NotificationErrorWithoutApplicationKeepsPollingCalmly)
{
    ASSERT_EQ(login(), 0);
    KWY_SetEventCallBack(onEvent, nullptr);
    g_events.errors = 0;
    access_.dropConnections();
    kvtest::eventually([] { return g_events.errors.load() > 0; }, 2s);
    ASSERT_GT(g_events.errors.load(), 0);
    const int before = g_events.errors.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window the rate is measured over
    const int during = g_events.errors.load() - before;
    EXPECT_EQ(KWY_IsLoggedOut(), 0);
    EXPECT_GT(during, 0);   // still polling and reporting
    EXPECT_LE(during, 25);  // one read per 15 ms pause at most
}

}  // namespace
