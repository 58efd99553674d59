// The live video screen's listening, talk-back, local recording, snapshots and presets
// on the fake flat API, a fake voice capture and OpenAL Soft's "null" output driver:
// half and full duplex with the headphones, the controls that exclude each other, the
// failures shown as toasts, the recording's file name and badge in virtual time, what
// ends a recording, and leaving while listening.
#include "Classes/Categories/DateAdditions.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/video/ALSound.h"
#include "Classes/video/AQRecord.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/UI/Strings.h"
#include "Tests/Classes/video/VideoScreenTest.h"
#include "Tests/Platform/UI/FacilityFakes.h"
#include "Tests/Support/FakeVoiceCapture.h"
#include "Tests/Support/KwyFake.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kv::video;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using videotest::errorText;
using videotest::toastText;

QString text(const char* key)
{
    return ui::localizedString(QString::fromLatin1(key));
}

class VideoSoundTest : public videotest::VideoScreenTest {
protected:
    void SetUp() override
    {
        VideoScreenTest::SetUp();
        kwyfake::reset();
        env.makeVoiceCapture = [this] { return std::make_unique<kvtest::FakeVoiceCapture>(voice); };
        env.application = &appState;
    }
    // At the local time `when` ("yyyyMMddHHmmss") the playing video's record button is
    // tapped; the recordings the platform was asked for.
    std::vector<kwyfake::Call> recordAt(const std::string& when)
    {
        const auto start = kv::dateFromStr("yyyyMMddHHmmss", when);
        EXPECT_TRUE(start);
        if (start)
            clock_.setWallTime(*start);
        showPlaying();
        screen->toolsView()->recordButton()->tap();
        settle();
        pump();
        return kwyfake::callsOf("KWY_StartRecordLocal");
    }
    void TearDown() override
    {
        kwyfake::setHoldPlay(false);
        kwyfake::releasePlay();
        kwyfake::setHoldSound(false);
        kwyfake::releaseSound();
        VideoScreenTest::TearDown();
        kwyfake::reset();
    }
    bool waitFor(const std::function<bool()>& pred) { return platform::MainQueue::runUntil(pred, 5s); }
    // Until the platform has answered every sound and recording request of the screen,
    // and the sound device queue has opened or closed what they asked for (the talk-back's
    // microphone among them).
    void settle()
    {
        ASSERT_TRUE(waitFor([&] { return !screen->soundRequestsPending(); }));
        waitForStops();
        pump();
        waitForSoundDevice();
    }
    void showPlaying()
    {
        show(make(Camera{}));
        ASSERT_TRUE(waitFor([&] { return screen->videoView()->videoStatus() == kVideoPlaying; }));
        waitForSoundDevice();
        pump();
    }
    void showStarting()
    {
        kwyfake::setHoldPlay(true);
        show(make(Camera{}));
        {
            // Waiting for the fake's thread to reach its hold is the test's own work.
            uitest::TestBodyWork waiting;
            ASSERT_TRUE(kwyfake::waitForBlockedPlays(1));
        }
        ASSERT_EQ(screen->videoView()->videoStatus(), kVideoStarting);
        waitForSoundDevice();
    }
    // The sound device opens on a queue of its own: the camera's sound is heard once it
    // is open.
    void waitForSoundDevice()
    {
        ASSERT_TRUE(waitFor([] { return ALS_DeviceSettled(); }));
    }
    bool imageIs(ui::Button* b, const char* name)
    {
        return b->imageForState(ui::StateNormal) == ui::Image::named(name);
    }
    void routeChange(bool toHeadphones)
    {
        appState.headPhones = toHeadphones;
        platform::NotificationCenter::defaultCenter().post("Audio_Route_HeadPhones");
        pump();
    }

    std::shared_ptr<kvtest::FakeVoiceCapture::Control> voice = std::make_shared<kvtest::FakeVoiceCapture::Control>();
    uitest::FakeDeviceServices deviceServices;
};

TEST_F(VideoSoundTest, TalkBackIsFullDuplexWithHeadphonesAndHoldToTalkOnTheSpeaker)
{
    struct Step {
        const char* what;
        std::function<void(VideoPlayViewController&)> act;
        bool transmit, playing, buttonHidden;
        const char* title;
    };
    for (const bool withHeadphones : {true, false}) {
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        appState.headPhones = withHeadphones;
        showPlaying();
        ui::Button* press = screen->pressTalkButton();
        const Step steps[] = {
            {"opened", [](VideoPlayViewController& s) { uitest::findView<ui::Button>(s, "talkButton")->tap(); },
             withHeadphones, true, false, "hold_to_talk"},
            {"pressed", [&](VideoPlayViewController&) { press->sendActions(ui::ControlEvent::TouchDown); }, true, false,
             false, "release_to_listen"},
            {"released", [&](VideoPlayViewController&) { press->sendActions(ui::ControlEvent::TouchUpInside); }, false,
             true, false, "hold_to_talk"},
            {"route change", [&](VideoPlayViewController&) { routeChange(!withHeadphones); }, !withHeadphones, true,
             !withHeadphones, "hold_to_talk"},
        };
        for (const Step& st : steps) {
            st.act(*screen);
            settle();
            pump();
            const std::string what = std::string(st.what) + (withHeadphones ? " (headphones)" : " (speaker)");
            EXPECT_TRUE(screen->talking()) << what;
            EXPECT_EQ(screen->recorder()->m_bTransmit.load(), st.transmit) << what;
            EXPECT_EQ(ALS_IsPlaying(), st.playing ? 1 : 0) << what;
            EXPECT_EQ(press->isHiddenView(), st.buttonHidden) << what;
            EXPECT_EQ(press->titleForState(ui::StateNormal), text(st.title)) << what;
        }
        EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "talkButton"), "toolbar-Call-1.png"));
        EXPECT_TRUE(screen->recorder()->running());
        EXPECT_EQ(kwyfake::callsOf("KWY_StartTalk").at(0).args, (std::vector<std::string>{"PU1", "0"}));
        EXPECT_EQ(kwyfake::callsOf("KWY_SetAudioCallBack").back().args, (std::vector<std::string>{"1", "1"}));

        // Closing: the recorder stops, the callback goes, the button hides.
        uitest::findView<ui::Button>(*screen, "talkButton")->tap();
        pump();
        EXPECT_FALSE(screen->talking());
        EXPECT_FALSE(screen->recorder()->running());
        waitForSoundDevice(); // the microphone closes there
        EXPECT_FALSE(voice->isRunning());
        EXPECT_FALSE(kwyfake::audioCallbackSet());
        waitForStops();
        EXPECT_EQ(kwyfake::countOf("KWY_StopTalk"), 1);
        EXPECT_EQ(ALS_IsPlaying(), 0);
        EXPECT_TRUE(press->isHiddenView());
        EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "talkButton"), "toolbar-Call.png"));
        screen->goBack();
        pump();
        screen.reset();
        pump();
    }
}

TEST_F(VideoSoundTest, TheCapturedVoiceIsSentOnlyWhileTransmitting)
{
    showPlaying();
    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    settle();
    ASSERT_TRUE(voice->deliver(std::vector<uint8_t>(960, 0)));
    EXPECT_TRUE(kwyfake::writtenFrames().empty()) << "on the speaker nothing goes until the button is held";
    screen->pressTalkButton()->sendActions(ui::ControlEvent::TouchDown);
    ASSERT_TRUE(voice->deliver(std::vector<uint8_t>(960, 0)));
    ASSERT_EQ(kwyfake::writtenFrames().size(), 1u);
    EXPECT_EQ(kwyfake::writtenFrames()[0].size(), 280u);
    // The camera's answer is not heard while the button is held, and is heard again after.
    EXPECT_TRUE(kwyfake::deliverAudio(std::vector<uint8_t>(960, 1)));
    EXPECT_EQ(ALS_QueuedBytes(), 0u);
    screen->pressTalkButton()->sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_TRUE(kwyfake::deliverAudio(std::vector<uint8_t>(960, 1)));
    EXPECT_GT(ALS_QueuedBytes(), 0u);
}

TEST_F(VideoSoundTest, ListeningAndTalkBackExcludeEachOther)
{
    showPlaying();
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    settle();
    pump();
    ASSERT_TRUE(screen->audioPlaying());
    EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "audioButton"), "toolbar-audio-1.png"));
    EXPECT_EQ(kwyfake::callsOf("KWY_PlayAudio").at(0).args, (std::vector<std::string>{"PU1", "0"}));
    EXPECT_EQ(ALS_IsPlaying(), 1);
    EXPECT_TRUE(kwyfake::deliverAudio(std::vector<uint8_t>(960, 1)));
    EXPECT_GT(ALS_QueuedBytes(), 0u) << "the camera's sound is queued while listening";

    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    settle();
    pump();
    EXPECT_FALSE(screen->audioPlaying());
    EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "audioButton"), "toolbar-audio.png"));
    EXPECT_EQ(kwyfake::countOf("KWY_StopAudio"), 1);
    EXPECT_TRUE(screen->talking());
    EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "talkButton"), "toolbar-Call-1.png"));
    const auto calls = kwyfake::calls();
    std::vector<std::string> order;
    for (const auto& c : calls)
        if (c.name == "KWY_StopAudio" || c.name == "KWY_StartTalk" || c.name == "KWY_StopTalk" ||
            c.name == "KWY_PlayAudio")
            order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"KWY_PlayAudio", "KWY_StopAudio", "KWY_StartTalk"}));

    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    settle();
    pump();
    EXPECT_FALSE(screen->talking());
    EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "talkButton"), "toolbar-Call.png"));
    EXPECT_TRUE(screen->pressTalkButton()->isHiddenView());
    EXPECT_EQ(kwyfake::countOf("KWY_StopTalk"), 1);
    EXPECT_TRUE(screen->audioPlaying());
    EXPECT_TRUE(kwyfake::audioCallbackSet());
}

TEST_F(VideoSoundTest, FailuresAreToastsAndLeaveNothingOpen)
{
    showPlaying();
    // The platform looks the microphone up itself and answers 9002 without one.
    kwyfake::setBindedAudio(false);
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    settle();
    pump();
    EXPECT_EQ(toastText(), QStringLiteral("没有找到可用的输入音频资源"));
    EXPECT_FALSE(screen->audioPlaying());
    EXPECT_FALSE(kwyfake::audioCallbackSet()) << "no callback left";
    EXPECT_EQ(kwyfake::countOf("KWY_PlayAudio"), 1);

    kwyfake::setBindedAudio(true);
    kwyfake::setPlayAudioResult(3010);
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    settle();
    pump();
    EXPECT_EQ(toastText(), errorText(3010));
    EXPECT_FALSE(screen->audioPlaying());
    EXPECT_FALSE(kwyfake::audioCallbackSet());
    EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "audioButton"), "toolbar-audio.png"));

    kwyfake::setStartTalkResult(9001);
    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    settle();
    pump();
    EXPECT_EQ(toastText(), errorText(9001));
    EXPECT_FALSE(screen->talking());
    EXPECT_FALSE(screen->recorder()->running());
    EXPECT_TRUE(screen->pressTalkButton()->isHiddenView());
    EXPECT_FALSE(kwyfake::audioCallbackSet());
    EXPECT_TRUE(imageIs(uitest::findView<ui::Button>(*screen, "talkButton"), "toolbar-Call.png"));

    // No microphone: talk-back opens all the same (the camera is heard); the capture
    // logged why.
    kwyfake::setStartTalkResult(0);
    voice->startFails = true;
    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    settle();
    pump();
    EXPECT_TRUE(screen->talking());
    EXPECT_FALSE(screen->recorder()->running());
}

TEST_F(VideoSoundTest, TalkBackRecordingAndSnapshotsDoNothingWhileTheVideoStarts)
{
    showStarting();
    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    screen->toolsView()->recordButton()->tap();
    screen->toolsView()->snapShotButton()->tap();
    pump();
    EXPECT_EQ(kwyfake::countOf("KWY_StartTalk"), 0);
    EXPECT_EQ(kwyfake::countOf("KWY_StartRecordLocal"), 0);
    EXPECT_FALSE(screen->talking());
    EXPECT_FALSE(screen->recordPlaying());
    EXPECT_TRUE(screen->recordTimeView()->isHiddenView());
    EXPECT_FALSE(fs::exists(platform::Paths::documentsDir() / "Snapshot" / "PU1"));
}

TEST_F(VideoSoundTest, ARecordingIsNamedByItsLocalStartTimeAndItsBadgeCounts)
{
    const auto rec = recordAt("20150612093005");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].args.at(0), "PU1");
    EXPECT_EQ(fs::path(rec[0].args.at(1)), platform::Paths::documentsDir() / "LocalRecord" / "20150612093005.mp4");
    EXPECT_TRUE(fs::is_directory(platform::Paths::documentsDir() / "LocalRecord"));
    EXPECT_TRUE(screen->recordPlaying());
    EXPECT_TRUE(screen->toolsView()->isPalyRecording());
    EXPECT_FALSE(screen->recordTimeView()->isHiddenView());
    EXPECT_EQ(screen->recordTimeView()->frame(), QRectF(10, 568 / 2 - VideoPlayViewController::kBadgeRowRise, 100, 40));
    EXPECT_EQ(screen->recordTimeLabel()->text(), QStringLiteral("00:00"));
    advance(65);
    EXPECT_EQ(screen->recordTimeLabel()->text(), QStringLiteral("01:05"));
    uitest::shot(&app().window(), "live_video_recording");

    screen->toolsView()->recordButton()->tap();
    settle();
    pump();
    EXPECT_EQ(kwyfake::countOf("KWY_StopRecordLocal"), 1);
    EXPECT_FALSE(screen->recordPlaying());
    EXPECT_FALSE(screen->toolsView()->isPalyRecording());
    EXPECT_TRUE(screen->recordTimeView()->isHiddenView());
    EXPECT_FALSE(screen->recordTimeLabel()->counting());
    EXPECT_EQ(screen->recordTimeLabel()->text(), QStringLiteral("00:00"));
}

class ChangeKeptRecordings : public VideoSoundTest {};

// A recording started in the second an earlier one of the same second took its name:
// the new one gets a name of its own in the same form, and the earlier file stays.
TEST_F(ChangeKeptRecordings, ASecondRecordingInTheSameSecondGetsItsOwnFile)
{
    const fs::path folder = platform::Paths::documentsDir() / "LocalRecord";
    fs::create_directories(folder);
    const fs::path earlier = folder / "20150612093005.mp4";
    std::ofstream(earlier) << "an earlier recording";
    const auto rec = recordAt("20150612093005");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(fs::path(rec[0].args.at(1)), folder / "20150612093005-2.mp4");
    std::ifstream in(earlier);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "an earlier recording");
    screen->toolsView()->recordButton()->tap();
    settle();
}

// ---- a recording whose start waits for the platform -------------------------------------

// The recorder's start waits its turn on the platform's one queue (behind a slow listening,
// talk or preset start) and then for the camera: the badge tells the truth meanwhile.
class LeaveAndCloseRecording : public VideoSoundTest {
protected:
    // The playing video's record button is tapped while the platform holds every sound and
    // recording start; `behindListening`: a listening start holds the queue, so the
    // recording's start has not run, else the recorder itself has not answered yet.
    void tapRecordWhileThePlatformHolds(bool behindListening)
    {
        showPlaying();
        kwyfake::setHoldSound(true);
        if (behindListening)
            uitest::findView<ui::Button>(*screen, "audioButton")->tap();
        screen->toolsView()->recordButton()->tap();
        {
            // Waiting for the fake's thread to reach its hold is the test's own work.
            uitest::TestBodyWork waiting;
            ASSERT_TRUE(kwyfake::waitForBlockedSound(1));
        }
        pump();
        ASSERT_EQ(kwyfake::countOf("KWY_StartRecordLocal"), behindListening ? 0 : 1);
    }
    void releaseThePlatform()
    {
        kwyfake::setHoldSound(false);
        kwyfake::releaseSound();
        settle();
        pump();
    }
    ui::Label* startingLabel() { return uitest::findView<ui::Label>(*screen, "recordStartingLabel"); }
    // The badge is shown as starting: no time, and nothing counted.
    void expectStartingBadge(const std::string& when)
    {
        EXPECT_FALSE(screen->recordTimeView()->isHiddenView()) << when;
        EXPECT_TRUE(screen->toolsView()->isPalyRecording()) << when << ": the button stops (cancels) at once";
        EXPECT_FALSE(screen->recordTimeLabel()->counting()) << when << ": the badge counts with no recorder";
        EXPECT_TRUE(screen->recordTimeLabel()->isHiddenView()) << when;
        ui::Label* starting = startingLabel();
        ASSERT_NE(starting, nullptr) << when;
        EXPECT_FALSE(starting->isHiddenView()) << when;
        EXPECT_EQ(starting->text(), QStringLiteral("准备中")) << when;
    }
};

TEST_F(LeaveAndCloseRecording, TheBadgeSaysStartingUntilTheRecorderAnswersAndCountsFromTheAnswer)
{
    tapRecordWhileThePlatformHolds(false);
    kwyfake::startFrames(352, 288, 352 * 3, 2);
    ASSERT_TRUE(kwyfake::waitForFrames(2));
    advance(7);
    ASSERT_NO_FATAL_FAILURE(expectStartingBadge("7 s before the recorder answered"));
    settledShot(&app().window(), "live_video_recording_starting");

    releaseThePlatform();
    ASSERT_TRUE(screen->recordPlaying());
    EXPECT_TRUE(screen->recordTimeLabel()->counting());
    EXPECT_FALSE(screen->recordTimeLabel()->isHiddenView());
    EXPECT_TRUE(startingLabel()->isHiddenView());
    EXPECT_EQ(screen->recordTimeLabel()->text(), QStringLiteral("00:00")) << "the file begins at the answer";
    advance(5);
    EXPECT_EQ(screen->recordTimeLabel()->text(), QStringLiteral("00:05"));
    screen->toolsView()->recordButton()->tap();
    settle();
    EXPECT_EQ(kwyfake::countOf("KWY_StopRecordLocal"), 1);
}

TEST_F(LeaveAndCloseRecording, AFailedStartReturnsTheButtonAndSaysWhy)
{
    for (const int refused : {-3, 3010}) {
        const std::string what = "refused with " + std::to_string(refused);
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        kwyfake::setRecordLocalResult(refused);
        tapRecordWhileThePlatformHolds(false);
        ASSERT_NO_FATAL_FAILURE(expectStartingBadge(what));
        releaseThePlatform();
        EXPECT_FALSE(screen->recordPlaying()) << what;
        EXPECT_FALSE(screen->toolsView()->isPalyRecording()) << what << ": the button is back";
        EXPECT_TRUE(screen->recordTimeView()->isHiddenView()) << what;
        EXPECT_FALSE(screen->recordTimeLabel()->counting()) << what;
        EXPECT_EQ(toastText(), errorText(refused)) << what;
        // The button starts a recording again.
        kwyfake::setRecordLocalResult(0);
        screen->toolsView()->recordButton()->tap();
        settle();
        pump();
        EXPECT_TRUE(screen->recordTimeLabel()->counting()) << what;
        screen->goBack();
        pump();
        screen.reset();
        pump();
    }
}

TEST_F(LeaveAndCloseRecording, AStopBeforeTheRecorderAnsweredCancelsTheStartAndSaysNothingWasRecorded)
{
    for (const bool behindListening : {true, false}) {
        const std::string what = behindListening ? "before its turn" : "while the recorder starts";
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        tapRecordWhileThePlatformHolds(behindListening);
        kv::Toast::instance().setText({});
        screen->toolsView()->recordButton()->tap();
        pump();
        EXPECT_EQ(toastText(), QStringLiteral("未录到视频")) << what;
        EXPECT_FALSE(screen->recordPlaying()) << what;
        EXPECT_FALSE(screen->toolsView()->isPalyRecording()) << what;
        EXPECT_TRUE(screen->recordTimeView()->isHiddenView()) << what;

        releaseThePlatform();
        if (behindListening) {
            EXPECT_EQ(kwyfake::countOf("KWY_StartRecordLocal"), 0) << what << ": the start was cancelled";
        }
        EXPECT_EQ(kwyfake::recordingPath(), "") << what << ": the recorder writes nothing";
        EXPECT_FALSE(screen->recordPlaying()) << what << ": the late answer starts no badge";
        EXPECT_TRUE(screen->recordTimeView()->isHiddenView()) << what;
        EXPECT_EQ(toastText(), QStringLiteral("未录到视频")) << what;
        screen->goBack();
        pump();
        screen.reset();
        pump();
    }
}

// A recording whose start was overtaken by its stop while the recorder made its file, and
// a second one asked in the same second: the second takes the next name of that second
// where its file is made, and records.
class OwnListsAndTextsRecordingName : public VideoSoundTest {};

TEST_F(OwnListsAndTextsRecordingName, ASecondRecordingInTheSameSecondGetsTheNextNameAndRecords)
{
    const auto start = kv::dateFromStr("yyyyMMddHHmmss", "20150612093005");
    ASSERT_TRUE(start);
    clock_.setWallTime(*start);
    showPlaying();
    kwyfake::setRecordFiles(true);
    kwyfake::setHoldSound(true);
    screen->toolsView()->recordButton()->tap();
    {
        uitest::TestBodyWork waiting;
        ASSERT_TRUE(kwyfake::waitForBlockedSound(1));
    }
    screen->toolsView()->recordButton()->tap(); // stop
    screen->toolsView()->recordButton()->tap(); // again, in the same second
    kwyfake::setHoldSound(false);
    kwyfake::releaseSound();
    settle();
    pump();

    const fs::path folder = platform::Paths::documentsDir() / "LocalRecord";
    const auto rec = kwyfake::callsOf("KWY_StartRecordLocal");
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(fs::path(rec[0].args.at(1)), folder / "20150612093005.mp4");
    EXPECT_EQ(fs::path(rec[1].args.at(1)), folder / "20150612093005-2.mp4");
    EXPECT_NE(toastText(), errorText(-3)) << "the second recording was refused";
    EXPECT_TRUE(screen->recordPlaying());
    EXPECT_EQ(kwyfake::recordingPath(), (folder / "20150612093005-2.mp4").string());
    EXPECT_TRUE(fs::exists(folder / "20150612093005-2.mp4"));
    advance(3);
    EXPECT_EQ(screen->recordTimeLabel()->text(), QStringLiteral("00:03"));
    screen->toolsView()->recordButton()->tap();
    settle();
}

TEST_F(VideoSoundTest, ASwitchAStreamErrorAndLeavingEachEndTheRecording)
{
    const std::vector<std::pair<const char*, std::function<void(VideoPlayViewController&)>>> ends = {
        {"switch", [](VideoPlayViewController& s) { s.changeStreamNum(1); }},
        {"stream error", [](VideoPlayViewController&) { kwyfake::raiseStreamError(4003); }},
        {"leaving", [](VideoPlayViewController& s) { s.goBack(); }},
    };
    for (const auto& [what, end] : ends) {
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        showPlaying();
        uitest::findView<ui::Button>(*screen, "audioButton")->tap();
        screen->toolsView()->recordButton()->tap();
        settle();
        pump();
        ASSERT_TRUE(screen->recordPlaying()) << what;
        end(*screen);
        pump(); // the stream error reaches the screen through the main queue
        settle();
        pump();
        EXPECT_EQ(kwyfake::countOf("KWY_StopRecordLocal"), 1) << what;
        EXPECT_FALSE(screen->recordPlaying()) << what;
        EXPECT_TRUE(screen->recordTimeView()->isHiddenView()) << what;
        EXPECT_FALSE(screen->toolsView()->isPalyRecording()) << what;
        EXPECT_FALSE(screen->audioPlaying()) << what;
        EXPECT_FALSE(kwyfake::audioCallbackSet()) << what;
        if (std::string(what) != "leaving")
            screen->goBack();
        pump();
        screen.reset();
        pump();
    }
}

TEST_F(VideoSoundTest, ARefusedRecordingIsAToastWithoutBadgeOrTimer)
{
    kwyfake::setRecordLocalResult(-3);
    showPlaying();
    screen->toolsView()->recordButton()->tap();
    settle();
    pump();
    EXPECT_EQ(toastText(), errorText(-3));
    EXPECT_FALSE(screen->recordPlaying());
    EXPECT_FALSE(screen->toolsView()->isPalyRecording());
    EXPECT_TRUE(screen->recordTimeView()->isHiddenView());
    EXPECT_FALSE(screen->recordTimeLabel()->counting());
}

TEST_F(VideoSoundTest, LeavingWhileListeningAsTheVideoStartsStopsTheSound)
{
    showStarting();
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    pump();
    ASSERT_TRUE(screen->audioPlaying()) << "the switch says on at once";
    // Its start waits its turn behind the picture's on the platform's one queue.
    EXPECT_EQ(kwyfake::countOf("KWY_PlayAudio"), 0);
    screen->goBack();
    pump();
    EXPECT_FALSE(kwyfake::audioCallbackSet());
    waitForStops();
    EXPECT_EQ(kwyfake::countOf("KWY_StopAudio"), 1);
    EXPECT_FALSE(screen->audioPlaying());
    kwyfake::setHoldPlay(false);
    kwyfake::releasePlay();
    ASSERT_TRUE(kwyfake::waitForPlaysDone());
    ASSERT_TRUE(waitFor([&] { return !screen->soundRequestsPending(); }));
    EXPECT_EQ(kwyfake::countOf("KWY_PlayAudio"), 0) << "a listening left before its turn never starts";
    std::weak_ptr<VideoPlayViewController> gone = screen;
    screen.reset();
    pump();
    platform::SerialQueue::waitForDestroyed();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(ALS_IsPlaying(), 0) << "playback destroyed with the screen";
}

TEST_F(VideoSoundTest, PresetsTakeTheNumberCutTo32Bits)
{
    showPlaying();
    screen->setPresetPos(std::string("3"));
    screen->setPresetPos(3);
    screen->movetoPresetPos(std::string(" 3 apples"));
    screen->movetoPresetPos(int64_t(4294967299LL));
    ASSERT_TRUE(waitFor(
        [] { return kwyfake::countOf("KWY_SetPresetPos") == 2 && kwyfake::countOf("KWY_MoveToPresetPos") == 2; }));
    const auto set = kwyfake::callsOf("KWY_SetPresetPos");
    const auto go = kwyfake::callsOf("KWY_MoveToPresetPos");
    ASSERT_EQ(set.size(), 2u);
    ASSERT_EQ(go.size(), 2u);
    for (const auto& c : {set[0], set[1], go[0], go[1]})
        EXPECT_EQ(c.args, (std::vector<std::string>{"3", "PU1"}));
}

TEST_F(VideoSoundTest, ThePresetControlIsOnlyForACameraWithAPtzUnit)
{
    showPlaying();
    ASSERT_TRUE(waitFor([&] { return screen->videoView()->videoRes() != nullptr; }));
    pump();
    EXPECT_TRUE(uitest::findView<ui::View>(*screen, "presetView")->isHiddenView());
}

TEST_F(VideoSoundTest, ThePresetControlRecallsAndStoresTheChosenNumberAndShowsARefusal)
{
    kwyfake::setPtzUnit(true);
    showPlaying();
    ASSERT_TRUE(waitFor([&] { return !uitest::findView<ui::View>(*screen, "presetView")->isHiddenView(); }));
    EXPECT_EQ(uitest::findView<ui::Button>(*screen, "presetNumberButton")->titleForState(ui::StateNormal),
              QStringLiteral("1号"));
    EXPECT_EQ(uitest::findView<ui::Button>(*screen, "presetGotoButton")->titleForState(ui::StateNormal),
              QStringLiteral("调用"));
    EXPECT_EQ(uitest::findView<ui::Button>(*screen, "presetSetButton")->titleForState(ui::StateNormal),
              QStringLiteral("设置"));
    // The number goes round: after the last, the first.
    for (int i = 0; i < VideoPlayViewController::kPresetCount; ++i)
        uitest::findView<ui::Button>(*screen, "presetNumberButton")->tap();
    EXPECT_EQ(screen->chosenPreset(), 1);
    uitest::findView<ui::Button>(*screen, "presetNumberButton")->tap();
    EXPECT_EQ(uitest::findView<ui::Button>(*screen, "presetNumberButton")->titleForState(ui::StateNormal),
              QStringLiteral("2号"));
    kwyfake::startFrames(352, 288, 352 * 3, 2);
    ASSERT_TRUE(kwyfake::waitForFrames(2));
    pump();
    uitest::shot(&app().window(), "live_video_presets");

    // Each request on the camera with the chosen number; a refusal is a toast with its code.
    kwyfake::setPresetResult(36876);
    for (ui::Button* b : {uitest::findView<ui::Button>(*screen, "presetGotoButton"),
                          uitest::findView<ui::Button>(*screen, "presetSetButton")}) {
        kv::Toast::instance().setText({});
        b->tap();
        ASSERT_TRUE(waitFor([] { return videotest::toastText() == errorText(36876); }));
    }
    ASSERT_EQ(kwyfake::callsOf("KWY_MoveToPresetPos").size(), 1u);
    ASSERT_EQ(kwyfake::callsOf("KWY_SetPresetPos").size(), 1u);
    EXPECT_EQ(kwyfake::callsOf("KWY_MoveToPresetPos")[0].args, (std::vector<std::string>{"2", "PU1"}));
    EXPECT_EQ(kwyfake::callsOf("KWY_SetPresetPos")[0].args, (std::vector<std::string>{"2", "PU1"}));

    // Full screen hides it with everything else and brings it back.
    screen->enterFullScreenMode();
    advance(0.6);
    EXPECT_TRUE(uitest::findView<ui::View>(*screen, "presetView")->isHiddenView());
    screen->cancelFullScreen();
    advance(0.6);
    EXPECT_FALSE(uitest::findView<ui::View>(*screen, "presetView")->isHiddenView());
}

TEST_F(VideoSoundTest, TheHoldToTalkButtonTurnsWithFullScreen)
{
    showPlaying();
    uitest::findView<ui::Button>(*screen, "talkButton")->tap();
    pump();
    ui::Button* press = screen->pressTalkButton();
    const QRectF V = screen->view()->bounds();
    EXPECT_EQ(press->frame(), QRectF(5, V.height() - 90, 310, 40));
    EXPECT_FALSE(press->isHiddenView());
    uitest::shot(&app().window(), "live_video_talking");

    screen->enterFullScreenMode();
    advance(0.6);
    EXPECT_TRUE(press->isQuarterTurned());
    EXPECT_EQ(press->frame(), QRectF(VideoPlayViewController::kFullScreenPressTalkX, (V.height() - 310) / 2, 40, 310));
    EXPECT_TRUE(screen->recordTimeView()->isHiddenView());
    screen->cancelFullScreen();
    advance(0.6);
    EXPECT_FALSE(press->isQuarterTurned());
    EXPECT_EQ(press->frame(), QRectF(5, V.height() - 90, 310, 40));
}

// Each control whose request may wait for the platform (listening, talk-back, recording,
// the preset actions): the tap returns while the platform holds the request (the
// watchdog fails a test whose main thread sits blocked), the screen leaves at once, and
// the late answer touches nothing: a refusal shows no toast, and a start that succeeds
// after the screen went is stopped again.
TEST_F(VideoSoundTest, ARequestThePlatformHoldsNeverHoldsTheScreen)
{
    struct Case {
        const char* what;
        const char* call;
        std::function<void(VideoPlayViewController&)> tap;
        const char* undo; // what stops a start that succeeded late; null for the presets
    };
    const Case cases[] = {
        {"listening", "KWY_PlayAudio",
         [](VideoPlayViewController& s) { uitest::findView<ui::Button>(s, "audioButton")->tap(); }, "KWY_StopAudio"},
        {"talk-back", "KWY_StartTalk",
         [](VideoPlayViewController& s) { uitest::findView<ui::Button>(s, "talkButton")->tap(); }, "KWY_StopTalk"},
        {"recording", "KWY_StartRecordLocal", [](VideoPlayViewController& s) { s.toolsView()->recordButton()->tap(); },
         "KWY_StopRecordLocal"},
        {"recall", "KWY_MoveToPresetPos",
         [](VideoPlayViewController& s) { uitest::findView<ui::Button>(s, "presetGotoButton")->tap(); }, nullptr},
        {"store", "KWY_SetPresetPos",
         [](VideoPlayViewController& s) { uitest::findView<ui::Button>(s, "presetSetButton")->tap(); }, nullptr},
        {"movetoPresetPos", "KWY_MoveToPresetPos", [](VideoPlayViewController& s) { s.movetoPresetPos(2); }, nullptr},
        {"setPresetPos", "KWY_SetPresetPos", [](VideoPlayViewController& s) { s.setPresetPos(2); }, nullptr},
    };
    for (const Case& c : cases) {
        for (const int answer : {0, 3010}) {
            const std::string what = std::string(c.what) + " answering " + std::to_string(answer);
            waitForStops(); // the last round's screen handed its stops off
            kwyfake::reset();
            kwyfake::setPtzUnit(true);
            kwyfake::setPlayAudioResult(answer);
            kwyfake::setStartTalkResult(answer);
            kwyfake::setRecordLocalResult(answer);
            kwyfake::setPresetResult(answer);
            showPlaying();
            kwyfake::setHoldSound(true);
            c.tap(*screen);
            {
                // Waiting for the fake's thread to reach its hold is the test's own work.
                uitest::TestBodyWork waiting;
                ASSERT_TRUE(kwyfake::waitForBlockedSound(1)) << what;
            }
            EXPECT_EQ(kwyfake::countOf(c.call), 1) << what;
            pump();
            kv::Toast::instance().setText({});

            screen->goBack();
            pump();
            EXPECT_NE(nav->topViewController(), screen.get()) << what << ": the screen left at once";
            EXPECT_FALSE(kwyfake::audioCallbackSet()) << what;
            std::weak_ptr<VideoPlayViewController> gone = screen;
            screen.reset();
            pump();

            waitForStops();
            kwyfake::clearCalls(); // what follows is the late answer's doing
            kwyfake::setHoldSound(false);
            kwyfake::releaseSound();
            ASSERT_TRUE(kwyfake::waitForSoundDone()) << what;
            platform::SerialQueue::waitForDestroyed();
            pump();
            EXPECT_TRUE(gone.expired()) << what;
            EXPECT_EQ(toastText(), QString()) << what << ": a late answer reached the gone screen";
            EXPECT_FALSE(kwyfake::audioCallbackSet()) << what;
            if (c.undo && answer == 0) {
                EXPECT_GE(kwyfake::countOf(c.undo), 1) << what << ": a start that succeeded late is stopped again";
            }
        }
    }
}

// ---- what a teacher sees and does ------------------------------------------------------

// The hold-to-talk button while talk-back is open on the loudspeaker: a finger at its
// centre reaches it, upright and in full screen, and its titles read as what holding it
// does whether or not the string table names them.
class TeacherSeesHoldToTalk : public VideoSoundTest {
protected:
    // Presses at the centre of the button as drawn, then lets go; what the press and the
    // release did.
    struct Held {
        bool reached = false;
        bool transmitWhileHeld = false, playingWhileHeld = true;
        QString titleWhileHeld, titleAfter;
        bool transmitAfter = true;
    };
    Held holdAtCentre()
    {
        ui::Button* press = screen->pressTalkButton();
        QWidget* window = &app().window();
        const QPoint centre = screen->view()->mapTo(window, press->frame().center().toPoint());
        auto [w, local] = uitest::hit(window, centre);
        Held h;
        h.reached = w == press || press->isAncestorOf(w);
        uitest::sendMouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton);
        h.transmitWhileHeld = screen->recorder()->m_bTransmit.load();
        h.playingWhileHeld = ALS_IsPlaying() != 0;
        h.titleWhileHeld = press->titleForState(ui::StateNormal);
        uitest::sendMouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton);
        h.transmitAfter = screen->recorder()->m_bTransmit.load();
        h.titleAfter = press->titleForState(ui::StateNormal);
        return h;
    }
    void openTalkBackOnTheSpeaker()
    {
        appState.headPhones = false;
        showPlaying();
        uitest::findView<ui::Button>(*screen, "talkButton")->tap();
        settle();
        pump();
        ASSERT_TRUE(screen->talking());
        ASSERT_FALSE(screen->pressTalkButton()->isHiddenView());
    }
};

TEST_F(TeacherSeesHoldToTalk, ATouchAtItsCentreTalksUprightAndInFullScreen)
{
    openTalkBackOnTheSpeaker();
    for (const bool fullScreen : {false, true}) {
        const char* where = fullScreen ? "full screen" : "upright";
        if (fullScreen) {
            screen->enterFullScreenMode();
            advance(0.6);
        }
        if (fullScreen) {
            // The picture turns a quarter clockwise: its bottom edge runs down the
            // screen's left side, with the buffering line on it (nothing has come yet).
            ui::Label* line = screen->videoView()->loadingLabel();
            ASSERT_FALSE(line->isHiddenView());
            const QRectF r = line->frame();
            const QRectF turned(screen->view()->bounds().width() - r.bottom(), r.left(), r.height(), r.width());
            EXPECT_FALSE(turned.intersects(screen->pressTalkButton()->frame())) << "the button covers the line";
        }
        const Held h = holdAtCentre();
        EXPECT_TRUE(h.reached) << where << ": something else lies over the button";
        EXPECT_TRUE(h.transmitWhileHeld) << where;
        EXPECT_FALSE(h.playingWhileHeld) << where << ": the camera is muted while the teacher talks";
        EXPECT_EQ(h.titleWhileHeld, QStringLiteral("松开收听")) << where;
        EXPECT_FALSE(h.transmitAfter) << where;
        EXPECT_EQ(h.titleAfter, QStringLiteral("按住说话")) << where;
    }
    uitest::shot(&app().window(), "live_video_talking_full_screen");
    screen->cancelFullScreen();
    advance(0.6);
    EXPECT_TRUE(holdAtCentre().reached) << "upright again";
}

TEST_F(TeacherSeesHoldToTalk, TheTitlesReadWithoutTheirStringTableEntries)
{
    const fs::path table = root_ / "Localizable.strings";
    {
        std::ofstream out(table);
        out << "\"ok\" = \"确定\";\n";
    }
    // The process's own table again for the cases after this one, however this one ends.
    struct OwnTableAgain {
        ~OwnTableAgain()
        {
            if (const auto real = platform::Paths::resourcePath("Localizable", "strings"))
                ui::loadStringTable(QString::fromStdString(real->string()));
        }
    } again;
    ASSERT_TRUE(ui::loadStringTable(QString::fromStdString(table.string())));
    openTalkBackOnTheSpeaker();
    const Held h = holdAtCentre();
    EXPECT_TRUE(h.reached);
    EXPECT_EQ(h.titleWhileHeld, QStringLiteral("松开收听"));
    EXPECT_EQ(h.titleAfter, QStringLiteral("按住说话"));
}

// Over the picture: the recording badge, the buffering line (a recording can start
// before the first picture), the preset control, the pan indicator and the sound switches
// each have a place of their own, on every phone width, before the first picture and
// while pictures play.
class TeacherSeesThePicture : public VideoSoundTest {
protected:
    // What is shown over the picture now, in the screen's coordinates.
    std::vector<std::pair<const char*, QRectF>> shownOverThePicture()
    {
        VideoView* video = screen->videoView();
        ui::View* root = screen->view();
        std::vector<std::pair<const char*, QRectF>> out;
        const auto add = [&](const char* what, ui::View* v) {
            for (ui::View* p = v; p && p != root; p = p->superview()) {
                if (p->isHiddenView() || p->alpha() < 0.01)
                    return;
            }
            out.emplace_back(what, QRectF(QPointF(v->mapTo(root, QPoint(0, 0))), v->frame().size()));
        };
        add("badge", screen->recordTimeView());
        add("buffering line", video->loadingLabel());
        add("spinner", video->activityIndicatorView());
        add("presets", uitest::findView<ui::View>(*screen, "presetView"));
        add("pan indicator", video->arcBaseView());
        add("listening", uitest::findView<ui::View>(*screen, "audioButton"));
        add("talk-back", uitest::findView<ui::View>(*screen, "talkButton"));
        return out;
    }
    void expectApart(const std::vector<std::pair<const char*, QRectF>>& placed, const std::string& when)
    {
        const QRectF picture = screen->videoView()->frame();
        for (std::size_t i = 0; i < placed.size(); ++i) {
            EXPECT_TRUE(picture.contains(placed[i].second)) << when << ": " << placed[i].first << " off the picture";
            for (std::size_t j = i + 1; j < placed.size(); ++j)
                EXPECT_FALSE(placed[i].second.intersects(placed[j].second))
                    << when << ": " << placed[i].first << " over " << placed[j].first;
        }
    }
    static bool has(const std::vector<std::pair<const char*, QRectF>>& placed, const std::string& what)
    {
        return std::any_of(placed.begin(), placed.end(), [&](const auto& p) { return what == p.first; });
    }
};

TEST_F(TeacherSeesThePicture, TheBadgeTheBufferingLineThePresetsAndThePanIndicatorLieApart)
{
    for (const ui::ScreenPreset preset :
         {ui::ScreenPreset::Phone320x568, ui::ScreenPreset::Phone375x667, ui::ScreenPreset::Phone414x736}) {
        waitForStops(); // the last round's screen handed its stops off
        kwyfake::reset();
        kwyfake::setPtzUnit(true);
        app().setScreenPreset(preset);
        showPlaying();
        const std::string width = std::to_string(static_cast<int>(app().device().screenSize.width()));
        ASSERT_TRUE(waitFor([&] { return !uitest::findView<ui::View>(*screen, "presetView")->isHiddenView(); }))
            << width;
        screen->toolsView()->recordButton()->tap();
        settle();
        pump();
        ASSERT_TRUE(screen->recordPlaying()) << width;

        // Recording before the first picture: the line still says that it buffers.
        const auto buffering = shownOverThePicture();
        for (const char* what : {"badge", "buffering line", "spinner", "presets", "listening", "talk-back"})
            EXPECT_TRUE(has(buffering, what)) << width << ": " << what << " not shown before the first picture";
        EXPECT_FALSE(has(buffering, "pan indicator")) << width << ": nothing to pan yet";
        expectApart(buffering, width + " before the first picture");

        // The pictures come: the line goes, the pan indicator shows where the pan is.
        kwyfake::startFrames(352, 288, 352 * 3, 2);
        ASSERT_TRUE(kwyfake::waitForFrames(2));
        pump();
        const auto playing = shownOverThePicture();
        for (const char* what : {"badge", "presets", "pan indicator", "listening", "talk-back"})
            EXPECT_TRUE(has(playing, what)) << width << ": " << what << " not shown while playing";
        EXPECT_FALSE(has(playing, "buffering line")) << width;
        expectApart(playing, width + " while playing");

        screen->goBack();
        pump();
        screen.reset();
        pump();
    }
}

} // namespace

namespace {

using PlatformOwnerListening = VideoSoundTest;

// The listening switch walks no tree on the main thread, where other threads fill and free
// it: the platform looks the camera's microphone up under its tree lock, and a camera
// without one answers 9002, shown as the text of a missing microphone.
TEST_F(PlatformOwnerListening, TheSwitchLooksNoMicrophoneUpOnTheMainThread)
{
    showPlaying();
    const std::thread::id main = std::this_thread::get_id();
    std::atomic<int> lookedUpOnMain{0};
    kwyfake::setOnCall([&](const kwyfake::Call& c) {
        if (c.name == "GetBindedAudio" && std::this_thread::get_id() == main)
            ++lookedUpOnMain;
    });
    for (const bool bound : {false, true}) {
        SCOPED_TRACE(bound ? "a microphone" : "no microphone");
        kwyfake::setBindedAudio(bound);
        uitest::findView<ui::Button>(*screen, "audioButton")->tap();
        settle();
        pump();
        EXPECT_EQ(lookedUpOnMain.load(), 0);
        EXPECT_EQ(screen->audioPlaying(), bound);
        EXPECT_EQ(kwyfake::audioCallbackSet(), bound);
        if (!bound) {
            EXPECT_EQ(toastText(), QStringLiteral("没有找到可用的输入音频资源"));
        }
    }
    kwyfake::setOnCall({});
}

} // namespace

namespace {

using LeaveAndCloseSound = VideoSoundTest;

// The SDK plays one camera's sound for the process, and a left camera's sound goes on
// until its stop, which may wait behind others. The next camera's listening, asked
// meanwhile, plays none of it: only its own sound, once its start came after that stop.
TEST_F(LeaveAndCloseSound, ALeftCamerasSoundStillComingIsNotPlayedOnTheNextCamera)
{
    showPlaying();
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    settle();
    pump();
    ASSERT_TRUE(screen->audioPlaying());

    // The SDK's threads take long to end: the left camera's stops wait, its sound comes on.
    kwyfake::setHoldStops(true);
    screen->goBack();
    pump();
    Camera next;
    next.puid = "PU2";
    next.name = "操场";
    show(make(next));
    waitForSoundDevice();
    uitest::findView<ui::Button>(*screen, "audioButton")->tap();
    pump();
    ASSERT_TRUE(screen->audioPlaying()) << "the switch says on at once";
    ASSERT_EQ(ALS_IsPlaying(), 1);
    kwyfake::deliverAudio(std::vector<uint8_t>(960, 1)); // the left camera's decode thread
    EXPECT_EQ(ALS_QueuedBytes(), 0u) << "the left camera's sound plays on the next camera's screen";

    kwyfake::setHoldStops(false);
    kwyfake::releaseStops();
    ASSERT_TRUE(waitFor([&] { return screen->videoView()->videoStatus() == kVideoPlaying; }));
    settle();
    pump();
    ASSERT_TRUE(screen->audioPlaying());
    EXPECT_TRUE(kwyfake::deliverAudio(std::vector<uint8_t>(960, 1)));
    EXPECT_GT(ALS_QueuedBytes(), 0u) << "the next camera's own sound is heard";
}

} // namespace

namespace {

// Talk-back on a microphone that takes 2 s to open and 2 s to close (a wireless headset
// switching profile): neither the tap nor the start's answer waits for it, the window keeps
// turning meanwhile, the voice goes once the device is open, and a closing device that
// still delivers sends nothing.
class OffTheMainThreadTalkBack : public VideoSoundTest {
protected:
    void SetUp() override
    {
        VideoSoundTest::SetUp();
        voice->clock = &clock_;
        voice->openTakes = 2000ms;
        voice->closeTakes = 2000ms;
        appState.headPhones = true; // full duplex: what is captured goes at once
    }
    long long mainThreadMs()
    {
        return voice->read([](kvtest::FakeVoiceCapture::Control& c) { return c.mainThreadMs; });
    }
    // The device's open or close waits for its time, or was made on the main thread.
    bool deviceWaits(bool open)
    {
        return waitFor([&] { return (open ? voice->isOpening() : voice->isClosing()) || mainThreadMs() > 0; });
    }
    // The window turns: a post to the main queue runs.
    bool windowTurns()
    {
        auto turned = std::make_shared<bool>(false);
        platform::MainQueue::post([turned] { *turned = true; });
        return waitFor([&] { return *turned; });
    }
    ui::Button* talkButton() { return uitest::findView<ui::Button>(*screen, "talkButton"); }
};

TEST_F(OffTheMainThreadTalkBack, ASlowMicrophoneOpensAndClosesWhileTheWindowTurns)
{
    showPlaying();
    talkButton()->tap();
    ASSERT_TRUE(deviceWaits(true));
    EXPECT_EQ(mainThreadMs(), 0) << "the microphone opened on the main thread";
    EXPECT_TRUE(windowTurns());
    EXPECT_TRUE(screen->talking());
    EXPECT_TRUE(imageIs(talkButton(), "toolbar-Call-1.png"));
    EXPECT_FALSE(voice->deliver(std::vector<uint8_t>(960, 0))) << "nothing is captured before the device is open";

    advance(2.0);
    ASSERT_TRUE(waitFor([&] { return voice->isRunning(); }));
    ASSERT_TRUE(voice->deliver(std::vector<uint8_t>(960, 0)));
    EXPECT_EQ(kwyfake::writtenFrames().size(), 1u) << "the voice goes once the device is open";

    talkButton()->tap();
    ASSERT_TRUE(deviceWaits(false));
    EXPECT_EQ(mainThreadMs(), 0) << "the microphone closed on the main thread";
    EXPECT_TRUE(windowTurns());
    EXPECT_FALSE(screen->talking());
    EXPECT_TRUE(imageIs(talkButton(), "toolbar-Call.png"));
    EXPECT_TRUE(voice->deliver(std::vector<uint8_t>(960, 0))) << "the closing device still delivers";
    EXPECT_EQ(kwyfake::writtenFrames().size(), 1u) << "nothing goes after the talk-back closed";

    advance(2.0);
    ASSERT_TRUE(waitFor([&] { return ALS_DeviceSettled() && !voice->isRunning(); }));
    EXPECT_EQ(voice->read([](kvtest::FakeVoiceCapture::Control& c) { return c.closes; }), 1);
}

TEST_F(OffTheMainThreadTalkBack, AStopAskedWhileTheMicrophoneOpensClosesItOnceOpenAndSendsNothing)
{
    showPlaying();
    talkButton()->tap();
    ASSERT_TRUE(deviceWaits(true));
    talkButton()->tap();
    EXPECT_FALSE(screen->talking());
    EXPECT_TRUE(windowTurns());

    advance(2.0); // opened: the close asked meanwhile follows
    ASSERT_TRUE(deviceWaits(false));
    EXPECT_TRUE(voice->deliver(std::vector<uint8_t>(960, 0)));
    EXPECT_TRUE(kwyfake::writtenFrames().empty()) << "sent after the stop";
    advance(2.0);
    ASSERT_TRUE(waitFor([&] { return ALS_DeviceSettled() && !voice->isRunning(); }));
    EXPECT_EQ(mainThreadMs(), 0) << "the microphone opened or closed on the main thread";
    EXPECT_EQ(voice->read([](kvtest::FakeVoiceCapture::Control& c) { return c.opens; }), 1);
    EXPECT_EQ(voice->read([](kvtest::FakeVoiceCapture::Control& c) { return c.closes; }), 1);
    EXPECT_TRUE(kwyfake::writtenFrames().empty());
}

} // namespace
