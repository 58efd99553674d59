/*
 * Tests the storage search result list, its picture tiles, the picture display and the storage
 * menu against a fake SDK (kwyfake) that records each call with its string arguments and returns
 * configured answers. A typical test sets the fake's search and download answers, points the
 * delegate at a platform tree, opens a list at a category and waits for its one delivery. It may
 * then switch to the grid and wait for the downloads, and asserts on the list's entries and the
 * recorded calls. Several tests hold a serial queue, a decode or the tree lock to fix the order in
 * which background work and teardown meet.
 */
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/Storage/PhotoCell.h"
#include "Classes/Storage/PictureDisplayController.h"
#include "Classes/Storage/StorageController.h"
#include "Classes/session/ErrorCodeParser.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/ResourcesListController.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Classes/views/ColorAdditions.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Platform/UI/Strings.h"
#include "Tests/Classes/Storage/StorageTest.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FileEvents.h"
#include "Tests/Support/HeldQueue.h"
#include "Tests/Support/HeldTreeLock.h"

#include <QBuffer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using kv::storage::PhotoCell;
using kv::storage::PictureDisplayController;
using kv::storage::RenderView;
using kv::storage::SearchResultViewController;
using kv::storage::StorageController;
using kv::video::FileMetaData;
using namespace std::chrono_literals;
using namespace storagetest;
using omtx2_sdk::TDomainInfo;
using omtx2_sdk::TPUInfo;
using omtx2_sdk::TPUResourceInfo;

// Encodes a solid-colour picture as PNG in memory and returns its bytes; fed to the fake as a
// download answer, it lets a test check that an entry's decoded thumbnail has the given size, 40 ×
// 30 by default.
std::vector<uint8_t> pngBytes(QColor colour, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    // The buffer writes into bytes and must be opened for writing before save, or the save writes
    // nothing.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Builds one SDK file record. The end time is always start + 60, so start 1500 gives "1500" and
// "1560". The path holds only the folder, so the download calls expect folder and name joined:
// "/rec/1.jpg". The ID is "id-" plus the name.
omtx2_sdk::_TStorageFileInfo storedFile(const std::string& name, uint32_t start, const std::string& folder = "/rec/")
{
    omtx2_sdk::_TStorageFileInfo f;
    f.strFileName = name;
    f.strStartTime = std::to_string(start);
    f.strEndTime = std::to_string(start + 60);
    f.strFilePath = folder;
    f.strID = "id-" + name;
    return f;
}

// A platform with a central storage unit and a station whose camera has storage ("SG").
struct Platform {
    // The pointers set in the constructor lead into this object's own members, so a copy of a
    // Platform would still point at the original's camera, storage and station.
    TDomainInfo root;
    TPUInfo csu;
    TPUInfo station;
    TPUResourceInfo camera;
    TPUResourceInfo storage;
    Platform()
    {
        // Root of the tree that tests hand the delegate as g_pDomainInfo; its PU list is what a
        // storage node is found in.
        root.strPUResType = "DOMAIN";
        root.strName = "学校";
        csu.strPUResType = "ST";
        csu.strDeviceType = "CSU";
        // "CSU1" is the node the platform-category downloads are expected to start on.
        csu.strPUID = "CSU1";
        station.strPUResType = "ST";
        station.strDeviceType = "WENC";
        station.strPUID = "PU1";
        camera.strPUResType = "IV";
        camera.strPUID = "PU1";
        // Index 0 matches the nResIdx that answer() gives each search result, and the first
        // StartSearch argument checked below.
        camera.nResIdx = 0;
        camera.strName = "大门";
        // The station is the camera's parent; a copy with pPU cleared stands for a camera without
        // a station and so without the "SG" storage beside it.
        camera.pPU = &station;
        storage.strPUResType = "SG";
        storage.strPUID = "PU1";
        // A storage resource on the same station ("PU1"): the device categories expect their
        // download on "PU1" through it.
        storage.pPU = &station;
        station.vctPURes = {&camera, &storage};
        root.vctPUInfo = {&csu, &station};
    }
};

// Opens result lists the way the app does and tracks the serial queue the list downloads on, so a
// test can wait for that queue to drain.
class ResultListTest : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        // The call hook is installed after the base setup, so it is in place before any list
        // starts a download.
        watchDownloadQueue();
    }
    // Sets the category on the delegate before building the list, then fixes the search window at
    // 1000–5000, the values StartSearch is expected to receive. The list is pushed and returned
    // only after its one delivery has been pumped.
    std::shared_ptr<SearchResultViewController> open(int category, TPUResourceInfo* res = nullptr)
    {
        delegate->setCategory(category);
        auto s = std::make_shared<SearchResultViewController>(storageServices());
        s->setPRes(res);
        s->setUiBeginTime(1000);
        s->setUiEndTime(5000);
        push(s);
        waitForResults(*s);
        return s;
    }
    // The search delivers through the main thread while its queue waits: the main
    // queue runs until the delivery came.
    void waitForResults(const SearchResultViewController& s)
    {
        // Polls until a delivery came; the following check then catches a second, duplicate
        // delivery.
        eventually([&] { return s.deliveries() != 0; });
        EXPECT_EQ(s.deliveries(), 1);
        // Runs what the delivery posted to the main queue, so the list's entries, table and
        // overlay are current on return.
        pump();
    }
    // Answers the next search with one resource entry for "PU1" index 0 holding the given files;
    // the code is passed to the fake unchanged and the cefs flag is set on the entry.
    void answer(int code, std::vector<omtx2_sdk::_TStorageFileInfo> files, bool cefs = false)
    {
        omtx2_sdk::_TPUResFileInfo r;
        r.strPUID = "PU1";
        r.nResIdx = 0;
        r.bCefs = cefs;
        r.vctFileInfo = std::move(files);
        kwyfake::setSearchAnswer(code, {r});
    }
    // The list's "downloadQueue" as the SDK fake sees it: the queue a download starts on.
    void watchDownloadQueue()
    {
        // The hook runs on whichever thread calls the fake. It records the queue current at
        // StartDownloadFile only when that queue is named "downloadQueue", so other queues that
        // start downloads are ignored. A test that installs its own hook replaces this one, and
        // settle() then has no queue.
        kwyfake::setOnCall([this](const kwyfake::Call& c) {
            platform::SerialQueue* q = platform::SerialQueue::current();
            if (c.name == "StartDownloadFile" && q && q->name() == "downloadQueue")
                downloadQueue_ = q;
        });
    }
    // Waits until the list's "downloadQueue" has run what was queued on it so far (work
    // queued after it runs after it), then runs what that posted to the main queue. The
    // list must still be open: its queue goes with it.
    void settle()
    {
        // Read atomically, since the hook writes it from the download queue's thread.
        platform::SerialQueue* q = downloadQueue_.load();
        ASSERT_TRUE(q) << "no download started on the list's queue yet";
        // The flag is shared so that the marker block, which may run after this function returned
        // through a failed assertion, still writes to live memory.
        auto reached = std::make_shared<std::atomic<bool>>(false);
        // The queue is serial: the marker runs only after everything queued before it, so reaching
        // it means earlier downloads have been handled.
        q->async([reached] { *reached = true; });
        ASSERT_TRUE(eventually([&] { return reached->load(); }));
        pump();
    }
    Platform platform;
    // Null until the first StartDownloadFile on the list's queue; each new list's queue overwrites
    // it.
    std::atomic<platform::SerialQueue*> downloadQueue_{nullptr};
};

TEST_F(ResultListTest, LocalSnapshotsAndRecordingsByCategory)
{
    makeFixtureFolders();
    // The fixture folders hold two local snapshots and four recordings that the list shows; the
    // snapshot list opens in list mode with its right bar item set.
    auto pictures = open(kv::video::kStorageCategoryLocalSnapshot);
    EXPECT_EQ(pictures->title(), QStringLiteral("本地图片"));
    ASSERT_TRUE(pictures->navigationItem().rightBarButtonItem);
    EXPECT_EQ(pictures->fileMetaDataArray().size(), 2u);
    EXPECT_FALSE(pictures->thumbMode()) << "list mode";
    // On a phone the thumb/list switch buttons and the sync-play box are hidden for local
    // snapshots.
    EXPECT_TRUE(pictures->thumbModeButton()->isHiddenView());
    EXPECT_TRUE(pictures->listModeButton()->isHiddenView());
    EXPECT_TRUE(pictures->synPlayButton()->isHiddenView()) << "never on a phone";
    ASSERT_TRUE(pictures->listTableView());
    EXPECT_EQ(pictures->listTableView()->numberOfRows(0), 2);
    settledShot(&app().window(), "result_list");
    // Popped before the next open so the second list is pushed on the same stack, not above the
    // first.
    nav->popViewController(false);
    pump();

    auto recordings = open(kv::video::kStorageCategoryLocalRecord);
    EXPECT_EQ(recordings->title(), QStringLiteral("本地录像"));
    EXPECT_EQ(recordings->fileMetaDataArray().size(), 4u) << "clipmp4 is listed, clip.MP4 is not";
}

class ChangeKeptResultList : public ResultListTest {};

// The list's back button goes through the list's own back: leaving local recordings tells
// the movie players to stop ("StopAllStream"), other categories do not, and the list, which
// the pop may end at once, is touched no more after it.
TEST_F(ChangeKeptResultList, BackStopsThePlayersOfLocalRecordingsBeforeThePop)
{
    makeFixtureFolders();
    // Counts "StopAllStream" posts; owner's address is only the key the observer is later removed
    // by.
    int stops = 0;
    int owner = 0;
    platform::NotificationCenter::defaultCenter().addObserver("StopAllStream", &owner,
                                                              [&](const platform::Notification&) { ++stops; });
    const struct {
        int category;
        int stops;
    } cases[] = {{kv::video::kStorageCategoryLocalRecord, 1}, {kv::video::kStorageCategoryLocalSnapshot, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.category);
        stops = 0;
        std::shared_ptr<SearchResultViewController> list = open(c.category);
        ASSERT_TRUE(list->navigationItem().leftBarButtonItem);
        // The back control is a custom button view in the left bar item; tapping it runs the
        // list's own back handler rather than the container's.
        auto* back = dynamic_cast<ui::Button*>(list->navigationItem().leftBarButtonItem->customView());
        ASSERT_NE(back, nullptr);
        std::weak_ptr<ui::ViewController> left = list;
        list.reset(); // the container alone holds it: the pop may end it at once
        back->tap();
        pump();
        EXPECT_EQ(stops, c.stops);
        // The list ended during the pop itself, as its only holder was the navigation container.
        EXPECT_TRUE(left.expired());
        EXPECT_EQ(dynamic_cast<SearchResultViewController*>(nav->topViewController()), nullptr);
    }
    // The observer captures stops by reference, so it is removed before stops and owner leave
    // scope.
    platform::NotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(ResultListTest, PlatformSearchResultsAndTheirCodes)
{
    struct Case {
        int code;
        std::vector<omtx2_sdk::_TStorageFileInfo> files;
        size_t shown;
        QString overlay;
    };
    // Cases: code 0 with two files shows both; 16465 with a file still shows it; an empty answer
    // under 0 or 16465 shows the "no record" overlay; 9005 with no files shows ErrorCodeParser's
    // text for 9005.
    const std::vector<Case> cases = {
        {0, {storedFile("b.mp4", 2000), storedFile("a.mp4", 1500)}, 2, {}},
        {16465, {storedFile("a.mp4", 1500)}, 1, {}},
        {0, {}, 0, ui::localizedString(QStringLiteral("SearchNoRecord"))},
        {16465, {}, 0, ui::localizedString(QStringLiteral("SearchNoRecord"))},
        {9005, {}, 0, QString::fromStdString(kv::ErrorCodeParser::errorDescription(9005))},
    };
    for (const Case& c : cases) {
        // Cleared per case so exactly one StartSearch is counted for each list opened.
        kwyfake::clearCalls();
        answer(c.code, c.files);
        auto s = open(kv::video::kStorageCategoryPlatformRecord, &platform.camera);
        EXPECT_EQ(s->fileMetaDataArray().size(), c.shown) << c.code;
        EXPECT_EQ(s->title(), QStringLiteral("云端录像"));
        const auto calls = kwyfake::callsOf("StartSearch");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], "0");
        // Arguments 1 and 2 are the begin and end times set in open().
        EXPECT_EQ(calls[0].args[1], "1000");
        EXPECT_EQ(calls[0].args[2], "5000");
        if (c.shown) {
            // a.mp4 starts at 1500, before b.mp4 at 2000, so it comes first though the answer gave
            // it second.
            EXPECT_EQ(s->fileMetaDataArray()[0]->name, QStringLiteral("a.mp4")) << "by start time";
        }
        if (!c.overlay.isEmpty()) {
            ASSERT_TRUE(s->hud());
            EXPECT_EQ(s->hud()->labelText(), c.overlay) << c.code;
        }
        // Moves the test clock 1.6 seconds on before leaving the list, with the overlay still up.
        advance(1.6);
        nav->popViewController(false);
        pump();
    }
}

TEST_F(ResultListTest, DeviceSearchWithoutStorageShowsTheNoResourceError)
{
    // A copy of the camera with no parent station: the list finds no storage for it, starts no
    // device search and shows ErrorCodeParser's text for 9001.
    TPUResourceInfo lonely = platform.camera;
    lonely.pPU = nullptr;
    auto s = open(kv::video::kStorageCategoryDevicePicture, &lonely);
    EXPECT_EQ(kwyfake::countOf("StartSearchDevice"), 0);
    EXPECT_TRUE(s->fileMetaDataArray().empty());
    EXPECT_EQ(s->hud()->labelText(), QString::fromStdString(kv::ErrorCodeParser::errorDescription(9001)));
}

TEST_F(ResultListTest, AnOddCountLeavesOneTileInTheLastGridRow)
{
    // Three pictures fill a grid of two per row: two rows, the second with one tile, whose second
    // name label and delete button stay hidden.
    answer(0, {storedFile("1.jpg", 1100), storedFile("2.jpg", 1200), storedFile("3.jpg", 1300)});
    // The root tree lets the list find the central storage unit for platform pictures.
    delegate->g_pDomainInfo = &platform.root;
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    s->thumbModeAction();
    pump();
    EXPECT_EQ(s->tableView()->numberOfRows(0), 2);
    auto* last = dynamic_cast<PhotoCell*>(s->tableView()->cellForRow({0, 1}));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->imageCount(), 1);
    EXPECT_TRUE(last->nameLabel(1)->isHiddenView());
    EXPECT_TRUE(last->deleteButton(1)->isHiddenView());
}

TEST_F(ResultListTest, GridTilesDownloadTheirPicturesFromTheStorageUnit)
{
    answer(0, {storedFile("1.jpg", 1100), storedFile("2.jpg", 1200)});
    kwyfake::setDownloadAnswer(0, pngBytes(Qt::red));
    delegate->g_pDomainInfo = &platform.root;
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    s->thumbModeAction();
    // Waits until the fake delivered both callbacks, then settle() lets the list's queue and the
    // main queue handle them.
    ASSERT_TRUE(kwyfake::waitForDownloadCallbacks(2));
    settle();
    const auto starts = kwyfake::callsOf("StartDownloadFile");
    ASSERT_EQ(starts.size(), 2u);
    // Each start names the storage unit "CSU1" and the joined path "/rec/1.jpg"; arguments 3 and 4
    // are expected to be "255" and "-1" for a platform picture.
    EXPECT_EQ(starts[0].args[0], "CSU1");
    EXPECT_EQ(starts[0].args[2], "/rec/1.jpg");
    EXPECT_EQ(starts[0].args[3], "255");
    EXPECT_EQ(starts[0].args[4], "-1");
    for (const auto& e : s->fileMetaDataArray()) {
        EXPECT_TRUE(e->downloadDidStart);
        EXPECT_TRUE(e->downloadSuccess);
        // The decoded thumbnail keeps pngBytes' default size, 40 × 30.
        EXPECT_EQ(e->thumbImage.size(), QSizeF(40, 30));
    }
    // Shown again, nothing is fetched twice.
    s->tableView()->reloadData();
    settle();
    EXPECT_EQ(kwyfake::countOf("StartDownloadFile"), 2);
    uitest::shot(&app().window(), "result_grid");
}

TEST_F(ResultListTest, NoFetchWhileTheGridMovesAndTheVisibleTilesWhenItRests)
{
    std::vector<omtx2_sdk::_TStorageFileInfo> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(storedFile(std::to_string(i) + ".jpg", 1100 + i));
    answer(0, files);
    // Empty download bytes: only the number of starts matters here, not their pictures.
    kwyfake::setDownloadAnswer(0, {});
    delegate->g_pDomainInfo = &platform.root;
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    // The drag begins before the grid appears, so every tile is laid out while the grid moves.
    s->tableView()->beginDrag();
    s->thumbModeAction();
    // Whether a tile fetches is decided on the main thread as the grid lays out; a fetch
    // queued now would run before those queued once the grid rests, and the count after
    // them shows it.
    pump();
    EXPECT_EQ(kwyfake::countOf("StartDownloadFile"), 0) << "the grid is being dragged";
    for (const auto& e : s->fileMetaDataArray())
        EXPECT_FALSE(e->downloadDidStart);
    s->tableView()->endDrag();
    // At least six starts are awaited, then settle() lets any extra start show before the exact
    // count is checked.
    ASSERT_TRUE(eventually([] { return kwyfake::countOf("StartDownloadFile") >= 6; }));
    settle();
    EXPECT_EQ(kwyfake::countOf("StartDownloadFile"), 6) << "every visible tile, once the grid rests";
}

TEST_F(ResultListTest, PreviewOneFrameByCategoryAndCefsFlag)
{
    delegate->g_pDomainInfo = &platform.root;
    struct Case {
        int category;
        bool cefs;
        // Only the download cases read storage, file and index; the replay cases check the stream
        // instead.
        std::string storage; // "" none expected
        std::string file;
        std::string index;
        bool replay;
    };
    // Categories 0 and 2 replay without downloading. Categories 1 and 3 download one frame from
    // "CSU1" for 0 and 1, or from "PU1" for 2 and 3. Without cefs the file is "/rec/a.mp4" with
    // index "255"; with cefs it is the folder "/rec/" with the entry's ivIndex "3".
    const std::vector<Case> cases = {
        {0, false, "CSU1", "/rec/a.mp4", "255", true},  {0, true, "CSU1", "/rec/", "3", true},
        {1, false, "CSU1", "/rec/a.mp4", "255", false}, {1, true, "CSU1", "/rec/", "3", false},
        {2, false, "PU1", "/rec/a.mp4", "255", true},   {3, true, "PU1", "/rec/", "3", false},
    };
    for (const Case& c : cases) {
        kwyfake::clearCalls();
        auto s = open(c.category, &platform.camera);
        // A hand-made entry: setFileInfo takes a.mp4 in "/rec/", and ivIndex 3 is the index the
        // cefs cases expect in the call.
        auto entry = std::make_shared<FileMetaData>();
        entry->setFileInfo(storedFile("a.mp4", 1000));
        entry->cefs = c.cefs;
        entry->ivIndex = 3;
        entry->fileID = "id-a";
        s->previewOneFrame(&platform.camera, entry);
        // Each case records the camera on the entry, whether it replays or downloads.
        EXPECT_EQ(entry->inputVideo, &platform.camera);
        if (c.replay) {
            ASSERT_TRUE(entry->fileStream) << c.category;
            EXPECT_EQ(entry->fileStream->strPUID, "PU1");
            EXPECT_EQ(entry->fileStream->strPUResType, "IV");
            // The replay stream is a fresh IV resource with the camera's PUID but no name or
            // parent, and carries resource data of its own.
            EXPECT_EQ(entry->fileStream->strName, "");
            EXPECT_EQ(entry->fileStream->pPU, nullptr);
            EXPECT_TRUE(entry->fileStream->pResData);
            EXPECT_EQ(kwyfake::countOf("StartDownloadFile"), 0);
        } else {
            EXPECT_EQ(entry->fileStream, nullptr);
            const auto starts = kwyfake::callsOf("StartDownloadFile");
            ASSERT_EQ(starts.size(), 1u) << c.category;
            EXPECT_EQ(starts[0].args[0], c.storage);
            EXPECT_EQ(starts[0].args[2], c.file);
            EXPECT_EQ(starts[0].args[3], c.index);
            // Argument 5 carries the cefs flag as "1" or "0".
            EXPECT_EQ(starts[0].args[5], c.cefs ? "1" : "0");
        }
        nav->popViewController(false);
        pump();
    }
    // Without a storage node nothing is prepared.
    delegate->g_pDomainInfo = nullptr;
    kwyfake::clearCalls();
    auto s = open(1, &platform.camera);
    auto entry = std::make_shared<FileMetaData>();
    s->previewOneFrame(&platform.camera, entry);
    EXPECT_EQ(kwyfake::countOf("StartDownloadFile"), 0);
    TPUResourceInfo lonely = platform.camera;
    lonely.pPU = nullptr;
    auto device = std::make_shared<FileMetaData>();
    s->previewOneFrame(&lonely, device);
    EXPECT_EQ(kwyfake::countOf("StartDownloadFile"), 0);
}

TEST_F(ResultListTest, ADownloadBelongsToItsEntryNotToTheTile)
{
    answer(0, {storedFile("1.jpg", 1100), storedFile("2.jpg", 1200)});
    kwyfake::setDownloadAnswer(0, pngBytes(Qt::blue));
    // Downloads are held in the fake until released, so both are in flight while the tile changes.
    kwyfake::setHoldDownloads(true);
    delegate->g_pDomainInfo = &platform.root;
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    s->thumbModeAction();
    ASSERT_TRUE(kwyfake::waitForHeldDownloads(2));
    // The grid reuses the first tile for another entry before the bytes arrive.
    auto* cell = dynamic_cast<PhotoCell*>(s->tableView()->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    auto stranger = std::make_shared<FileMetaData>();
    stranger->name = "stranger";
    // The tile now shows an entry the list does not hold; the result of the held download must
    // still go to the entry it started for.
    cell->setEntityArray({stranger});
    kwyfake::releaseDownloads();
    ASSERT_TRUE(kwyfake::waitForDownloadCallbacks(2));
    settle();
    EXPECT_TRUE(s->fileMetaDataArray()[0]->downloadSuccess);
    EXPECT_FALSE(stranger->downloadSuccess);
    EXPECT_TRUE(stranger->thumbImage.isNull());
}

TEST_F(ResultListTest, LeavingMidDownloadStopsAndJoinsTheDownloads)
{
    answer(0, {storedFile("1.jpg", 1100), storedFile("2.jpg", 1200)});
    kwyfake::setDownloadAnswer(0, pngBytes(Qt::blue));
    kwyfake::setHoldDownloads(true);
    delegate->g_pDomainInfo = &platform.root;
    {
        auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
        s->thumbModeAction();
        ASSERT_TRUE(kwyfake::waitForHeldDownloads(2));
        // Both held downloads are alive in the fake while the list is still open.
        EXPECT_EQ(kwyfake::downloadsAlive(), 2);
        nav->popViewController(false);
        pump();
    }
    pump();
    // The downloads end on the list's queue, in the background: the main thread waits
    // for no join.
    ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::downloadsAlive() == 0; }, 10s));
    // Each of the two downloads delivered its callback before it ended.
    EXPECT_EQ(kwyfake::downloadCallbacksDone(), 2) << "ended without a callback";
    pump();
}

TEST_F(ResultListTest, ADownloadIsFreedOnceItHasDelivered)
{
    answer(0, {storedFile("1.jpg", 1100), storedFile("2.jpg", 1200), storedFile("3.jpg", 1300)});
    kwyfake::setDownloadAnswer(0, pngBytes(Qt::blue));
    delegate->g_pDomainInfo = &platform.root;
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    s->thumbModeAction();
    // Waits until all three entries report success, running the main queue meanwhile.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
            for (const auto& e : s->fileMetaDataArray())
                if (!e->downloadSuccess)
                    return false;
            return true;
        },
        10s));
    // The list is still open, and holds no download any more.
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return kwyfake::downloadsAlive() == 0 && s->downloadsHeld() == 0; }, 10s));
    EXPECT_EQ(kwyfake::countOf("StartDownloadFile"), 3);
    EXPECT_EQ(nav->topViewController(), s.get());
}

TEST_F(ResultListTest, AHeldDownloadReleasedWhileTheListIsDestroyedEndsCleanly)
{
    // Run under AddressSanitizer: the download's callback may run while the list and
    // its download records go, and must read nothing that is gone.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // The fake is reset each round, so counts, answers and the hold start fresh.
        kwyfake::reset();
        answer(0, {storedFile("1.jpg", 1100), storedFile("2.jpg", 1200)});
        kwyfake::setDownloadAnswer(0, pngBytes(Qt::blue));
        kwyfake::setHoldDownloads(true);
        delegate->g_pDomainInfo = &platform.root;
        auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
        s->thumbModeAction();
        ASSERT_TRUE(kwyfake::waitForHeldDownloads(2));
        nav->popViewController(false);
        pump();
        // The last reference goes before the release, so the callbacks can run while the list
        // ends.
        s.reset();
        kwyfake::releaseDownloads();
        ASSERT_TRUE(platform::MainQueue::runUntil([] { return kwyfake::downloadsAlive() == 0; }, 10s));
        // Waits for the serial queues being destroyed to finish before the next round opens a new
        // list.
        platform::SerialQueue::waitForDestroyed();
        pump();
    }
}

// A platform picture that a download brings, 1920 × 1080, is decoded on the download's
// thread: the main thread only shows it. A decode that ends after its list closed touches
// nothing of it.
class OffTheMainThreadDownloadedPicture : public ResultListTest {
protected:
    // Builds a gradient rather than a solid picture so the JPEG has detail to decode; the masks
    // keep each channel in 0–255, e.g. x = 300 gives red 44.
    static std::vector<uint8_t> jpegBytes(QSize size)
    {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                line[x] = qRgb(x & 255, y & 255, (x + y) & 255);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
};

TEST_F(OffTheMainThreadDownloadedPicture, A1080pPictureIsDecodedOnTheDownloadsThread)
{
    // Counts picture decodes by the thread they ran on.
    CountingPictureDecoder decodes;
    answer(0, {storedFile("1.jpg", 1100)});
    kwyfake::setDownloadAnswer(0, jpegBytes(QSize(1920, 1080)));
    delegate->g_pDomainInfo = &platform.root;
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    s->thumbModeAction();
    ASSERT_EQ(s->fileMetaDataArray().size(), 1u);
    const auto entry = s->fileMetaDataArray()[0];
    ASSERT_TRUE(eventually([&] { return entry->downloadSuccess; }));
    // The whole 1920 × 1080 picture becomes the entry's thumbnail, not a scaled copy.
    EXPECT_EQ(entry->thumbImage.pixels().size(), QSize(1920, 1080));
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
    EXPECT_EQ(decodes.elsewhere(), 1);
}

TEST_F(OffTheMainThreadDownloadedPicture, ADecodeEndingAfterItsListClosedTouchesNothing)
{
    CountingPictureDecoder decodes;
    // Holds every decode at its start until release(), so the list can close while one is under
    // way.
    decodes.hold();
    answer(0, {storedFile("1.jpg", 1100)});
    kwyfake::setDownloadAnswer(0, jpegBytes(QSize(1920, 1080)));
    delegate->g_pDomainInfo = &platform.root;
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    s->thumbModeAction();
    // Waits only until a decode has begun, on either thread.
    ASSERT_TRUE(eventually([&] { return decodes.elsewhere() + decodes.onMain() > 0; }));
    std::weak_ptr<FileMetaData> entry = s->fileMetaDataArray()[0];
    std::weak_ptr<SearchResultViewController> list = s;
    nav->popViewController(false);
    pump();
    s.reset();
    pump();
    // The list ended while its decode was still held.
    EXPECT_TRUE(list.expired()) << "the list waited for the decode";
    decodes.release();
    ASSERT_TRUE(eventually([&] { return decodes.done() == 1; }));
    // Runs until the work the list handed off has ended, so the decode's last references are gone
    // before the entry is checked.
    EXPECT_TRUE(uitest::runUntilHandedOffWorkEnds());
    pump();
    // Once the decode finished, nothing keeps the entry alive: it belonged to the list alone.
    EXPECT_TRUE(entry.expired());
    EXPECT_EQ(decodes.onMain(), 0) << "decoded on the main thread";
}

TEST_F(ResultListTest, PreviewsStillQueuedWhenTheApplicationStateGoesReadNeitherItNorItsTrees)
{
    // Run under AddressSanitizer: the list's queue runs on after the list and the
    // application's state are gone (as handed-off work does at exit).
    answer(0, {storedFile("1.jpg", 1100), storedFile("2.jpg", 1200)});
    kwyfake::setDownloadAnswer(0, pngBytes(Qt::blue));
    delegate->g_pDomainInfo = &platform.root;
    // The first start holds the list's queue, the second preview waiting behind it.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    std::atomic<int> starts{0};
    // This hook replaces the one watchDownloadQueue() set, so settle() cannot be used in this
    // test. The post-increment lets only the first start block; later starts, and calls other than
    // StartDownloadFile, pass through.
    kwyfake::setOnCall([&](const kwyfake::Call& c) {
        if (c.name != "StartDownloadFile" || starts++ != 0)
            return;
        std::unique_lock lock(gateMutex);
        // The predicate keeps a wake that came before the wait from being lost.
        gateChanged.wait(lock, [&] { return gateOpen; });
    });
    auto s = open(kv::video::kStorageCategoryPlatformPicture, &platform.camera);
    s->thumbModeAction();
    ASSERT_TRUE(eventually([&] { return starts.load() == 1; }));
    nav->popViewController(false);
    pump();
    s.reset();
    // Drops the application's state while the list's queue is still blocked in the first start.
    delegate.reset();
    {
        std::lock_guard lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    // After the gate opens, waits for the list's queue to finish being destroyed, which is when
    // the second preview would have run.
    platform::SerialQueue::waitForDestroyed();
    ASSERT_TRUE(eventually([] { return kwyfake::downloadsAlive() == 0; }));
    EXPECT_EQ(starts.load(), 1) << "the second preview read the trees of a state that is gone";
    // The hook captures locals of this test by reference, so it is cleared before they go.
    kwyfake::setOnCall(nullptr);
    pump();
}

TEST_F(ResultListTest, ReplayPicturesMatchedUnmatchedAndLate)
{
    makeFixtureFolders();
    auto s = open(kv::video::kStorageCategoryLocalRecord);
    s->thumbModeAction();
    // A recording's first frame is asked for on the main thread, as the grid lays out.
    pump();
    EXPECT_GE(kwyfake::countOf("KWY_SetVideoCallBack"), 1);
    const auto& files = s->fileMetaDataArray();
    ASSERT_EQ(files.size(), 4u);
    for (const auto& e : files)
        EXPECT_EQ(e->thumbImage.pixels(), ui::Image::named("avi_file.png").pixels()) << "no first frame is made";

    kwyfake::clearCalls();
    // A 32 × 16 frame under the second entry's path becomes that entry's thumbnail and stops that
    // entry's replay.
    kwyfake::deliverNamedFrame(files[1]->path.toStdString(), 32, 16);
    pump();
    EXPECT_TRUE(files[1]->downloadSuccess);
    EXPECT_EQ(files[1]->thumbImage.size(), QSizeF(32, 16));
    ASSERT_EQ(kwyfake::callsOf("KWY_StopReplay").size(), 1u);
    EXPECT_EQ(kwyfake::callsOf("KWY_StopReplay")[0].args[0], files[1]->path.toStdString());

    kwyfake::clearCalls();
    // A frame under a name no entry holds stops the replay at the first entry's path and marks
    // nothing.
    kwyfake::deliverNamedFrame("nobody", 16, 16);
    pump();
    ASSERT_EQ(kwyfake::callsOf("KWY_StopReplay").size(), 1u);
    EXPECT_EQ(kwyfake::callsOf("KWY_StopReplay")[0].args[0], files[0]->path.toStdString());
    EXPECT_FALSE(files[0]->downloadSuccess);

    nav->popViewController(false);
    s.reset();
    pump();
    kwyfake::clearCalls();
    // A frame after the list ended stops nothing.
    kwyfake::deliverNamedFrame("late", 16, 16);
    pump();
    EXPECT_EQ(kwyfake::countOf("KWY_StopReplay"), 0);
}

TEST_F(ResultListTest, OpeningByCategoryAndIdiom)
{
    delegate->g_pDomainInfo = &platform.root;
    answer(0, {storedFile("a.mp4", 1100)});
    {
        auto s = open(kv::video::kStorageCategoryPlatformRecord, &platform.camera);
        // A platform recording opens the replay player, which hides the bottom bar.
        s->listTableView()->tapRow({0, 0});
        pump();
        auto* video = dynamic_cast<kv::video::VideoPlayViewController*>(nav->topViewController());
        ASSERT_TRUE(video);
        EXPECT_EQ(video->playMode(), kv::video::kPlayModeReplay);
        EXPECT_TRUE(video->hidesBottomBarWhenPushed());
        // The picture once the first comment page is in: the list's header and its footer
        // then say the same (no "暂无评论" above "上拉加载更多").
        ASSERT_TRUE(eventually([&] { return !video->commentsLoading(); }));
        // Either the first comment page was empty and the footer says there is no more, or
        // comments came.
        EXPECT_TRUE(video->footer()->hasNoMoreData() || !video->mutableComments().empty());
        settledShot(&app().window(), "replay_mode");
        nav->popToRootViewController(false);
        pump();
    }
    {
        makeFixtureFolders();
        auto s = open(kv::video::kStorageCategoryLocalSnapshot);
        // Row 1 of local snapshots is the second fixture picture; the display shows it at 64 × 36
        // once the picture queue ran, and the list records the row.
        s->listTableView()->tapRow({0, 1});
        pump();
        auto* display = dynamic_cast<PictureDisplayController*>(nav->topViewController());
        ASSERT_TRUE(display);
        EXPECT_EQ(display->imageName(), QStringLiteral("20150102030406.png"));
        pictureQueueRan();
        EXPECT_EQ(display->image().size(), QSizeF(64, 36));
        EXPECT_EQ(s->selectedIndex(), 1);
        nav->popToRootViewController(false);
        pump();
    }
    {
        auto s = open(kv::video::kStorageCategoryLocalRecord);
        s->listTableView()->tapRow({0, 0});
        pump();
        // A local recording is presented in a movie player, not pushed; done() dismisses it before
        // the stack is cleared.
        auto* player = dynamic_cast<ui::MoviePlayerViewController*>(nav->presentedViewController());
        ASSERT_TRUE(player);
        EXPECT_TRUE(player->isPlayable());
        player->done();
        pump();
        nav->popToRootViewController(false);
        pump();
    }
    {
        // On a tablet an entry is only announced.
        app().setIdiom(1);
        std::vector<std::string> heard;
        auto& center = platform::NotificationCenter::defaultCenter();
        int owner = 0;
        center.addObserver("PreviewSnapshot", &owner,
                           [&](const platform::Notification& n) { heard.push_back(n.name); });
        center.addObserver("ReplayVideo", &owner, [&](const platform::Notification& n) { heard.push_back(n.name); });
        // Both lists are opened on the same stack without a pop between them; each tap's
        // notification is heard in order.
        auto s = open(kv::video::kStorageCategoryLocalSnapshot);
        s->listTableView()->tapRow({0, 0});
        // The search answer is set again before the second list searches.
        answer(0, {storedFile("a.mp4", 1100)});
        auto r = open(kv::video::kStorageCategoryPlatformRecord, &platform.camera);
        r->listTableView()->tapRow({0, 0});
        pump();
        EXPECT_EQ(heard, (std::vector<std::string>{"PreviewSnapshot", "ReplayVideo"}));
        EXPECT_FALSE(r->synPlayButton()->isHiddenView()) << "check boxes for recordings on a tablet";
        EXPECT_TRUE(s->synPlayButton()->isHiddenView());
        center.removeObserver(&owner);
    }
}

TEST_F(ResultListTest, DeletingLocalEntries)
{
    makeFixtureFolders();
    // A companion ".lfi" file beside the first recording, which the delete must also remove.
    writeText(recordDir() / "20150102030405.lfi", "info");
    auto s = open(kv::video::kStorageCategoryLocalRecord);
    std::vector<std::string> stops;
    int owner = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        "StopReplayLocalVideo", &owner,
        [&](const platform::Notification& n) { stops.push_back(std::any_cast<std::string>(n.object)); });
    s->editTable();
    EXPECT_TRUE(s->listTableView()->isEditing());
    // Deleting row 0 removes the recording and its companion, drops the entry (4 → 3), shows the
    // success toast and posts one stop for that path.
    s->commitEditingStyle(*s->listTableView(), ui::EditingStyle::Delete, {0, 0});
    EXPECT_FALSE(fs::exists(recordDir() / "20150102030405.mp4"));
    EXPECT_FALSE(fs::exists(recordDir() / "20150102030405.lfi")) << "the companion goes too";
    EXPECT_EQ(s->fileMetaDataArray().size(), 3u);
    EXPECT_EQ(toastText(), ui::localizedString(QStringLiteral("delete_success")));
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0], (recordDir() / "20150102030405.mp4").string());

    // A file already gone: failure, the row stays.
    fs::remove(recordDir() / "20150102030407.mp4");
    s->commitEditingStyle(*s->listTableView(), ui::EditingStyle::Delete, {0, 0});
    EXPECT_EQ(s->fileMetaDataArray().size(), 3u);
    // The failure toast begins with the localized failure text and a full-width comma, followed by
    // more text.
    EXPECT_TRUE(toastText().startsWith(ui::localizedString(QStringLiteral("delete_failure")) + QStringLiteral("，")));

    // The picture display names the file it deleted; the list drops that entry only.
    const std::string gone = s->fileMetaDataArray()[1]->path.toStdString();
    platform::NotificationCenter::defaultCenter().post("RefreshLocalFileAfterDelete", {}, {{"path", gone}});
    ASSERT_EQ(s->fileMetaDataArray().size(), 2u);
    EXPECT_NE(s->fileMetaDataArray()[0]->path.toStdString(), gone);
    EXPECT_NE(s->fileMetaDataArray()[1]->path.toStdString(), gone);
    // A path the list does not hold removes nothing.
    platform::NotificationCenter::defaultCenter().post("RefreshLocalFileAfterDelete", {}, {{"path", "/elsewhere"}});
    EXPECT_EQ(s->fileMetaDataArray().size(), 2u);
    platform::NotificationCenter::defaultCenter().removeObserver(&owner);
}

// Each tap flips the stored flag and the label colour between 0x2DA5DA (on) and 0x929292 (off);
// the GPS box has a key of its own.
TEST_F(ResultListTest, CheckBoxesAreKeptInUserDefaults)
{
    auto s = open(kv::video::kStorageCategoryLocalSnapshot);
    s->synPlayAction();
    EXPECT_TRUE(defaults->boolean(kv::storage::kSynReplayKey));
    EXPECT_EQ(s->synPlayLabel()->textColor(), kv::colorFromHex(0x2DA5DA));
    s->synPlayAction();
    EXPECT_FALSE(defaults->boolean(kv::storage::kSynReplayKey));
    EXPECT_EQ(s->synPlayLabel()->textColor(), kv::colorFromHex(0x929292));
    s->gpsPlayAction();
    EXPECT_TRUE(defaults->boolean(kv::storage::kGpsPlayKey));
}

// ---- tiles ------------------------------------------------------------------------------

class TileTest : public StorageTest {};

TEST_F(TileTest, UndecodableBytesLeaveTheTileAndItsEntry)
{
    auto entry = std::make_shared<FileMetaData>();
    RenderView tile(QRectF(0, 0, 120, 90));
    tile.setEntity(entry);
    const std::string junk = "not a picture";
    // Bytes that do not decode leave the entry unmarked, yet the tile keeps their length; a valid
    // PNG afterwards still succeeds.
    tile.displaySnapshot(reinterpret_cast<const uint8_t*>(junk.data()), static_cast<uint32_t>(junk.size()));
    pump();
    EXPECT_FALSE(entry->downloadSuccess);
    EXPECT_EQ(tile.photoDataLen(), junk.size());
    const auto png = pngBytes(Qt::green);
    tile.displaySnapshot(png.data(), static_cast<uint32_t>(png.size()));
    pump();
    EXPECT_TRUE(entry->downloadSuccess);
    EXPECT_EQ(entry->thumbImage.size(), QSizeF(40, 30));
}

TEST_F(TileTest, VideoDataBecomesTheThumbnail)
{
    auto entry = std::make_shared<FileMetaData>();
    RenderView tile(QRectF(0, 0, 120, 90));
    tile.setEntity(entry);
    // Before any frame the tile's display width is 352.
    EXPECT_EQ(tile.displayWidth(), 352);
    // A 16 × 8 RGB frame is 16 × 8 × 3 = 384 bytes.
    std::vector<uint8_t> rgb(16 * 8 * 3, 200);
    tile.displayVideoData(rgb.data(), 16, 8);
    pump();
    EXPECT_EQ(tile.displayWidth(), 16);
    EXPECT_TRUE(entry->downloadSuccess);
    EXPECT_EQ(entry->thumbImage.size(), QSizeF(16, 8));
}

TEST_F(TileTest, AFrameAfterASnapshotReadsOneFramesBytes)
{
    // A snapshot leaves the buffer at the picture's length, larger than a frame of the
    // size the tile holds; the frame that follows is read for its own size only (the
    // caller's bytes end there, which AddressSanitizer watches).
    auto entry = std::make_shared<FileMetaData>();
    RenderView tile(QRectF(0, 0, 120, 90));
    tile.setEntity(entry);
    // 400000 bytes is more than a 352 × 288 RGB frame, 352 × 288 × 3 = 304128 bytes.
    const std::vector<uint8_t> big(400000, 7);
    tile.displaySnapshot(big.data(), static_cast<uint32_t>(big.size()));
    auto frame = std::make_unique<uint8_t[]>(352 * 288 * 3);
    std::fill(frame.get(), frame.get() + 352 * 288 * 3, 90);
    tile.displayVideoData(frame.get(), 352, 288);
    // The caller's frame is freed before the main thread draws, so the tile must have taken its
    // own copy of exactly one frame's bytes.
    frame.reset();
    pump();
    EXPECT_TRUE(entry->downloadSuccess);
    ASSERT_EQ(entry->thumbImage.size(), QSizeF(352, 288));
    // The far corner pixel carries the frame's value, 90, in each channel.
    EXPECT_EQ(entry->thumbImage.pixels().pixelColor(351, 287), QColor(90, 90, 90));
}

TEST_F(TileTest, BytesHandedInFromAnotherThreadReachNoTileThatWentMeanwhile)
{
    auto entry = std::make_shared<FileMetaData>();
    auto tile = std::make_unique<RenderView>(QRectF(0, 0, 120, 90));
    tile->setEntity(entry);
    const auto png = pngBytes(Qt::green);
    std::vector<uint8_t> rgb(16 * 8 * 3, 200);
    // Both pictures are handed in from another thread, and their drawing is posted to the main
    // queue.
    std::thread worker([&] {
        tile->displaySnapshot(png.data(), static_cast<uint32_t>(png.size()));
        tile->displayVideoData(rgb.data(), 16, 8);
    });
    worker.join();
    // The tile goes before the main queue runs what was posted for it, so the entry stays
    // untouched.
    tile.reset();
    pump();
    EXPECT_FALSE(entry->downloadSuccess);
    EXPECT_TRUE(entry->thumbImage.isNull());
}

// Records the index of each tile the cell reports as tapped, and overrides nothing else.
class CountingDelegate : public kv::storage::PhotoCellDelegate {
public:
    void didSelectPhoto(RenderView& tile, PhotoCell&) override { taps.push_back(tile.index()); }
    std::vector<int> taps;
};

TEST_F(TileTest, CellWithOneEntryAndADelegateThatDoesNotDecide)
{
    PhotoCell cell(QStringLiteral("Cell"), 320);
    // In a 320-wide cell two 120-wide tiles leave 80 points, split in three equal gaps: the first
    // tile starts at 80 / 3, about 26.7, at height 15.
    EXPECT_EQ(cell.imageArray()[0]->frame(), QRectF(80.0 / 3, 15, 120, 90));
    CountingDelegate d;
    cell.setDelegate(&d);
    auto entry = std::make_shared<FileMetaData>();
    entry->name = QStringLiteral("一.png");
    cell.setEntityArray({entry});
    EXPECT_EQ(cell.imageCount(), 1);
    EXPECT_EQ(cell.nameLabel(0)->text(), QStringLiteral("一.png"));
    EXPECT_TRUE(cell.imageArray()[1]->isHiddenView());
    EXPECT_TRUE(cell.deleteButton(0)->isHiddenView()) << "no answer, no delete button";
    // A tap on the hidden second tile reports nothing; only the tap on tile 0 reaches the
    // delegate.
    cell.handleTap(cell.imageArray()[1]);
    cell.handleTap(cell.imageArray()[0]);
    EXPECT_EQ(d.taps, (std::vector<int>{0}));
}

// ---- picture display ---------------------------------------------------------------------

class PictureDisplayTest : public StorageTest {
protected:
    // Pushes a display, gives it a 320 × 480 view and posts "PreviewSnapshot" with the entry,
    // which the display takes up once the main queue runs.
    std::shared_ptr<PictureDisplayController> show(std::shared_ptr<FileMetaData> entry)
    {
        auto s = push(std::make_shared<PictureDisplayController>());
        s->view()->setFrame(QRectF(0, 0, 320, 480));
        platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entry);
        pump();
        return s;
    }
    // An entry with a dark-cyan picture of the given size; the name is the file name of the path,
    // or "x.png" when there is none, and the fixture's camera is set so the display can save.
    std::shared_ptr<FileMetaData> entryWith(QSize size, const std::string& path = {})
    {
        auto e = std::make_shared<FileMetaData>();
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        e->normalImage = ui::Image(picture);
        e->name = QString::fromStdString(fs::path(path.empty() ? "x.png" : path).filename().string());
        e->path = QString::fromStdString(path);
        e->inputVideo = &camera;
        return e;
    }
    // Until the picture queue has written the copies asked so far, and what they told
    // the screen has run.
    void waitForPictureFiles()
    {
        {
            // Marks the wait as the test's own work; the empty sync block returns once everything
            // queued on the picture queue before it ran.
            uitest::TestBodyWork waiting;
            kv::video::pictureFileQueue().sync([] {});
        }
        pump();
    }
    // A default resource that only serves as the entry's camera.
    TPUResourceInfo camera;
};

TEST_F(PictureDisplayTest, FitsTheWidthAndTakesThePictureOver)
{
    auto entry = entryWith(QSize(1280, 720));
    auto s = show(entry);
    // The 1280 × 720 picture fits the width: 320 × 720 / 1280 gives a height of 180.
    EXPECT_EQ(s->imageView()->frame(), QRectF(0, 140, 320, 180));
    EXPECT_EQ(s->srcRect(), QRectF(0, 140, 320, 180));
    EXPECT_EQ(s->video(), &camera);
    // The display takes the picture from the entry, leaving the entry's picture empty.
    EXPECT_TRUE(entry->normalImage.isNull());
    EXPECT_EQ(s->navigationItem().rightBarButtonItem->customView(), s->saveButton());
    uitest::shot(&app().window(), "picture_display");
}

TEST_F(PictureDisplayTest, NoPictureLeavesTheDisplayEmpty)
{
    auto empty = std::make_shared<FileMetaData>();
    empty->name = QStringLiteral("nothing.png");
    auto s = show(empty);
    EXPECT_TRUE(s->imageView()->image().isNull());
    // An entry without a picture shows nothing and leaves the name empty, so saving asks for no
    // snapshot.
    EXPECT_TRUE(s->imageName().isEmpty());
    s->savePhoto();
    EXPECT_EQ(kwyfake::countOf("KWY_SnapShot"), 0);
}

TEST_F(PictureDisplayTest, TwoSavesInOneSecondWriteOneName)
{
    // Fixes the wall clock so the copy's name is known: seconds since the epoch, "1434067200.png".
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
    auto s = show(entryWith(QSize(64, 36)));
    s->savePhoto();
    // 400 ms later is still the same second, so the second save writes the same name.
    clock_.advance(std::chrono::milliseconds(400));
    s->savePhoto();
    waitForPictureFiles();
    const auto shots = kwyfake::callsOf("KWY_SnapShot");
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0].args[0], shots[1].args[0]);
    EXPECT_EQ(shots[0].args[0], (snapshotDir() / "1434067200.png").string());
    EXPECT_EQ(toastText(), ui::localizedString(QStringLiteral("Save_Photo")));
    EXPECT_TRUE(fs::exists(snapshotDir() / "1434067200.png"));
}

class LeaveAndClosePictureSave : public PictureDisplayTest {};

// Saving a copy never stops the screen: the picture is encoded and written on the picture
// queue, and the screen says how it went once it is written, while it is still there.
TEST_F(LeaveAndClosePictureSave, TheCopyIsWrittenOffTheMainThreadAndToldOnlyToTheScreenStillThere)
{
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
    const fs::path file = snapshotDir() / "1434067200.png";
    auto s = show(entryWith(QSize(1280, 720)));
    {
        // The picture queue is held while in scope; what the save queued waits until the scope
        // ends.
        kvtest::HeldQueue held(kv::video::pictureFileQueue());
        s->savePhoto();
        pump();
        EXPECT_FALSE(fs::exists(file)) << "written in the picture queue's turn";
        EXPECT_TRUE(toastText().isEmpty()) << "nothing is said before it is written";
    }
    EXPECT_TRUE(eventually([] { return toastText() == ui::localizedString(QStringLiteral("Save_Photo")); }));
    EXPECT_EQ(QImage(QString::fromStdString(file.string())).size(), QSize(1280, 720));
    // The toast is dismissed and left to fade, so the second half starts with no toast shown.
    kv::Toast::current()->dismiss();
    advance(kv::Toast::kFadeSeconds + 0.05);

    // The screen goes before the copy is written: the copy is kept, and nothing is said.
    fs::remove(file);
    {
        kvtest::HeldQueue held(kv::video::pictureFileQueue());
        s->savePhoto();
        // The display is popped and dropped while its save still waits on the held queue.
        nav->popViewController(false);
        std::weak_ptr<PictureDisplayController> gone = s;
        s.reset();
        pump();
        EXPECT_TRUE(gone.expired());
    }
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    // The copy is written after the display went, yet no toast is shown.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(toastText().isEmpty());
}

using OwnListsAndTextsPictureDisplay = PictureDisplayTest;

// Another picture shown and saved within the same second is a copy of its own: it gets
// "-2" and the first picture's copy stays. Saved again, it replaces its own copy only.
TEST_F(OwnListsAndTextsPictureDisplay, ACopyOfAnotherPictureInTheSameSecondKeepsTheFirst)
{
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
    auto s = show(entryWith(QSize(64, 36)));
    s->savePhoto();
    clock_.advance(std::chrono::milliseconds(300));
    // A second picture shown 300 ms after the first save, in the same second: its save gets "-2".
    platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entryWith(QSize(32, 32)));
    pump();
    s->savePhoto();
    clock_.advance(std::chrono::milliseconds(300));
    // 600 ms in all, still the same second: the same picture saved again reuses its "-2" name, so
    // no "-3" appears.
    s->savePhoto();
    waitForPictureFiles();
    const fs::path first = snapshotDir() / "1434067200.png";
    const fs::path second = snapshotDir() / "1434067200-2.png";
    std::vector<std::string> shots;
    for (const auto& c : kwyfake::callsOf("KWY_SnapShot"))
        shots.push_back(c.args.at(0));
    EXPECT_EQ(shots, (std::vector<std::string>{first.string(), second.string(), second.string()}));
    EXPECT_EQ(QImage(QString::fromStdString(first.string())).size(), QSize(64, 36)) << "the first copy was replaced";
    EXPECT_EQ(QImage(QString::fromStdString(second.string())).size(), QSize(32, 32));
    EXPECT_FALSE(fs::exists(snapshotDir() / "1434067200-3.png"));
    EXPECT_EQ(toastText(), ui::localizedString(QStringLiteral("Save_Photo")));
}

class ChangeKeptPictureDisplay : public PictureDisplayTest {};

// A copy that cannot be saved says so: without the snapshot folder nothing is written
// (not "/N.png" at the top of the file system), and a failed write is no "saved".
TEST_F(ChangeKeptPictureDisplay, ASaveThatCannotBeWrittenSaysSo)
{
    const int64_t now = 1434067200;
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(now)));
    // The name a save with no snapshot folder would write at the file system's top.
    const fs::path atTheTop = fs::path("/") / (std::to_string(now) + ".png");
    ASSERT_FALSE(fs::exists(atTheTop));
    const fs::path docs = platform::Paths::documentsDir();
    const fs::path folder = docs / "Snapshot";
    // The documents folder is moved here in the first case and moved back in the second, so the
    // cases run in order.
    const fs::path keptDocs = docs.parent_path() / "Documents.kept";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int snapshots; // KWY_SnapShot calls
        // Before the save that fails (the screen shown).
        std::function<void(PictureDisplayController&)> before = {};
    };
    // Case one: a file stands where the documents folder was, so no snapshot call is made. Case
    // two: the folder is back; a first save writes the copy (one call), a folder then takes the
    // copy's name, and the second save fails (two calls).
    const std::vector<Case> cases = {
        {"the snapshot folder cannot be made (a file stands for the documents folder)",
         [&] {
             fs::rename(docs, keptDocs);
             writeText(docs, "not a folder");
         },
         0},
        {"the write fails (a folder took the name of the picture's copy, saved again)",
         [&] {
             fs::remove(docs);
             fs::rename(keptDocs, docs);
             fs::remove_all(folder);
         },
         2,
         [&](PictureDisplayController& s) {
             s.savePhoto();
             waitForPictureFiles();
             ASSERT_TRUE(fs::remove(folder / (std::to_string(now) + ".png")));
             fs::create_directories(folder / (std::to_string(now) + ".png"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case arranges the file system before the fake is reset and the display is shown.
        c.arrange();
        kwyfake::reset();
        auto s = show(entryWith(QSize(64, 36)));
        if (c.before)
            c.before(*s);
        s->savePhoto();
        EXPECT_TRUE(
            eventually([] { return toastText() == ui::localizedString(QStringLiteral("Save_Photo_Failure")); }));
        EXPECT_NE(toastText(), ui::localizedString(QStringLiteral("Save_Photo")));
        EXPECT_EQ(kwyfake::countOf("KWY_SnapShot"), c.snapshots);
        const bool wroteAtTheTop = fs::exists(atTheTop);
        // Removed before the check, so a stray file does not stay for later tests.
        if (wroteAtTheTop)
            fs::remove(atTheTop);
        EXPECT_FALSE(wroteAtTheTop) << "nothing outside the data root";
        if (kv::Toast* t = kv::Toast::current())
            t->dismiss();
        nav->popViewController(false);
        pump();
    }
    // The failure text as shown to the user.
    EXPECT_EQ(ui::localizedString(QStringLiteral("Save_Photo_Failure")), QStringLiteral("保存照片失败"));
}

TEST_F(PictureDisplayTest, DeletesOnlyLocalFilesInsideTheSnapshotFolder)
{
    writePng(snapshotDir() / "PU1" / "20150102030405.png", Qt::red);
    writeText(snapshotDir() / "PU1" / "20150102030405.lfi", "info");
    const fs::path outside = root_ / "outside.png";
    writePng(outside, Qt::red);
    std::vector<std::string> refreshed;
    int owner = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        "RefreshLocalFileAfterDelete", &owner,
        [&](const platform::Notification& n) { refreshed.push_back(n.userInfo.at("path")); });
    struct Case {
        std::string path;
        bool deleted;
    };
    // Paths outside the snapshot folder (directly, by "..", or relative) are refused; one inside
    // is deleted with its companion; the same path again fails, as the file is gone.
    const std::vector<Case> cases = {
        {outside.string(), false},
        {(snapshotDir() / "PU1" / ".." / ".." / "outside.png").string(), false},
        {"relative.png", false},
        {(snapshotDir() / "PU1" / "20150102030405.png").string(), true},
        {(snapshotDir() / "PU1" / "20150102030405.png").string(), false}, // already gone
    };
    for (const Case& c : cases) {
        refreshed.clear();
        auto s = show(entryWith(QSize(64, 36), c.path));
        s->deleteAction();
        EXPECT_EQ(toastText(), c.deleted ? ui::localizedString(QStringLiteral("delete_success"))
                                         : ui::localizedString(QStringLiteral("delete_failure")))
            << c.path;
        // "RefreshLocalFileAfterDelete" is posted with the path only when a delete succeeded.
        EXPECT_EQ(refreshed.size(), c.deleted ? 1u : 0u) << c.path;
        nav->popViewController(false);
        pump();
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(snapshotDir() / "PU1" / "20150102030405.lfi"));
    platform::NotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(PictureDisplayTest, LandscapeAndBack)
{
    auto s = show(entryWith(QSize(1280, 720)));
    const QRectF portrait = s->imageView()->frame();
    s->willAnimateRotationToInterfaceOrientation(ui::Orientation::LandscapeLeft, 0.3);
    // In landscape the picture fills the view; back in portrait it returns to its frame before.
    EXPECT_EQ(s->imageView()->frame(), s->view()->bounds());
    s->willAnimateRotationToInterfaceOrientation(ui::Orientation::Portrait, 0.3);
    EXPECT_EQ(s->imageView()->frame(), portrait);
    // In portrait the scroll view starts 64 points down and fills the rest of the 480-point
    // height.
    EXPECT_EQ(s->scrollView()->frame(), QRectF(0, 64, 320, 480 - 64));
}

class OneFramePictureDisplay : public ResultListTest {
protected:
    // Like entryWith, but for an existing file and with the fixture platform's camera.
    std::shared_ptr<FileMetaData> entryFor(const fs::path& file, QSize small)
    {
        auto e = std::make_shared<FileMetaData>();
        QImage picture(small, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        e->normalImage = ui::Image(picture);
        e->name = QString::fromStdString(file.filename().string());
        e->path = QString::fromStdString(file.string());
        e->inputVideo = &platform.camera;
        return e;
    }
};

// A local snapshot opened from the result list shows at once: the picture display is
// pushed on the tile's picture (a row of the list has none), the whole picture is decoded
// on the picture queue, never on the main thread, and drawn ready for the screen once it
// comes. A copy saved before it came is of the whole picture all the same.
TEST_F(OneFramePictureDisplay, ASnapshotOpensAtOnceAndItsWholePictureIsDecodedOffTheMainThread)
{
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
    const fs::path file = snapshotDir() / "PU1" / "20150102030405.png";
    writePng(file, Qt::darkGreen, QSize(1280, 720));
    for (bool grid : {false, true}) {
        SCOPED_TRACE(grid ? "a tile" : "a row");
        auto s = open(kv::video::kStorageCategoryLocalSnapshot);
        ASSERT_EQ(s->fileMetaDataArray().size(), 1u);
        const std::shared_ptr<FileMetaData> entry = s->fileMetaDataArray()[0];
        if (grid) {
            // A tile's picture (as the grid of a tablet makes it), of the tile's size.
            entry->thumbImage = RenderView::resizeImage(ui::Image(QImage(file.c_str())), QSizeF(120, 90));
            entry->downloadSuccess = true;
            // With a camera, the display can save a copy.
            entry->inputVideo = &platform.camera;
        }
        // Counts reads of whole pictures by the thread they ran on.
        CountingPictureReader reader;
        PictureDisplayController* display = nullptr;
        {
            kvtest::HeldQueue held(kv::video::pictureFileQueue());
            s->listTableView()->tapRow({0, 0});
            pump();
            display = dynamic_cast<PictureDisplayController*>(nav->topViewController());
            ASSERT_TRUE(display);
            EXPECT_EQ(display->imageName(), QStringLiteral("20150102030405.png"));
            if (grid) {
                EXPECT_EQ(display->image().pixels().size(), QSize(240, 180)) << "the tile's picture at the tap";
            } else {
                EXPECT_TRUE(display->image().isNull()) << "nothing to show before the picture comes";
            }
            EXPECT_EQ(reader.onMain(), 0);
            // The save is asked while the picture queue is held, before the whole picture came.
            display->savePhoto();
        }
        pictureQueueRan();
        EXPECT_EQ(display->image().pixels().size(), QSize(1280, 720));
        EXPECT_EQ(reader.onMain(), 0);
        EXPECT_EQ(reader.elsewhere(), 1);
        const QRectF V = display->view()->bounds();
        // The frame fits the width: 320 wide gives 320 × 720 / 1280 = 180 high.
        EXPECT_EQ(display->imageView()->frame().size(), QSizeF(V.width(), V.width() * 720 / 1280));
        const double ratio = app().window().devicePixelRatioF();
        EXPECT_EQ(display->image().drawnPixels().size(),
                  QSize(std::lround(V.width() * ratio), std::lround(V.width() * ratio * 720 / 1280)));
        if (grid) {
            const fs::path copy = snapshotDir() / "1434067200.png";
            EXPECT_EQ(QImage(QString::fromStdString(copy.string())).size(), QSize(1280, 720))
                << "the whole picture saved";
            if (kv::Toast* saved = kv::Toast::current())
                saved->dismiss();
            settledShot(&app().window(), "picture_display_local_snapshot");
        } else {
            // Without a picture shown (nor a camera) the save did nothing.
            EXPECT_FALSE(fs::exists(snapshotDir() / "1434067200.png"));
        }
        nav->popToRootViewController(false);
        pump();
    }
}

// A whole picture that comes late touches nothing that moved on meanwhile: a display that
// went, or one that shows another entry by now (a tablet's display hears each
// "PreviewSnapshot"), which keeps its own picture.
TEST_F(OneFramePictureDisplay, AWholePictureForADisplayThatWentOrMovedOnTouchesNothing)
{
    const fs::path first = snapshotDir() / "PU1" / "20150102030405.png";
    const fs::path second = snapshotDir() / "PU2" / "20150102030406.png";
    writePng(first, Qt::darkGreen, QSize(1280, 720));
    writePng(second, Qt::darkRed, QSize(640, 480));
    for (bool displayGoes : {true, false}) {
        SCOPED_TRACE(displayGoes ? "the display went" : "the display shows another entry");
        CountingPictureReader reader;
        // Holds the read of the first file only, so the other file's read can pass or be held
        // apart.
        reader.hold(first.filename().string());
        auto display = push(std::make_shared<PictureDisplayController>());
        display->view()->setFrame(QRectF(0, 0, 320, 480));
        platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entryFor(first, QSize(32, 18)));
        pump();
        // Waits until the first whole picture's read has begun off the main thread.
        ASSERT_TRUE(eventually([&] { return reader.elsewhere(first.filename().string()) == 1; }));
        std::weak_ptr<PictureDisplayController> gone = display;
        if (displayGoes) {
            nav->popViewController(false);
            display.reset();
            pump();
            EXPECT_TRUE(gone.expired());
        } else {
            // The second entry's read is held too, so the display keeps its small 40 × 30 picture
            // while the first read ends.
            reader.hold(second.filename().string());
            platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entryFor(second, QSize(40, 30)));
            pump();
            EXPECT_EQ(display->imageName(), QStringLiteral("20150102030406.png"));
        }
        reader.release(first.filename().string());
        if (!displayGoes) {
            // Waits until the second read has begun, which comes after the first was handled.
            ASSERT_TRUE(eventually([&] { return reader.elsewhere(second.filename().string()) == 1; }));
        } else {
            pictureQueueRan();
        }
        pump();
        if (display) {
            EXPECT_EQ(display->image().pixels().size(), QSize(40, 30)) << "the late picture changed nothing";
            // The small 40 × 30 picture fits 320 wide as 320 × 240, placed at height 110.
            EXPECT_EQ(display->imageView()->frame(), QRectF(0, 110, 320, 240));
            // Releasing every held read lets the second file's whole picture come.
            reader.release();
            pictureQueueRan();
            EXPECT_EQ(display->image().pixels().size(), QSize(640, 480)) << "its own whole picture";
            nav->popViewController(false);
            pump();
        }
    }
}

// Work for a display that has gone is not done: a display that went before the picture
// queue reached its snapshot's whole picture has the file not read (the kernel's opens
// counted). A copy saved before it went is the teacher's, and is of the whole picture
// all the same: the copy reads the file itself.
class NothingForNobodyPictureDisplay : public OneFramePictureDisplay {};

TEST_F(NothingForNobodyPictureDisplay, ADisplayGoneBeforeItsReadBeginsHasNoFileReadAndItsSaveIsWhole)
{
    clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(1434067200)));
    const fs::path file = snapshotDir() / "PU1" / "20150102030405.png";
    const fs::path copy = snapshotDir() / "1434067200.png";
    writePng(file, Qt::darkGreen, QSize(1280, 720));
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "a copy saved before it went" : "nothing saved");
        // Counts opens of files in the snapshot's folder, through the kernel's file events.
        kvtest::FileEvents opened(file.parent_path(), IN_OPEN);
        ASSERT_TRUE(opened.watching());
        {
            kvtest::HeldQueue held(kv::video::pictureFileQueue());
            auto display = push(std::make_shared<PictureDisplayController>());
            display->view()->setFrame(QRectF(0, 0, 320, 480));
            platform::NotificationCenter::defaultCenter().post("PreviewSnapshot", entryFor(file, QSize(32, 18)));
            pump();
            // The save is asked while the queue is held, so it runs after the display went.
            if (saved)
                display->savePhoto();
            nav->popViewController(false);
            std::weak_ptr<PictureDisplayController> gone = display;
            display.reset();
            pump();
            EXPECT_TRUE(gone.expired());
        }
        pictureQueueRan();
        // The display's own read never happened; only a copy saved beforehand opened the file,
        // once.
        EXPECT_EQ(opened.count(file.filename().string()), saved ? 1 : 0)
            << (saved ? "read once, for the copy" : "read for a display that went");
        if (saved) {
            EXPECT_EQ(QImage(QString::fromStdString(copy.string())).size(), QSize(1280, 720))
                << "the whole picture saved";
        }
    }
}

// ---- storage menu -------------------------------------------------------------------------

class StorageMenuTest : public StorageTest {
protected:
    // Waits for a first delivery but, unlike the result-list fixture, does not require exactly
    // one.
    void waitForResults(const SearchResultViewController& s)
    {
        eventually([&] { return s.deliveries() != 0; });
        pump();
    }
};

TEST_F(StorageMenuTest, EachRowSetsItsCategoryAndOpensItsList)
{
    auto menu = push(std::make_shared<StorageController>(storageServices()));
    // Three rows, the tab's two icons, and the named images all present.
    EXPECT_EQ(menu->tableView()->numberOfRows(0), 3);
    EXPECT_EQ(menu->tabBarItem().imageName, QStringLiteral("storage"));
    EXPECT_EQ(menu->tabBarItem().selectedImageName, QStringLiteral("storage-1"));
    for (const char* name : {"storage", "storage-1", "back_button", "back_button_select"})
        EXPECT_FALSE(ui::Image::named(name).isNull()) << name;
    uitest::shot(&app().window(), "storage_menu");
    QFont bold = ui::Label::systemFont(20, true);
    // Each label is drawn with real glyphs in the bold 20-point system font.
    for (const char* key : {"platform_record", "Local_Record", "Local_snapshot", "storage"})
        EXPECT_TRUE(uitest::drawnWithRealGlyphs(ui::localizedString(QString::fromUtf8(key)), bold)) << key;

    menu->tableView()->tapRow({0, 1});
    pump();
    // Row 1 sets category 4 before its list opens.
    EXPECT_EQ(delegate->category(), 4);
    auto* first = dynamic_cast<SearchResultViewController*>(nav->topViewController());
    ASSERT_TRUE(first);
    waitForResults(*first);
    nav->popViewController(false);
    pump();
    menu->tableView()->tapRow({0, 2});
    pump();
    // Row 2 sets category 5, and the list it opens has the same category.
    EXPECT_EQ(delegate->category(), 5);
    auto* list = dynamic_cast<SearchResultViewController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->category(), 5);
    waitForResults(*list);
    nav->popViewController(false);
    pump();
    EXPECT_EQ(delegate->category(), 5) << "never reset on return";
}

TEST_F(StorageMenuTest, RowZeroOpensTheCameraListWithoutLivePreview)
{
    auto menu = push(std::make_shared<StorageController>(storageServices()));
    // Row 0 opens the camera list without live preview and sets category 0.
    menu->enterNextPage(0);
    pump();
    auto* list = dynamic_cast<kv::video::ResourcesListController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->realPreview());
    EXPECT_EQ(delegate->category(), 0);
    // A row number the menu has no page for opens nothing: the camera list stays on top.
    menu->enterNextPage(7);
    pump();
    EXPECT_EQ(nav->topViewController(), list);
    // Waits for the serial queues that are being destroyed before the test ends.
    platform::SerialQueue::waitForDestroyed();
}

} // namespace

namespace {

using PlatformOwnerTreeReaders = ResultListTest;

// The result list's search reads its camera's node and the platform's trees off the main
// thread: under the tree lock, and only while the trees' count is the one the camera was
// taken under. A sign-out on its way meanwhile (the trees forgotten, its count moved)
// leaves it nothing to read: it says the camera is not there.
TEST_F(PlatformOwnerTreeReaders, ARecordingSearchReadsNoNodeOfTreesForgottenBeforeItsTurn)
{
    // The answer is never used unless the search reaches StartSearch.
    answer(0, {storedFile("a.mp4", 1500)});
    // The test holds the tree lock, so the search waits for it off the main thread.
    kvtest::HeldTreeLock reader;
    delegate->setCategory(kv::video::kStorageCategoryPlatformRecord);
    // Built by hand rather than with open(), which would wait for a delivery that cannot come
    // while the lock is held.
    auto s = std::make_shared<SearchResultViewController>(storageServices());
    s->setPRes(&platform.camera);
    s->setUiBeginTime(1000);
    s->setUiEndTime(5000);
    push(s);
    {
        // Waiting for the search to queue behind the reader is the test's own work.
        uitest::TestBodyWork waiting;
        // Exactly one waiter: the search, queued behind the lock the test holds.
        ASSERT_TRUE(kvtest::eventually([] { return kvtest::HeldTreeLock::waiting() == 1; }))
            << "the search did not wait for the tree lock";
    }
    // The trees are forgotten while the search waits, so the count it was started under no longer
    // holds when it gets the lock.
    delegate->forgetPlatformTrees();
    reader.release();
    waitForResults(*s);
    // No search was started; the list is empty and shows the no-resource description.
    EXPECT_EQ(kwyfake::countOf("StartSearch"), 0);
    EXPECT_TRUE(s->fileMetaDataArray().empty());
    ASSERT_TRUE(s->hud());
    EXPECT_EQ(s->hud()->labelText(),
              QString::fromStdString(kv::ErrorCodeParser::errorDescription(omtx2_sdk::KWY_ERR_NO_RESOURCE)));
    // Moves the test clock 1.6 seconds on, as the platform search test does before leaving the
    // list.
    advance(1.6);
    nav->popViewController(false);
    pump();
}

} // namespace
