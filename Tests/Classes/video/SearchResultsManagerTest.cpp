// The search manager on the fake flat API: windows and lists that search nothing, the
// records it makes of the platform's answer, device storage, stopping, a delivery the main
// thread cannot take, GPS samples and the local folders.
#include "Classes/video/SearchResultsManager.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/KwyFake.h"

#include <filesystem>
#include <fstream>
#include <thread>

using namespace kv::video;
using namespace omtx2_sdk;
namespace fs = std::filesystem;

namespace {

// Keeps every delivery and whether any one of them came off the main thread; offMain stays true
// once set, so a single stray delivery fails the check at the test's end.
struct Receiver : SearchResultsReceiver {
    std::vector<SearchResults> deliveries;
    bool offMain = false;
    void searchResultFromManager(const SearchResults& results) override
    {
        offMain = offMain || !platform::MainQueue::isMainThread();
        deliveries.push_back(results);
    }
};

// Builds one storage record with folder "/rec/" by default, an ID of "id-" plus the name and a
// size of 1024, so each field can be checked on the far side of the manager.
_TStorageFileInfo file(std::string name, std::string start, std::string end = "", std::string path = "/rec/")
{
    _TStorageFileInfo f;
    f.strFileName = std::move(name);
    f.strStartTime = std::move(start);
    f.strEndTime = std::move(end);
    f.strID = "id-" + f.strFileName;
    f.strFilePath = std::move(path);
    f.uiFileSize = 1024;
    return f;
}

class SearchResultsManagerTest : public uitest::UiTest {
protected:
    // The fake is reset before the receiver is set, so call counts start at zero each test;
    // camera2 copies camera and differs only in its PUID.
    void SetUp() override
    {
        UiTest::SetUp();
        kwyfake::reset();
        manager.setViewController(receiver);
        camera.strPUResType = "IV";
        camera.strPUID = "PU1";
        camera2 = camera;
        camera2.strPUID = "PU2";
    }
    void TearDown() override
    {
        kwyfake::reset();
        UiTest::TearDown();
    }

    // Searches on a thread of its own, as the result list's queue does, pumping the main
    // queue until it has ended.
    void searchOffMain(std::vector<TPUResourceInfo*> list, uint32_t begin, uint32_t end, int64_t mode)
    {
        std::atomic<bool> done{false};
        std::thread queue([&] {
            manager.startSearch(list, begin, end, mode);
            done = true;
        });
        // runUntil turns the main queue so a delivery posted to it can land, and fails the test if
        // the search never ends; join follows so the thread is gone before results are read.
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return done.load(); }));
        queue.join();
    }

    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    SearchResultsManager manager;
    TPUResourceInfo camera, camera2;
};

// A window whose begin equals its end is still searched; the platform call gets the mode first,
// then begin and end, and the PUIDs at index 5.
TEST_F(SearchResultsManagerTest, AWindowOfOneInstantSearchesAnInvertedOneOrNoCameraDeliversNothingFound)
{
    // The fake's calls are reset in SetUp, so this is the first and only StartSearch so far.
    searchOffMain({&camera}, 1000, 1000, 0);
    ASSERT_EQ(kwyfake::countOf("StartSearch"), 1);
    const auto call = kwyfake::callsOf("StartSearch")[0];
    EXPECT_EQ(call.args, (std::vector<std::string>{"0", "1000", "1000", "0", "100", "PU1", "OR"}));
    EXPECT_EQ(receiver->deliveries.size(), 1u);

    // The answer is set first so that, were the inverted window searched, a file would come back;
    // the call count staying at 1 and an empty delivery show it was skipped.
    kwyfake::setSearchAnswer(0, {{"PU1", 0, {file("a.mp4", "5")}, false}});
    searchOffMain({&camera}, 1001, 1000, 0);
    EXPECT_EQ(kwyfake::countOf("StartSearch"), 1) << "nothing searched";
    ASSERT_EQ(receiver->deliveries.size(), 2u);
    EXPECT_TRUE(receiver->deliveries[1].empty()) << "an empty result, delivered";
    EXPECT_TRUE(manager.bSearchCompleted());

    // With no cameras nothing is searched, yet one empty result is still delivered, on the main
    // thread as the last check shows.
    searchOffMain({}, 0, 10, 0);
    ASSERT_EQ(receiver->deliveries.size(), 3u);
    EXPECT_TRUE(receiver->deliveries[2].empty());
    EXPECT_FALSE(receiver->offMain) << "delivered on the main thread";
}

TEST_F(SearchResultsManagerTest, RecordsOfTheAnswerSortedByStartTimeWithTheJoinedPath)
{
    // The answer's fields come back as the records' puid, ivIndex, files and cefs: PU1 has index 3
    // and the flag set, PU2 no files.
    _TPUResFileInfo first{
        "PU1", 3, {file("late.mp4", "300", "360"), file("odd.mp4", "12abc"), file("none.mp4", "")}, true};
    _TPUResFileInfo second{"PU2", 0, {}, false};
    // 16465 comes back unchanged from uiErrorCode even though files were also returned.
    kwyfake::setSearchAnswer(16465, {first, second});
    // Both PUIDs go in one call, joined as "PU1,PU2", with mode 1 as the first argument.
    searchOffMain({&camera, &camera2}, 0, 500, 1);
    EXPECT_EQ(kwyfake::callsOf("StartSearch")[0].args.at(5), "PU1,PU2");
    EXPECT_EQ(kwyfake::callsOf("StartSearch")[0].args.at(0), "1");
    EXPECT_EQ(manager.uiErrorCode(), 16465u);
    const SearchResults results = manager.results();
    ASSERT_EQ(results.size(), 2u);
    ASSERT_EQ(results[0].size(), 3u);
    // Sorted by start time: "" reads 0, "12abc" reads 12 and "300" reads 300, giving none, odd,
    // late whatever order the answer had.
    EXPECT_EQ(results[0][0]->name, "none.mp4");
    EXPECT_EQ(results[0][0]->startTime, 0u) << "no digits read as 0";
    EXPECT_EQ(results[0][1]->name, "odd.mp4");
    EXPECT_EQ(results[0][1]->startTime, 12u) << "\"12abc\" reads as 12";
    EXPECT_EQ(results[0][2]->startTime, 300u);
    EXPECT_EQ(results[0][2]->endTime, 360u);
    const FileMetaData& m = *results[0][2];
    EXPECT_EQ(m.path, "/rec/late.mp4") << "folder and name joined as they stand";
    EXPECT_TRUE(m.cefs);
    EXPECT_EQ(m.ivIndex, 3);
    EXPECT_EQ(m.puid, "PU1");
    EXPECT_EQ(m.fileID, "id-late.mp4");
    EXPECT_EQ(m.fileInfo().uiFileSize, 1024u);
    EXPECT_FALSE(m.downloadDidStart);
    EXPECT_EQ(m.thumbImage, ui::Image::named("avi_file.png"));
    EXPECT_TRUE(results[1].empty()) << "a camera without files has its empty list";
    EXPECT_EQ(manager.vctFiles().size(), 2u);
    ASSERT_EQ(receiver->deliveries.size(), 1u);
    EXPECT_EQ(receiver->deliveries[0].size(), 2u);
}

TEST_F(SearchResultsManagerTest, DeviceStorageIsSearchedOnlyWithAStorageResource)
{
    TPUInfo device;
    device.strPUResType = "ST";
    TPUResourceInfo storage;
    storage.strPUResType = "SG";
    storage.nResIdx = 0;
    device.vctPURes = {&storage};
    camera.pPU = &device;
    kwyfake::setSearchAnswer(0, {{"PU1", 0, {file("d.mp4", "7")}, false}});
    // The camera's device has an "SG" resource, so mode 2 goes to StartSearchDevice with the mode
    // as its first argument.
    searchOffMain({&camera}, 0, 100, 2);
    EXPECT_EQ(kwyfake::countOf("StartSearchDevice"), 1);
    EXPECT_EQ(kwyfake::callsOf("StartSearchDevice")[0].args.at(0), "2");
    EXPECT_EQ(manager.results().at(0).size(), 1u);

    // Without the storage resource a mode 3 search is skipped, the error code becomes 9001 and an
    // empty result is still delivered.
    device.vctPURes.clear();
    searchOffMain({&camera}, 0, 100, 3);
    EXPECT_EQ(kwyfake::countOf("StartSearchDevice"), 1) << "nothing searched without \"SG\"";
    EXPECT_EQ(manager.uiErrorCode(), 9001u);
    EXPECT_EQ(receiver->deliveries.size(), 2u);
    EXPECT_TRUE(receiver->deliveries[1].empty());
    // A camera with no device at all gets the same 9001.
    camera2.pPU = nullptr;
    searchOffMain({&camera2}, 0, 100, 2);
    EXPECT_EQ(manager.uiErrorCode(), 9001u);
}

TEST_F(SearchResultsManagerTest, AStoppedSearchFinishesItsPlatformCallAndDeliversNothing)
{
    kwyfake::setSearchAnswer(0, {{"PU1", 0, {file("a.mp4", "5")}, false}});
    // The fake now blocks inside the platform call until releaseSearch, so stopSearch can run
    // while the search is mid-call.
    kwyfake::setHoldSearch(true);
    std::thread queue([&] { manager.startSearch({&camera}, 0, 10, 0); });
    ASSERT_TRUE(kwyfake::waitForBlockedSearch());
    EXPECT_FALSE(manager.bSearchCompleted());
    manager.stopSearch();
    // stopSearch marks the search completed at once, before the platform call has returned.
    EXPECT_TRUE(manager.bSearchCompleted());
    kwyfake::releaseSearch();
    queue.join();
    // pump runs whatever was posted to the main queue, so an empty list here shows the finished
    // call delivered nothing.
    pump();
    EXPECT_TRUE(receiver->deliveries.empty());
    EXPECT_TRUE(manager.bSearchCompleted());
}

TEST_F(SearchResultsManagerTest, ADeliveryTheMainThreadCannotTakeEndsWhenTheSearchIsStopped)
{
    std::atomic<bool> returned{false};
    std::thread queue([&] {
        manager.startSearch({&camera}, 0, 10, 0);
        returned = true;
    });
    // The main thread does not run its queue: the delivery waits for it...
    ASSERT_TRUE(kvtest::eventually([] { return kwyfake::countOf("StartSearch") == 1; }));
    // Nothing turns the main queue, so startSearch stays blocked in its delivery and this 50 ms
    // wait is expected to time out.
    EXPECT_FALSE(kvtest::eventually([&] { return returned.load(); }, std::chrono::milliseconds(50)));
    // ...until the screen stops the search, then waits for its queue, which ends.
    manager.stopSearch();
    queue.join();
    EXPECT_TRUE(returned.load());
    pump();
    EXPECT_TRUE(receiver->deliveries.empty());
}

TEST_F(SearchResultsManagerTest, AReceiverTheMainThreadLetsGoMidDeliveryNeverGoesOnTheSearchingThread)
{
    // The result list stops its search as it goes, which takes the manager's lock: were
    // the searching thread ever the last to hold the list while it holds that lock, the
    // list would go there and wait for the lock for ever. The main thread lets go of each
    // receiver at a moment a little later each round, across the delivery's look at it.
    struct Leaving : SearchResultsReceiver {
        SearchResultsManager* manager = nullptr;
        std::atomic<int>* goneOffMain = nullptr;
        // Runs on whichever thread drops the last reference; off the main thread it only counts,
        // and the final check expects that count to stay 0.
        ~Leaving() override
        {
            if (!platform::MainQueue::isMainThread()) {
                ++*goneOffMain; // stopping here would wait for ever
                return;
            }
            manager->stopSearch();
        }
        void searchResultFromManager(const SearchResults&) override {}
    };
    constexpr int kRounds = 8000;
    std::atomic<int> goneOffMain{0};
    std::atomic<int> round{0}, delivered{0};
    std::atomic<bool> stop{false};
    // Starts one empty search per new round, then publishes the finished round in delivered, which
    // the main loop waits for before starting the next.
    std::thread searching([&] {
        for (int seen = 0;;) {
            while (round.load() == seen && !stop.load())
                std::this_thread::yield();
            if (stop.load())
                return;
            seen = round.load();
            manager.startSearch({}, 0, 0, 0);
            delivered = seen;
        }
    });
    // At most ten seconds of rounds: a fault shows within the first few hundred.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops at the first off-main destruction, after kRounds rounds or after ten seconds,
    // whichever comes first.
    for (int i = 1; i <= kRounds && goneOffMain.load() == 0 && std::chrono::steady_clock::now() < end; ++i) {
        auto r = std::make_shared<Leaving>();
        r->manager = &manager;
        r->goneOffMain = &goneOffMain;
        // The new receiver replaces the last, so the manager and r hold the only references the
        // delivery can race with.
        manager.setViewController(r);
        round = i;
        // Spins i % 1500 times, e.g. round 1501 spins once, so the release below falls at a
        // shifting moment against the delivery; volatile keeps the loop from being dropped.
        for (volatile int spin = 0; spin < i % 1500;) {
            spin = spin + 1;
        }
        // Whether this is the last reference depends on whether the delivery is holding the
        // receiver right now.
        r.reset();
        // Turns the main queue until this round's search has returned, so any delivery it posted
        // runs on the main thread.
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return delivered.load() == i; }, std::chrono::seconds(10)));
    }
    stop = true;
    searching.join();
    pump();
    EXPECT_EQ(goneOffMain.load(), 0);
}

TEST_F(SearchResultsManagerTest, GpsSamplesAreAppended)
{
    _TGPSDataInfo sample;
    sample.dLatitude = 31.8;
    kwyfake::setGpsAnswer({sample, sample});
    manager.startSearchGpsData(&camera, 0, 60);
    // Each of the two identical calls appends the fake's two samples: 2 + 2 = 4.
    manager.startSearchGpsData(&camera, 0, 60);
    // Begin 61 after end 60 is not sent to the platform, as the count of 2 shows, and adds
    // nothing.
    manager.startSearchGpsData(&camera, 61, 60);
    EXPECT_EQ(manager.vctGpsData().size(), 4u);
    EXPECT_EQ(kwyfake::countOf("StartSearchGpsData"), 2);
    EXPECT_EQ(kwyfake::callsOf("StartSearchGpsData")[0].args,
              (std::vector<std::string>{"4", "0", "60", "0", "50", "PU1", ""}));
    EXPECT_TRUE(receiver->deliveries.empty());
}

TEST_F(SearchResultsManagerTest, LocalRecordingsAndSnapshotsByTheirExactEndings)
{
    const fs::path docs = platform::Paths::documentsDir();
    fs::create_directories(docs / "LocalRecord");
    // Only "b.mp4" and "clipmp4" come back: the match is on the exact lower-case ending "mp4", so
    // "clip.MP4" and "notes.txt" are dropped and a name without the dot passes.
    for (const char* name : {"clipmp4", "clip.MP4", "b.mp4", "notes.txt"})
        std::ofstream(docs / "LocalRecord" / name) << "x";
    manager.locadLocalMediaFiles(kStorageCategoryLocalRecord);
    ASSERT_EQ(receiver->deliveries.size(), 1u);
    ASSERT_EQ(receiver->deliveries[0].size(), 1u);
    std::vector<QString> names;
    for (const auto& m : receiver->deliveries[0][0])
        names.push_back(m->name);
    // The two names come back in name order, as one list in one delivery.
    EXPECT_EQ(names, (std::vector<QString>{"b.mp4", "clipmp4"}));
    EXPECT_EQ(receiver->deliveries[0][0][0]->path, QString::fromStdString((docs / "LocalRecord" / "b.mp4").string()));

    // Only the png inside a camera's subfolder is listed; top.png at the folder's top and
    // photo.jpg are left out.
    fs::create_directories(docs / "Snapshot" / "CAM");
    std::ofstream(docs / "Snapshot" / "top.png") << "x";
    std::ofstream(docs / "Snapshot" / "CAM" / "20240101000000.png") << "x";
    std::ofstream(docs / "Snapshot" / "CAM" / "photo.jpg") << "x";
    manager.locadLocalMediaFiles(kStorageCategoryLocalSnapshot);
    ASSERT_EQ(receiver->deliveries.size(), 2u);
    ASSERT_EQ(receiver->deliveries[1].at(0).size(), 1u) << "only pictures inside a camera's folder";
    EXPECT_EQ(receiver->deliveries[1][0][0]->path,
              QString::fromStdString((docs / "Snapshot" / "CAM" / "20240101000000.png").string()));

    // With no folder the delivery is an empty result rather than none, and category 0 also
    // delivers once.
    fs::remove_all(docs / "LocalRecord");
    manager.locadLocalMediaFiles(kStorageCategoryLocalRecord);
    ASSERT_EQ(receiver->deliveries.size(), 3u);
    EXPECT_TRUE(receiver->deliveries[2].empty()) << "no folder: no list, still delivered";
    manager.locadLocalMediaFiles(0);
    EXPECT_EQ(receiver->deliveries.size(), 4u);
}

} // namespace
