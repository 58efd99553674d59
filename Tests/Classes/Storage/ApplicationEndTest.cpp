// The application's end with work under way: the result list's search, a lecture's day
// search, a camera playing, a sign-in waiting its turn and a recording. Each case runs in a
// process of its own up to what the application does once its event loop has returned;
// the process must then end by itself within a few seconds, cleanly, start nothing more
// at the platform, and leave a recording that plays. Then the end with a moment's whole
// photos handed to the photo viewer and a snapshot asked behind them: the end waits for
// no read, and the snapshot is whole on disk.
#include "Classes/Storage/PictureDisplayController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/app/AppDelegate.h"
#include "Classes/app/EndSignals.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/video/PlatformService.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/ToolsView.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/video/VideoView.h"
#include "Classes/views/OriginalPicture.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Media/MediaReader.h"
#include "Platform/UI/PhotoViewer.h"
#include "Tests/Classes/Storage/StorageTest.h"
#include "Tests/KWYLib/Video/VideoTestClips.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/ProcessEnd.h"
#include "Tests/Support/RunFolder.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QImage>
#include <QImageReader>

#include <atomic>
#include <csignal>
#include <optional>
#include <random>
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
    const fs::path root = kvtest::runFolder(KV_TEST_RUN_DIR, "leave-and-close-exit");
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

// A moment's nine whole photos, as a phone takes them (4000 x 3000, JPEG), handed to the
// photo viewer as one tap on the moment's grid hands them, and the application's end: the
// viewer closes first, or is still open on the window when it closes. A snapshot of a
// playing camera is asked behind the photos' reads just before the end. Reads are work
// for a screen, which nobody waits for once it has closed or the application has ended;
// the snapshot is the teacher's, and is written whole.
enum class Viewer { ClosedFirst, OpenAtTheEnd };
enum class EndBy { WindowClosed, Terminated };

class NothingForNobodyAtTheEnd : public LeaveAndCloseExit {
protected:
    static constexpr int kPhotos = 9;
    static constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;
    static constexpr int kFrameWidth = 1280, kFrameHeight = 720;
    // From the window's close, or from the signal, to the process's exit, in the optimised
    // build (a sanitizer build allows kvtest::forBuild() of it: endWithinAFewSeconds).
    static constexpr std::chrono::seconds kEndTime{2};
    // How the case's process tells a photo decoded after the end.
    static constexpr int kDecodedAfterTheEnd = 6;

    static std::string photoUrl(int i) { return "http://127.0.0.1:9/moment/" + std::to_string(i) + ".jpg"; }
    static std::unique_ptr<kv::SDImageCache> photoCache(const fs::path& base)
    {
        return std::make_unique<kv::SDImageCache>("moments", base / "caches");
    }

    // The nine photos downloaded whole into the image cache under `base`: a picture with
    // a photo's grain over its shades, some megabytes as a file, so that each decodes as
    // long as a photo does. Made once a run; a case's process finds them there.
    static void storePhotos(const fs::path& base)
    {
        const auto cache = photoCache(base);
        const fs::path first = cache->defaultOriginPathForKey(photoUrl(0));
        if (fs::exists(first))
            return;
        QImage photo(kPhotoWidth, kPhotoHeight, QImage::Format_RGB32);
        std::minstd_rand grain(86);
        for (int y = 0; y < kPhotoHeight; ++y) {
            auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < kPhotoWidth; ++x) {
                const int g = static_cast<int>(grain() & 0x3F);
                row[x] = qRgb((x / 20 + g) & 0xFF, (y / 15 + g) & 0xFF, ((x + y) / 35 + g) & 0xFF);
            }
        }
        fs::create_directories(first.parent_path());
        const fs::path made = first.parent_path() / "photo.jpg";
        ASSERT_TRUE(photo.save(QString::fromStdString(made.string()), "JPEG", 90));
        for (int i = kPhotos - 1; i >= 0; --i) // the first last: it says all are there
            fs::copy_file(made, cache->defaultOriginPathForKey(photoUrl(i)), fs::copy_options::overwrite_existing);
        fs::remove(made);
    }

    // Brings the application to a camera playing and the nine photos in the viewer, the
    // first being decoded, closes the viewer or not, asks a snapshot and ends the
    // application `how`, as its main() does: in the death test's own process.
    [[noreturn]] void endWith(Viewer viewer, EndBy how, const fs::path& base, const fs::path& root)
    {
        watch_.finish();
        fs::remove_all(root);
        platform::Paths::setDataRoot(root);
        auto screen = playing();
        kwyfake::startFrames(kFrameWidth, kFrameHeight, kFrameWidth * 3, 1 << 30);
        need(eventually(
            [&] { return screen->videoView()->displayImage().pixels().size() == QSize(kFrameWidth, kFrameHeight); }));

        const auto cache = photoCache(base);
        // A photo decoded once the application has ended is work for nobody: the case
        // fails at once, whatever the machine's speed. One read that asked its viewer just
        // before the end may begin its decode just after it; a second may not.
        auto decodes = std::make_shared<std::atomic<int>>(0);
        auto afterTheEnd = std::make_shared<std::atomic<int>>(0);
        kv::SDImageCache::setDecodeObserverForTesting([decodes, afterTheEnd](const fs::path&) {
            if (platform::MainQueue::applicationEnded() && afterTheEnd->fetch_add(1) >= 1)
                std::_Exit(kDecodedAfterTheEnd);
            decodes->fetch_add(1);
        });
        std::vector<ui::Image> small;
        kv::WholePhotoPages pages;
        for (int i = 0; i < kPhotos; ++i) {
            QImage shown(40, 30, QImage::Format_RGB32);
            shown.fill(Qt::blue);
            small.emplace_back(shown);
            pages.emplace_back(i, photoUrl(i));
        }
        ui::PhotoViewer* shownIn = ui::PhotoViewer::show(small, {}, 0);
        need(shownIn != nullptr);
        kv::showWholePhotosLater(shownIn, pages, *cache);
        // The first photo is being decoded when the viewer closes and the end comes.
        need(eventually([&] { return decodes->load() >= 1; }));
        if (viewer == Viewer::ClosedFirst) {
            shownIn->close();
            advance(1);
        }
        screen->toolsView()->snapShotButton()->tap();

        int status = 0;
        if (how == EndBy::Terminated) {
            kv::app::endOnSignals();
            endWithinAFewSeconds(kEndTime);
            need(::kill(::getpid(), SIGTERM) == 0);
            status = QApplication::exec();
        } else {
            endWithinAFewSeconds(kEndTime);
        }
        kv::app::endApplication(*delegate);
        endProcess(status);
    }

    // The snapshots on disk under `root`: each published one, with the size it reads at.
    static std::vector<QSize> snapshotsUnder(const fs::path& root)
    {
        std::vector<QSize> sizes;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root / "Documents" / "Snapshot", ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            const std::string name = it->path().filename().string();
            EXPECT_NE(name.front(), '.') << "a snapshot's temporary file is left: " << it->path();
            if (it->path().extension() != ".png" || name.front() == '.')
                continue;
            QImageReader reader(QString::fromStdString(it->path().string()));
            const QImage picture = reader.read();
            sizes.push_back(picture.isNull() ? QSize() : picture.size());
        }
        return sizes;
    }
};

TEST_F(NothingForNobodyAtTheEnd, TheEndWaitsForNoViewersPhotosAndASnapshotAskedBehindThemIsWhole)
{
    // The program runs threads from its load: each case runs it again.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path base = kvtest::runFolder(KV_TEST_RUN_DIR, "nothing-for-nobody-at-the-end");
    const kvtest::RunFolderRemoval removal(base);
    {
        uitest::TestBodyWork making;
        ASSERT_NO_FATAL_FAILURE(storePhotos(base));
    }
    const struct {
        const char* name;
        Viewer viewer;
        EndBy how;
    } rows[] = {
        {"the viewer closed, then the window", Viewer::ClosedFirst, EndBy::WindowClosed},
        {"the viewer open as the window closes", Viewer::OpenAtTheEnd, EndBy::WindowClosed},
        {"the viewer closed, then SIGTERM", Viewer::ClosedFirst, EndBy::Terminated},
        {"the viewer open at SIGTERM", Viewer::OpenAtTheEnd, EndBy::Terminated},
    };
    const auto folderOf = [&](const auto& row) { return base / std::to_string(&row - rows); };
    {
        uitest::TestBodyWork cases;
        const NoLeakScanInCases noLeakScan;
        for (const auto& row : rows)
            EXPECT_EXIT(endWith(row.viewer, row.how, base, folderOf(row)), ::testing::ExitedWithCode(0),
                        ::testing::Not(::testing::HasSubstr("Sanitizer")))
                << row.name;
    }
    for (const auto& row : rows)
        EXPECT_EQ(snapshotsUnder(folderOf(row)), std::vector<QSize>{QSize(kFrameWidth, kFrameHeight)})
            << row.name << ": the snapshot asked before the end, whole";
}

// "保存照片" on a local snapshot just before the end, while the display still shows its row's
// small picture and the picture queue has not yet read the whole one: at the end the
// display's read is for nobody and is dropped, but the save is the teacher's, a write, and
// is written whole: its own read of the file asks no one whether the picture is wanted.
class RoughEdgesSaveAtTheEnd : public LeaveAndCloseExit {
protected:
    static constexpr int64_t kNow = 1434067200;
    static constexpr QSize kWhole{1280, 720};

    [[noreturn]] void saveThenEnd(const fs::path& root)
    {
        watch_.finish();
        fs::remove_all(root);
        platform::Paths::setDataRoot(root);
        clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
        const fs::path file = fs::path(kv::creatSnapshotDir().value_or("")) / "PU1" / "20150102030405.png";
        fs::create_directories(file.parent_path());
        QImage whole(kWhole, QImage::Format_RGB32);
        whole.fill(Qt::darkGreen);
        need(whole.save(QString::fromStdString(file.string()), "PNG"));
        node_.strPUResType = "IV";
        node_.strPUID = "PU1";
        auto display = push(std::make_shared<kv::storage::PictureDisplayController>());
        display->view()->setFrame(QRectF(0, 0, 320, 480));
        // The queue reaches neither the display's read nor the save before the end.
        kvtest::HeldQueue held(kv::video::pictureFileQueue());
        auto entry = std::make_shared<FileMetaData>();
        QImage small(32, 18, QImage::Format_RGB32);
        small.fill(Qt::darkCyan);
        entry->normalImage = ui::Image(small);
        entry->name = QString::fromStdString(file.filename().string());
        entry->path = QString::fromStdString(file.string());
        entry->inputVideo = &node_;
        platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entry);
        pump();
        display->savePhoto();
        endWithinAFewSeconds();
        kv::app::endApplication(*delegate);
        held.release();
        endProcess(0);
    }
};

TEST_F(RoughEdgesSaveAtTheEnd, ASaveAskedJustBeforeTheEndIsTheWholePictureOnDisk)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path root = kvtest::runFolder(KV_TEST_BINARY_DIR, "save-at-the-end");
    const kvtest::RunFolderRemoval removal(root);
    {
        uitest::TestBodyWork saving;
        const NoLeakScanInCases noLeakScan;
        EXPECT_EXIT(saveThenEnd(root), ::testing::ExitedWithCode(0), ::testing::Not(::testing::HasSubstr("Sanitizer")));
    }
    const fs::path copy = root / "Documents" / "Snapshot" / (std::to_string(kNow) + ".png");
    ASSERT_TRUE(fs::exists(copy)) << "the copy asked before the end is not on disk";
    EXPECT_EQ(QImageReader(QString::fromStdString(copy.string())).read().size(), kWhole)
        << "the copy is not the whole picture";
}

} // namespace
