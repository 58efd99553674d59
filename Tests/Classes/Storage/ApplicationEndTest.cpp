// The application's end with work under way: the result list's search, a lecture's day
// search, a camera playing, a sign-in waiting its turn and a recording. Each case runs in a
// process of its own up to what the application does once its event loop has returned;
// the process must then end by itself within a few seconds, cleanly, start nothing more
// at the platform, and leave a recording that plays.
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/app/AppDelegate.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/ToolsView.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/video/VideoView.h"
#include "Platform/Core/Paths.h"
#include "Platform/Media/MediaReader.h"
#include "Tests/Classes/Storage/StorageTest.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/ProcessEnd.h"
#include "Tests/Support/RunFolder.h"

#include <gmock/gmock.h>

#include <optional>
#include <string>

namespace {

using namespace kv::video;
using namespace kvtest::ending;
namespace fs = std::filesystem;

// What is under way when the application ends.
enum class Underway { ResultListSearch, LectureDaySearch, CameraPlaying, SignInQueued, Recording };

class LeaveAndCloseExit : public storagetest::StorageTest {
protected:
    std::shared_ptr<VideoPlayViewController> camera(int mode, const std::string& user = "user")
    {
        auto s = std::make_shared<VideoPlayViewController>(storageServices());
        s->setVideoRes(MakeCameraResource("PU1", 0, "大门"));
        s->setPlayMode(mode);
        s->setHost("127.0.0.1");
        s->setPort("9000");
        s->setEpid("E1");
        s->setUserID(user);
        s->setPwd("secret");
        return push(s);
    }
    std::shared_ptr<VideoPlayViewController> playing()
    {
        auto s = camera(kPlayModeLive);
        need(eventually([&] { return s->videoView()->videoStatus() == kVideoPlaying; }));
        return s;
    }

    // Brings the application to `what`, then runs its end and ends the process as its
    // main() does: in the death test's own process.
    [[noreturn]] void endWith(Underway what, const fs::path& root)
    {
        // The test's own waits from here on: the main thread is no screen's.
        watch_.finish();
        platform::Paths::setDataRoot(root);
        bringUp(what);
        kwyfake::setOnCall([](const kwyfake::Call& c) {
            for (const char* start : {"KWY_Login", "KWY_PlayVideo", "StartSearch", "StartSearchDevice", "KWY_PlayAudio",
                                      "KWY_StartTalk", "KWY_StartRecordLocal"})
                if (c.name == start)
                    std::_Exit(kStartedAfterTheEnd);
        });
        endWithinAFewSeconds();
        // The end of the state the screens read, as the application's delegate is both.
        kv::app::endApplication(*delegate);
        // The silent platform answers the first sign-in at last.
        if (what == Underway::SignInQueued)
            kwyfake::releaseLogin();
        endProcess(0);
    }

    void bringUp(Underway what)
    {
        switch (what) {
        case Underway::ResultListSearch: {
            // The platform has answered; the answer waits for the main thread.
            delegate->setCategory(kStorageCategoryPlatformRecord);
            omtx2_sdk::_TPUResFileInfo answer;
            answer.strPUID = "PU1";
            answer.vctFileInfo.resize(1);
            answer.vctFileInfo[0].strFileName = "a.mp4";
            kwyfake::setSearchAnswer(0, {answer});
            kwyfake::setHoldSearch(true);
            node_.strPUResType = "IV";
            node_.strPUID = "PU1";
            auto list = std::make_shared<kv::storage::SearchResultViewController>(storageServices());
            list->setPRes(&node_);
            list->setUiBeginTime(1000);
            list->setUiEndTime(5000);
            push(list);
            need(kwyfake::waitForBlockedSearch());
            kwyfake::releaseSearch();
            break;
        }
        case Underway::LectureDaySearch: {
            // A past lecture's camera searches its day on "platform".
            kwyfake::setSearchAnswer(16465, {});
            kwyfake::setHoldSearch(true);
            auto s = camera(kPlayModeHistory);
            s->selectDateOk();
            need(kwyfake::waitForBlockedSearch());
            kwyfake::releaseSearch();
            break;
        }
        case Underway::CameraPlaying:
            playing();
            kwyfake::startFrames(64, 48, 64 * 3, 1 << 30);
            need(kwyfake::waitForFrames(3));
            break;
        case Underway::SignInQueued:
            // The platform does not answer the first camera's sign-in; another login's
            // camera waits its turn behind it.
            kwyfake::setHoldLogin(true);
            camera(kPlayModeLive);
            need(kwyfake::waitForBlockedLogin());
            camera(kPlayModeLive, "other");
            need(eventually([] { return PlatformService::shared().requestsWaiting() >= 1; }));
            break;
        case Underway::Recording: {
            // One group of pictures: its fragment reaches the file only when the recording
            // is closed.
            const std::vector<videotest::Unit> clip = videotest::loadClip("lime-176x144.h264");
            std::vector<std::string> frames;
            for (std::size_t i = 0; i < clip.size() && (i == 0 || !clip[i].key); ++i)
                frames.push_back(videotest::mediaFrame(clip[i], static_cast<uint32_t>(i * 66), 176, 144));
            need(frames.size() > 1 && clip[0].key);
            kwyfake::setRecordFrames(frames);
            auto s = playing();
            s->toolsView()->recordButton()->tap();
            need(eventually([&] { return kwyfake::recordedFrames() == static_cast<int>(frames.size()); }));
            break;
        }
        }
    }

    omtx2_sdk::TPUResourceInfo node_;
};

// Nothing runs the main queue once the event loop has returned: a search whose answer
// waits for it, a sign-in queued behind a silent platform, a playing camera's decode
// thread and a recording's open file must not keep the process, or leave it to end over
// freed state.
TEST_F(LeaveAndCloseExit, TheProcessEndsAtOnceWhateverIsUnderWay)
{
    // The program runs threads from its load: each case runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = kvtest::runFolder(KV_TEST_BINARY_DIR, "leave-and-close-exit");
    fs::remove_all(root);
    const kvtest::RunFolderRemoval removal(root);
    const struct {
        const char* name;
        Underway what;
    } rows[] = {
        {"a recording search held on its queue", Underway::ResultListSearch},
        {"a lecture's day search held on \"platform\"", Underway::LectureDaySearch},
        {"a camera playing", Underway::CameraPlaying},
        {"a sign-in queued", Underway::SignInQueued},
        {"a recording running", Underway::Recording}, // last: its file is read below
    };
    {
        // Waiting for each case's process is the test's own work.
        uitest::TestBodyWork cases;
        const NoLeakScanInCases noLeakScan;
        for (const auto& row : rows)
            EXPECT_EXIT(endWith(row.what, root), ::testing::ExitedWithCode(0),
                        ::testing::Not(::testing::HasSubstr("Sanitizer")))
                << row.name;
    }

    // The recording was closed whole: its file plays.
    std::vector<fs::path> recordings;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".mp4")
            recordings.push_back(it->path());
    ASSERT_EQ(recordings.size(), 1u);
    const std::optional<media::Picture> picture = media::firstPicture(recordings[0].string());
    ASSERT_TRUE(picture.has_value()) << recordings[0] << " does not play";
    EXPECT_EQ(picture->width, 176);
    EXPECT_EQ(picture->height, 144);
}

} // namespace
