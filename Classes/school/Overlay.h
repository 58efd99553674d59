// The loads and commits of the school screens: a blocking session call on the progress
// overlay's own thread, then its result handed to the screen on the main thread.
#pragma once

#include "Platform/Core/MainQueue.h"
#include "Platform/UI/NavigationController.h"
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/ViewController.h"

#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace kv::school {

inline constexpr const char* kLoadingText = "加载中...";

// Shows a progress overlay labelled `label` over `host` and runs `task` on its thread;
// then, on the main thread, the overlay goes and `done` runs with the screen, unless the
// screen has gone meanwhile. The overlay is owned by `host`: when `host` goes first, it
// does not wait for `task` (which ends by itself) and nothing more runs, so `task` keeps
// alive what it uses. `task` must not wait for the main thread.
template <typename Screen>
ui::ProgressHUD* runUnderOverlay(Screen& screen, ui::View* host, const QString& label, std::function<void()> task,
                                 std::function<void(Screen&)> done)
{
    auto* hud = new ui::ProgressHUD(host);
    hud->setLabelText(label);
    hud->setRemoveFromSuperViewOnHide(true);
    std::weak_ptr<ui::ViewController> weak = screen.shared_from_this();
    hud->showWhileExecuting(
        std::move(task),
        [weak, done = std::move(done)] {
            auto self = std::dynamic_pointer_cast<Screen>(weak.lock());
            if (self && done)
                done(*self);
        },
        false);
    return hud;
}

namespace overlay_detail {

// Set on a screen's view while a commit of that screen is under way.
inline constexpr const char* kCommitUnderWay = "kvCommitUnderWay";

template <typename Screen>
ui::ProgressHUD* runOverContainer(Screen& screen, const QString& label, std::function<void()> task,
                                  std::function<void()> finished, std::function<void(Screen&)> done, bool commit)
{
    ui::ProgressHUD* hud = ui::ProgressHUD::overScreen(screen);
    hud->setLabelText(label);
    QPointer<ui::View> screenView = screen.view();
    if (commit)
        screenView->setProperty(kCommitUnderWay, true);
    const bool inContainer = screen.navigationController() != nullptr;
    std::weak_ptr<ui::ViewController> weak = screen.shared_from_this();
    std::function<void()> after = [weak, screenView, inContainer, finished = std::move(finished),
                                   done = std::move(done)] {
        if (screenView)
            screenView->setProperty(kCommitUnderWay, QVariant());
        if (finished)
            finished();
        // The screen itself hears of it only while it is still there: not destroyed, nor
        // taken off its container.
        auto self = std::dynamic_pointer_cast<Screen>(weak.lock());
        if (!self || !done || (inContainer && !self->navigationController()))
            return;
        done(*self);
    };
    // What follows the task is posted by the task's thread itself, so it runs whatever
    // became of the overlay; it runs before the overlay's own hiding.
    hud->showWhileExecuting(
        [task = std::move(task), after = std::move(after)]() mutable {
            if (task)
                task();
            platform::MainQueue::post(std::move(after));
        },
        {}, false);
    return hud;
}

} // namespace overlay_detail

// A load under "`label`" over the screen's navigation container's view, bar included (the
// screen's own view without container): neither back nor the bar's buttons can be tapped
// while it runs, and the overlay goes with the screen (ProgressHUD::overScreen). `task`
// runs on the overlay's thread and keeps alive what it uses; then `done` runs with the
// screen on the main thread while the screen is still there.
template <typename Screen>
ui::ProgressHUD* loadOverContainer(Screen& screen, const QString& label, std::function<void()> task,
                                   std::function<void(Screen&)> done)
{
    return overlay_detail::runOverContainer<Screen>(screen, label, std::move(task), {}, std::move(done), false);
}

// A commit shown as a load is, whose outcome is never lost: `finished` runs on the main
// thread once `task` has ended, whatever became of the screen meanwhile (it captures
// values, never the screen; what it changes it changes only while the account taken at
// the tap, MyCameraUser::currentAccount, is still signed in), and then `done` while the
// screen is still there. One commit at a time per screen: while one is under way another
// is refused (nullptr, nothing runs).
template <typename Screen>
ui::ProgressHUD* commitOverContainer(Screen& screen, const QString& label, std::function<void()> task,
                                     std::function<void()> finished, std::function<void(Screen&)> done)
{
    if (screen.view()->property(overlay_detail::kCommitUnderWay).toBool())
        return nullptr;
    return overlay_detail::runOverContainer<Screen>(screen, label, std::move(task), std::move(finished),
                                                    std::move(done), true);
}

// A commit's closing step: pops `screen` only while it is the top of its container, so a
// screen pushed over it meanwhile is never taken away instead. True when it popped.
inline bool popIfOnTop(ui::ViewController& screen)
{
    ui::NavigationController* nav = screen.navigationController();
    if (!nav || nav->topViewController() != &screen)
        return false;
    nav->popViewController(true);
    return true;
}

} // namespace kv::school
