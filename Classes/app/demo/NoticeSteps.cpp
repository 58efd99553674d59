/*
 * Builds the notices road's three steps on the tab container that the main screen's
 * noticeViewController returns. The first step pops to the main screen, pushes that container and
 * polls tab 0 until it has no pending queries and holds rows. The second selects tab 1 and waits
 * on it the same way. The third finds the first notice in tab 1 with an empty detail URL, taps its
 * row and reports whether a notice detail screen came on top. The second and third steps expect
 * the container to still be the top screen.
 */
#include "Classes/app/demo/DemoSteps.h"

#include "Classes/app/demo/DemoViews.h"

#include "Classes/school/MessageViewController.h"
#include "Classes/school/NoticeDetailViewController.h"
#include "Classes/shell/MainRootViewController.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/TabBarController.h"
#include "Platform/UI/TableView.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace kv::app::demo {
namespace noticeRoad {

using kv::school::MessageViewController;
using kv::school::NoticeDetailViewController;

namespace {

using namespace std::chrono_literals;
// 30 s at the 250 ms kPoll gives 120 polls.
constexpr int kListPolls = 30s / kPoll; // for a list's answer

ui::TabBarController* noticeTabs()
{
    ui::NavigationController* nav = rootNavigation();
    return nav ? dynamic_cast<ui::TabBarController*>(nav->topViewController()) : nullptr;
}

MessageViewController* tab(int index)
{
    ui::TabBarController* tabs = noticeTabs();
    // A missing container or an index past the last tab gives null, which waitForRows treats as an
    // immediate failure.
    if (!tabs || index >= static_cast<int>(tabs->viewControllers().size()))
        return nullptr;
    return dynamic_cast<MessageViewController*>(tabs->viewControllers()[static_cast<size_t>(index)].get());
}

// Waits until the list of the tab has rows, then takes its picture.
void waitForRows(int index, const char* shot, int left, Done done)
{
    MessageViewController* list = tab(index);
    // Both must hold: a finished query that returned no rows keeps the poll going until the budget
    // ends.
    if (list && list->pendingQueries() == 0 && !list->noticeArray().empty()) {
        platform::MainQueue::postAfter(500ms, nullptr, [shot, done] { done(shot, true); });
        return;
    }
    // A missing tab fails at once, without using up the remaining polls.
    if (!list || left <= 0) {
        // Index 0 is reported as news, any other index as notices.
        std::printf("demo: the %s list shows nothing\n", index == 0 ? "news" : "notices");
        done(shot, false);
        return;
    }
    platform::MainQueue::postAfter(kPoll, nullptr,
                                   [index, shot, left, done] { waitForRows(index, shot, left - 1, done); });
}

} // namespace

std::vector<DemoDriver::Step> steps()
{
    auto openNews = [](Done done) {
        ui::NavigationController* nav = rootNavigation();
        if (nav)
            nav->popToRootViewController(false);
        auto* main = nav ? dynamic_cast<kv::shell::MainRootViewController*>(nav->topViewController()) : nullptr;
        // The tab container comes from the main screen rather than the registry, so this step
        // fails when the main screen is not the root.
        std::shared_ptr<ui::ViewController> tabs = main ? main->noticeViewController() : nullptr;
        if (!tabs) {
            std::printf("demo: no notices to open\n");
            done("demo_news", false);
            return;
        }
        nav->pushViewController(tabs, true);
        waitForRows(0, "demo_news", kListPolls, done);
    };
    auto openNotices = [](Done done) {
        ui::TabBarController* tabs = noticeTabs();
        if (!tabs) {
            done("demo_notices", false);
            return;
        }
        tabs->setSelectedIndex(1);
        waitForRows(1, "demo_notices", kListPolls, done);
    };
    auto openDetail = [](Done done) {
        MessageViewController* list = tab(1);
        const auto& rows = list ? list->noticeArray() : std::vector<model::NoticeInfo>{};
        auto* table = findView<ui::TableView>(list, QStringLiteral("aTableView"));
        for (size_t i = 0; i < rows.size(); ++i) {
            // Only a notice whose detailUrl is present and empty qualifies; notices with no
            // detailUrl at all are skipped as well.
            if (rows[i].detailUrl && rows[i].detailUrl->empty() && table) {
                // The row is scrolled to the middle, without animation, so the tapped row is on
                // screen.
                table->scrollToRow({0, static_cast<int>(i)}, ui::TableView::ScrollPosition::Middle, false);
                table->tapRow({0, static_cast<int>(i)});
                ui::NavigationController* nav = rootNavigation();
                // The top screen is checked right after the tap, so the detail must already be
                // pushed by then; the 0.5 s pause only delays the picture.
                const bool shown = nav && dynamic_cast<NoticeDetailViewController*>(nav->topViewController());
                platform::MainQueue::postAfter(500ms, nullptr, [done, shown] { done("demo_notice_detail", shown); });
                return;
            }
        }
        // This is reached when no notice qualifies or the table is not found.
        std::printf("demo: no notice without a page\n");
        done("demo_notice_detail", false);
    };
    return {openNews, openNotices, openDetail};
}

} // namespace noticeRoad

std::vector<DemoDriver::Step> noticeSteps()
{
    return noticeRoad::steps();
}

} // namespace kv::app::demo
