// The application object's life-cycle notifications: quitting posts "will terminate"
// before the event loop returns; minimising the window posts "did enter background".
#include "Platform/Core/NotificationCenter.h"
#include "Tests/Platform/UI/UiTestSupport.h"

#include <QTimer>

namespace {

class ApplicationLifecycle : public uitest::UiTest {
protected:
    // The fixture itself is the observer token, so TearDown can remove both observers with one
    // call.
    void SetUp() override
    {
        UiTest::SetUp();
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(platform::kApplicationWillTerminate, this, [this](const platform::Notification&) {
            ++terminated;
            // True only if the notification comes while the application object still exists and is
            // not closing down.
            loopRunningAtTerminate = QCoreApplication::instance() && !QCoreApplication::closingDown();
        });
        center.addObserver(platform::kApplicationDidEnterBackground, this,
                           [this](const platform::Notification&) { ++backgrounded; });
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        // Undoes the minimising in the test below, so later tests start with a normal window.
        app().window().showNormal();
        UiTest::TearDown();
    }

    int terminated = 0;
    bool loopRunningAtTerminate = false;
    int backgrounded = 0;
};

TEST_F(ApplicationLifecycle, QuittingPostsWillTerminateOnce)
{
    // A zero-delay timer queues the quit, so exec() first enters the event loop and then returns
    // through the terminate path.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    app().exec();
    EXPECT_EQ(terminated, 1);
    EXPECT_TRUE(loopRunningAtTerminate);
    EXPECT_EQ(backgrounded, 0);
}

TEST_F(ApplicationLifecycle, MinimisingTheWindowPostsDidEnterBackground)
{
    ui::Window& window = app().window();
    // Entering the minimised state posts the background notification once.
    window.showMinimized();
    EXPECT_EQ(backgrounded, 1);
    window.showMinimized();
    EXPECT_EQ(backgrounded, 1) << "already in the background";
    window.showNormal();
    EXPECT_EQ(backgrounded, 1) << "coming back is no second background";
    // A new minimise after restoring counts as a new entry into the background.
    window.showMinimized();
    EXPECT_EQ(backgrounded, 2);
    // Minimising must never be taken as termination.
    EXPECT_EQ(terminated, 0);
}

} // namespace
