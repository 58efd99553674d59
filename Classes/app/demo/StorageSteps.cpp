/*
 * Drives the storage part of the demonstration run. Each of its five steps acts on the screen on
 * top as a user would, by tapping a row or a menu button or by setting times, then polls until the
 * screen it leads to shows content, and reports the shot's name and whether it was reached. Each
 * step looks for its views on the screen the step before it left on top, so the order of the
 * returned list matters. Polling reschedules itself on the main queue instead of blocking, so the
 * interface keeps running between checks.
 */
#include "Classes/app/demo/DemoSteps.h"

#include "Classes/app/demo/DemoViews.h"

#include "Classes/Storage/PictureDisplayController.h"
#include "Classes/Storage/SearchPlanController.h"
#include "Classes/Storage/SearchResultViewController.h"
#include "Classes/Storage/StorageController.h"
#include "Classes/shell/MainRootViewController.h"
#include "Classes/shell/MultiColTableViewCell.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/TableView.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kv::app::demo {
namespace storageRoad {

using kv::storage::PictureDisplayController;
using kv::storage::SearchPlanController;
using kv::storage::SearchResultViewController;
using kv::storage::StorageController;

namespace {

using namespace std::chrono_literals;
// A time of the demo platform's stored recordings (seconds since 1970).
constexpr int64_t kDemoRecordingTime = 1700000000;
// Dividing one duration by another gives a plain count, so the number of checks waitFor makes
// stays within ten seconds whatever kPoll is.
constexpr int kPolls = 10s / kPoll;

// Checks `reached` once now, then once every kPoll while `left` is above zero, which is left plus
// one checks in all. On success, `done` runs half a second later on the main queue. On running
// out, `done` runs at once with false.
void waitFor(const char* shot, std::function<bool()> reached, int left, Done done)
{
    if (reached()) {
        platform::MainQueue::postAfter(500ms, nullptr, [done, shot] { done(shot, true); });
        return;
    }
    if (left <= 0) {
        std::printf("demo: %s not reached\n", shot);
        done(shot, false);
        return;
    }
    // Everything is captured by value, because this call returns before the posted retry runs.
    platform::MainQueue::postAfter(kPoll, nullptr,
                                   [shot, reached, left, done] { waitFor(shot, reached, left - 1, done); });
}

// The button of the main menu's item `key`, scrolled into view; null when the menu has none.
ui::Button* menuItem(kv::shell::MainRootViewController* main, const std::string& key)
{
    ui::TableView* table = main ? main->tableView() : nullptr;
    // The grid of menu items is taken as row 0 of section 2, so with fewer sections or no row
    // there is no item to return.
    if (!table || table->numberOfSections() < 3 || table->numberOfRows(2) < 1)
        return nullptr;
    // The row is scrolled into view first, so that cellForRow has a cell to give.
    table->scrollToRow({2, 0}, ui::TableView::ScrollPosition::Bottom, false);
    auto* grid = dynamic_cast<kv::shell::MultiColTableViewCell*>(table->cellForRow({2, 0}));
    const int i = grid ? grid->indexForCategory(key) : -1;
    const std::vector<ui::Button*> buttons = grid ? grid->buttonArray() : std::vector<ui::Button*>{};
    // An index of -1 (no grid, or no such category) or one past the buttons gives null.
    return i >= 0 && static_cast<size_t>(i) < buttons.size() ? buttons[static_cast<size_t>(i)] : nullptr;
}

} // namespace

std::vector<DemoDriver::Step> steps()
{
    auto openMenu = [](Done done) {
        // A snapshot of the camera that plays, for the local snapshots to list; then the
        // video screen is left by its back button.
        auto* video = topScreen<kv::video::VideoPlayViewController>();
        // The snapshot is taken before the screen changes, while the video screen is still on top.
        if (video)
            video->snapShotOfVideo(nullptr);
        ui::NavigationController* nav = rootNavigation();
        auto menu = ui::ViewControllerRegistry::make("StorageController");
        if (!nav || !menu) {
            std::printf("demo: no storage menu to open\n");
            done("04a-storage-menu", false);
            return;
        }
        // The switch to the menu runs a second later, after the snapshot.
        platform::MainQueue::postAfter(1s, nullptr, [nav, menu, done] {
            if (auto* playing = topScreen<kv::video::VideoPlayViewController>())
                playing->goBack();
            // Popping to the root without animation first leaves only the storage menu above the
            // root.
            nav->popToRootViewController(false);
            nav->pushViewController(menu, true);
            waitFor(
                "04a-storage-menu", [] { return topScreen<StorageController>() != nullptr; }, kPolls, done);
        });
    };
    auto openSnapshots = [](Done done) {
        auto* rows = findView<ui::TableView>(topScreen<StorageController>(), QStringLiteral("tableView"));
        if (!rows) {
            done("04b-local-snapshots", false);
            return;
        }
        // Row 2 of section 0 of the storage menu opens the local snapshots list.
        rows->tapRow({0, 2});
        waitFor(
            "04b-local-snapshots",
            [] {
                auto* list = topScreen<SearchResultViewController>();
                // The list counts only once it has received a delivery that holds at least one
                // file.
                return list && list->deliveries() > 0 && !list->fileMetaDataArray().empty();
            },
            kPolls, done);
    };
    auto openPicture = [](Done done) {
        auto* rows = findView<ui::TableView>(topScreen<SearchResultViewController>(), QStringLiteral("listTableView"));
        if (!rows) {
            done("04c-picture-display", false);
            return;
        }
        // The first row opens the first snapshot listed.
        rows->tapRow({0, 0});
        waitFor(
            "04c-picture-display",
            [] {
                auto* picture =
                    findView<ui::ImageView>(topScreen<PictureDisplayController>(), QStringLiteral("imageView"));
                // A null image means the picture has not loaded yet.
                return picture && !picture->image().isNull();
            },
            kPolls, done);
    };
    auto openPlan = [](Done done) {
        // The search plan, as a user opens it: back on the main screen, a tap on its menu
        // item "kSearchPlan"; then the platform's tree is read and its cameras offered.
        ui::NavigationController* nav = rootNavigation();
        if (nav)
            nav->popToRootViewController(false);
        ui::Button* item = menuItem(topScreen<kv::shell::MainRootViewController>(), "kSearchPlan");
        if (!item) {
            std::printf("demo: no search plan item on the main menu\n");
            done("04d-search-plan", false);
            return;
        }
        item->tap();
        waitFor(
            "04d-search-plan",
            [] {
                auto* p = topScreen<SearchPlanController>();
                // The plan is reached only once loading has ended and at least one camera is
                // offered.
                return p && !p->loading() && !p->resoureArray().empty();
            },
            kPolls, done);
    };
    auto openRecordings = [](Done done) {
        auto* plan = topScreen<SearchPlanController>();
        auto* rows = findView<ui::TableView>(plan, QStringLiteral("tableView"));
        if (!plan || !rows || plan->resoureArray().empty()) {
            done("04e-platform-recordings", false);
            return;
        }
        // The day of the demo platform's recordings (14 November 2023, local time), as a
        // user sets it with the time rows; then the demo camera, the first offered.
        const QDateTime day = QDateTime::fromSecsSinceEpoch(kDemoRecordingTime).date().startOfDay();
        plan->setStartTime(day.toSecsSinceEpoch());
        plan->setEndTime(day.addDays(1).toSecsSinceEpoch());
        // The table is reloaded so that its time rows show the new range before the camera row is
        // tapped.
        rows->reloadData();
        rows->tapRow({2, 0});
        waitFor(
            "04e-platform-recordings",
            [] {
                auto* list = topScreen<SearchResultViewController>();
                return list && list->deliveries() > 0 && !list->fileMetaDataArray().empty();
            },
            kPolls, done);
    };
    // The order here is the order the steps run in, and each step depends on the one before it.
    return {openMenu, openSnapshots, openPicture, openPlan, openRecordings};
}

} // namespace storageRoad

std::vector<DemoDriver::Step> storageSteps()
{
    return storageRoad::steps();
}

} // namespace kv::app::demo
