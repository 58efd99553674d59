// The application's end while something is on the wire, on the real SDK against the
// stand-in access server (the demo platform, with pictures of the classroom camera on its
// storage unit) and media relay: a sign-in to a platform that took the connection and
// never answers, a stream start left unanswered, a web query of the session on a queue
// handed off for destruction, a picture's download start held at its token pair, and
// talk-back. Each case runs in a process of its own up to what the application does once
// its event loop has returned; the process must end by itself within a few seconds,
// cleanly, and start nothing more at the platform. And a camera opened while a picture's
// download start waits for a silent storage unit shows its picture without waiting.
//
// No wait on the wire holds the platform (NoWireWait): a camera opened while a recording
// search (the result list's platform or device search, a past lecture's day search) waits
// for a storage unit or device that never answers shows its picture at once; leaving the
// list or the lecture ends the search's wait; a sign-out while a picture's download start
// waits is done within a second.
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/Web/JsonAction.h"
#include "Classes/app/AppDelegate.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/video/ALSound.h"
#include "Classes/video/AQRecord.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/video/VideoView.h"
#include "CPBase/MC/Src/llMCInternal.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "MOSBase/OSUtils/Src/MOS.h"
#include "Platform/Audio/VoiceCapture.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/ImageView.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/AccessServer/RelayLink.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Classes/Storage/StorageTest.h"
#include "Tests/Support/FakeVoiceCapture.h"
#include "Tests/Support/PlatformTreeRead.h"
#include "Tests/Support/ProcessEnd.h"
#include "Tests/Support/StillChannelClock.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using namespace kvtest::ending;
using kv::storage::SearchResultViewController;
using kv::video::VideoPlayViewController;
using kvtest::StillChannelClock;
namespace fs = std::filesystem;

constexpr const char* kClassroomPuid = "151000000000000001"; // the demo platform's classroom camera
constexpr uint32_t kSearchedUpTo = 1700003600;
// The process's talk-back capture still ran after the end.
constexpr int kStillTalking = 6;

// What is on the wire when the application ends.
enum class OnTheWire { SignIn, StreamStart, WebQuery, PreviewTokenPair, TalkBack };

// The channels' observer of the requests they write, in a case's process: one written once
// the end is set ends the process, saying what was asked. The channel writes under the
// end's hold, so what is read here holds for the write.
void endIfWrittenAfterTheEnd(uint32_t transaction, const char* body)
{
    if (!MOS_GetAppEnded())
        return;
    std::fprintf(stderr, "asked of the platform after the end (transaction %u): %.300s\n", transaction, body);
    std::_Exit(kStartedAfterTheEnd);
}

standin::StoredFile storedPicture(const std::string& name, uint32_t at, const std::string& id)
{
    standin::StoredFile f;
    f.type = 1;
    f.name = name;
    f.path = "/snapshot/151000000000000001/0/";
    f.begin = at;
    f.end = at;
    f.content = "not decoded here";
    f.size = static_cast<uint32_t>(f.content.size());
    f.id = id;
    f.reason = "plan";
    return f;
}

class EndOnTheWire : public storagetest::StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(kSearchedUpTo)));
        KWY_Init(false);
        standin::PlatformModel model = standin::demoPlatform();
        for (auto& camera : model.storage) {
            if (camera.puid != kClassroomPuid)
                continue;
            // The platform's pictures of the classroom camera: two of its own.
            std::erase_if(camera.files, [](const standin::StoredFile& f) { return !f.onDevice && f.type == 1; });
            camera.files.push_back(storedPicture("20231114221640.png", 1700000200, "P1"));
            camera.files.push_back(storedPicture("20231114221820.png", 1700000300, "P2"));
        }
        standin::AccessServerConfig cfg;
        cfg.user = "user";
        cfg.password = "secret";
        access = std::make_unique<standin::AccessServer>(cfg);
        access->setPlatform(model);
        ASSERT_TRUE(access->start());
        auto clip = standin::H264Clip::load(std::string(KWY_VIDEO_CLIP_DIR) + "/lime-176x144.h264");
        ASSERT_TRUE(clip.has_value());
        standin::MediaRelayConfig rc;
        rc.clips.push_back(*clip);
        rc.pacing = standin::RelayPacing::RealTime;
        standin::linkRelay(rc, *access);
        relay = std::make_unique<standin::MediaRelay>(rc);
        ASSERT_TRUE(relay->start());
        access->setRelay("127.0.0.1", relay->port());
        ASSERT_NO_FATAL_FAILURE(signInAndReadTree());
    }
    void TearDown() override
    {
        StorageTest::TearDown();
        KWY_StopVideo();
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        KWY_SetStreamErrorCallBack(nullptr, nullptr);
        relay->stop();
        access->stop();
    }

    // The platform session the camera screens below take as theirs (the same login), and
    // its resource tree as the resource screens read it, in the application's state.
    void signInAndReadTree()
    {
        using namespace omtx2_sdk;
        {
            // The fixture's sign-in waits for the platform on the main thread: the test's
            // work, no screen's (the tree's read below says so for itself).
            uitest::TestBodyWork signingIn;
            ASSERT_EQ(KWY_Login("127.0.0.1", access->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "",
                                false, false),
                      0);
        }
        TDomainInfo* root = kvtest::readWholePlatformTree();
        ASSERT_TRUE(root);
        delegate->g_pDomainInfo = root;
        TPUInfo* pu = FindOnePU(root, kClassroomPuid);
        treeCamera = pu ? FindSubRes(pu, "IV", 0) : nullptr;
        ASSERT_TRUE(treeCamera);
    }

    // The live video screen of the classroom camera on `port` (the stand-in's login),
    // on `node` (the tree's, which the SDK finds the camera's speaker through) or on a
    // node of its own as the camera list makes it.
    std::shared_ptr<VideoPlayViewController> camera(uint16_t port, omtx2_sdk::TPUResourceInfo* node = nullptr,
                                                    kv::ScreenServices services = {})
    {
        auto s = std::make_shared<VideoPlayViewController>(services.application ? services : storageServices());
        if (node)
            s->setVideoRes(std::shared_ptr<omtx2_sdk::TPUResourceInfo>(node, [](omtx2_sdk::TPUResourceInfo*) {}));
        else
            s->setVideoRes(kv::video::MakeCameraResource(kClassroomPuid, 0, "Classroom camera"));
        s->setPlayMode(kv::video::kPlayModeLive);
        s->setHost("127.0.0.1");
        s->setPort(std::to_string(port));
        s->setEpid("E");
        s->setUserID("user");
        s->setPwd("secret");
        return push(s);
    }

    // The classroom camera's platform pictures in a grid: their downloads start. None when
    // the search did not find the two.
    std::shared_ptr<SearchResultViewController> picturesDownloading()
    {
        delegate->setCategory(kv::video::kStorageCategoryPlatformPicture);
        auto pictures = std::make_shared<SearchResultViewController>(storageServices());
        pictures->setPRes(treeCamera);
        pictures->setUiBeginTime(kSearchedUpTo - 86400);
        pictures->setUiEndTime(kSearchedUpTo);
        push(pictures);
        if (!eventually([&] { return pictures->deliveries() > 0; }, 30s) || pictures->fileMetaDataArray().size() != 2u)
            return nullptr;
        pictures->thumbModeAction();
        pump();
        return pictures;
    }

    // Requests the access server took whose text holds `option`.
    size_t requestsFor(const std::string& option) const
    {
        size_t n = 0;
        for (const auto& m : access->received())
            if (m.messageType == 1 && m.text.find(option) != std::string::npos)
                ++n;
        return n;
    }
    bool waitForRequest(const std::string& option)
    {
        return eventually([&] { return requestsFor(option) > 0; }, 30s);
    }
    void leaveUnanswered(std::set<std::string> options)
    {
        standin::AccessFaults faults;
        faults.unansweredOptIds = std::move(options);
        access->setFaults(faults);
    }

    // Brings the application to `what`, then runs its end and ends the process as its
    // main() does: in the death test's own process.
    [[noreturn]] void endWith(OnTheWire what)
    {
        // The test's own waits from here on: the main thread is no screen's.
        watch_.finish();
        bringUp(what);
        // Nothing is asked of the platform once the end is set: a request a channel writes
        // then, or a new connection to the silent server, ends the process. Which side of
        // the end a request falls on is read as the channel writes it, not as the access
        // server reads it: one written just before the end may reach the server after it.
        llMC_SetRequestWriteObserver(&endIfWrittenAfterTheEnd);
        const int silentConnections = silent ? silent->connectionsAccepted() : 0;
        endWithinAFewSeconds();
        // The end of the state the screens read, as the application's delegate is both.
        kv::app::endApplication(*delegate);
        switch (what) {
        case OnTheWire::WebQuery: {
            // The query on the reaper's queue has ended before the queues are joined.
            std::unique_lock lock(queryMutex);
            queryEnded.wait(lock, [&] { return queryDone; });
            break;
        }
        case OnTheWire::TalkBack: {
            // Nothing is encoded or sent from here on, though the microphone may still be
            // closing on the sound device's queue (the end waits for no device); then it
            // captures no more.
            const std::uint64_t sent = talkRecorder->framesWritten();
            voice->deliver(std::vector<uint8_t>(platform::audio::kVoiceBufferBytes, 0));
            if (talkRecorder->framesWritten() != sent)
                std::_Exit(kStillTalking);
            ALS_WaitForDevice();
            if (voice->deliver(std::vector<uint8_t>(platform::audio::kVoiceBufferBytes, 0)))
                std::_Exit(kStillTalking);
            break;
        }
        default: break;
        }
        endProcess(silent && silent->connectionsAccepted() != silentConnections ? kStartedAfterTheEnd : 0);
    }

    void bringUp(OnTheWire what)
    {
        switch (what) {
        case OnTheWire::SignIn: {
            // A platform that takes the connection and never answers: the sign-in waits
            // for its registration on the real channel. (No session is open: the one the
            // fixture opened would be taken as the camera's.)
            KWY_Logout();
            delegate->g_pDomainInfo = nullptr;
            treeCamera = nullptr;
            standin::AccessServerConfig cfg;
            cfg.faults.silentAfterAccept = true;
            silent = std::make_unique<standin::AccessServer>(cfg);
            need(silent->start());
            camera(silent->port());
            need(silent->waitForConnections(1, 30s));
            break;
        }
        case OnTheWire::StreamStart:
            leaveUnanswered({"C_SCHEDULER_StartStream"});
            camera(access->port());
            need(waitForRequest("C_SCHEDULER_StartStream"));
            break;
        case OnTheWire::WebQuery: {
            // The process's session, signed in at the stand-in web service, which takes the
            // cookbook query and never answers it; the query's queue goes to the reaper, as
            // a screen's does when it is left.
            platform::UserDefaults::reloadForTesting();
            platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
            static standin::WebService* web = new standin::WebService; // never stopped, as a real server
            need(web->start());
            web->setAction("login", [](const standin::RecordedRequest&) {
                return standin::Reply::ok({{"sessionId", "S-1"}, {"index", "1"}});
            });
            web->setAction("get_cookbook",
                           [](const standin::RecordedRequest&) { return standin::Reply::slow(std::chrono::hours(1)); });
            platform::UserDefaults::standard().setString(kv::kDefaultsRedirectUrl, web->webServiceUrl());
            kv::MyCameraUser& session = kv::MyCameraUser::sharedUser();
            session.setPhoneNum("13800000000");
            session.setLocalPwd("pw");
            need(session.login() == 0);
            auto queue = std::make_unique<platform::SerialQueue>("cookbookQuery");
            queue->async([this] {
                int64_t error = 0;
                kv::MyCameraUser::sharedUser().sendSoapRequest(
                    kv::web::JsonAction("get_cookbook", {{"sessionId", "S-1"}}).text(), error);
                std::lock_guard lock(queryMutex);
                queryDone = true;
                queryEnded.notify_all();
            });
            platform::SerialQueue::destroyLater(std::move(queue));
            need(eventually([] { return web->heldCount() > 0; }, 30s));
            break;
        }
        case OnTheWire::PreviewTokenPair:
            leaveUnanswered({"C_SCHEDULER_RequestTokenPair"});
            need(picturesDownloading() != nullptr);
            need(waitForRequest("C_SCHEDULER_RequestTokenPair"));
            break;
        case OnTheWire::TalkBack: {
            // Talk-back on the camera of the tree, with a microphone that captures as long
            // as it runs.
            voice = std::make_shared<kvtest::FakeVoiceCapture::Control>();
            kv::ScreenServices services = storageServices();
            services.makeVoiceCapture = [control = voice] {
                return std::make_unique<kvtest::FakeVoiceCapture>(control);
            };
            delegate->headPhones = true; // full duplex: sent without holding
            auto s = camera(access->port(), treeCamera, services);
            need(eventually([&] { return s->videoView()->videoStatus() == kv::video::kVideoPlaying; }, 30s));
            uitest::findView<ui::Button>(*s, "talkButton")->tap();
            need(eventually([&] { return s->talking() && voice->isRunning(); }, 30s));
            need(voice->deliver(std::vector<uint8_t>(platform::audio::kVoiceBufferBytes, 0)));
            talkRecorder = s->recorder();
            need(talkRecorder->framesWritten() == 1);
            break;
        }
        }
    }

    std::unique_ptr<standin::AccessServer> access;
    std::unique_ptr<standin::AccessServer> silent;
    std::unique_ptr<standin::MediaRelay> relay;
    omtx2_sdk::TPUResourceInfo* treeCamera = nullptr;
    std::shared_ptr<kvtest::FakeVoiceCapture::Control> voice;
    kv::video::AQRecord* talkRecorder = nullptr; // the talking screen's, kept by the navigation
    std::mutex queryMutex;
    std::condition_variable queryEnded;
    bool queryDone = false;
};

// Closing the window while a server keeps the application waiting: whatever is on the wire
// ends with the application, and the process ends by itself.
TEST_F(EndOnTheWire, TheProcessEndsWithinSecondsWhateverTheServersDo)
{
    // The program runs threads from its load: each case runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        OnTheWire what;
    } rows[] = {
        {"a camera's sign-in to a platform that never answers", OnTheWire::SignIn},
        {"a stream start left unanswered", OnTheWire::StreamStart},
        {"a web query on a queue handed to the reaper", OnTheWire::WebQuery},
        {"a picture's download start held at its token pair", OnTheWire::PreviewTokenPair},
        {"talk-back running", OnTheWire::TalkBack},
    };
    // Waiting for each case's process is the test's own work.
    uitest::TestBodyWork cases;
    const NoLeakScanInCases noLeakScan;
    for (const auto& row : rows)
        EXPECT_EXIT(endWith(row.what), ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")))
            << row.name;
}

// A picture's download start that waits for a storage unit that never answers holds
// nothing of the platform: a camera opened meanwhile signs in, starts and shows its
// picture. The channels' clock stands still, so that wait never times out by itself.
TEST_F(EndOnTheWire, ACameraOpenedWhileAPreviewWaitsOnASilentStorageUnitShowsItsPicture)
{
    const StillChannelClock still;
    leaveUnanswered({"CTL_SC_DownLoadFile"});
    auto pictures = picturesDownloading();
    ASSERT_TRUE(pictures);
    ASSERT_TRUE(waitForRequest("CTL_SC_DownLoadFile"));

    auto s = camera(access->port());
    EXPECT_TRUE(eventually([&] { return !s->videoView()->imageView()->image().isNull(); }, 60s));
    // The storage unit still has not answered.
    EXPECT_EQ(requestsFor("CTL_SC_DownLoadFile"), 1u);
    EXPECT_FALSE(pictures->fileMetaDataArray()[0]->downloadSuccess);

    // Leaving the list ends its download's wait: the download's queue goes at once, though
    // the storage unit never answers and the wait would never time out.
    nav->popToRootViewController(false);
    pictures.reset();
    pump();
    EXPECT_TRUE(uitest::runUntilHandedOffWorkEnds());
}

} // namespace

namespace {

// ---- no wait on the wire holds the platform ---------------------------------------------------

// Where a search waits for a storage unit or a device that never answers.
enum class Searching { PlatformRecordings, DeviceRecordings, LecturesDay };

struct SearchRow {
    const char* name;
    Searching what;
    const char* option; // the request left unanswered
};

constexpr SearchRow kSearchRows[] = {
    {"a platform recording search", Searching::PlatformRecordings, "C_CSS_QueryStorageFiles"},
    {"a device search", Searching::DeviceRecordings, "C_SG_QueryRecordFiles"},
    {"a lecture's day search", Searching::LecturesDay, "C_CSS_QueryStorageFiles"},
};

class NoWireWait : public EndOnTheWire {
protected:
    void SetUp() override
    {
        EndOnTheWire::SetUp();
        // The fixture's platform session is opened outside the application's owner of the
        // platform: a camera here takes it as its own, whatever an earlier case left there.
        kv::video::PlatformService::shared().resetForTesting();
    }

    struct Waiting {
        std::shared_ptr<ui::ViewController> screen;
        std::shared_ptr<kv::video::SearchResultsManager> manager;
    };

    // The screen whose search `row` names, once its request has reached the platform and
    // waits there; none when it did not get that far.
    Waiting searching(const SearchRow& row)
    {
        leaveUnanswered({row.option});
        const size_t before = requestsFor(row.option);
        Waiting w;
        std::function<std::shared_ptr<kv::video::SearchResultsManager>()> manager;
        if (row.what == Searching::LecturesDay) {
            // A past lecture on the classroom camera, as the lectures open it, searching the
            // day its picker shows.
            auto lecture = std::make_shared<VideoPlayViewController>(storageServices());
            lecture->setVideoRes(kv::video::MakeCameraResource(kClassroomPuid, 0, "Classroom camera"));
            lecture->setPlayMode(kv::video::kPlayModeHistory);
            lecture->setStartTime(kSearchedUpTo - 3600);
            lecture->setEndTime(kSearchedUpTo);
            lecture->setHost("127.0.0.1");
            lecture->setPort(std::to_string(access->port()));
            lecture->setEpid("E");
            lecture->setUserID("user");
            lecture->setPwd("secret");
            push(lecture);
            lecture->selectDateOk();
            manager = [lecture] { return lecture->resultsManager(); };
            w.screen = lecture;
        } else {
            delegate->setCategory(row.what == Searching::PlatformRecordings ? kv::video::kStorageCategoryPlatformRecord
                                                                            : kv::video::kStorageCategoryDeviceRecord);
            auto list = std::make_shared<SearchResultViewController>(storageServices());
            list->setPRes(treeCamera);
            list->setUiBeginTime(kSearchedUpTo - 86400);
            list->setUiEndTime(kSearchedUpTo);
            push(list);
            manager = [list] { return list->resultsManager(); };
            w.screen = list;
        }
        if (!eventually([&] { return requestsFor(row.option) > before; }, 30s))
            return {};
        w.manager = manager();
        return w;
    }

    // Runs the main queue until the work the gone screens handed off (their queues, the
    // platform's requests and stops) has ended, for at most `limit`: whether it ended.
    static bool handedOffWorkEndsWithin(std::chrono::milliseconds limit)
    {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        static platform::SerialQueue watcher("leftWorkWatcher"); // kept for the process
        watcher.async([ended] {
            platform::SerialQueue::waitForDestroyed();
            ended->store(true);
        });
        return platform::MainQueue::runUntil([&] { return ended->load(); }, limit);
    }
};

// A camera opened while a recording search waits for a storage unit or a device that never
// answers signs in, starts and shows its picture at once: the search holds nothing of the
// platform while it waits. The channels' clock stands still, so no wait times out by itself.
TEST_F(NoWireWait, ACameraOpenedWhileASearchWaitsOnASilentPeerShowsItsPicture)
{
    for (const SearchRow& row : kSearchRows) {
        Waiting w;
        {
            const StillChannelClock still;
            w = searching(row);
            ASSERT_TRUE(w.screen && w.manager) << row.name;
            auto s = camera(access->port());
            EXPECT_TRUE(eventually([&] { return !s->videoView()->imageView()->image().isNull(); }, 60s)) << row.name;
            EXPECT_FALSE(w.manager->bSearchCompleted()) << row.name << ": the search still waits";
            nav->popToRootViewController(false);
        }
        w = {};
        pump();
        EXPECT_TRUE(uitest::runUntilHandedOffWorkEnds()) << row.name;
        access->setFaults({});
    }
}

// Leaving the result list or the lecture gives its search up: the wait for the silent peer
// ends at once, though the channels' clock stands still and it would never time out.
TEST_F(NoWireWait, LeavingEndsTheSearchsWaitWithinASecond)
{
    const StillChannelClock still;
    for (const SearchRow& row : kSearchRows) {
        Waiting w = searching(row);
        ASSERT_TRUE(w.screen && w.manager) << row.name;
        // Back, as the person taps it; the screen goes with the navigation's hold on it.
        if (auto* lecture = dynamic_cast<VideoPlayViewController*>(w.screen.get()))
            lecture->goBack();
        else
            static_cast<SearchResultViewController&>(*w.screen).goBack();
        std::weak_ptr<ui::ViewController> gone = w.screen;
        w = {};
        pump();
        ASSERT_TRUE(eventually([&] { return gone.expired(); })) << row.name;
        EXPECT_TRUE(handedOffWorkEndsWithin(1s)) << row.name;
        access->setFaults({});
    }
}

// The application's sign-out while a picture's download start waits for a storage unit that
// never answers: the sign-out gives the start's exchange up and is done within a second.
TEST_F(NoWireWait, ASignOutWhileAPreviewWaitsOnASilentStorageUnitReturnsWithinASecond)
{
    const StillChannelClock still;
    leaveUnanswered({"CTL_SC_DownLoadFile"});
    auto pictures = picturesDownloading();
    ASSERT_TRUE(pictures);
    ASSERT_TRUE(waitForRequest("CTL_SC_DownLoadFile"));

    kv::video::PlatformService& service = kv::video::PlatformService::shared();
    auto signedOut = std::make_shared<std::atomic<bool>>(false);
    service.signOut(service.account(), {delegate->platformTreeGenerationForSignOut(), {}},
                    [signedOut] { signedOut->store(true); });
    EXPECT_TRUE(eventually([&] { return signedOut->load(); }, 1s));
    // The sign-out freed the trees.
    delegate->g_pDomainInfo = nullptr;
    treeCamera = nullptr;
    EXPECT_TRUE(eventually([&] { return signedOut->load(); }, 60s)) << "the sign-out ended at all";
    EXPECT_EQ(KWY_IsLoggedOut(), 1);
    EXPECT_FALSE(pictures->fileMetaDataArray()[0]->downloadSuccess);
    EXPECT_EQ(requestsFor("CTL_SC_DownLoadFile"), 1u) << "nothing more asked of the storage unit";

    nav->popToRootViewController(false);
    pictures.reset();
    pump();
    EXPECT_TRUE(uitest::runUntilHandedOffWorkEnds());
}

} // namespace
