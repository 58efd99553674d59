/*
 * Builds three steps: the conversation list, whose class group chat is opened and answered once a
 * message from someone else shows; the moments feed once it holds moments; and the first moment's
 * detail. All waiting goes through waitFor, which re-posts itself every kPoll for up to kPolls
 * tries. Once ready, waitFor runs a continuation after a one-second pause, or reports success when
 * none is given. A continuation takes over the done callback, so it must call done itself. Screens
 * are held weakly while waiting, so a screen that goes away makes the test false and the step
 * fails when the budget runs out.
 */
#include "Classes/app/demo/DemoSteps.h"

#include "Classes/app/demo/DemoViews.h"

#include "Classes/session/MyCameraUser.h"
#include "Classes/social/CSChatMessageViewController.h"
#include "Classes/social/MessageRecordViewController.h"
#include "Classes/social/MomentsViewController.h"
#include "Classes/social/MovementDetailViewController.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/TableView.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace kv::app::demo {
namespace socialRoad {

using kv::social::CSChatMessageViewController;
using kv::social::MessageRecordViewController;
using kv::social::MomentsViewController;
using kv::social::MovementDetailViewController;

namespace {

using namespace std::chrono_literals;
// 30 s at the 250 ms kPoll gives 120 polls per wait.
constexpr int kPolls = 30s / kPoll;

// Polls `ready` until it holds (then `then` after a short pause for the drawing) or the
// time is up (the step fails with its picture).
void waitFor(std::function<bool()> ready, int left, const char* shot, const char* what, Done done,
             std::function<void()> then = {})
{
    if (ready()) {
        // When a continuation is given, it replaces the success report and is responsible for
        // calling done.
        platform::MainQueue::postAfter(1s, nullptr, [then, shot, done] {
            if (then)
                then();
            else
                done(shot, true);
        });
        return;
    }
    if (left <= 0) {
        std::printf("demo: %s\n", what);
        // The failure uses the step's picture name, so finish pictures the screen as it stands.
        done(shot, false);
        return;
    }
    platform::MainQueue::postAfter(
        kPoll, nullptr, [ready, left, shot, what, done, then] { waitFor(ready, left - 1, shot, what, done, then); });
}

bool chatShowsWaitingMessage()
{
    auto* chat = topScreen<CSChatMessageViewController>();
    auto* rows = findView<ui::TableView>(chat, QStringLiteral("tableView"));
    if (!rows)
        return false;
    // A row counts only when its sender differs from the signed-in user's index, so the account's
    // own sent texts never end the wait.
    const std::string me = kv::MyCameraUser::sharedUser().info().index;
    for (int i = 0; i < chat->numberOfRows(*rows, 0); ++i)
        if (chat->recordAt(i).senderIndex().value_or("") != me)
            return true;
    return false;
}

} // namespace

std::vector<DemoDriver::Step> steps()
{
    auto chat = [](Done done) {
        ui::NavigationController* nav = rootNavigation();
        auto list = std::dynamic_pointer_cast<MessageRecordViewController>(
            ui::ViewControllerRegistry::make(MessageRecordViewController::kClassName));
        if (!nav || !list) {
            done("demo_chat", false);
            return;
        }
        nav->pushViewController(list, true);
        std::weak_ptr<MessageRecordViewController> weak = list;
        auto loaded = [weak] {
            auto l = weak.lock();
            // This is ready only after at least one load has completed and none is running, so the
            // empty state before the first load is not taken as loaded.
            return l && l->loadCount() > 0 && !l->isLoading() && findView(l.get(), QStringLiteral("aTableView"));
        };
        // The class group row opens the group chat; the text goes once the waiting
        // message has come in.
        auto openGroup = [weak, done] {
            auto l = weak.lock();
            auto* rows = findView<ui::TableView>(l.get(), QStringLiteral("aTableView"));
            if (!rows) {
                done("demo_chat", false);
                return;
            }
            // Row (0, 0) is selected through the controller's own selection method rather than a
            // tap on the table.
            l->didSelectRow(*rows, {0, 0});
            // This is a nested wait: the group chat must be on top and show a message from another
            // sender before the text is sent.
            waitFor(chatShowsWaitingMessage, kPolls, "demo_chat", "the group chat shows no delivered message", done,
                    [done] {
                        auto* group = topScreen<CSChatMessageViewController>();
                        if (!group) {
                            done("demo_chat", false);
                            return;
                        }
                        // The text goes through the same handler as the send key.
                        group->sendKeyClicked(QStringLiteral("收到，明天见 #[face/png/f_static_001.png]#"));
                        platform::MainQueue::postAfter(1s, nullptr, [done] { done("demo_chat", true); });
                    });
        };
        waitFor(loaded, kPolls, "demo_chat", "the conversation list did not load", done, openGroup);
    };
    auto moments = [](Done done) {
        ui::NavigationController* nav = rootNavigation();
        auto feed = std::dynamic_pointer_cast<MomentsViewController>(
            ui::ViewControllerRegistry::make(MomentsViewController::kClassName));
        if (!nav || !feed) {
            done("demo_moments", false);
            return;
        }
        // Popping first makes the feed sit directly on the main screen.
        nav->popToRootViewController(false);
        nav->pushViewController(feed, true);
        std::weak_ptr<MomentsViewController> weak = feed;
        // The photos come from the stand-in; a few seconds let them arrive.
        waitFor(
            [weak] {
                auto f = weak.lock();
                return f && !f->isFetching() && !f->momoents().empty();
            },
            kPolls, "demo_moments", "the moments feed shows no moment", done,
            [done] { platform::MainQueue::postAfter(2s, nullptr, [done] { done("demo_moments", true); }); });
    };
    auto detail = [](Done done) {
        auto* feed = topScreen<MomentsViewController>();
        // The detail step relies on the feed from the previous step still being on top and holding
        // moments.
        if (!feed || feed->momoents().empty()) {
            done("demo_moment_detail", false);
            return;
        }
        feed->enterMomentsDetailView(feed->momoents().front());
        // This is ready as soon as a moment detail screen tops the stack; its content then gets
        // one more second after waitFor's pause.
        waitFor([] { return topScreen<MovementDetailViewController>() != nullptr; }, kPolls, "demo_moment_detail",
                "the moment detail did not open", done,
                [done] { platform::MainQueue::postAfter(1s, nullptr, [done] { done("demo_moment_detail", true); }); });
    };
    return {chat, moments, detail};
}

} // namespace socialRoad

std::vector<DemoDriver::Step> socialSteps()
{
    return socialRoad::steps();
}

} // namespace kv::app::demo
