// storage_download_bench (run by hand; build it without sanitizers): the result list of
// platform pictures, offscreen on the real SDK, downloading every thumbnail of one camera
// from the stand-in access server and relay (in this process). Prints the pictures
// downloaded and decoded, the download objects still held, and the peak resident memory
// of the process (servers and stored pictures included). The entries keep their decoded
// pictures (the picture display shows them), so the size of the pictures counts.
//
//   storage_download_bench [PICTURES [WIDTH HEIGHT]]   (default 100 pictures of 352 × 288,
//                                                      a camera's CIF snapshot)
#include "Classes/Storage/SearchPlanController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/video/SearchResultsManager.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/NavigationController.h"
#include "Standin/AccessServer/AccessServer.h"
#include "Standin/AccessServer/DemoPlatform.h"
#include "Standin/MediaRelay/MediaRelay.h"
#include "Tests/Support/FakeApplicationState.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The camera whose stored files are replaced below and which is then looked up in the platform
// tree; the folder path given to each file holds the same digits.
constexpr const char* kPuid = "151000000000000001";
// Picture i is stamped kBegin + i, so with the default 100 pictures the last is at kBegin + 99,
// well inside the one-day window the list searches.
constexpr uint32_t kBegin = 1700000000;

// A JPEG that differs per picture, as a camera's snapshot.
std::string jpegBytes(int n, int width, int height)
{
    QImage image(QSize(width, height), QImage::Format_RGB32);
    // The hue steps by 37 degrees and wraps: picture 10 gets 370 % 360 = 10. Together with the
    // drawn number, no two pictures encode to the same bytes.
    image.fill(QColor::fromHsv(n * 37 % 360, 200, 220));
    QPainter p(&image);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, 0, width, height), Qt::AlignCenter, QString::number(n));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encodes at quality 85 into the in-memory byte array, so the stored content is a real JPEG of
    // the requested size.
    image.save(&buffer, "JPG", 85);
    return bytes.toStdString();
}

double residentMb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the peak resident size so far, not the current one. On Linux it is in
    // kilobytes, so 2048 gives 2.0 MB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric or negative count reads as 0 or less and becomes 1. Width and height are used
    // only when both are given; 5000 × 10 is clamped to 4096 × 16.
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int width = argc > 3 ? std::clamp(std::atoi(argv[2]), 16, 4096) : 352;
    const int height = argc > 3 ? std::clamp(std::atoi(argv[3]), 16, 4096) : 288;
    // Set before QApplication is built, since the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    // A folder per process id, so two runs never share data; it is removed at the end.
    const auto dataRoot = std::filesystem::temp_directory_path() / ("kv-storage-bench-" + std::to_string(::getpid()));
    platform::Paths::setDataRoot(dataRoot);
    platform::Paths::setResourcesDir(KV_UI_RESOURCES_DIR);
    platform::MainQueue::bindToCurrentThread();
    ui::Application& app = ui::Application::shared();
    app.setScreenPreset(ui::ScreenPreset::Phone375x667);
    app.window().makeKeyAndVisible();

    standin::PlatformModel model = standin::demoPlatform();
    for (auto& camera : model.storage) {
        if (camera.puid != kPuid)
            continue;
        // Only this camera's files are replaced; the other cameras keep the demo platform's files.
        camera.files.clear();
        for (int i = 0; i < pictures; ++i) {
            standin::StoredFile f;
            f.type = 1;
            f.name = std::to_string(i) + ".jpg";
            f.path = "/snapshot/151000000000000001/0/";
            // A picture is an instant, so it begins and ends at the same second.
            f.begin = f.end = kBegin + static_cast<uint32_t>(i);
            f.content = jpegBytes(i, width, height);
            f.size = static_cast<uint32_t>(f.content.size());
            f.id = "P" + std::to_string(i);
            camera.files.push_back(std::move(f));
        }
    }
    standin::AccessServerConfig cfg;
    cfg.user = "bench";
    cfg.password = "bench-pw";
    standin::AccessServer access(cfg);
    access.setPlatform(model);
    if (!access.start()) {
        std::fprintf(stderr, "storage_download_bench: the access stand-in did not start\n");
        return 1;
    }
    standin::MediaRelayConfig rc;
    rc.pacing = standin::RelayPacing::Burst;
    // The relay accepts a token only if the access server has issued it, found by a linear search
    // of the issued list.
    rc.tokenCheck = [&](const std::string& t) {
        for (const auto& issued : access.issuedTokens())
            if (issued == t)
                return true;
        return false;
    };
    // An unknown token yields no download. A known one yields the access server's bytes, with the
    // second field left empty.
    rc.downloadForToken = [&](const std::string& t) -> std::optional<standin::RelayDownload> {
        auto bytes = access.downloadForToken(t);
        if (!bytes)
            return std::nullopt;
        return standin::RelayDownload{*bytes, std::nullopt};
    };
    standin::MediaRelay relay(rc);
    if (!relay.start()) {
        std::fprintf(stderr, "storage_download_bench: the relay stand-in did not start\n");
        return 1;
    }
    // The relay's port is known only after it starts, so the access server is told of it only now.
    access.setRelay("127.0.0.1", relay.port());
    KWY_Init(false);
    // A non-zero result is a failed login, and the benchmark stops before any list opens.
    if (KWY_Login("127.0.0.1", access.port(), "bench", "bench-pw", "E", "0551", "iBelmaraKinderview", "", false,
                  false) != 0) {
        std::fprintf(stderr, "storage_download_bench: no platform login\n");
        return 1;
    }
    // Being a peak, this baseline already includes both servers and every encoded picture held in
    // the model.
    const double beforeMb = residentMb();

    kvtest::FakeApplicationState delegate;
    const auto tree = kv::storage::SearchPlanController::readPlatformTree();
    delegate.g_pDomainInfo = tree.root;
    omtx2_sdk::TPUResourceInfo* camera = nullptr;
    // The video input with index 0 of the camera. If several nodes match, the last one found is
    // kept.
    for (auto* node : tree.nodes)
        if (node && node->strPUResType == "IV" && node->strPUID == kPuid && node->nResIdx == 0)
            camera = node;
    if (!camera) {
        std::fprintf(stderr, "storage_download_bench: no camera %s in the tree\n", kPuid);
        return 1;
    }
    delegate.setCategory(kv::video::kStorageCategoryPlatformPicture);
    auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
    app.window().setRootViewController(nav);
    kv::ScreenServices services;
    services.application = &delegate;
    auto list = std::make_shared<kv::storage::SearchResultViewController>(services);
    list->setPRes(camera);
    list->setUiBeginTime(kBegin);
    list->setUiEndTime(kBegin + 86400);
    nav->pushViewController(list, false);

    const auto started = std::chrono::steady_clock::now();
    // Fails either when no delivery arrives within 60 s or when the search found a different
    // number of files than were stored.
    if (!platform::MainQueue::runUntil([&] { return list->deliveries() > 0; }, 60s) ||
        list->fileMetaDataArray().size() != static_cast<std::size_t>(pictures)) {
        std::fprintf(stderr, "storage_download_bench: %zu of %d pictures found\n", list->fileMetaDataArray().size(),
                     pictures);
        return 1;
    }
    // Every thumbnail is fetched, as the grid fetches the tiles it shows.
    for (int i = 0; i < pictures; ++i) {
        // The entry is marked as started before each download is requested, as the grid marks it.
        list->fileMetaDataArray()[static_cast<std::size_t>(i)]->downloadDidStart = true;
        list->startDowload(i, false);
    }
    auto downloaded = [&] {
        int n = 0;
        for (const auto& e : list->fileMetaDataArray())
            n += e->downloadSuccess ? 1 : 0;
        return n;
    };
    // A timeout here is not checked separately: the counts printed below and `ok` show how far the
    // downloads got.
    platform::MainQueue::runUntil([&] { return downloaded() == pictures && list->downloadsHeld() == 0; }, 300s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("pictures: %d of %d x %d\n", pictures, width, height);
    std::printf("downloaded and decoded: %d in %.1f s\n", downloaded(), seconds);
    std::printf("download objects still held: %d\n", list->downloadsHeld());
    std::printf("peak resident memory: %.1f MB (%.1f MB before the list opened)\n", residentMb(), beforeMb);
    // Success depends only on every picture being downloaded; download objects still held are
    // reported but do not fail the run.
    const bool ok = downloaded() == pictures;

    std::fflush(stdout);
    // The list goes with its navigation (which owns the views it points to).
    list.reset();
    app.window().setRootViewController(nullptr);
    nav.reset();
    // Serial queues are destroyed and the main queue drained before logout, so work still queued
    // by the list runs while the session and servers are up.
    platform::SerialQueue::waitForDestroyed();
    platform::MainQueue::runUntilIdle();
    KWY_Logout();
    relay.stop();
    access.stop();
    std::error_code ec;
    // The error code keeps a failed removal from throwing, so the exit status still reflects the
    // downloads.
    std::filesystem::remove_all(dataRoot, ec);
    return ok ? 0 : 1;
}
