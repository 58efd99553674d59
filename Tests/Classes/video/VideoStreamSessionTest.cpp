// The live video screen's stream session on the fake flat API, without a screen: the
// start step's outcomes as its listener hears them, the stop, callbacks and answers that
// come after the session went, and listening, talk-back and recording refused, then
// started again after their stop. The main queue is run by the test.
#include "Classes/video/VideoStreamSession.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "KWYLib/Classes/PUResourceInfo.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/HeldTreeLock.h"
#include "Tests/Support/KwyFake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kv::video;
using namespace std::chrono_literals;

namespace {

// What the listener heard, one line each.
class Heard : public VideoStreamSession::Listener {
public:
    void streamLoginFailed(int code) override { add("loginFailed " + std::to_string(code)); }
    void streamCountKnown(uint32_t count, int64_t chosen) override
    {
        add("count " + std::to_string(count) + " " + std::to_string(chosen));
    }
    void streamStarted(const std::shared_ptr<omtx2_sdk::TPUResourceInfo>& res, bool ptz) override
    {
        add("started " + (res ? res->strPUID : std::string("(none)")) + (ptz ? " ptz" : ""));
    }
    void streamStartFailed(int code) override { add("startFailed " + std::to_string(code)); }
    void streamStopped() override { add("stopped"); }
    void streamNotStarted() override { add("notStarted"); }
    void streamError(uint32_t code) override { add("error " + std::to_string(code)); }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool heard(const std::string& line) const
    {
        const auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

private:
    void add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class CountingSink : public VideoFrameSink {
public:
    bool displayData(const uint8_t*, int width, int height, int) override
    {
        lastWidth = width;
        lastHeight = height;
        ++frames;
        return true;
    }
    std::atomic<int> frames{0};
    std::atomic<int> lastWidth{0};
    std::atomic<int> lastHeight{0};
};

class VideoStreamSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kwyfake::reset();
        // What a session of an earlier test left is not this test's.
        kv::video::PlatformService::shared().resetForTesting();
        platform::MainQueue::resetForTesting();
        platform::MainQueue::bindToCurrentThread();
        root =
            std::filesystem::temp_directory_path() / ("kv-stream-session-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Documents");
        platform::Paths::setDataRoot(root);
        defaults = std::make_unique<platform::UserDefaults>(root / "defaults.plist");
        session = make();
    }
    void TearDown() override
    {
        kwyfake::setHoldPlay(false);
        kwyfake::releasePlay();
        kwyfake::setHoldSound(false);
        kwyfake::releaseSound();
        kwyfake::setHoldStops(false);
        kwyfake::releaseStops();
        session.reset();
        VideoStreamSession::waitForStops();
        platform::SerialQueue::waitForDestroyed();
        platform::MainQueue::runUntilIdle();
        kwyfake::reset();
        platform::MainQueue::resetForTesting();
        defaults.reset();
        platform::Paths::setDataRoot({});
        std::filesystem::remove_all(root);
    }

    std::unique_ptr<VideoStreamSession> make()
    {
        VideoStreamSession::Environment env;
        env.defaults = defaults.get();
        env.platformLoggedOut = [this] { ++loggedOut; };
        auto s = std::make_unique<VideoStreamSession>(std::move(env));
        auto res = std::make_shared<omtx2_sdk::TPUResourceInfo>();
        res->strPUID = "PU1";
        res->strPUResType = omtx2_sdk::NC_RES_INPUT_VIDEO;
        s->setVideoRes(res);
        s->setPlayMode(kPlayModeLive);
        s->setHost("127.0.0.1");
        s->setPort("9000");
        s->setEpid("E1");
        s->setUserID("user");
        s->setPwd("secret");
        s->setListener(listener);
        s->setFrameSink(sink);
        s->open();
        return s;
    }
    static bool waitFor(const std::function<bool()>& pred) { return platform::MainQueue::runUntil(pred, 10s); }
    // Starts the stream and waits until it plays.
    void startPlaying()
    {
        session->requestStream();
        ASSERT_TRUE(waitFor([&] { return listener->heard("started PU1"); }));
        ASSERT_EQ(sink->videoStatus.load(), kVideoPlaying);
    }

    std::filesystem::path root;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<Heard> listener = std::make_shared<Heard>();
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    std::unique_ptr<VideoStreamSession> session;
    int loggedOut = 0;
};

TEST_F(VideoStreamSessionTest, TheStartStepReportsItsOutcome)
{
    struct Case {
        const char* name;
        int loginResult;
        int streams;
        int playResult;
        std::vector<std::string> heard;
        int status;
        int loggedOut;
    };
    const Case cases[] = {
        {"plays", 0, 1, 0, {"started PU1"}, kVideoPlaying, 0},
        {"several streams", 0, 5, 0, {"count 3 0", "started PU1"}, kVideoPlaying, 0},
        {"login refused", 7, 1, 0, {"loginFailed 7"}, kVideoStopped, 1},
        {"start refused", 0, 1, 9, {"startFailed 9"}, kVideoStarting, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.reset();
        platform::SerialQueue::waitForDestroyed();
        kwyfake::reset();
        listener = std::make_shared<Heard>();
        sink = std::make_shared<CountingSink>();
        loggedOut = 0;
        std::filesystem::remove(platform::Paths::documentsDir() / kLocalSupportStreamFile);
        kwyfake::setLoginResult(c.loginResult);
        kwyfake::setSupportStreamNum(0, c.streams);
        if (c.playResult)
            kwyfake::pushPlayResult(c.playResult);
        session = make();
        session->requestStream();
        ASSERT_TRUE(waitFor([&] { return listener->lines().size() == c.heard.size(); }));
        // Posted before the login's report.
        EXPECT_EQ(loggedOut, c.loggedOut);
        EXPECT_EQ(listener->lines(), c.heard);
        EXPECT_EQ(sink->videoStatus.load(), c.status);
        EXPECT_EQ(kwyfake::countOf("KWY_Logout"), c.loginResult ? 1 : 0);
        if (c.status != kVideoPlaying) {
            EXPECT_TRUE(kwyfake::liveStreamIds().empty()) << "an ended request leaves no stream id";
        }
    }
}

TEST_F(VideoStreamSessionTest, PlaysPicturesUntilStoppedThenStartsAgain)
{
    kwyfake::setLoggedIn(true);
    startPlaying();
    const uint64_t first = session->streamID();
    EXPECT_NE(first, 0u);
    kwyfake::startFrames(64, 48, 64 * 3, 3);
    ASSERT_TRUE(waitFor([&] { return sink->frames == 3; }));
    EXPECT_EQ(sink->lastWidth, 64);
    EXPECT_EQ(sink->lastHeight, 48);

    // playOrStop on a playing stream stops it.
    session->playOrStop();
    ASSERT_TRUE(waitFor([&] { return listener->heard("stopped"); }));
    EXPECT_EQ(sink->videoStatus.load(), kVideoStopped);
    EXPECT_EQ(session->streamID(), 0u);
    EXPECT_TRUE(kwyfake::liveStreamIds().empty());
    EXPECT_GE(kwyfake::countOf("KWY_StopVideo"), 1);

    // The next request starts a stream of a new id.
    session->requestStream();
    ASSERT_TRUE(waitFor([&] { return kwyfake::countOf("KWY_PlayVideo") == 2 && sink->videoStatus == kVideoPlaying; }));
    EXPECT_GT(session->streamID(), first);
    EXPECT_EQ(kwyfake::countOf("KWY_Login"), 0) << "logged in already";
}

TEST_F(VideoStreamSessionTest, CallbacksAfterTheSessionWentTouchNothing)
{
    kwyfake::setLoggedIn(true);
    startPlaying();
    // What a decode and a receive thread read just before the session went.
    const std::function<void()> late = kwyfake::heldCallbacks(32, 16, 42);
    const int framesBefore = sink->frames;
    const auto heardBefore = listener->lines();

    session.reset();
    late();
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(sink->frames, framesBefore);
    EXPECT_EQ(listener->lines(), heardBefore) << "the listener is still there, the session is not";
    EXPECT_EQ(sink->videoStatus.load(), kVideoStopped);
    EXPECT_TRUE(kwyfake::liveStreamIds().empty());

    // A session made since gets a key of its own: the old one still finds nothing.
    session = make();
    session->requestStream();
    ASSERT_TRUE(waitFor([&] { return sink->videoStatus == kVideoPlaying; }));
    const int framesNow = sink->frames;
    late();
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(sink->frames, framesNow);
    EXPECT_FALSE(listener->heard("error 42"));
}

TEST_F(VideoStreamSessionTest, AStartAnsweringAfterTheSessionWentIsStoppedAndReportsNothing)
{
    for (const bool removalChecked : {true, false}) {
        SCOPED_TRACE(removalChecked ? "answers removed" : "answers started");
        session.reset();
        platform::SerialQueue::waitForDestroyed();
        kwyfake::reset();
        listener = std::make_shared<Heard>();
        sink = std::make_shared<CountingSink>();
        kwyfake::setLoggedIn(true);
        kwyfake::setRemovalChecked(removalChecked);
        kwyfake::setHoldPlay(true);
        session = make();
        session->requestStream();
        ASSERT_TRUE(kwyfake::waitForBlockedPlays(1, 10s));

        // Goes while its start blocks the request queue, without waiting for it; its stop,
        // handed off, removes the request's id.
        session.reset();
        VideoStreamSession::waitForStops();
        kwyfake::releasePlay();
        ASSERT_TRUE(kwyfake::waitForPlaysDone(10s));
        platform::SerialQueue::waitForDestroyed();
        platform::MainQueue::runUntilIdle();
        EXPECT_TRUE(listener->lines().empty());
        EXPECT_NE(sink->videoStatus.load(), kVideoPlaying);
        EXPECT_TRUE(kwyfake::liveStreamIds().empty());
        // Stopped by the session's going, and once more by the start that answered late.
        EXPECT_EQ(kwyfake::countOf("KWY_StopVideo"), removalChecked ? 1 : 2);
        kwyfake::setHoldPlay(false);
    }
}

// Listening, talk-back and recording: a refused start is answered with its code, and
// after its stop a new start is answered 0; a start that its stop overtook is undone and
// not answered.
TEST_F(VideoStreamSessionTest, SoundStartsAreRefusedThenSucceedAfterTheirStop)
{
    struct Activity {
        const char* name;
        std::function<void(int)> script;
        std::function<void(VideoStreamSession&, VideoStreamSession::Answer)> start;
        std::function<void(VideoStreamSession&)> stop;
        const char* sdkStart;
        const char* sdkStop;
        // SDK stops once a stop overtook the start: the stop handed off and the late start
        // undoing itself; a recording's stop ends only a recording it started, and the
        // start still under way has none, so only the start's own undoing stops it.
        int stopsWhenOvertaken;
    };
    const Activity activities[] = {
        {"listening", kwyfake::setPlayAudioResult,
         [](VideoStreamSession& s, VideoStreamSession::Answer a) { s.startListening(std::move(a)); },
         [](VideoStreamSession& s) { s.stopListening(); }, "KWY_PlayAudio", "KWY_StopAudio", 2},
        {"talk-back", kwyfake::setStartTalkResult,
         [](VideoStreamSession& s, VideoStreamSession::Answer a) { s.startTalk(std::move(a)); },
         [](VideoStreamSession& s) { s.stopTalk(); }, "KWY_StartTalk", "KWY_StopTalk", 2},
        {"recording", kwyfake::setRecordLocalResult,
         [](VideoStreamSession& s, VideoStreamSession::Answer a) {
             s.startRecording((platform::Paths::documentsDir() / "r.mp4").string(), std::move(a));
         },
         [](VideoStreamSession& s) { s.stopRecording(); }, "KWY_StartRecordLocal", "KWY_StopRecordLocal", 1},
    };
    kwyfake::setLoggedIn(true);
    startPlaying();
    for (const Activity& a : activities) {
        SCOPED_TRACE(a.name);
        std::vector<int> answers;
        auto record = [&answers](int r) { answers.push_back(r); };

        a.script(5);
        a.start(*session, record);
        ASSERT_TRUE(waitFor([&] { return !session->soundRequestsPending(); }));
        EXPECT_EQ(answers, std::vector<int>{5});
        a.stop(*session);

        a.script(0);
        a.start(*session, record);
        ASSERT_TRUE(waitFor([&] { return !session->soundRequestsPending(); }));
        EXPECT_EQ(answers, (std::vector<int>{5, 0}));
        const int stopsBefore = kwyfake::countOf(a.sdkStop);
        a.stop(*session);
        ASSERT_TRUE(waitFor([&] { return !session->soundRequestsPending(); }));
        VideoStreamSession::waitForStops();
        EXPECT_EQ(kwyfake::countOf(a.sdkStop), stopsBefore + 1);

        // Stopped while its start waits for the platform: undone, and not answered.
        kwyfake::setHoldSound(true);
        a.start(*session, record);
        ASSERT_TRUE(kwyfake::waitForBlockedSound(1, 10s));
        const int stopsWhileHeld = kwyfake::countOf(a.sdkStop);
        a.stop(*session);
        kwyfake::setHoldSound(false);
        kwyfake::releaseSound();
        ASSERT_TRUE(waitFor([&] { return !session->soundRequestsPending(); }));
        VideoStreamSession::waitForStops();
        EXPECT_EQ(answers, (std::vector<int>{5, 0}));
        EXPECT_EQ(kwyfake::countOf(a.sdkStop), stopsWhileHeld + a.stopsWhenOvertaken);
        EXPECT_EQ(kwyfake::countOf(a.sdkStart), 3);
    }
}

TEST_F(VideoStreamSessionTest, PresetRefusalsAreHeardOnlyWhileTheSessionIsThere)
{
    kwyfake::setLoggedIn(true);
    std::vector<int> refusals;
    kwyfake::setPresetResult(-1);
    session->presetRequest(true, 3, [&](int r) { refusals.push_back(r); });
    ASSERT_TRUE(waitFor([&] { return refusals.size() == 1; }));
    EXPECT_EQ(refusals, std::vector<int>{-1});
    EXPECT_EQ(kwyfake::callsOf("KWY_SetPresetPos").size(), 1u);

    // Left while the request waits for the platform: the refusal reaches nobody.
    kwyfake::setHoldSound(true);
    session->presetRequest(false, 4, [&](int r) { refusals.push_back(r); });
    ASSERT_TRUE(kwyfake::waitForBlockedSound(1, 10s));
    session->leave();
    // Queued behind it: once this one has been asked, the refusal before it was posted.
    session->presetRequest(false, 5, nullptr);
    kwyfake::setHoldSound(false);
    kwyfake::releaseSound();
    ASSERT_TRUE(waitFor([] { return kwyfake::callsOf("KWY_MoveToPresetPos").size() == 2; }));
    ASSERT_TRUE(kwyfake::waitForSoundDone(10s));
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(refusals.size(), 1u);
}

} // namespace

namespace {

using PlatformCallOrderStreamCallbacks = VideoStreamSessionTest;

// Camera 1 is left while its stream count is still being asked; camera 2 opens, and its
// request waits its turn behind camera 1's on the platform's one queue. When camera 1's
// answer comes at last, camera 2 plays, and the SDK's process-wide picture and
// stream-error callbacks are camera 2's: its pictures and its errors reach it.
TEST_F(PlatformCallOrderStreamCallbacks, ALeftCameraNeverTakesTheNextCamerasCallbacks)
{
    kwyfake::setLoggedIn(true);
    kwyfake::setHoldStreamCount(true);
    session->requestStream();
    ASSERT_TRUE(kwyfake::waitForBlockedStreamCounts(1));
    // Leaving, as the screen's back button does.
    session->clearCallbacks();
    session->stop();
    session->leave();
    kwyfake::setHoldStreamCount(false);

    auto second = make();
    auto listener2 = std::make_shared<Heard>();
    auto sink2 = std::make_shared<CountingSink>();
    auto camera2 = std::make_shared<omtx2_sdk::TPUResourceInfo>();
    camera2->strPUID = "PU2";
    camera2->strPUResType = omtx2_sdk::NC_RES_INPUT_VIDEO;
    second->setVideoRes(camera2);
    second->setListener(listener2);
    second->setFrameSink(sink2);
    second->requestStream();

    // Camera 1's answer comes now; its request ends, then camera 2's runs.
    kwyfake::releaseStreamCount();
    ASSERT_TRUE(kwyfake::waitForBlockedStreamCounts(0));
    ASSERT_TRUE(waitFor([&] { return listener2->heard("started PU2"); }));
    session->presetRequest(true, 1, {});
    ASSERT_TRUE(waitFor([] { return kwyfake::countOf("KWY_SetPresetPos") == 1; }));

    kwyfake::startFrames(32, 16, 32 * 3, 2);
    EXPECT_TRUE(waitFor([&] { return sink2->frames == 2; })) << sink2->frames << " pictures reached camera 2";
    kwyfake::raiseStreamError(77);
    EXPECT_TRUE(waitFor([&] { return listener2->heard("error 77"); }));
    EXPECT_EQ(sink->frames, 0);
    EXPECT_FALSE(listener->heard("error 77"));
    second.reset();
}

} // namespace

namespace {

using PlatformCallOrderStreamStops = VideoStreamSessionTest;

// The index in the call log of the `n`th call named `name` (from 1), or -1.
int indexOf(const std::string& name, int n)
{
    const auto calls = kwyfake::calls();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name == name && --n == 0)
            return static_cast<int>(i);
    return -1;
}

// Each stop the screen asks for while the SDK takes long to end its threads: the stop
// returns at once, having ended the request and the pictures, and the SDK's stop runs
// off the main thread.
TEST_F(PlatformCallOrderStreamStops, AStopReturnsWhileTheSdkStillEndsItsThreads)
{
    struct Case {
        const char* name;
        std::function<void(VideoStreamSession&)> start;
        std::function<bool()> started;
        std::function<void(VideoStreamSession&)> stop;
        const char* sdkStop;
    };
    const Case cases[] = {
        {"video", [](VideoStreamSession&) {}, [] { return true; }, [](VideoStreamSession& s) { s.stop(); },
         "KWY_StopVideo"},
        {"listening", [](VideoStreamSession& s) { s.startListening({}); },
         [] { return kwyfake::countOf("KWY_PlayAudio") == 1; }, [](VideoStreamSession& s) { s.stopListening(); },
         "KWY_StopAudio"},
        {"talk-back", [](VideoStreamSession& s) { s.startTalk({}); },
         [] { return kwyfake::countOf("KWY_StartTalk") == 1; }, [](VideoStreamSession& s) { s.stopTalk(); },
         "KWY_StopTalk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kwyfake::setLoggedIn(true);
        startPlaying();
        c.start(*session);
        ASSERT_TRUE(waitFor([&] { return c.started() && !session->soundRequestsPending(); }));

        kwyfake::setHoldStops(true);
        c.stop(*session);
        EXPECT_EQ(kwyfake::stopsOnMainThread(), 0) << "the main thread waited for the SDK's stop";
        ASSERT_TRUE(kwyfake::waitForBlockedStops(1, 10s));
        if (std::string(c.name) == "video") {
            // Ended already, while the SDK still ends the stream.
            EXPECT_EQ(session->streamID(), 0u);
            EXPECT_EQ(sink->videoStatus.load(), kVideoStopped);
        }
        kwyfake::setHoldStops(false);
        kwyfake::releaseStops();
        VideoStreamSession::waitForStops();
        EXPECT_EQ(kwyfake::countOf(std::string(c.sdkStop) + " released"), 1);

        session.reset();
        VideoStreamSession::waitForStops();
        platform::SerialQueue::waitForDestroyed();
        platform::MainQueue::runUntilIdle();
        EXPECT_EQ(kwyfake::stopsOnMainThread(), 0) << "the session's going waited for the SDK's stop";
        kwyfake::reset();
        listener = std::make_shared<Heard>();
        sink = std::make_shared<CountingSink>();
        session = make();
    }
}

// Camera 1 is left while the SDK still ends its stream, and camera 2 opens at once: its
// start waits for that stop, so the stop never ends camera 2's stream; likewise a new
// listening start waits for the previous listening's stop.
TEST_F(PlatformCallOrderStreamStops, AStartAskedAfterAStopRunsAfterIt)
{
    kwyfake::setLoggedIn(true);
    startPlaying();
    kwyfake::setHoldStops(true);
    session->clearCallbacks();
    session->stop();
    session->leave();
    ASSERT_TRUE(kwyfake::waitForBlockedStops(1, 10s));

    auto second = make();
    auto listener2 = std::make_shared<Heard>();
    auto sink2 = std::make_shared<CountingSink>();
    second->setListener(listener2);
    second->setFrameSink(sink2);
    second->requestStream();
    // Camera 2's request has reached its start (the decode delay is set just before it).
    ASSERT_TRUE(waitFor([] { return kwyfake::countOf("KWY_SetDecodeDelay") == 2; }));
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 1) << "camera 2 started before camera 1's stop ended";
    kwyfake::setHoldStops(false);
    kwyfake::releaseStops();
    ASSERT_TRUE(waitFor([&] { return listener2->heard("started PU1"); }));
    EXPECT_LT(indexOf("KWY_StopVideo released", 1), indexOf("KWY_PlayVideo", 2));
    kwyfake::startFrames(32, 16, 32 * 3, 2);
    EXPECT_TRUE(waitFor([&] { return sink2->frames == 2; })) << sink2->frames << " pictures reached camera 2";

    // Listening stopped and started again at once.
    second->startListening({});
    ASSERT_TRUE(waitFor([&] { return !second->soundRequestsPending(); }));
    kwyfake::setHoldStops(true);
    second->stopListening();
    ASSERT_TRUE(kwyfake::waitForBlockedStops(1, 10s));
    second->startListening({});
    kwyfake::setHoldStops(false);
    kwyfake::releaseStops();
    ASSERT_TRUE(waitFor([&] { return !second->soundRequestsPending(); }));
    EXPECT_LT(indexOf("KWY_StopAudio released", 1), indexOf("KWY_PlayAudio", 2));
    EXPECT_EQ(kwyfake::stopsOnMainThread(), 0);
    second.reset();
}

} // namespace

namespace {

// The platform has one owner: sessions of another login, cameras left while the platform
// takes its time, the errors of a stream being stopped and the one recorder, each with
// two cameras at once as a teacher moving on quickly makes them.
class PlatformOwnerTest : public VideoStreamSessionTest {
protected:
    struct Camera {
        std::unique_ptr<VideoStreamSession> session;
        std::shared_ptr<Heard> listener = std::make_shared<Heard>();
        std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    };
    Camera camera(const std::string& puid, const std::string& user = "user", const std::string& host = "127.0.0.1")
    {
        Camera c;
        c.session = make();
        auto res = std::make_shared<omtx2_sdk::TPUResourceInfo>();
        res->strPUID = puid;
        res->strPUResType = omtx2_sdk::NC_RES_INPUT_VIDEO;
        c.session->setVideoRes(res);
        c.session->setUserID(user);
        c.session->setHost(host);
        c.session->setListener(c.listener);
        c.session->setFrameSink(c.sink);
        return c;
    }
    // As the screen's back button leaves a camera.
    static void leave(Camera& c)
    {
        c.session->clearCallbacks();
        c.session->stopSound();
        c.session->stop();
        c.session->leave();
    }
    // Camera 1's request, asked by `ask`, waits in its sign-in for a slow platform; the
    // teacher leaves camera 1 and opens camera 2, whose request waits its turn behind;
    // then the platform answers. Camera 2, once it plays.
    Camera leaveDuringSignIn(Camera& first, const std::function<void(VideoStreamSession&)>& ask)
    {
        kwyfake::setHoldLogin(true);
        ask(*first.session);
        EXPECT_TRUE(kwyfake::waitForBlockedLogin());
        leave(first);
        Camera second = camera("PU2");
        second.session->requestStream();
        EXPECT_TRUE(waitFor([] { return kv::video::PlatformService::shared().requestsWaiting() == 1; }));
        kwyfake::setHoldLogin(false);
        kwyfake::releaseLogin();
        EXPECT_TRUE(waitFor([&] { return second.listener->heard("started PU2"); }));
        return second;
    }
};

using PlatformOwnerSessions = PlatformOwnerTest;

// A camera of another school's platform user, or a lecture on an access server of its own,
// never plays under the session the last camera opened: that session ends first and the
// camera's own login signs in. The same login's session is kept.
TEST_F(PlatformOwnerSessions, AnOpenSessionIsReusedOnlyForTheLoginItWasOpenedWith)
{
    const struct {
        const char* name;
        const char* user;
        const char* host;
        bool signsInAgain;
    } cases[] = {
        {"the same login", "user", "127.0.0.1", false},
        {"another platform user", "other", "127.0.0.1", true},
        {"a lecture's own access server", "user", "127.0.0.9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kwyfake::reset();
        kv::video::PlatformService::shared().resetForTesting();
        Camera first = camera("PU1");
        first.session->requestStream();
        ASSERT_TRUE(waitFor([&] { return first.listener->heard("started PU1"); }));
        leave(first);
        Camera second = camera("PU2", c.user, c.host);
        second.session->requestStream();
        ASSERT_TRUE(waitFor([&] { return second.listener->heard("started PU2"); }));
        const auto logins = kwyfake::callsOf("KWY_Login");
        ASSERT_EQ(logins.size(), c.signsInAgain ? 2u : 1u);
        EXPECT_EQ(logins.back().args.at(0), c.host);
        EXPECT_EQ(logins.back().args.at(2), c.user);
        EXPECT_EQ(kwyfake::loggedInUser(), c.user);
        if (c.signsInAgain) {
            EXPECT_LT(indexOf("KWY_Login", 1), indexOf("KWY_Logout", 1));
            EXPECT_LT(indexOf("KWY_Logout", 1), indexOf("KWY_Login", 2));
        } else {
            EXPECT_EQ(kwyfake::countOf("KWY_Logout"), 0);
        }
        EXPECT_EQ(kwyfake::playingStream(), static_cast<int64_t>(second.session->streamID()));
        first.session.reset();
        second.session.reset();
        VideoStreamSession::waitForStops();
        platform::SerialQueue::waitForDestroyed();
        platform::MainQueue::runUntilIdle();
    }
}

// Camera 1's sign-in waits for a slow platform; the teacher leaves it and opens camera 2.
// Camera 1's sign-in then fails, and its sign-out ends its own attempt only: camera 2 signs
// in after it and plays on a session that stays open.
TEST_F(PlatformOwnerSessions, AFailedSignInOfALeftCameraNeverEndsTheNextCamerasSession)
{
    kwyfake::pushLoginResult(5);
    kwyfake::pushLoginResult(0);
    Camera first = camera("PU1");
    Camera second = leaveDuringSignIn(first, [](VideoStreamSession& s) { s.requestStream(); });
    ASSERT_TRUE(second.listener->heard("started PU2"));
    VideoStreamSession::waitForStops();
    EXPECT_TRUE(kwyfake::loggedIn()) << "camera 2 plays on a session that was ended";
    EXPECT_EQ(kwyfake::playingStream(), static_cast<int64_t>(second.session->streamID()));
    EXPECT_LT(indexOf("KWY_Logout", 1), indexOf("KWY_Login", 2)) << "camera 1's sign-out came after camera 2's sign-in";
    EXPECT_EQ(kwyfake::countOf("KWY_Logout"), 1);
    second.session.reset();
}

// The SDK's stream ids are one set for the process, and a left camera's stop removes its
// id from it. Two cameras asked within one millisecond (the clock stands still here) have
// ids of their own: the left one's stop never removes the next one's, which starts.
TEST_F(PlatformOwnerSessions, CamerasAskedInOneMillisecondHaveStreamIdsOfTheirOwn)
{
    platform::VirtualClock clock;
    platform::ScopedClock scoped(&clock);
    kwyfake::setLoggedIn(true);
    Camera first = camera("PU1");
    first.session->requestStream();
    const uint64_t firstID = first.session->streamID();
    ASSERT_TRUE(waitFor([&] { return first.listener->heard("started PU1"); }));
    leave(first);
    Camera second = camera("PU2");
    second.session->requestStream();
    EXPECT_NE(second.session->streamID(), firstID);
    ASSERT_TRUE(waitFor([&] { return second.listener->heard("started PU2"); }));
    VideoStreamSession::waitForStops();
    EXPECT_EQ(kwyfake::playingStream(), static_cast<int64_t>(second.session->streamID()));
    second.session.reset();
}

using PlatformOwnerStreams = PlatformOwnerTest;

// Camera 1's stream started, but its PTZ lookup waits for the platform; the teacher leaves
// it and opens camera 2. Camera 1's request, left, stops nothing of camera 2's: camera 2
// plays on, and no stop comes after its start.
TEST_F(PlatformOwnerStreams, ALeftCamerasPtzLookupStopsNothingOfTheNextCamera)
{
    kwyfake::setLoggedIn(true);
    kwyfake::setPtzUnit(true);
    kwyfake::setHoldPtz(true);
    Camera first = camera("PU1");
    first.session->requestStream();
    ASSERT_TRUE(kwyfake::waitForBlockedPtz(1));
    leave(first);
    Camera second = camera("PU2");
    second.session->requestStream();
    ASSERT_TRUE(waitFor([] { return kv::video::PlatformService::shared().requestsWaiting() == 1; }));
    kwyfake::setHoldPtz(false);
    kwyfake::releasePtz();
    ASSERT_TRUE(waitFor([&] { return second.listener->heard("started PU2 ptz"); }));
    VideoStreamSession::waitForStops();
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(kwyfake::playingStream(), static_cast<int64_t>(second.session->streamID()));
    const int secondStart = indexOf("KWY_PlayVideo", 2);
    ASSERT_GE(secondStart, 0);
    const auto calls = kwyfake::calls();
    for (std::size_t i = static_cast<std::size_t>(secondStart); i < calls.size(); ++i)
        EXPECT_NE(calls[i].name, "KWY_StopVideo") << "a stop after camera 2's start, at " << i;
    EXPECT_FALSE(first.listener->heard("started PU1") || first.listener->heard("started PU1 ptz"));
    second.session.reset();
}

using PlatformOwnerStreamErrors = PlatformOwnerTest;

// A stream error of a stream being stopped reaches no request after it: neither the same
// camera's next request (a stream switch) nor the next camera, whose start waits while the
// SDK still ends the stream before it.
TEST_F(PlatformOwnerStreamErrors, AnErrorOfAStreamBeingStoppedNeverEndsTheNextRequest)
{
    kwyfake::setLoggedIn(true);
    {
        SCOPED_TRACE("the same camera's next request");
        Camera one = camera("PU1");
        one.session->requestStream();
        ASSERT_TRUE(waitFor([&] { return one.listener->heard("started PU1"); }));
        // What the receive thread of the first stream read before it was stopped.
        const std::function<void()> late = kwyfake::heldCallbacks(32, 16, 77);
        one.session->stop();
        one.session->requestStream();
        ASSERT_TRUE(waitFor([&] { return one.sink->videoStatus == kVideoPlaying; }));
        late();
        platform::MainQueue::runUntilIdle();
        EXPECT_FALSE(one.listener->heard("error 77"));
        EXPECT_EQ(one.sink->videoStatus.load(), kVideoPlaying);
        leave(one);
        VideoStreamSession::waitForStops();
        platform::MainQueue::runUntilIdle();
    }
    {
        SCOPED_TRACE("the next camera");
        Camera first = camera("PU1");
        first.session->requestStream();
        ASSERT_TRUE(waitFor([&] { return first.sink->videoStatus == kVideoPlaying; }));
        kwyfake::setHoldStops(true);
        leave(first);
        ASSERT_TRUE(kwyfake::waitForBlockedStops(1, 10s));
        const int delaysBefore = kwyfake::countOf("KWY_SetDecodeDelay");
        Camera second = camera("PU2");
        second.session->requestStream();
        // Camera 2's start waits for camera 1's stop (the decode delay is set before it)
        // while camera 1's stream, still running, breaks.
        ASSERT_TRUE(waitFor([&] { return kwyfake::countOf("KWY_SetDecodeDelay") == delaysBefore + 1; }));
        kwyfake::raiseStreamError(78);
        kwyfake::setHoldStops(false);
        kwyfake::releaseStops();
        ASSERT_TRUE(waitFor([&] { return second.listener->heard("started PU2"); }));
        platform::MainQueue::runUntilIdle();
        EXPECT_FALSE(second.listener->heard("error 78"));
        EXPECT_EQ(second.sink->videoStatus.load(), kVideoPlaying);
        second.session.reset();
    }
}

using PlatformOwnerRecording = PlatformOwnerTest;

// Camera 1 records, and its listening start waits for a slow platform when the teacher
// leaves it: its recording ends as it is left, and opening camera 2, which records too,
// never ends camera 2's recording later.
TEST_F(PlatformOwnerRecording, ALeftCamerasRecordingEndsAsItIsLeftAndNeverEndsTheNextOnes)
{
    kwyfake::setLoggedIn(true);
    const std::string firstFile = (platform::Paths::documentsDir() / "first.mp4").string();
    const std::string secondFile = (platform::Paths::documentsDir() / "second.mp4").string();
    Camera first = camera("PU1");
    first.session->requestStream();
    ASSERT_TRUE(waitFor([&] { return first.listener->heard("started PU1"); }));
    std::vector<int> answers;
    first.session->startRecording(firstFile, [&](int r) { answers.push_back(r); });
    ASSERT_TRUE(waitFor([&] { return !first.session->soundRequestsPending(); }));
    ASSERT_EQ(answers, std::vector<int>{0});
    ASSERT_EQ(kwyfake::recordingPath(), firstFile);

    kwyfake::setHoldSound(true);
    first.session->startListening({});
    ASSERT_TRUE(kwyfake::waitForBlockedSound(1, 10s));
    leave(first);
    EXPECT_TRUE(waitFor([] { return kwyfake::recordingPath().empty(); }))
        << "camera 1's recording ran on while its listening start waited";
    kwyfake::setHoldSound(false);
    kwyfake::releaseSound();

    Camera second = camera("PU2");
    second.session->requestStream();
    ASSERT_TRUE(waitFor([&] { return second.listener->heard("started PU2"); }));
    second.session->startRecording(secondFile, [&](int r) { answers.push_back(r); });
    ASSERT_TRUE(waitFor([&] { return !second.session->soundRequestsPending(); }));
    first.session.reset();
    kv::video::PlatformService::waitForRequests();
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(answers, (std::vector<int>{0, 0}));
    EXPECT_EQ(kwyfake::recordingPath(), secondFile) << "camera 2's recording was ended";
    EXPECT_EQ(kwyfake::countOf("KWY_StopRecordLocal"), 1);
    second.session.reset();
}

// The fake flat API keeps the SDK's rules of one per process, as the tests above rely on.
TEST(PlatformOwnerFake, OneLoginOneStreamOneRecorderAndATreeLockThatHoldsASignOut)
{
    kwyfake::reset();
    omtx2_sdk::TPUResourceInfo camera;
    camera.strPUID = "PU1";
    camera.strPUResType = omtx2_sdk::NC_RES_INPUT_VIDEO;
    omtx2_sdk::TPUResourceInfo* res = &camera;
    ASSERT_EQ(KWY_Login("h", 1, "a", "p", "E", "0551", "c", "", false, false), 0);
    EXPECT_EQ(kwyfake::loggedInUser(), "a");
    KWY_AddStream(1);
    KWY_AddStream(2);
    EXPECT_EQ(KWY_PlayVideo(&res, 1, "0", nullptr, 0, false, "", 15, 0, "H264"), 0);
    EXPECT_EQ(KWY_PlayVideo(&res, 2, "0", nullptr, 0, false, "", 15, 0, "H264"), -1) << "a second stream";
    EXPECT_EQ(kwyfake::playingStream(), 1);
    EXPECT_EQ(KWY_StartRecordLocal(&camera, "one.mp4"), 0);
    EXPECT_EQ(KWY_StartRecordLocal(&camera, "two.mp4"), 0);
    EXPECT_EQ(kwyfake::recordingPath(), "two.mp4") << "one recorder";
    // A second sign-in ends the first login with its stream and recording.
    ASSERT_EQ(KWY_Login("h", 1, "b", "p", "E", "0551", "c", "", false, false), 0);
    EXPECT_EQ(kwyfake::loggedInUser(), "b");
    EXPECT_EQ(kwyfake::playingStream(), 0);
    EXPECT_EQ(kwyfake::recordingPath(), "");
    // A stop gives a start under way up.
    kwyfake::setHoldPlay(true);
    std::thread start([&] {
        omtx2_sdk::TPUResourceInfo* r = &camera;
        EXPECT_EQ(KWY_PlayVideo(&r, 2, "0", nullptr, 0, false, "", 15, 0, "H264"), omtx2_sdk::KWY_ERR_STREAM_REMOVED);
    });
    ASSERT_TRUE(kwyfake::waitForBlockedPlays(1));
    std::thread stop([] { KWY_StopVideo(); });
    stop.join();
    kwyfake::setHoldPlay(false);
    kwyfake::releasePlay();
    start.join();
    EXPECT_EQ(kwyfake::playingStream(), 0);
    // A sign-out waits for a tree reader.
    std::atomic<bool> signedOut{false};
    {
        kvtest::HeldTreeLock reader;
        std::thread signOut([&] {
            KWY_Logout();
            signedOut = true;
        });
        EXPECT_TRUE(kvtest::eventually([] { return kvtest::HeldTreeLock::waiting() == 1; }, 10s));
        EXPECT_FALSE(signedOut);
        reader.release();
        signOut.join();
    }
    EXPECT_TRUE(signedOut);
    EXPECT_FALSE(kwyfake::loggedIn());
    kwyfake::reset();
}

} // namespace

namespace {

using LeaveAndCloseStaleRequests = PlatformOwnerTest;

// Camera 1's sign-in waits for a slow platform; the teacher leaves it and opens camera 2.
// Once signed in, camera 1's request asks the platform nothing more (no stream count of up
// to 15 s, no day search): the queue goes on to camera 2 at once.
TEST_F(LeaveAndCloseStaleRequests, ALeftCamerasRequestAsksNothingAfterItsSignIn)
{
    const struct {
        const char* name;
        std::function<void(VideoStreamSession&, std::atomic<int>&)> ask;
    } cases[] = {
        {"the stream's request", [](VideoStreamSession& s, std::atomic<int>&) { s.requestStream(); }},
        {"a day search", [](VideoStreamSession& s,
                            std::atomic<int>& ran) { s.runLoggedIn([&ran](omtx2_sdk::TPUResourceInfo*) { ++ran; }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kwyfake::reset();
        kv::video::PlatformService::shared().resetForTesting();
        std::atomic<int> ran{0};
        Camera first = camera("PU1");
        Camera second = leaveDuringSignIn(first, [&](VideoStreamSession& s) { c.ask(s, ran); });
        ASSERT_TRUE(second.listener->heard("started PU2"));
        for (const auto& call : kwyfake::callsOf("KWY_GetSupportStreamNum"))
            EXPECT_NE(call.args.at(0), "PU1") << "the left camera asked for its stream count";
        EXPECT_EQ(ran.load(), 0) << "the left camera's day search ran";
        EXPECT_EQ(kwyfake::countOf("KWY_Login"), 1) << "camera 2 plays on the session camera 1 opened";
        EXPECT_TRUE(first.listener->lines().empty());
        first.session.reset();
        second.session.reset();
        VideoStreamSession::waitForStops();
        platform::SerialQueue::waitForDestroyed();
        platform::MainQueue::runUntilIdle();
    }
}

} // namespace
