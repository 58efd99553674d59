#include "Platform/UI/ProgressHUD.h"
#include "UiTestSupport.h"

#include <atomic>
#include <thread>

namespace {

class ProgressHUDTest : public uitest::UiTest {};

TEST_F(ProgressHUDTest, RunsTheTaskOffTheMainThreadThenTheCompletionOnIt)
{
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    auto* hud = new ui::ProgressHUD(screen->view());
    hud->setLabelText("加载中..");
    std::atomic<bool> taskOnMain{true};
    bool completionOnMain = false;
    bool completed = false;
    ASSERT_TRUE(hud->showWhileExecuting(
        [&] { taskOnMain = platform::MainQueue::isMainThread(); },
        [&] {
            completionOnMain = platform::MainQueue::isMainThread();
            completed = true;
        },
        false));
    EXPECT_TRUE(hud->isShowing());
    EXPECT_FALSE(hud->showWhileExecuting([] {}, [] {}, false)) << "one task at a time";
    uitest::shot(&app().window(), "progress_overlay");
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return completed; }));
    EXPECT_FALSE(taskOnMain);
    EXPECT_TRUE(completionOnMain);
    EXPECT_FALSE(hud->isShowing());
    EXPECT_FALSE(hud->isExecuting());
    delete hud;
}

TEST_F(ProgressHUDTest, DeletingWhileTheTaskRunsDropsTheCompletion)
{
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    auto* hud = new ui::ProgressHUD(screen->view());
    std::atomic<bool> release{false};
    bool completed = false;
    hud->showWhileExecuting(
        [&] {
            while (!release)
                std::this_thread::yield();
        },
        [&] { completed = true; }, false);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    delete hud; // joins the task's thread
    releaser.join();
    pump();
    EXPECT_FALSE(completed);
}

TEST_F(ProgressHUDTest, HidesAfterADelayInVirtualTime)
{
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    auto* hud = new ui::ProgressHUD(screen->view());
    hud->setMode(ui::ProgressHUD::Mode::Text);
    hud->show(true);
    advance(0.3);
    EXPECT_DOUBLE_EQ(hud->alpha(), 1.0);
    hud->hide(true, 1.5);
    advance(1.4);
    EXPECT_TRUE(hud->isShowing());
    advance(0.5);
    EXPECT_FALSE(hud->isShowing());
    EXPECT_TRUE(hud->isHiddenView());
    delete hud;
}

} // namespace
