#include "Classes/app/demo/DemoSteps.h"

#include "Classes/app/demo/DemoViews.h"

#include "Classes/school/ClassMembersViewController.h"
#include "Classes/school/CookbookViewController.h"
#include "Classes/shell/MainRootViewController.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/TableView.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace kv::app::demo {
namespace rosterRoad {

using kv::school::ClassMembersViewController;
using kv::school::CookbookViewController;

namespace {

using namespace std::chrono_literals;
constexpr int kPolls = 30s / kPoll;

// Polls `ready` until it holds (then the picture after a short pause for the drawing) or
// the time is up (the step fails with its picture).
void waitFor(std::function<bool()> ready, int left, const char* shot, const char* what, Done done)
{
    if (ready()) {
        platform::MainQueue::postAfter(500ms, nullptr, [shot, done] { done(shot, true); });
        return;
    }
    if (left <= 0) {
        std::printf("demo: %s\n", what);
        done(shot, false);
        return;
    }
    platform::MainQueue::postAfter(kPoll, nullptr,
                                   [ready, left, shot, what, done] { waitFor(ready, left - 1, shot, what, done); });
}

// Opens the screen of `className` on the main screen as its menu item does.
std::shared_ptr<ui::ViewController> openFromMain(const char* className)
{
    ui::NavigationController* nav = rootNavigation();
    std::shared_ptr<ui::ViewController> screen = nav ? ui::ViewControllerRegistry::make(className) : nullptr;
    if (!screen)
        return nullptr;
    nav->popToRootViewController(false);
    nav->pushViewController(screen, true);
    return screen;
}

} // namespace

std::vector<DemoDriver::Step> steps()
{
    auto roster = [](Done done) {
        std::weak_ptr<ui::ViewController> weak = openFromMain("ClassMembersViewController");
        waitFor(
            [weak] {
                auto s = std::dynamic_pointer_cast<ClassMembersViewController>(weak.lock());
                return s && !s->isLoading() && !s->contactrs().empty();
            },
            kPolls, "demo_roster", "the roster lists no baby", done);
    };
    // Back from the roster, the cookbook as its menu item opens it.
    auto cookbook = [](Done done) {
        std::weak_ptr<ui::ViewController> weak = openFromMain("CookbookViewController");
        waitFor(
            [weak] {
                auto s = std::dynamic_pointer_cast<CookbookViewController>(weak.lock());
                return s && s->pendingQueries() == 0 && !s->dateKeys().empty();
            },
            kPolls, "demo_cookbook", "the cookbook shows no day", done);
    };
    // The main screen again after the roster: it looks as it did before the walk.
    auto mainAgain = [](Done done) {
        if (!openFromMain("ClassMembersViewController")) {
            done("demo_main_after_roster", false);
            return;
        }
        platform::MainQueue::postAfter(1s, nullptr, [done] {
            ui::NavigationController* nav = rootNavigation();
            if (nav)
                nav->popToRootViewController(true);
            // The search plan's step scrolled the menu to its last row; the picture is of
            // the main screen from its top, as the walk began.
            auto* main = nav && !nav->viewControllers().empty()
                             ? dynamic_cast<kv::shell::MainRootViewController*>(nav->viewControllers().front().get())
                             : nullptr;
            if (ui::TableView* table = main ? main->tableView() : nullptr; table && table->numberOfSections() > 0)
                table->setContentOffset(QPointF(0, -table->contentInset().top), false);
            platform::MainQueue::postAfter(1s, nullptr, [done] {
                ui::NavigationController* now = rootNavigation();
                done("demo_main_after_roster", now && now->viewControllers().size() == 1);
            });
        });
    };
    return {roster, cookbook, mainAgain};
}

} // namespace rosterRoad

std::vector<DemoDriver::Step> rosterSteps()
{
    return rosterRoad::steps();
}

} // namespace kv::app::demo
