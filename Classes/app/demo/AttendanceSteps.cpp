/*
 * Drives the attendance road of the demo as two steps, punch then lecture, each handed a Done that
 * gets its shot name and whether it passed. waitFor is the shared tool: it re-checks a condition
 * on the main queue every kPoll until the condition holds or the count runs out. The punch step
 * loads the account's babies off the main thread, opens the punch screen, waits for families with
 * no overlay up, commits, then waits for the success overlay. The lecture step waits for the punch
 * screen to leave, opens the lecture form, waits for live videos, taps the first row and waits for
 * the player's picture. Screens are held only by weak_ptr, so a screen that goes keeps its wait
 * from passing.
 */
#include "Classes/app/demo/DemoSteps.h"

#include "Classes/app/demo/DemoViews.h"

#include "Classes/school/ExpertFormViewController.h"
#include "Classes/school/PunchViewController.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/video/VideoPlayViewController.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/TableView.h"

#include <chrono>
#include <cstdio>
#include <memory>

namespace kv::app::demo {
namespace attendanceRoad {

using kv::school::ExpertFormViewController;
using kv::school::PunchViewController;

namespace {

using namespace std::chrono_literals;
// The number of kPoll intervals that fit in 40 seconds; each wait gets this many, so one answer is
// awaited about 40 s, plus its settle time.
constexpr int kPolls = 40s / kPoll; // for each answer

// Polls `ready` on the main queue; done(shot, true) once it holds (after `settle`),
// done(shot, false) with `what` printed when the polls run out.
void waitFor(std::function<bool()> ready, const char* shot, const char* what, int left, Done done,
             std::chrono::milliseconds settle = 500ms)
{
    // The check comes before the count, so a condition already true passes at once, and a call
    // with left 0 still checks once: left 2 means checks at 2, 1 and 0, then failure.
    if (ready()) {
        platform::MainQueue::postAfter(settle, nullptr, [done, shot] { done(shot, true); });
        return;
    }
    if (left <= 0) {
        std::printf("demo: %s\n", what);
        done(shot, false);
        return;
    }
    // Each retry carries its own copy of the state forward, so nothing here depends on the
    // caller's frame outliving the wait.
    platform::MainQueue::postAfter(kPoll, nullptr, [ready = std::move(ready), shot, what, left, done, settle] {
        waitFor(ready, shot, what, left - 1, done, settle);
    });
}

// The overlay over `view` (a screen's container) that shows `text`.
bool overlayShows(ui::View* view, const QString& text)
{
    // Only the direct subviews are searched, and a HUD counts only while it is showing and its
    // label matches exactly.
    if (!view)
        return false;
    for (ui::View* v : view->subviews()) {
        if (auto* hud = dynamic_cast<ui::ProgressHUD*>(v); hud && hud->isShowing() && hud->labelText() == text)
            return true;
    }
    return false;
}

// Any showing HUD counts, whatever its text; the punch step uses it to wait until loading has
// finished.
bool overlayIn(ui::View* view)
{
    if (!view)
        return false;
    for (ui::View* v : view->subviews()) {
        if (auto* hud = dynamic_cast<ui::ProgressHUD*>(v); hud && hud->isShowing())
            return true;
    }
    return false;
}

} // namespace

std::vector<DemoDriver::Step> steps()
{
    auto punch = [](Done done) {
        // From the main screen; the account's babies into the baby store first, off the
        // main thread.
        if (ui::NavigationController* nav = rootNavigation())
            nav->popToRootViewController(false);
        // A queue of its own for this one job, handed to destroyLater below instead of being
        // destroyed at the end of this lambda while its job may still run.
        auto queue = std::make_unique<platform::SerialQueue>("demoBabies");
        queue->async([done] {
            kv::MyCameraUser& user = kv::MyCameraUser::sharedUser();
            int64_t error = 0;
            // The error is not checked: the step judges the load by the families the punch screen
            // then lists.
            user.getBabys(user.phoneNum(), error);
            platform::MainQueue::post([done] {
                ui::NavigationController* nav = rootNavigation();
                std::shared_ptr<ui::ViewController> screen =
                    ui::ViewControllerRegistry::make(PunchViewController::kClassName);
                auto* punchScreen = dynamic_cast<PunchViewController*>(screen.get());
                if (!nav || !punchScreen) {
                    std::printf("demo: no punch screen to open\n");
                    done("demo_punch", false);
                    return;
                }
                nav->pushViewController(screen, true);
                std::weak_ptr<ui::ViewController> weak = screen;
                waitFor(
                    [weak] {
                        auto s = std::dynamic_pointer_cast<PunchViewController>(weak.lock());
                        // Families must be listed and no overlay showing before the punch is
                        // committed.
                        return s && !s->contactrs().empty() && !overlayIn(ui::ProgressHUD::containerViewOf(*s));
                    },
                    "demo_punch", "the punch screen shows no family", kPolls,
                    [weak, done](const char*, bool ok) {
                        auto s = std::dynamic_pointer_cast<PunchViewController>(weak.lock());
                        if (!ok || !s) {
                            done("demo_punch", false);
                            return;
                        }
                        // The commit's answer shows as an overlay with the success text, looked
                        // for with a short 200 ms settle.
                        s->commitPunchInfo();
                        waitFor(
                            [weak] {
                                auto p = weak.lock();
                                return p &&
                                       overlayShows(ui::ProgressHUD::containerViewOf(*p), QStringLiteral("打卡成功"));
                            },
                            "demo_punch", "the punch was not recorded", kPolls, done, 200ms);
                    },
                    0ms);
            });
        });
        platform::SerialQueue::destroyLater(std::move(queue));
    };
    auto lecture = [](Done done) {
        // The punch screen closes by itself after its success; then the lectures open.
        waitFor([] { return topScreen<PunchViewController>() == nullptr; }, "demo_lecture", "the punch screen stays",
                kPolls,
                [done](const char*, bool ok) {
                    ui::NavigationController* nav = rootNavigation();
                    std::shared_ptr<ui::ViewController> screen =
                        ok ? ui::ViewControllerRegistry::make(ExpertFormViewController::kClassName) : nullptr;
                    if (!nav || !screen) {
                        done("demo_lecture", false);
                        return;
                    }
                    nav->pushViewController(screen, true);
                    std::weak_ptr<ui::ViewController> weak = screen;
                    waitFor(
                        [weak] {
                            auto s = std::dynamic_pointer_cast<ExpertFormViewController>(weak.lock());
                            return s && !s->realVideos().empty();
                        },
                        "demo_lecture", "no live lecture", kPolls,
                        [weak, done](const char*, bool found) {
                            auto s = std::dynamic_pointer_cast<ExpertFormViewController>(weak.lock());
                            auto* rows = findView<ui::TableView>(s.get(), QStringLiteral("aTableView"));
                            if (!found || !rows) {
                                done("demo_lecture", false);
                                return;
                            }
                            // Taps the first row of the first section, then looks for the picture
                            // on whatever player screen is on top.
                            rows->tapRow({0, 0});
                            waitFor(
                                [] {
                                    auto* picture = findView<ui::ImageView>(
                                        topScreen<kv::video::VideoPlayViewController>(), QStringLiteral("imageView"));
                                    return picture && !picture->image().isNull();
                                },
                                "demo_lecture", "the live lecture drew no picture", kPolls, done, 1000ms);
                        },
                        0ms);
                },
                0ms);
    };
    // The order matters: lecture waits on the punch screen that the punch step opened.
    return {punch, lecture};
}

} // namespace attendanceRoad

std::vector<DemoDriver::Step> attendanceSteps()
{
    return attendanceRoad::steps();
}

} // namespace kv::app::demo
