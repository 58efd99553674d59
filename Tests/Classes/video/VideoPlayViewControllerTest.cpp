// The live video screen on the fake flat API (kwy_fake): the platform login, the stream
// count and index, the start, retries, starts that answer after the screen stopped or
// left, stream errors, switching, leaving, the pictures, a replay without a camera, and
// full screen. The requests run on the screen's own "requestQueue"; the tests wait for
// them in real time and move the virtual clock for the screen's timers.
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Classes/video/VideoScreenTest.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/FileEvents.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/KwyFake.h"

#include <atomic>
#include <filesystem>

using namespace kv::video;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using videotest::errorText;
using videotest::toastText;

class VideoPlayTest : public videotest::VideoScreenTest {
protected:
    // The base fixture's setup runs first; the fake is reset afterwards, so each test starts with
    // empty call logs and the fake's default answers.
    void SetUp() override
    {
        VideoScreenTest::SetUp();
        kwyfake::reset();
    }
    // The hold on starts is turned off and any held start is released before the base teardown. A
    // start still blocked in the fake can then return instead of holding the request queue while
    // the screen is torn down. The fake is reset last, after the base teardown's own calls into
    // it.
    void TearDown() override
    {
        kwyfake::setHoldPlay(false);
        kwyfake::releasePlay();
        VideoScreenTest::TearDown();
        kwyfake::reset();
    }

    // The port stays a string so that cases can pass ports that are out of range or not numbers.
    // With withCamera false, the camera gets no resource, which the replay test relies on.
    std::shared_ptr<VideoPlayViewController> make(const std::string& port = "9000", bool withCamera = true)
    {
        Camera c;
        c.port = port;
        c.withResource = withCamera;
        return VideoScreenTest::make(c);
    }
    // Turns the main queue until the predicate holds or five seconds of real time pass, and
    // returns whether it held. Callers wrap it in ASSERT so that a timeout ends the test.
    bool waitFor(const std::function<bool()>& pred) { return platform::MainQueue::runUntil(pred, 5s); }
    // Checks only the view's status. showPlaying also waits for videoRes, so that the stream's
    // resource is in place as well.
    bool playing() { return screen->videoView()->videoStatus() == kVideoPlaying; }
    // Shows a camera and waits until its stream plays.
    void showPlaying(std::shared_ptr<VideoPlayViewController> s)
    {
        show(std::move(s));
        ASSERT_TRUE(waitFor([&] { return playing() && screen->videoView()->videoRes(); }));
    }
    // Writes a property list that maps the puid to a count into the documents folder, under the
    // file name that localSupportStreamForPUID answers from. The count is then known before the
    // screen opens.
    void storeCount(const std::string& puid, int count)
    {
        platform::PlistValue d;
        d.set(puid, count);
        platform::writePropertyListFile(platform::Paths::documentsDir() / kLocalSupportStreamFile, d);
    }

    // The pictures test reads idleInhibited from this fake to see the order in which the idle lock
    // was held and let go.
    uitest::FakeDeviceServices deviceServices;
};

TEST_F(VideoPlayTest, LogsInWhenLoggedOutAndStartsTheChosenStream)
{
    showPlaying(make());
    const auto login = kwyfake::callsOf("KWY_Login");
    // After the reset the fake reports no session, so the screen logs in exactly once before it
    // starts.
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].args, (std::vector<std::string>{"127.0.0.1", "9000", "user", "secret", "E1", "0551",
                                                       "iBelmaraKinderview", "", "0", "0"}));
    EXPECT_EQ(kwyfake::countOf("KWY_GetSupportStreamNum"), 1);
    EXPECT_EQ(kwyfake::callsOf("KWY_SetDecodeDelay").at(0).args.at(0), "1000");
    // The last callback registrations carry these values. Leaving repeats the same calls with all
    // zeros, as the leaving test checks.
    EXPECT_EQ(kwyfake::callsOf("KWY_SetVideoCallBack").back().args, (std::vector<std::string>{"0", "1", "1"}));
    EXPECT_EQ(kwyfake::callsOf("KWY_SetStreamErrorCallBack").back().args, (std::vector<std::string>{"1", "1"}));
    const auto play = kwyfake::callsOf("KWY_PlayVideo");
    ASSERT_EQ(play.size(), 1u);
    // The request id is the screen's streamID. It is the third argument of the start and the first
    // argument of AddStream, which ties the start to the id registered with the fake.
    const std::string id = std::to_string(screen->streamID());
    // The stream index appears twice, at positions 3 and 9, and is 0 here. The count and index
    // test varies it.
    EXPECT_EQ(play[0].args, (std::vector<std::string>{"PU1", "0", id, "0", "0", "0", "0", "", "15", "0", "H264"}));
    EXPECT_EQ(kwyfake::callsOf("KWY_AddStream").at(0).args.at(0), id);
    EXPECT_EQ(screen->title(), QStringLiteral("大门"));
    // With a single stream, the tools bar's count stays at 0.
    EXPECT_EQ(screen->toolsView()->streamCount(), 0) << "one stream: the bar is not told";
    EXPECT_EQ(kwyfake::callsOf("KWY_SetHWDecode").at(0).args.at(0), "0");

    // The platform session stays open: the next screen does not log in again.
    screen->goBack();
    // Turning the queue lets the leaving finish before the next screen is shown.
    pump();
    show(make());
    // This second start happens with no new login, because the session opened by the first screen
    // stays open.
    ASSERT_TRUE(waitFor([] { return kwyfake::countOf("KWY_PlayVideo") == 2; }));
    EXPECT_EQ(kwyfake::countOf("KWY_Login"), 1);
}

TEST_F(VideoPlayTest, AFailedLoginOrAPortOutOfRangeLogsOutAndShowsTheError)
{
    // The fields are: the port passed in, what the fake's login returns, how many logins are
    // expected, and the error code whose text the toast must show.
    struct Case {
        std::string port;
        int loginResult;
        int calledLogin;
        int shownCode;
    };
    // For example, "9000" with login result 5 calls login once and shows code 5. "70000" lies
    // above the highest port number, 65535, so login is never called and code -1 is shown. "0",
    // "-1", "abc" and "" take the same path.
    const Case cases[] = {
        {"9000", 5, 1, 5}, {"70000", 0, 0, -1}, {"0", 0, 0, -1}, {"-1", 0, 0, -1}, {"abc", 0, 0, -1}, {"", 0, 0, -1},
    };
    for (const Case& c : cases) {
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        kwyfake::setLoginResult(c.loginResult);
        show(make(c.port));
        // The logout runs on the request queue; the error reaches the screen after it.
        ASSERT_TRUE(waitFor([&] {
            return kwyfake::countOf("KWY_Logout") == 1 && !screen->videoView()->activityIndicatorView()->isAnimating();
        })) << c.port;
        pump();
        EXPECT_EQ(kwyfake::countOf("KWY_Login"), c.calledLogin) << c.port;
        EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 0) << c.port;
        EXPECT_TRUE(kwyfake::liveStreamIds().empty()) << "the request's id is removed: " << c.port;
        EXPECT_EQ(toastText(), errorText(c.shownCode)) << c.port;
        EXPECT_FALSE(screen->videoView()->activityIndicatorView()->isAnimating()) << c.port;
        screen->goBack();
        pump();
        // The fixture drops its reference, so this round's screen cannot answer for the next
        // round.
        screen.reset();
    }
}

TEST_F(VideoPlayTest, AFailedLoginReportedAfterTheApplicationStateWentTouchesNothingOfIt)
{
    // Run under AddressSanitizer: the request queue reports the ended platform session to
    // the main thread, where it runs after the state the screen was given is gone.
    for (bool stateStays : {true, false}) {
        SCOPED_TRACE(stateStays ? "state stays" : "state goes");
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        kwyfake::setLoginResult(5);
        // env.application is set only while make runs. The screen keeps the state it was given,
        // and screens made later get none.
        auto state = std::make_unique<kvtest::FakeApplicationState>();
        env.application = state.get();
        screen = make();
        env.application = nullptr;
        // The screen is pushed directly rather than through show. This leaves the main queue
        // unturned, so the report from the request queue stays pending until the test chooses to
        // run it.
        nav->pushViewController(screen, false);
        // The report is posted before the log-out: once that ran, it waits on the main
        // queue, which has not turned since the push.
        ASSERT_TRUE(kvtest::eventually([] { return kwyfake::countOf("KWY_Logout") == 1; }));
        // When the state stays, running the pending report forgets its trees once. When the state
        // goes, the report runs after it is destroyed, and the round passes only if the report
        // does not reach it.
        if (stateStays) {
            pump();
            EXPECT_EQ(state->treesForgotten, 1);
        } else {
            state.reset();
            pump();
        }
        screen->goBack();
        pump();
        screen.reset();
    }
}

TEST_F(VideoPlayTest, StreamCountAndIndex)
{
    // Each case sets the stored count, the query's result and reported count, and the stored
    // choice. It then checks the index sent, the number of queries, the count stored afterwards
    // and the bar's count.
    struct Case {
        const char* what;
        int stored; // in "localSupportStream.plist", 0 none
        int queryResult;
        int reported;
        int64_t chosen; // kSelectResolution, -1 unset
        std::string index;
        int queries;
        int storedAfter; // 0: nothing stored
        int barCount;    // 0: the bar is not told
    };
    // Two traced rows: six reported, chosen 2, stores 6 but uses three streams, so index "2" is
    // sent and the bar shows 3. A stored count of 2 with choice 1 makes no query, sends index "1"
    // and shows 2. A failed query (result 7) falls back to one stream and stores nothing.
    const Case cases[] = {
        {"three streams, the third chosen", 0, 0, 3, 2, "2", 1, 3, 3},
        {"three streams, a choice beyond them", 0, 0, 3, 5, "0", 1, 3, 3},
        {"six reported: stored as six, three used", 0, 0, 6, 2, "2", 1, 6, 3},
        {"one stream whatever was chosen", 0, 0, 1, 2, "0", 1, 1, 0},
        {"a failed query: one stream, nothing stored", 0, 7, 3, 1, "0", 1, 0, 0},
        {"a stored count asks nothing", 2, 0, 3, 1, "1", 0, 2, 2},
        {"nothing chosen yet", 0, 0, 2, -1, "0", 1, 2, 2},
    };
    for (const Case& c : cases) {
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        std::error_code ec;
        // Removes the previous round's stored counts. The error_code overload makes a missing file
        // no error.
        fs::remove(platform::Paths::documentsDir() / kLocalSupportStreamFile, ec);
        if (c.stored)
            storeCount("PU1", c.stored);
        kwyfake::setSupportStreamNum(c.queryResult, c.reported);
        // The choice lives in the defaults under kSelectResolution. Removing it lets "nothing
        // chosen yet" fall back to index 0.
        if (c.chosen >= 0)
            defaults->setInteger(kSelectResolution, c.chosen);
        else
            defaults->remove(kSelectResolution);
        showPlaying(make());
        const auto play = kwyfake::callsOf("KWY_PlayVideo");
        ASSERT_EQ(play.size(), 1u) << c.what;
        EXPECT_EQ(play[0].args.at(3), c.index) << c.what;
        EXPECT_EQ(play[0].args.at(9), c.index) << c.what;
        EXPECT_EQ(kwyfake::countOf("KWY_GetSupportStreamNum"), c.queries) << c.what;
        // This reads back what the screen stored for the camera, with 0 where nothing was stored.
        EXPECT_EQ(VideoPlayViewController::localSupportStreamForPUID("PU1"), c.storedAfter) << c.what;
        EXPECT_EQ(screen->toolsView()->streamCount(), c.barCount) << c.what;
        // The bar's selected stream is checked only when the bar was told a count.
        if (c.barCount) {
            EXPECT_EQ(screen->toolsView()->streamNum(), std::stoi(c.index)) << c.what;
        }
        screen->goBack();
        pump();
        screen.reset();
    }
}

TEST_F(VideoPlayTest, AFailedStartRetriesEveryThreeSecondsUntilTheScreenIsLeft)
{
    // Queued answers for the coming starts; the test itself reaches only the first two.
    kwyfake::pushPlayResult(3010);
    kwyfake::pushPlayResult(3010);
    kwyfake::pushPlayResult(3010);
    show(make());
    ASSERT_TRUE(waitFor([&] { return screen->videoView()->loadingLabel()->text() == errorText(3010); }));
    EXPECT_FALSE(screen->videoView()->errorImageView()->isHiddenView());
    EXPECT_TRUE(kwyfake::liveStreamIds().empty()) << "the failed request's id is removed";
    // At 2.9 s of virtual time no retry has run. The next 0.2 s crosses the three-second mark, and
    // the second start follows.
    advance(2.9);
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 1);
    advance(0.2);
    ASSERT_TRUE(waitFor([] { return kwyfake::countOf("KWY_PlayVideo") == 2; }));
    const auto play = kwyfake::callsOf("KWY_PlayVideo");
    EXPECT_NE(play[0].args.at(2), play[1].args.at(2)) << "each request has an id of its own";
    ASSERT_TRUE(waitFor([&] { return screen->videoView()->loadingLabel()->text() == errorText(3010); }));
    // Leaving cancels the retry that is pending.
    screen->goBack();
    // Four seconds pass the point where the next retry would have come, yet the count stays at
    // two.
    advance(4);
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 2);
}

TEST_F(VideoPlayTest, LeavingWhileAStartBlocksNeverWaitsAndItsLateAnswerChangesNothing)
{
    // Starts now block inside the fake until releasePlay, so the screen can be checked while its
    // start is still pending.
    kwyfake::setHoldPlay(true);
    show(make());
    {
        // Waiting for the fake's thread to reach its hold is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedPlays(1));
    }
    EXPECT_EQ(screen->videoView()->videoStatus(), kVideoStarting);
    // The arguments are width 176, height 144, a third argument equal to three bytes per pixel
    // times the width, and three frames. The pictures test adds 32 to the third argument.
    kwyfake::startFrames(176, 144, 176 * 3, 3);
    // Frames come from the fake's own thread, so the wait allows ten seconds.
    ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::framesDelivered() >= 3; }, 10s));
    pump();
    EXPECT_TRUE(screen->videoView()->imageView()->image().isNull()) << "pictures while starting are dropped";

    screen->goBack(); // returns although the start still blocks
    pump();
    // A weak pointer lets the test see the screen destroyed without keeping it alive.
    std::weak_ptr<VideoPlayViewController> gone = screen;
    screen.reset();
    pump();
    EXPECT_TRUE(gone.expired()) << "the screen is gone while its start still blocks";
    EXPECT_EQ(kwyfake::blockedPlays(), 1);
    waitForStops();
    EXPECT_TRUE(kwyfake::liveStreamIds().empty());
    // The stops are counted before the release, so any stop caused by the late answer would raise
    // the count.
    const int stops = kwyfake::countOf("KWY_StopVideo");
    kwyfake::releasePlay();
    ASSERT_TRUE(kwyfake::waitForPlaysDone());
    // Waits until the serial queues are destroyed, so the late answer has been dealt with before
    // the count is compared.
    platform::SerialQueue::waitForDestroyed();
    pump();
    EXPECT_EQ(kwyfake::countOf("KWY_StopVideo"), stops) << "9004: nothing more is done";
    // The screen never played, so the idle lock is not left turned off.
    EXPECT_FALSE(ui::IdleTimer::isDisabled());
}

TEST_F(VideoPlayTest, AStartAnsweringAfterStopAllIsStoppedAgainAndLeavesTheStatusAlone)
{
    kwyfake::setHoldPlay(true);
    kwyfake::setRemovalChecked(false); // the SDK looked at the ids just before stopAll ran
    show(make());
    {
        // Waiting for the fake's thread to reach its hold is the test's own work.
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedPlays(1));
    }
    // stopAll sets the status to stopped at once, even while the start is still blocked.
    screen->stopAll();
    EXPECT_EQ(screen->videoView()->videoStatus(), kVideoStopped);
    waitForStops();
    const int stops = kwyfake::countOf("KWY_StopVideo");
    kwyfake::releasePlay();
    // When it is released, the late start's stream gets exactly one more stop.
    ASSERT_TRUE(waitFor([&] { return kwyfake::countOf("KWY_StopVideo") == stops + 1; }));
    pump();
    // The late answer changes neither the status nor the resource.
    EXPECT_EQ(screen->videoView()->videoStatus(), kVideoStopped);
    EXPECT_EQ(screen->videoView()->videoRes(), nullptr);
}

TEST_F(VideoPlayTest, AStreamErrorStopsAndShowsTheErrorWithoutARetry)
{
    showPlaying(make());
    // The fake raises the error through the stream-error callback that was registered when the
    // stream started.
    kwyfake::raiseStreamError(4005);
    pump();
    EXPECT_EQ(screen->videoView()->videoStatus(), kVideoStopped);
    EXPECT_EQ(screen->videoView()->loadingLabel()->text(), errorText(4005));
    EXPECT_FALSE(screen->videoView()->errorImageView()->isHiddenView());
    waitForStops();
    EXPECT_GE(kwyfake::countOf("KWY_StopVideo"), 1);
    EXPECT_TRUE(kwyfake::liveStreamIds().empty());
    // Four seconds are longer than the three-second retry interval, yet no new start is made.
    advance(4);
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 1);
}

TEST_F(VideoPlayTest, ASwitchStoresTheChoiceStopsAndAsksAgainHalfASecondLater)
{
    // A successful query reporting three streams gives the switch button a second stream to move
    // to.
    kwyfake::setSupportStreamNum(0, 3);
    showPlaying(make());
    const std::string firstId = kwyfake::callsOf("KWY_PlayVideo")[0].args.at(2);
    // A tap stores choice 1 at once and stops the stream before any new start.
    screen->toolsView()->streamButton()->tap();
    EXPECT_EQ(defaults->integer(kSelectResolution), 1);
    EXPECT_EQ(screen->videoView()->videoStatus(), kVideoStopped);
    waitForStops();
    EXPECT_EQ(kwyfake::callsOf("KWY_RemoveStream").back().args.at(0), firstId);
    // After 0.4 s there is no new start yet. Another 0.2 s passes the half-second mark, and the
    // new start asks for index "1".
    advance(0.4);
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 1);
    advance(0.2);
    ASSERT_TRUE(waitFor([] { return kwyfake::countOf("KWY_PlayVideo") == 2; }));
    EXPECT_EQ(kwyfake::callsOf("KWY_PlayVideo")[1].args.at(3), "1");
    EXPECT_EQ(screen->toolsView()->streamButton()->titleForState(ui::StateNormal), QStringLiteral("标清"));
}

TEST_F(VideoPlayTest, LeavingWithAnErrorAndARetryPendingClearsTheCallbacksAndRetriesNothing)
{
    kwyfake::pushPlayResult(3010);
    show(make());
    ASSERT_TRUE(waitFor([&] { return screen->videoView()->loadingLabel()->text() == errorText(3010); }));
    screen->goBack();
    pump();
    // Leaving registers both callbacks again with zeros, and the stack returns to its first
    // screen.
    EXPECT_EQ(kwyfake::callsOf("KWY_SetVideoCallBack").back().args, (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(kwyfake::callsOf("KWY_SetStreamErrorCallBack").back().args, (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(nav->topViewController(), nav->viewControllers().front().get());
    // This screen hides the navigation bar; leaving shows it again.
    EXPECT_FALSE(nav->isNavigationBarHidden());
    screen.reset();
    // With the screen dropped and four seconds gone, the pending retry has made no start.
    advance(4);
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 1);
}

TEST_F(VideoPlayTest, PicturesReachTheViewWhilePlayingAndTheLastOneBecomesTheThumbnail)
{
    showPlaying(make());
    // Four frames of 352×288, with 32 bytes added to each row's length. pixelAt(3, …) gives the
    // pixels of the fourth and last frame, so the view must show the last picture delivered.
    kwyfake::startFrames(352, 288, 352 * 3 + 32, 4);
    ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::framesDelivered() >= 4; }, 10s));
    pump();
    const QImage shown = screen->videoView()->imageView()->image().pixels();
    ASSERT_EQ(shown.size(), QSize(352, 288));
    // Three corners and one inner point are compared to catch rows that are offset or wrapped.
    for (auto [x, y] : {std::pair{0, 0}, {351, 0}, {100, 200}, {351, 287}}) {
        const kwyfake::Rgb want = kwyfake::pixelAt(3, x, y);
        EXPECT_EQ(QColor(shown.pixel(x, y)), QColor(want.r, want.g, want.b)) << x << "," << y;
    }
    // While playing, the idle timer is off so the screen does not lock.
    EXPECT_TRUE(ui::IdleTimer::isDisabled());
    screen->toolsView()->setAudienceString(QStringLiteral("当前观众: 3"));
    // Checks that the audience text and both stream button titles are drawn with real glyphs at
    // size 14.
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("当前观众: 3高清标清"), ui::Label::systemFont(14)));
    uitest::shot(&app().window(), "live_video_fake");

    screen->goBack();
    pump();
    EXPECT_FALSE(ui::IdleTimer::isDisabled()) << "the screen may lock again";
    // The device service saw exactly two requests: hold the idle lock while playing, then let it
    // go on leaving.
    EXPECT_EQ(deviceServices.idleInhibited(), (std::vector<bool>{true, false}));
    // The thumbnail is written off the main thread, so the test waits for it.
    EXPECT_TRUE(waitFor([] { return !SnapshotCache::thumnalImageForPUID("PU1", 0).isNull(); }))
        << "the last picture is the thumbnail";
}

TEST_F(VideoPlayTest, AReplayWithoutACameraSkipsLoginCountAndStart)
{
    auto s = make("9000", false);
    s->setPlayMode(kPlayModeReplay);
    show(s);
    // The single RemoveStream is the sign that the screen is done. No login, query, start or live
    // id follows.
    ASSERT_TRUE(waitFor([] { return kwyfake::countOf("KWY_RemoveStream") == 1; }));
    EXPECT_EQ(kwyfake::countOf("KWY_IsLoggedOut"), 0);
    EXPECT_EQ(kwyfake::countOf("KWY_Login"), 0);
    EXPECT_EQ(kwyfake::countOf("KWY_GetSupportStreamNum"), 0);
    EXPECT_EQ(kwyfake::countOf("KWY_PlayVideo"), 0);
    EXPECT_TRUE(kwyfake::liveStreamIds().empty());
}

TEST_F(VideoPlayTest, TapsSlideTheOverlayButtonsAndFullScreenTurnsThePictureAndComesBackExactly)
{
    showPlaying(make());
    kwyfake::startFrames(352, 288, 352 * 3, 2);
    ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::framesDelivered() >= 2; }, 10s));
    pump();
    // W and H are the window size. The picture takes the top half below the 20-point status bar:
    // 568 / 2 − 20 = 264 high.
    const double W = 320, H = 568;
    VideoView* video = screen->videoView();
    EXPECT_EQ(video->frame(), QRectF(0, 20, W, H / 2 - 20));
    // The overlay buttons start just off screen: back at x = −40, its own width, and full screen
    // at x = W.
    EXPECT_EQ(screen->backButton()->frame(), QRectF(-40, 40, 40, 40));
    EXPECT_EQ(screen->fullScreenButton()->frame(), QRectF(W, 40, 40, 40));
    screen->handleTapGesture();
    // Each slide is done after 0.6 s of virtual time. The first tap brings the buttons to x = 10
    // and W − 50 = 270; the second tap sends them back out.
    advance(0.6);
    EXPECT_EQ(screen->backButton()->frame(), QRectF(10, 40, 40, 40));
    EXPECT_EQ(screen->fullScreenButton()->frame(), QRectF(W - 50, 40, 40, 40));
    screen->handleTapGesture();
    advance(0.6);
    EXPECT_EQ(screen->backButton()->frame(), QRectF(-40, 40, 40, 40));
    EXPECT_EQ(screen->fullScreenButton()->frame(), QRectF(W, 40, 40, 40));

    // The frame before full screen is kept so that the return can be checked exactly.
    const QRectF before = video->frame();
    const QRectF V = screen->view()->bounds();
    screen->enterFullScreenMode();
    advance(0.6);
    EXPECT_TRUE(video->fullScreen());
    EXPECT_TRUE(video->isQuarterTurned());
    EXPECT_EQ(video->frame(), V);
    // Turned a quarter, the picture fills the view while its own bounds are the view's size
    // transposed, 568 × 320.
    EXPECT_EQ(video->bounds().size(), V.size().transposed());
    EXPECT_TRUE(screen->toolsView()->isHiddenView());
    EXPECT_TRUE(screen->backButton()->isHiddenView());
    // Nothing else lies over the turned picture.
    const std::vector<std::pair<const char*, ui::View*>> others = {
        {"comment list", screen->commentTableView()},
        {"input bar", uitest::findView<kv::CSMessageInputView>(*screen, "messgeInputView")},
        {"listening", uitest::findView<ui::Button>(*screen, "audioButton")},
        {"talk-back", uitest::findView<ui::Button>(*screen, "talkButton")},
        {"full screen", screen->fullScreenButton()},
        {"badge", screen->recordTimeView()},
    };
    for (const auto& [name, v] : others)
        EXPECT_TRUE(v->isHiddenView()) << name;
    EXPECT_FALSE(screen->cancelFullScreenButton()->isHiddenView());
    // Before any tap, the exit button sits just below the bottom edge at 30 × 30. After the taps
    // it is 40 × 40.
    EXPECT_EQ(screen->cancelFullScreenButton()->frame(), QRectF(V.width() - 60, V.height(), 30, 30));
    EXPECT_EQ(app().statusBarOrientation(), ui::Orientation::LandscapeRight);
    EXPECT_TRUE(app().isStatusBarHidden());
    uitest::shot(&app().window(), "live_video_full_screen");

    // Three taps: the back button (kept at y = 40) goes out, then the exit button
    // comes in at the bottom right, then goes out again.
    screen->handleTapGesture();
    advance(0.6);
    // In window terms, the back button leaves upward to (260, −40) and the exit button waits at
    // (260, 568), off the bottom.
    EXPECT_EQ(screen->backButton()->frame(), QRectF(W - 60, -40, 40, 40));
    EXPECT_EQ(screen->cancelFullScreenButton()->frame(), QRectF(W - 60, H, 40, 40));
    screen->handleTapGesture();
    advance(0.6);
    // The back button comes back at x = 270. The exit button comes in at y = H − 60 = 508.
    EXPECT_EQ(screen->backButton()->frame(), QRectF(W - 50, 40, 40, 40));
    EXPECT_EQ(screen->cancelFullScreenButton()->frame(), QRectF(W - 60, H - 60, 40, 40));
    screen->handleTapGesture();
    advance(0.6);
    EXPECT_EQ(screen->cancelFullScreenButton()->frame(), QRectF(W - 60, H, 40, 40));

    screen->cancelFullScreen();
    advance(0.6);
    // Leaving full screen restores the frame saved before it exactly.
    EXPECT_EQ(video->frame(), before);
    EXPECT_FALSE(video->isQuarterTurned());
    EXPECT_FALSE(video->fullScreen());
    EXPECT_FALSE(screen->toolsView()->isHiddenView());
    EXPECT_FALSE(screen->fullScreenButton()->isHiddenView());
    EXPECT_FALSE(screen->backButton()->isHiddenView());
    for (const auto& [name, v] : others) {
        // The badge is left out of the loop because it stays hidden while nothing is being
        // recorded.
        if (v != screen->recordTimeView()) {
            EXPECT_FALSE(v->isHiddenView()) << name << " is shown again";
        }
    }
    EXPECT_TRUE(screen->recordTimeView()->isHiddenView()) << "nothing is recorded";
    EXPECT_EQ(screen->backButton()->frame(), QRectF(-40, 40, 40, 40));
    EXPECT_EQ(screen->fullScreenButton()->frame(), QRectF(W, 40, 40, 40));
    EXPECT_TRUE(screen->cancelFullScreenButton()->isHiddenView());
    EXPECT_EQ(app().statusBarOrientation(), ui::Orientation::Portrait);
    // Back in portrait, the screen keeps the navigation bar hidden.
    EXPECT_TRUE(nav->isNavigationBarHidden());
}

} // namespace

namespace {

using LeaveAndCloseFrames = VideoPlayTest;

// Leaving, a stream error and a switch keep the last picture as the camera's thumbnail
// without the picture stopping for it: each returns while the picture queue still holds
// the picture, encoded and written nowhere yet, and the files come in their turn, the
// thumbnail first.
TEST_F(LeaveAndCloseFrames, LeavingAStreamErrorAndASwitchWriteTheThumbnailOffTheMainThread)
{
    // Each road names one way of stopping the picture and the action that takes it.
    struct Road {
        const char* name;
        std::function<void(VideoPlayViewController&)> take;
    };
    const Road roads[] = {
        {"leaving", [](VideoPlayViewController& s) { s.goBack(); }},
        {"a stream error", [](VideoPlayViewController&) { kwyfake::raiseStreamError(4005); }},
        {"a switch", [](VideoPlayViewController& s) { s.changeStreamNum(1); }},
    };
    // These are the two files expected in the snapshot folder for camera PU1, stream 0: the
    // thumbnail and the whole picture.
    const fs::path thumbnail = SnapshotCache::folder() / "PU1_0_thumnail.png";
    const fs::path whole = SnapshotCache::folder() / "PU1_0.png";
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        waitForStops(); // the last round's screen handed its stops off
        {
            uitest::TestBodyWork waiting; // and its last picture
            // An empty sync returns only once the jobs queued earlier on the picture queue have
            // run.
            pictureFileQueue().sync([] {});
        }
        kwyfake::reset();
        // Removing all snapshots stops files from an earlier round from meeting this round's
        // checks.
        SnapshotCache::removeAll();
        showPlaying(make());
        kwyfake::startFrames(384, 216, 384 * 3, 2);
        ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::framesDelivered() >= 2; }, 10s));
        pump();
        ASSERT_EQ(screen->videoView()->displayImage().size(), QSizeF(384, 216));
        {
            // The picture queue is held for this scope, so the action has to return and the checks
            // run before any file is written. Leaving the scope lets the queue go.
            kvtest::HeldQueue held(pictureFileQueue());
            road.take(*screen);
            pump();
            EXPECT_EQ(screen->videoView()->videoStatus(), kVideoStopped);
            EXPECT_FALSE(fs::exists(thumbnail)) << "not written before the picture queue's turn";
            EXPECT_FALSE(fs::exists(whole));
        }
        // The thumbnail is written first, so waiting for the whole picture covers both files.
        ASSERT_TRUE(waitFor([&] { return fs::exists(whole); }));
        // The thumbnail is scaled to a width of 320 and keeps the ratio: 216 × 320 / 384 = 180.
        EXPECT_EQ(SnapshotCache::thumnalImageForPUID("PU1", 0).size(), QSizeF(320, 180));
        EXPECT_EQ(SnapshotCache::orginImageForPUID("PU1", 0).size(), QSizeF(384, 216));
        // A stream error or a switch leaves the screen on top, so it is left here. Leaving has
        // already popped it.
        if (nav->topViewController() == screen.get())
            screen->goBack();
        pump();
    }
}

using OneFrameDefinitionChange = VideoPlayTest;

// A definition change keeps the choice in memory at once and leaves its file to the
// defaults' own queue: the tap writes nothing, however long that queue takes, and the
// file holds the choice once the queue has had its turn.
TEST_F(OneFrameDefinitionChange, TheChoiceIsKeptAtOnceAndWrittenOnTheDefaultsQueue)
{
    kwyfake::setSupportStreamNum(0, 3);
    showPlaying(make());
    const fs::path file = defaults->file();
    // Watches the folder for files moved into it or closed after writing, which catches both a
    // rename and a direct write of the defaults file.
    kvtest::FileEvents written(file.parent_path(), IN_MOVED_TO | IN_CLOSE_WRITE);
    ASSERT_TRUE(written.watching());
    {
        // The defaults queue is held, so any write it would do waits until this scope ends.
        kvtest::HeldQueue held(platform::SerialQueue::shared("userDefaults"));
        screen->toolsView()->streamButton()->tap();
        pump();
        EXPECT_EQ(defaults->integer(kSelectResolution), 1) << "the choice is read back at once";
        EXPECT_EQ(written.count(file.filename().string()), 0) << "no write on the main thread";
    }
    // Once the queue is let go, exactly one write of the file follows.
    EXPECT_TRUE(eventually([&] { return written.count(file.filename().string()) == 1; }));
    const platform::PlistFileResult stored = platform::readPropertyListFile(file);
    ASSERT_EQ(stored.status, platform::PlistFileStatus::Loaded);
    const platform::PlistValue* chosen = stored.value.get(kSelectResolution);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->integer(), 1);
    // Half a second after the switch, the stream starts again with the new index.
    advance(0.6);
    ASSERT_TRUE(waitFor([] { return kwyfake::countOf("KWY_PlayVideo") == 2; }));
    EXPECT_EQ(kwyfake::callsOf("KWY_PlayVideo")[1].args.at(3), "1");
}

using PlatformOwnerTreeCount = VideoPlayTest;

// A failed sign-in ends the platform session, whose sign-out frees the trees: the trees'
// count has moved on, on the thread that signs out, before the sign-out begins, so a reader
// on another thread that took it before sees the change under its tree lock. (Forgetting
// the lists is the main thread's, later.)
TEST_F(PlatformOwnerTreeCount, AFailedSignInMovesTheCountOnBeforeItsSignOutFreesTheTrees)
{
    kvtest::FakeApplicationState state;
    const uint64_t before = state.platformTreeGeneration();
    // A value of −1 means the hook has not yet seen a logout.
    std::atomic<int64_t> atSignOut{-1};
    // The hook runs on the thread that calls logout and records the trees' count at that moment.
    kwyfake::setOnCall([&](const kwyfake::Call& c) {
        if (c.name == "KWY_Logout")
            atSignOut = static_cast<int64_t>(state.platformTreeGeneration());
    });
    kwyfake::setLoginResult(5);
    env.application = &state;
    show(make());
    env.application = nullptr;
    // The fake logs a call before it runs the hook: the count alone may come first.
    ASSERT_TRUE(waitFor([&] { return atSignOut.load() != -1; }));
    // The hook is cleared so that no later call reads the state through this reference.
    kwyfake::setOnCall({});
    EXPECT_EQ(kwyfake::countOf("KWY_Logout"), 1);
    // The count was already higher than before when the logout began.
    EXPECT_GT(atSignOut.load(), static_cast<int64_t>(before)) << "the trees were freed under the count they were read";
    pump();
    EXPECT_EQ(state.treesForgotten, 1) << "the lists are forgotten on the main thread";
    screen->goBack();
    pump();
    screen.reset();
    // Waits for the stops this screen handed off, before the test's state goes.
    waitForStops();
}

} // namespace
