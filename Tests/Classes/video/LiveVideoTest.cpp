// The live video screen on the real SDK against the stand-in access server (the demo
// platform) and media relay: the decoded picture on screen, the thumbnail written when
// it stops, a broken media channel, a switch to the second stream, and leaving while the
// relay holds its answer; leaving the camera list ends the platform session.
#include "Classes/Categories/DateAdditions.h"
#include "Classes/model/BabyInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/video/ALSound.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/ResourcesListController.h"
#include "Classes/video/SearchResultsManager.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/video/VideoPlayViewController.h"
#include "KWYLib/Classes/AudioDecShell/AudioDecShell.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Audio/VoiceCapture.h"
#include "Platform/Audio/WavFile.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/NavigationController.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/AccessServer/RelayLink.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Classes/video/VideoScreenTest.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/PlatformTreeRead.h"
#include "Tests/Support/RunCommand.h"
#include "Tests/Support/StandinSession.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>

using namespace kv::video;
using namespace std::chrono_literals;

namespace {

// Drives the live video screen end to end through the real SDK, against a local access server
// loaded with the demo platform and a media relay that streams H.264 clips at real-time pace.
// SetUp starts the access server. Each test starts one or more relays with startRelay, which
// points the access server at the newest relay, then shows a screen built by make and waits on the
// main queue for a decoded picture. TearDown stops video, logs out and clears the SDK callbacks
// before it stops the relays and the access server. PlatformSessionTest adds a signed-in session
// and the camera list, and BigCameraScreen swaps in a 2560 x 1440 clip.
constexpr const char* kPuid = "151000000000000001"; // the demo platform's classroom camera

// The camera's node of the platform's own resource tree (the SDK finds a camera's
// microphone and speaker through it), read after a platform login as the resource
// screens read it; the SDK owns the node.
std::shared_ptr<omtx2_sdk::TPUResourceInfo> treeCamera(uint16_t port)
{
    using namespace omtx2_sdk;
    {
        // The fixture's own sign-in, on the main thread: the test's work, no screen's.
        const kvtest::TestWork signingIn;
        // The user and password must match the AccessServerConfig built below. On a failed login
        // it returns null, so the caller's ASSERT_TRUE(camera) fails instead of dereferencing
        // anything.
        if (KWY_Login("127.0.0.1", port, "user", "secret", "E", "0551", "iBelmaraKinderview", "", false, false) != 0)
            return nullptr;
    }
    // The tree read can yield null, and each later lookup is guarded, so any missing step ends in
    // a null return.
    TDomainInfo* root = kvtest::readWholePlatformTree();
    TPUInfo* pu = root ? FindOnePU(root, kPuid) : nullptr;
    // Looks up the sub-resource of kind "IV" at index 0 under the unit found by kPuid.
    TPUResourceInfo* camera = pu ? FindSubRes(pu, "IV", 0) : nullptr;
    if (!camera)
        return nullptr;
    // The deleter does nothing because the SDK owns the node. The pointer must not be used after
    // the SDK's tree is gone.
    return std::shared_ptr<TPUResourceInfo>(camera, [](TPUResourceInfo*) {});
}

class LiveVideoTest : public videotest::VideoScreenTest {
protected:
    void SetUp() override
    {
        // Order matters here: the base fixture first, then SDK init, then the demo platform
        // installed before start, so the server's first answer already knows the camera.
        VideoScreenTest::SetUp();
        KWY_Init(false);
        standin::installDemoPlatform(access);
        ASSERT_TRUE(access.start());
        // A failed ASSERT in SetUp is fatal, so gtest skips the test body when the clip is
        // missing.
        auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/lime-176x144.h264");
        ASSERT_TRUE(clip.has_value());
        relayConfig.clips.push_back(*clip);
        // Real-time pacing matters because several tests measure wall time, for example with
        // runFor and the sub-second leave checks.
        relayConfig.pacing = standin::RelayPacing::RealTime;
        // The relay accepts only tokens this access server has issued. It scans them linearly, so
        // a repeated token is simply found again.
        relayConfig.tokenCheck = [this](const std::string& t) {
            for (const auto& issued : access.issuedTokens())
                if (issued == t)
                    return true;
            return false;
        };
    }
    void TearDown() override
    {
        // Teardown order: the screen goes first, then the SDK stops its video, logs out and has
        // its callbacks set to null, and only then do the relays and the access server stop.
        VideoScreenTest::TearDown();
        KWY_StopVideo();
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetStreamErrorCallBack(nullptr, nullptr);
        for (auto& r : relays)
            r->stop();
        access.stop();
    }

    // The config is taken by value, so later edits to relayConfig do not reach a running relay.
    // Each call adds a relay and repoints the access server at it, while earlier relays keep
    // running until TearDown.
    standin::MediaRelay& startRelay(standin::MediaRelayConfig config)
    {
        relays.push_back(std::make_unique<standin::MediaRelay>(config));
        // EXPECT rather than ASSERT, because this helper returns a reference. A relay that failed
        // to start is still returned.
        EXPECT_TRUE(relays.back()->start());
        access.setRelay("127.0.0.1", relays.back()->port());
        // The reference stays valid as the vector grows, because each relay lives behind its own
        // unique_ptr.
        return *relays.back();
    }
    std::shared_ptr<VideoPlayViewController> make()
    {
        Camera c;
        c.puid = kPuid;
        c.name = "Classroom camera";
        // The camera reaches the platform through the access server's port. The epid "E" matches
        // the one used at login.
        c.port = std::to_string(access.port());
        c.epid = "E";
        return VideoScreenTest::make(c);
    }
    // The picture shown, once one is.
    // Until the platform has answered the screen's sound and recording requests.
    bool settleSound()
    {
        // Returns false if requests are still pending after 15 s of main-queue running.
        return platform::MainQueue::runUntil([&] { return !screen->soundRequestsPending(); }, 15s);
    }
    bool waitForPicture(std::chrono::milliseconds timeout = 15s)
    {
        // Polls until the image view holds a non-null image. Clearing the image first, as the
        // stream-switch test does, turns this into a wait for the next frame.
        return platform::MainQueue::runUntil([&] { return !screen->videoView()->imageView()->image().isNull(); },
                                             timeout);
    }
    // Pictures are encoded and written on their own queue: what was handed to it so far.
    static void waitForPictureFiles()
    {
        uitest::TestBodyWork waiting;
        // An empty synchronous block returns only after every block queued before it has run, so
        // every picture handed over so far is on disk.
        kv::video::pictureFileQueue().sync([] {});
    }

    // Taps the snapshot button and waits for its files: the pictures in the camera's
    // snapshot folder.
    std::vector<std::filesystem::path> snapshotFiles()
    {
        screen->toolsView()->snapShotButton()->tap();
        // The pump lets the tap hand its picture to the file queue before the sync. Without it,
        // the sync could finish before the picture was queued.
        pump();
        waitForPictureFiles();
        std::vector<std::filesystem::path> pngs;
        // With the error_code overload, a snapshot folder that does not exist yields an empty list
        // instead of throwing.
        std::error_code none;
        for (const auto& e :
             std::filesystem::directory_iterator(platform::Paths::documentsDir() / "Snapshot" / kPuid, none))
            pngs.push_back(e.path());
        return pngs;
    }
    int worstShownPixel()
    {
        // Converting to RGB888 gives worstPixel three bytes per pixel. bytesPerLine is passed
        // because rows may be padded.
        const QImage shown = screen->videoView()->imageView()->image().pixels().convertToFormat(QImage::Format_RGB888);
        return videotest::worstPixel(shown.constBits(), shown.width(), shown.height(),
                                     static_cast<int>(shown.bytesPerLine()), videotest::kLime);
    }

    // A relay that carries sound too, and the screen on the camera's node of the
    // platform's tree (the SDK finds the camera's microphone and speaker through it),
    // showing its picture.
    void showTreeCamera(standin::MediaRelay*& relay)
    {
        // linkRelay edits relayConfig, so it must run before startRelay copies the config.
        standin::linkRelay(relayConfig, access);
        relay = &startRelay(relayConfig);
        auto camera = treeCamera(access.port());
        ASSERT_TRUE(camera);
        auto s = make();
        // The tree node is set before show, so the screen starts on it.
        s->setVideoRes(camera);
        show(s);
        ASSERT_TRUE(waitForPicture());
    }

    // An immediately invoked lambda builds the config inside the member initializer. Its user and
    // password are the ones treeCamera signs in with.
    standin::AccessServer access{[] {
        standin::AccessServerConfig c;
        c.user = "user";
        c.password = "secret";
        return c;
    }()};
    standin::MediaRelayConfig relayConfig;
    std::vector<std::unique_ptr<standin::MediaRelay>> relays;
    uitest::FakeDeviceServices deviceServices;
};

TEST_F(LiveVideoTest, ShowsTheDecodedPictureAndLeavesItAsTheThumbnail)
{
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture());
    // Matches the clip's own 176 x 144 size, so the picture is shown unscaled.
    EXPECT_EQ(screen->videoView()->imageView()->image().size(), QSizeF(176, 144));
    EXPECT_LE(worstShownPixel(), videotest::kTolerance);
    // The platform reports two streams. It is stored per camera, and the toolbar offers both.
    EXPECT_EQ(screen->supportStreamCount(), 2u) << "the platform's count for the camera";
    EXPECT_EQ(VideoPlayViewController::localSupportStreamForPUID(kPuid), 2);
    EXPECT_EQ(screen->toolsView()->streamCount(), 2);
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("高清当前观众"), ui::Label::systemFont(14)));
    uitest::shot(&app().window(), "live_video");

    screen->goBack();
    pump();
    // The thumbnail is written on the picture file queue after the stop, so it is waited for
    // before reading.
    waitForPictureFiles();
    const ui::Image thumb = SnapshotCache::thumnalImageForPUID(kPuid, 0);
    ASSERT_FALSE(thumb.isNull()) << "stopping keeps the last picture as the camera's thumbnail";
    // The 176 × 144 picture best fitted to 320 × 180 with its proportions kept.
    EXPECT_EQ(thumb.size(), QSizeF(220, 180));
    // Checks the centre of the 220 x 180 thumbnail: its summed distance from pure green (0, 255,
    // 0) must stay within three tolerances.
    const QColor middle = thumb.pixels().pixelColor(110, 90);
    EXPECT_LE(std::abs(middle.green() - 255) + middle.red() + middle.blue(), 3 * videotest::kTolerance);
}

TEST_F(LiveVideoTest, ABrokenMediaChannelShowsTheErrorAndIsNotRetried)
{
    standin::MediaRelay& relay = startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture());
    // The channel breaks once a picture shows (a fixed count of frames before the break
    // could all be sent before a slow run showed any).
    relay.setFault(standin::RelayFault::ShortPacket);
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return screen->videoView()->videoStatus() == kVideoStopped; }, 15s));
    pump();
    EXPECT_FALSE(screen->videoView()->errorImageView()->isHiddenView());
    EXPECT_TRUE(screen->videoView()->loadingLabel()->text().contains(QStringLiteral("错误码")));
    // Records how many streams have been requested. After the clock advances, the count must be
    // unchanged, meaning there was no automatic retry.
    const std::size_t starts = access.startedStreams().size();
    advance(4);
    EXPECT_EQ(access.startedStreams().size(), starts) << "no new request by itself";
}

TEST_F(LiveVideoTest, AStoredCountOfTwoLetsASwitchStartTheSecondStream)
{
    // The count of two is stored before the screen exists, so the toolbar offers a switch without
    // waiting for the platform's answer.
    VideoPlayViewController::updateSupportStream(kPuid, 2);
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(screen->toolsView()->streamCount(), 2);
    screen->toolsView()->streamButton()->tap();
    // The tap stores the choice at once. Index 1 is the second stream.
    EXPECT_EQ(defaults->integer(kSelectResolution), 1);
    advance(0.6);
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return access.startedStreams().size() == 2 && screen->videoView()->videoStatus() == kVideoPlaying; },
        15s));
    // Scans every message the access server received for a request naming stream 1.
    bool askedForSecond = false;
    for (const auto& m : access.received())
        askedForSecond = askedForSecond || m.text.find("Stream=\"1\"") != std::string::npos;
    EXPECT_TRUE(askedForSecond);
    // Clears the image so the next wait can only pass on a frame decoded after the switch.
    screen->videoView()->imageView()->setImage(ui::Image());
    ASSERT_TRUE(waitForPicture());
    EXPECT_LE(worstShownPixel(), videotest::kTolerance);
}

TEST_F(LiveVideoTest, LeavingWhileTheRelayHoldsItsAnswerNeverWaitsAndANewScreenPlaysSoon)
{
    standin::MediaRelayConfig silentConfig = relayConfig;
    // This relay takes the request but never sends its status, so the screen stays in the middle
    // of its connect.
    silentConfig.fault = standin::RelayFault::SilentBeforeStatus;
    standin::MediaRelay& silent = startRelay(silentConfig);
    show(make());
    {
        uitest::TestBodyWork waitingForTheRelay;
        // Waits until the relay holds the first request body, so the leave below really happens
        // mid-connect.
        ASSERT_TRUE(silent.waitFor([](const auto& s) { return !s.empty() && !s[0].requestBody.empty(); }, 10s));
    }

    const auto leaving = std::chrono::steady_clock::now();
    screen->goBack();
    pump();
    // The weak pointer proves the screen is destroyed once the fixture drops its own reference.
    std::weak_ptr<VideoPlayViewController> gone = screen;
    screen.reset();
    pump();
    EXPECT_TRUE(gone.expired());
    EXPECT_LT(std::chrono::steady_clock::now() - leaving, kvtest::forBuild(1s)) << "leaving never waits for the connect";

    const auto again = std::chrono::steady_clock::now();
    // A second, well-behaved relay becomes the access server's target. The silent one keeps
    // running until TearDown.
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 10s) << "well before the 15 s connect limit";
    EXPECT_LE(worstShownPixel(), videotest::kTolerance);
}

// ---- leaving the camera list -------------------------------------------------------

class PlatformSessionTest : public LiveVideoTest, protected kvtest::StandinSession {
protected:
    // Set in the constructor so the identifier is in place before SetUp calls startSession.
    PlatformSessionTest() { deviceIdentifier = "DEV-LIST"; }

    void SetUp() override
    {
        LiveVideoTest::SetUp();
        platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
        // The client kind is 4, the same value as the last field of the account added below.
        kv::Clientkind::setKind(4);
        const QDateTime tenOClock(QDate(2024, 3, 4), QTime(10, 0, 0));
        // Fixes the wall clock so the session's time-dependent answers are repeatable.
        clock_.setWallTime(platform::Clock::WallTimePoint(std::chrono::milliseconds(tenOClock.toMSecsSinceEpoch())));
        sessionDefaults = std::make_unique<platform::UserDefaults>(root_ / "session-defaults.plist");
        startSession(root_, *sessionDefaults);
        // An ASSERT inside startSession aborts only that helper, so SetUp checks for a fatal
        // failure here and stops.
        if (HasFatalFailure())
            return;
        web.addAccount({"13800000021", "cam-pw", "S-21", "41", 4});
        web.setPlatform(standin::PlatformLogin{"127.0.0.1", access.port(), "E", "user", "secret"});
        // The account holds exactly one camera, the demo classroom puid, which the list test
        // expects as its single row.
        web.setAccountData("13800000021", {{"cameras",
                                            {{{"index", "11"},
                                              {"name", "教室"},
                                              {"puid", kPuid},
                                              {"idx", "0"},
                                              {"enabletime", nlohmann::json::array()},
                                              {"played_times", "0"},
                                              {"liked_times", "0"}}}}});
        session->setPhoneNum("13800000021");
        session->setLocalPwd("cam-pw");
        ASSERT_EQ(session->login(), 0);
    }
    void TearDown() override
    {
        // The list is released before the base teardown removes the screens, and the session ends
        // after the SDK has logged out.
        list.reset();
        LiveVideoTest::TearDown();
        endSession();
        kv::Clientkind::resetForTesting();
        platform::Reachability::setFakeStatus(std::nullopt);
    }

    std::unique_ptr<platform::UserDefaults> sessionDefaults;
    std::shared_ptr<ResourcesListController> list;
};

// The video screen leaves the platform session open for the next camera; the camera
// list's back item ends it: the access server sees the connection closed, not kept
// alive until another screen signs in again.
TEST_F(PlatformSessionTest, TheCameraListsBackItemLogsOutOfThePlatform)
{
    standin::linkRelay(relayConfig, access);
    startRelay(relayConfig);
    kv::ScreenServices listServices;
    listServices.user = session.get();
    listServices.babies = babies.get();
    list = std::make_shared<ResourcesListController>(listServices);
    nav->pushViewController(list, false);
    pump();
    // The list loads its cameras asynchronously. The wait ends once loading stops, or fails after
    // 10 s.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !list->isLoading(); }, 10s));
    ASSERT_EQ(list->cameraArray().size(), 1u);
    // Layout first, so row 0 exists to be tapped.
    list->tableViewResourcesList()->layoutIfNeeded();
    list->tableViewResourcesList()->tapRow({0, 0});
    pump();
    auto* video = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !video->videoView()->imageView()->image().isNull(); }, 15s));
    // At least one connection is registered while the video plays.
    ASSERT_GE(access.openRegistered(), 1);

    video->goBack();
    pump();
    ASSERT_EQ(nav->topViewController(), list.get());
    // Going back from the video screen alone must leave the registration open.
    EXPECT_GE(access.openRegistered(), 1) << "the video screen keeps the platform session";

    auto* back = dynamic_cast<ui::Button*>(list->navigationItem().leftBarButtonItem->customView());
    ASSERT_NE(back, nullptr);
    const auto tapped = std::chrono::steady_clock::now();
    back->tap();
    // The navigation pop happens synchronously on the tap. The logout then completes
    // asynchronously.
    EXPECT_NE(nav->topViewController(), list.get()) << "the screen leaves at once";
    // Waits for the access server to see every registered connection closed.
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return access.openRegistered() == 0; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - tapped, kvtest::forBuild(1s)) << "closed within a second of the tap";
}

// ---- sound, recording and snapshots on the real SDK ---------------------------------

// Runs the main queue for `d` of real time (the relay and the SDK keep real time).
void runFor(std::chrono::milliseconds d)
{
    const auto until = std::chrono::steady_clock::now() + d;
    // The timeout is one second longer than d, so runUntil does not give up before the clock
    // condition becomes true.
    platform::MainQueue::runUntil([&] { return std::chrono::steady_clock::now() >= until; }, d + 1s);
}

// The dominant frequency of the loudest 2000 samples, in 10 Hz steps.
double dominantFrequency(const std::vector<int16_t>& pcm)
{
    std::size_t bestAt = 0;
    double bestEnergy = -1;
    // Slides a 2000-sample window in steps of 500 and keeps the start with the highest energy.
    // With fewer than 2000 samples, no window runs and the start stays at 0.
    for (std::size_t at = 0; at + 2000 <= pcm.size(); at += 500) {
        double e = 0;
        for (std::size_t n = at; n < at + 2000; ++n)
            e += double(pcm[n]) * pcm[n];
        if (e > bestEnergy) {
            bestEnergy = e;
            bestAt = at;
        }
    }
    double best = 0, bestHz = 0;
    // Probes 100 to 3890 Hz in 10 Hz steps, assuming 8000 Hz samples and staying below the 4000 Hz
    // limit. A 2000-sample window is 0.25 s, so a 440 Hz tone peaks at 440.
    for (double hz = 100; hz < 3900; hz += 10) {
        double re = 0, im = 0;
        // The bound on pcm.size() keeps a short input in range. The phase uses the absolute index,
        // which leaves the magnitude unchanged.
        for (std::size_t n = bestAt; n < bestAt + 2000 && n < pcm.size(); ++n) {
            re += pcm[n] * std::cos(2 * M_PI * hz * double(n) / 8000.0);
            im += pcm[n] * std::sin(2 * M_PI * hz * double(n) / 8000.0);
        }
        if (re * re + im * im > best) {
            best = re * re + im * im;
            bestHz = hz;
        }
    }
    return bestHz;
}

TEST_F(LiveVideoTest, TalkFramesOfAWavCaptureReachTheRelayAsTheEncoderMakesThem)
{
    // 4800 samples of a 500 Hz sine at 8000 Hz is 0.6 s, exactly ten 480-sample frames.
    std::vector<int16_t> samples(4800);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 500 * double(i) / 8000.0));
    const auto wav = root_ / "voice.wav";
    ASSERT_TRUE(platform::audio::writePcmWav(wav, {8000, 1, samples}));
    env.makeVoiceCapture = [wav] { return platform::audio::makeWavVoiceCapture(wav); };
    appState.headPhones = true; // full duplex: sent without holding
    env.application = &appState;
    standin::MediaRelay* relay = nullptr;
    ASSERT_NO_FATAL_FAILURE(showTreeCamera(relay));
    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    ASSERT_TRUE(settleSound());
    pump();
    ASSERT_TRUE(screen->talking());
    // Returns the frames of the first Talk session, or an empty list if there is none.
    const auto talkFrames = [](const std::vector<standin::RelaySession>& sessions) {
        for (const auto& s : sessions)
            if (s.media == standin::RelayMedia::Talk)
                return s.frames;
        return std::vector<std::string>{};
    };
    {
        // The test waits on the relay's own lock for the frames the talk thread sends.
        uitest::TestBodyWork waitingForTheRelay;
        ASSERT_TRUE(relay->waitFor([&](const auto& s) { return talkFrames(s).size() >= 10; }, 15s));
    }
    // The second tap ends talking. settleSound then waits for the platform's answer.
    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    ASSERT_TRUE(settleSound());
    pump();

    const auto frames = talkFrames(relay->sessions());
    omtx2_sdk::TAudioEncShell* encoder = nullptr;
    // A fresh encoder re-encodes the same samples in the same order, for comparison with the
    // relay's frames.
    ASSERT_EQ(AudioEncShell_Create(&encoder), 0);
    for (std::size_t i = 0; i < 10; ++i) {
        // Each frame is 8 header bytes plus 280 bytes of payload. The payload is 28 bytes, then 4,
        // then the 248-byte block: 8 + 28 + 4 = 40, and 288 - 40 = 248.
        ASSERT_EQ(frames[i].size(), 8u + 280u) << i;
        EXPECT_EQ(static_cast<uint8_t>(frames[i][7]), 2) << "frame type 2: " << i;
        std::vector<uint8_t> block(248);
        int size = 248;
        // Frame i is compared with samples 480i to 480i + 479. For example, frame 3 starts at
        // sample 1440.
        ASSERT_EQ(AudioEncShell_Encode(encoder, samples.data() + i * 480, 480, block.data(), &size), 0);
        EXPECT_EQ(frames[i].substr(8 + 28 + 4), std::string(block.begin(), block.end())) << i;
        EXPECT_EQ(frames[i][8 + 28], 1) << "codec byte";
    }
    AudioEncShell_Destroy(encoder);
}

TEST_F(LiveVideoTest, ListeningReachesTheWaveDriversFile)
{
    const auto out = root_ / "heard.wav";
    // Configures the OpenAL Soft wave driver to write 8000 Hz mono 16-bit output to heard.wav. The
    // variables are set before the screen opens any sound device.
    std::ofstream(root_ / "alsoft.conf") << "[general]\nfrequency=8000\nchannels=mono\nsample-type=int16\n"
                                         << "[wave]\nfile=" << out.string() << "\n";
    ::setenv("ALSOFT_DRIVERS", "wave", 1);
    ::setenv("ALSOFT_CONF", (root_ / "alsoft.conf").c_str(), 1);
    standin::MediaRelay* relay = nullptr;
    ASSERT_NO_FATAL_FAILURE(showTreeCamera(relay));
    // The sound device opens and closes on a queue of its own.
    const auto soundDeviceSettled = [] {
        return platform::MainQueue::runUntil([] { return ALS_DeviceSettled(); }, 20s);
    };
    // The device must settle before the tap, because it opens and closes on its own queue.
    ASSERT_TRUE(soundDeviceSettled());
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    ASSERT_TRUE(settleSound());
    pump();
    ASSERT_TRUE(screen->audioPlaying());
    // 1.5 s of real playback, so the file easily exceeds the 4000-sample check below.
    runFor(1500ms);
    screen->goBack();
    pump();
    // Dropping the fixture's reference lets the screen be destroyed, which closes the sound
    // device.
    screen.reset();
    pump();
    // The screen's queues and its stops at the platform (which join the SDK's threads)
    // end off the main thread.
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    // The wave driver completes its file as the device closes.
    ASSERT_TRUE(soundDeviceSettled());

    std::string why;
    const auto pcm = platform::audio::readPcmWav(out, &why);
    ASSERT_TRUE(pcm) << why;
    // More than 4000 samples means more than half a second at 8000 Hz.
    ASSERT_GT(pcm->samples.size(), 4000u);
    EXPECT_NEAR(dominantFrequency(pcm->samples), 440, 10) << "the relay's microphone tone";
}

TEST_F(LiveVideoTest, ListeningToAReplayThatPlaysNoSoundStaysOffWithTheFailureText)
{
    // A replay has no render that could play its sound: the switch must not say "on".
    auto s = make();
    // Replay mode with empty metadata, and no relay started.
    s->setPlayMode(kPlayModeReplay);
    s->setMetaData(std::make_shared<FileMetaData>());
    show(s);
    pump();
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    pump();
    EXPECT_FALSE(screen->audioPlaying());
    // The button keeps its normal off image.
    EXPECT_EQ(uitest::findView<ui::Button>(*screen, "audioButton")->imageForState(ui::StateNormal),
              ui::Image::named("toolbar-audio.png"));
    // The toast shows the text the screen uses for KWY_ERR_NO_RESOURCE.
    EXPECT_EQ(videotest::toastText(), videotest::errorText(omtx2_sdk::KWY_ERR_NO_RESOURCE));
}

TEST_F(LiveVideoTest, ATwoSecondRecordingIsAnMp4OfH264NamedByTheClock)
{
    const auto start = kv::dateFromStr("yyyyMMddHHmmss", "20150612093005");
    ASSERT_TRUE(start);
    // The recording's file name is taken from this wall clock, so the expected path below uses the
    // same string.
    clock_.setWallTime(*start);
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture());
    screen->toolsView()->recordButton()->tap();
    ASSERT_TRUE(settleSound());
    pump();
    ASSERT_TRUE(screen->recordPlaying());
    runFor(2000ms);
    screen->toolsView()->recordButton()->tap();
    ASSERT_TRUE(settleSound());
    pump();
    const auto file = platform::Paths::documentsDir() / "LocalRecord" / "20150612093005.mp4";
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto probe = [&] {
        uitest::TestBodyWork probing;
        // ffprobe counts the decoded frames of the first video stream and prints "codec,frames"
        // with no header.
        return kvtest::runCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                  "stream=codec_name,nb_read_frames -of csv=p=0 '" +
                                  file.string() + "'");
    }();
    ASSERT_EQ(probe.status, 0) << probe.text;
    // rfind at position 0 returns 0 only when the text begins with "h264,".
    EXPECT_EQ(probe.text.rfind("h264,", 0), 0u) << probe.text;
    // substr(5) skips "h264,", and atoi reads the frame count. Two seconds of real-time video must
    // give more than 5 frames.
    EXPECT_GT(std::atoi(probe.text.substr(5).c_str()), 5) << probe.text;
}

TEST_F(LiveVideoTest, ASnapshotIsAPngOfThePicturesSizeInTheCamerasFolder)
{
    startRelay(relayConfig);
    show(make());
    ASSERT_TRUE(waitForPicture());
    const std::vector<std::filesystem::path> pngs = snapshotFiles();
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_EQ(pngs[0].extension(), ".png");
    // The stem is the 14-character clock string.
    EXPECT_EQ(pngs[0].stem().string().size(), 14u) << "yyyyMMddHHmmss";
    const QImage shot(QString::fromStdString(pngs[0].string()));
    // The snapshot keeps the decoded picture's size, not the size of the view.
    EXPECT_EQ(shot.size(), QSize(176, 144));
}

// ---- a camera larger than the callback carries -------------------------------------

// A 2560 x 1440 camera (red, its top-left quarter blue): the screen shows the whole
// picture scaled to 2040 pixels wide with its aspect, and a snapshot keeps it.
class BigCameraScreen : public LiveVideoTest {
protected:
    void SetUp() override
    {
        LiveVideoTest::SetUp();
        auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/quad-2560x1440.h264");
        ASSERT_TRUE(clip.has_value());
        ASSERT_EQ(clip->width, 2560);
        ASSERT_EQ(clip->height, 1440);
        // Assignment replaces the lime clip pushed by the base SetUp, so only the large clip is
        // served.
        relayConfig.clips = {*clip};
    }
    // The picture's aspect over the camera's, 1 when they agree.
    static double aspectOverTheCameras(QSizeF size) { return size.width() / size.height() / (2560.0 / 1440.0); }
    static bool whole(const QImage& image)
    {
        // Converted to RGB888 so the whole-picture check reads three bytes per pixel, with the row
        // stride passed separately.
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        return videotest::showsTheWholeQuadPicture(rgb.constBits(), rgb.width(), rgb.height(),
                                                   static_cast<int>(rgb.bytesPerLine()));
    }
};

TEST_F(BigCameraScreen, ShowsTheWholePictureAndASnapshotKeepsItsAspect)
{
    startRelay(relayConfig);
    show(make());
    // forBuild adjusts the 5 s limit for the current build.
    ASSERT_TRUE(waitForPicture(kvtest::forBuild(5s))) << "the picture within 5 s";
    const QSizeF shown = screen->videoView()->imageView()->image().size();
    // The longer side may not exceed 2040, so 2560 wide must have been scaled down.
    EXPECT_LE(std::max(shown.width(), shown.height()), 2040);
    EXPECT_NEAR(aspectOverTheCameras(shown), 1.0, 0.01) << shown.width() << "x" << shown.height();
    EXPECT_TRUE(whole(screen->videoView()->imageView()->image().pixels()));

    const std::vector<std::filesystem::path> pngs = snapshotFiles();
    ASSERT_EQ(pngs.size(), 1u);
    const QImage shot(QString::fromStdString(pngs[0].string()));
    ASSERT_FALSE(shot.isNull());
    // The snapshot has exactly the shown picture's size, not the camera's 2560 x 1440.
    EXPECT_EQ(QSizeF(shot.size()), shown);
    EXPECT_NEAR(aspectOverTheCameras(QSizeF(shot.size())), 1.0, 0.01) << shot.width() << "x" << shot.height();
    EXPECT_TRUE(whole(shot));
}

} // namespace
