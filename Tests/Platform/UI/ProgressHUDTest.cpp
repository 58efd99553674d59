/*
 * Tests the progress overlay. showWhileExecuting runs a task off the main thread and its
 * completion back on the main queue, one task at a time. Deleting the overlay, or its screen
 * leaving, drops the completion without waiting for the task. overScreen attaches the overlay to
 * the screen's navigation container when there is one, and a delayed hide follows virtual time.
 * Gate holds a task in a wait the test controls and shows when the task has reached it.
 */
#include "Platform/UI/ProgressHUD.h"
#include "Platform/UI/NavigationController.h"
#include "UiTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A task's wait that the test ends.
class Gate {
public:
    // Returns when open() is called or when the bound passes. m_waiting is true only while the
    // caller is inside the wait, so waiting() tells the test that the task has got there.
    void waitOpen(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting = true;
        // The predicate covers spurious wake-ups and also an open() that came before the wait
        // began, in which case the call returns at once.
        m_cv.wait_for(lock, bound, [this] { return m_open; });
        m_waiting = false;
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    bool waiting()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex; // guards both flags
    std::condition_variable m_cv;
    bool m_waiting = false;
    bool m_open = false;
};

class ProgressHUDTest : public uitest::UiTest {};

TEST_F(ProgressHUDTest, RunsTheTaskOffTheMainThreadThenTheCompletionOnIt)
{
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    auto* hud = new ui::ProgressHUD(screen->view());
    hud->setLabelText("加载中..");
    // Atomic because the task writes it on another thread. It starts true, so a task that never
    // ran also fails the check.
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
    // Refused while the first task is still executing.
    EXPECT_FALSE(hud->showWhileExecuting([] {}, [] {}, false)) << "one task at a time";
    uitest::shot(&app().window(), "progress_overlay");
    // The completion comes back through the main queue, so that queue has to be run for it to
    // arrive.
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
    // The task waits as a request to a silent server would (bounded, so an overlay that
    // waited for it would show as a failure rather than a hang).
    auto gate = std::make_shared<Gate>();
    bool completed = false;
    hud->showWhileExecuting([gate] { gate->waitOpen(std::chrono::seconds(10)); }, [&] { completed = true; }, false);
    // The overlay is deleted only once the task is inside its wait, so the deletion truly happens
    // mid-task.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return gate->waiting(); }));
    delete hud; // as its screen goes: neither waits for the task nor keeps its completion
    EXPECT_TRUE(gate->waiting()) << "the overlay went without waiting for its task";
    gate->open();
    // The task ends once the gate opens. completed staying false shows that the deleted overlay's
    // completion was dropped.
    ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
    EXPECT_FALSE(gate->waiting());
    EXPECT_FALSE(completed);
}

// An overlay over a screen covers its navigation container, bar included, and goes with
// the screen, whichever way the screen leaves.
TEST_F(ProgressHUDTest, OverAScreenCoversItsContainerAndGoesWithTheScreen)
{
    // The same steps run once with the popped screen kept alive and once with it destroyed.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "screen destroyed" : "screen popped and kept");
        auto nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        app().window().setRootViewController(nav);
        auto screen = std::make_shared<ui::ViewController>();
        nav->pushViewController(screen, false);
        pump();
        EXPECT_EQ(ui::ProgressHUD::containerViewOf(*screen), nav->view());
        QPointer<ui::ProgressHUD> hud = ui::ProgressHUD::overScreen(*screen);
        auto gate = std::make_shared<Gate>();
        bool completed = false;
        hud->showWhileExecuting([gate] { gate->waitOpen(std::chrono::seconds(10)); }, [&] { completed = true; }, false);
        EXPECT_EQ(hud->superview(), nav->view());
        // Because it is attached to the container's view, the overlay covers the navigation bar as
        // well.
        EXPECT_TRUE(hud->geometry().contains(nav->navigationBar()->geometry()));
        ASSERT_TRUE(platform::MainQueue::runUntil([&] { return gate->waiting(); }));
        nav->popViewController(false);
        if (destroyed)
            screen.reset();
        pump();
        // The overlay goes in both passes, including when the popped screen is still kept alive.
        EXPECT_TRUE(hud.isNull()) << "gone with the screen, at once";
        gate->open();
        ASSERT_TRUE(uitest::runUntilHandedOffWorkEnds());
        EXPECT_FALSE(completed);
        // The root is cleared between passes so each pass starts from a new navigation container.
        app().window().setRootViewController(nullptr);
        pump();
    }
    // Without a container the screen's own view holds it.
    auto alone = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(alone);
    EXPECT_EQ(ui::ProgressHUD::containerViewOf(*alone), alone->view());
    ui::ProgressHUD* hud = ui::ProgressHUD::overScreen(*alone);
    EXPECT_EQ(hud->superview(), alone->view());
}

TEST_F(ProgressHUDTest, HidesAfterADelayInVirtualTime)
{
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    auto* hud = new ui::ProgressHUD(screen->view());
    hud->setMode(ui::ProgressHUD::Mode::Text);
    hud->show(true);
    advance(0.3);
    // After 0.3 seconds of virtual time, the show animation has reached full opacity.
    EXPECT_DOUBLE_EQ(hud->alpha(), 1.0);
    hud->hide(true, 1.5);
    // The hide waits 1.5 seconds, so the overlay is still showing at 1.4 and gone by 1.9.
    advance(1.4);
    EXPECT_TRUE(hud->isShowing());
    advance(0.5);
    EXPECT_FALSE(hud->isShowing());
    EXPECT_TRUE(hud->isHiddenView());
    delete hud;
}

} // namespace
