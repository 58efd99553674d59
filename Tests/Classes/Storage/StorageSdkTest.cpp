// The storage road on the real SDK against the stand-in access server and relay: the
// demo platform with its central storage unit and a station with "IV" and "SG", here
// holding three platform recordings and two PNG pictures for the classroom camera. The
// tree list reads the domain; the search plan opens that camera; the result list shows
// the pictures in a grid, downloads and decodes them and opens one in the picture
// display; a recording opens in replay mode; a local MP4 plays in the movie player.
#include "Classes/Storage/PhotoCell.h"
#include "Classes/Storage/PictureDisplayController.h"
#include "Classes/Storage/SearchPlanController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/video/ResourceManager.h"
#include "Classes/video/ResourceRows.h"
#include "Classes/video/ResourcesListController.h"
#include "Classes/video/VideoPlayViewController.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/UI/MoviePlayerViewController.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/Classes/Storage/StorageTest.h"

#include <QBuffer>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using namespace storagetest;
using kv::storage::PhotoCell;
using kv::storage::PictureDisplayController;
using kv::storage::SearchPlanController;
using kv::storage::SearchResultViewController;
using kv::video::ResourcesListController;
using kv::video::VideoPlayViewController;

constexpr const char* kPuid = "151000000000000001";
constexpr uint32_t kNow = 1700003600;

std::string pngBytes(QColor colour)
{
    QImage image(QSize(64, 48), QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

standin::StoredFile stored(int type, const std::string& name, const std::string& path, uint32_t begin, uint32_t end,
                           std::string content, const std::string& id)
{
    standin::StoredFile f;
    f.type = type;
    f.name = name;
    f.path = path;
    f.begin = begin;
    f.end = end;
    f.size = static_cast<uint32_t>(content.size());
    f.content = std::move(content);
    f.id = id;
    f.reason = "plan";
    return f;
}

class StorageSdkTest : public StorageTest {
protected:
    void SetUp() override
    {
        StorageTest::SetUp();
        clock_.setWallTime(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
        KWY_Init(false);
        // The demo platform as it stands: its devices' model words are the maker's
        // ("Standin"); the storage unit and the encoders are told by their type words.
        standin::PlatformModel model = standin::demoPlatform();
        for (auto& camera : model.storage) {
            if (camera.puid != kPuid)
                continue;
            // The platform's files of the classroom camera: only recordings and PNG pictures.
            std::erase_if(camera.files, [](const standin::StoredFile& f) { return !f.onDevice && f.type == 1; });
            camera.files.push_back(stored(0, "20231114223320.mp4", "/record/151000000000000001/0/", 1700001200,
                                          1700001800, "not played", "R4"));
            camera.files.push_back(stored(1, "20231114221640.png", "/snapshot/151000000000000001/0/", 1700000200,
                                          1700000200, pngBytes(Qt::red), "P1"));
            camera.files.push_back(stored(1, "20231114221820.png", "/snapshot/151000000000000001/0/", 1700000300,
                                          1700000300, pngBytes(Qt::blue), "P2"));
        }
        standin::AccessServerConfig cfg;
        cfg.user = "user";
        cfg.password = "secret";
        access = std::make_unique<standin::AccessServer>(cfg);
        access->setPlatform(model);
        ASSERT_TRUE(access->start());
        standin::MediaRelayConfig rc;
        rc.pacing = standin::RelayPacing::Burst;
        rc.tokenCheck = [this](const std::string& t) {
            for (const auto& issued : access->issuedTokens())
                if (issued == t)
                    return true;
            return false;
        };
        rc.downloadForToken = [this](const std::string& t) -> std::optional<standin::RelayDownload> {
            auto bytes = access->downloadForToken(t);
            if (!bytes)
                return std::nullopt;
            return standin::RelayDownload{*bytes, std::nullopt};
        };
        relay = std::make_unique<standin::MediaRelay>(rc);
        ASSERT_TRUE(relay->start());
        access->setRelay("127.0.0.1", relay->port());
        ASSERT_EQ(KWY_Login("127.0.0.1", access->port(), "user", "secret", "E", "0551", "iBelmaraKinderview", "", false,
                            false),
                  0);
    }
    void TearDown() override
    {
        StorageTest::TearDown();
        KWY_Logout();
        KWY_SetVideoCallBack(nullptr, nullptr, nullptr);
        relay->stop();
        access->stop();
    }
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s)
    {
        return eventually(pred, timeout);
    }
    // The classroom camera's video input in the tree the SDK read.
    omtx2_sdk::TPUResourceInfo* classroomCamera()
    {
        omtx2_sdk::TPUInfo* pu = omtx2_sdk::FindOnePU(delegate->g_pDomainInfo, kPuid);
        return pu ? omtx2_sdk::FindSubRes(pu, "IV", 0) : nullptr;
    }
    void readTree()
    {
        auto list = std::make_shared<ResourcesListController>(storageServices());
        push(list);
        ASSERT_EQ(list->reloadRes(nullptr, false), 0);
        list->sortResource();
        ASSERT_TRUE(delegate->g_pDomainInfo);
        EXPECT_EQ(delegate->g_pDomainInfo->strName, "Kinder Demo");
        // The root lists one PU, the storage unit; the SDK then lists that PU alone.
        ASSERT_FALSE(list->arrayResourcesList().empty());
        EXPECT_EQ(list->arrayResourcesList().front()->nsResName, QStringLiteral("Storage unit"));
        settledShot(&app().window(), "storage_sdk_tree");
        // The stations of a sub-domain are read when the list descends; here directly.
        std::vector<omtx2_sdk::TPUInfo*> all;
        std::function<void(omtx2_sdk::TDomainInfo*)> collect = [&](omtx2_sdk::TDomainInfo* d) {
            std::vector<void*> level;
            KWY_GetPUIDSets(d, level, false);
            if (!d->vctPUInfo.empty()) {
                std::vector<omtx2_sdk::TPUInfo*> pus = d->vctPUInfo;
                KWY_GetPUIDRes(d, pus, level, false);
            }
            for (auto* sub : d->vctSubDomain)
                collect(sub);
        };
        collect(delegate->g_pDomainInfo);
        ASSERT_TRUE(classroomCamera());
    }
    std::unique_ptr<standin::AccessServer> access;
    std::unique_ptr<standin::MediaRelay> relay;
};

TEST_F(StorageSdkTest, TheSearchPlanReadsThePlatformsTreeAndFindsTheStorageUnit)
{
    // Nodes exactly as the SDK builds them from the stand-in platform.
    auto plan = std::make_shared<SearchPlanController>(storageServices());
    push(plan);
    ASSERT_TRUE(waitFor([&] { return !plan->loading(); }));
    ASSERT_TRUE(delegate->g_pDomainInfo);
    EXPECT_EQ(plan->vctRes().front(), delegate->g_pDomainInfo);
    omtx2_sdk::TPUInfo* storage = kv::video::GetCSURes(delegate->g_pDomainInfo);
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->strPUID, "151000000000000900");
    EXPECT_EQ(storage->strModel, "Standin");
    // Every video input of the platform, the offline ones too, in tree order.
    std::vector<std::string> offered;
    for (const auto& item : plan->resoureArray())
        offered.push_back(item.pPUResInfo->strPUID + "/" + std::to_string(item.pPUResInfo->nResIdx) + " " +
                          item.nsResName.toStdString());
    EXPECT_EQ(offered,
              (std::vector<std::string>{"151000000000000001/0 Classroom camera",
                                        "151000000000000002/0 Playground camera", "151000000000000002/1 Gate camera"}));
    EXPECT_FALSE(plan->nothingToOffer());
    // The encoders' rows by their type words: the offline "ENC" station's icon.
    const kv::video::NSResObect gate =
        kv::video::MakeResRow(omtx2_sdk::FindOnePU(delegate->g_pDomainInfo, "151000000000000002"), 0, true);
    EXPECT_EQ(gate.image.pixels(), ui::Image::named("EStation-1.png").pixels());
    settledShot(&app().window(), "storage_sdk_search_plan");

    // The classroom camera's recordings of the day (category 0), whatever the menu chose.
    delegate->setCategory(kv::video::kStorageCategoryLocalSnapshot);
    plan->tableView()->tapRow({2, 0});
    pump();
    auto* recordings = dynamic_cast<SearchResultViewController*>(nav->topViewController());
    ASSERT_TRUE(recordings);
    EXPECT_EQ(recordings->category(), kv::video::kStorageCategoryPlatformRecord);
    ASSERT_TRUE(waitFor([&] { return recordings->deliveries() > 0; }));
    ASSERT_EQ(recordings->fileMetaDataArray().size(), 3u);
    // Its preview is a replay on the storage unit found by its type word.
    recordings->previewOneFrame(recordings->pRes(), recordings->fileMetaDataArray()[0]);
    EXPECT_TRUE(recordings->fileMetaDataArray()[0]->fileStream);
}

TEST_F(StorageSdkTest, NoFreedTreeIsReadAfterTheCameraListLogsOut)
{
    readTree();
    auto list = std::dynamic_pointer_cast<ResourcesListController>(nav->topViewController()->shared_from_this());
    ASSERT_TRUE(list);
    ASSERT_FALSE(delegate->g_vctResList.empty());
    ASSERT_TRUE(kv::video::GetCSURes(delegate->g_pDomainInfo));
    list->goBack();
    // The rows pointed into the trees the logout frees on its own thread: they are gone at
    // once, so a reload of the table meanwhile (a camera list arriving) reads none of them.
    EXPECT_TRUE(list->arrayResourcesList().empty());
    EXPECT_TRUE(ResourcesListController::searchResults().empty());
    ASSERT_TRUE(waitFor([] { return KWY_IsLoggedOut() != 0; }));
    platform::SerialQueue::waitForDestroyed();
    // The SDK freed its trees; what reads them now finds nothing (AddressSanitizer would
    // report a read of the freed nodes).
    EXPECT_EQ(delegate->g_pDomainInfo, nullptr);
    EXPECT_TRUE(delegate->g_vctResList.empty());
    EXPECT_EQ(kv::video::GetCSURes(delegate->g_pDomainInfo), nullptr);
    list->sortResource();
    EXPECT_TRUE(list->arrayResourcesList().empty());
}

TEST_F(StorageSdkTest, FromTheTreeToThePicturesAndRecordings)
{
    readTree();
    omtx2_sdk::TPUResourceInfo* camera = classroomCamera();

    // The search plan offers that camera and opens its recordings (category 0).
    auto plan = std::make_shared<SearchPlanController>();
    plan->setVctRes({delegate->g_pDomainInfo, camera});
    push(plan);
    ASSERT_TRUE(waitFor([&] { return !plan->loading(); }));
    ASSERT_EQ(plan->tableView()->numberOfRows(2), 1);
    plan->tableView()->tapRow({2, 0});
    pump();
    auto* recordings = dynamic_cast<SearchResultViewController*>(nav->topViewController());
    ASSERT_TRUE(recordings);
    ASSERT_TRUE(waitFor([&] { return recordings->deliveries() > 0; }));
    ASSERT_EQ(recordings->fileMetaDataArray().size(), 3u);
    EXPECT_EQ(recordings->fileMetaDataArray()[2]->fileID, QStringLiteral("R4"));
    settledShot(&app().window(), "storage_sdk_recordings");
    recordings->listTableView()->tapRow({0, 0});
    pump();
    auto* replay = dynamic_cast<VideoPlayViewController*>(nav->topViewController());
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->playMode(), kv::video::kPlayModeReplay);
    ASSERT_TRUE(replay->metaData());
    EXPECT_EQ(replay->metaData()->fileID, QStringLiteral("R1"));
    advance(0.5);
    // The picture once the first comment page is in: the list's header and its footer
    // then say the same (no "暂无评论" above "上拉加载更多").
    ASSERT_TRUE(waitFor([&] { return !replay->commentsLoading(); }));
    EXPECT_TRUE(replay->footer()->hasNoMoreData() || !replay->mutableComments().empty());
    settledShot(&app().window(), "storage_sdk_replay");
    nav->popToRootViewController(false);
    pump();

    // The pictures in a grid, downloaded from the storage unit and decoded.
    delegate->setCategory(kv::video::kStorageCategoryPlatformPicture);
    auto pictures = std::make_shared<SearchResultViewController>(storageServices());
    pictures->setPRes(camera);
    pictures->setUiBeginTime(kNow - 86400);
    pictures->setUiEndTime(kNow);
    push(pictures);
    ASSERT_TRUE(waitFor([&] { return pictures->deliveries() > 0; }));
    ASSERT_EQ(pictures->fileMetaDataArray().size(), 2u);
    pictures->thumbModeAction();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& e : pictures->fileMetaDataArray())
            if (!e->downloadSuccess)
                return false;
        return true;
    }));
    EXPECT_EQ(pictures->fileMetaDataArray()[0]->thumbImage.pixels().pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(pictures->fileMetaDataArray()[1]->thumbImage.pixels().pixelColor(2, 2), QColor(Qt::blue));
    pump();
    settledShot(&app().window(), "storage_sdk_grid");
    auto* cell = dynamic_cast<PhotoCell*>(pictures->tableView()->cellForRow({0, 0}));
    ASSERT_TRUE(cell);
    cell->handleTap(cell->imageArray()[1]);
    pump();
    auto* display = dynamic_cast<PictureDisplayController*>(nav->topViewController());
    ASSERT_TRUE(display);
    EXPECT_EQ(display->imageName(), QStringLiteral("20231114221820.png"));
    EXPECT_EQ(display->image().size(), QSizeF(64, 48));
    settledShot(&app().window(), "storage_sdk_picture");
    nav->popToRootViewController(false);
    pump();

    // A local recording in the movie player.
    fs::copy_file(clip("testsrc.mp4"), recordDir() / "20231114221320.mp4");
    delegate->setCategory(kv::video::kStorageCategoryLocalRecord);
    auto local = std::make_shared<SearchResultViewController>(storageServices());
    push(local);
    ASSERT_TRUE(waitFor([&] { return local->deliveries() > 0; }));
    local->listTableView()->tapRow({0, 0});
    pump();
    auto* player = dynamic_cast<ui::MoviePlayerViewController*>(nav->presentedViewController());
    ASSERT_TRUE(player);
    playFor(*player, 0.5);
    EXPECT_GT(player->picturesShown(), 0);
    settledShot(&app().window(), "storage_sdk_movie");
    player->done();
    pump();
}

} // namespace
