/*
 * Exercises three UI platform services through their testing hooks. The URL opener records only
 * the addresses it accepts. The shared audio session delivers route changes to its listeners until
 * they are removed, and lets a listener switch the output to the speaker. The Qt event loop of the
 * shared application drains the core main queue, for both immediate and delayed work. Each test
 * first resets the shared service state it touches, since all three are shared across tests.
 */
#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Services.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(UrlOpener, RecordsValidAddressesOnly)
{
    // Clear the record first, because the opener's list is shared and would otherwise still hold
    // addresses from earlier tests.
    ui::UrlOpener::clearForTesting();
    EXPECT_TRUE(ui::UrlOpener::openUrl("http://127.0.0.1:1983/index.htm"));
    EXPECT_TRUE(ui::UrlOpener::openUrl("tel:10086"));
    // An empty string and a string with no scheme are both refused and left out of the record.
    EXPECT_FALSE(ui::UrlOpener::openUrl(""));
    EXPECT_FALSE(ui::UrlOpener::openUrl("no scheme here"));
    // Only the two accepted addresses appear, in the order they were opened.
    EXPECT_EQ(ui::UrlOpener::openedUrls(), (QStringList{"http://127.0.0.1:1983/index.htm", "tel:10086"}));
}

TEST(AudioSession, RouteChangesReachListenersAndSpeakerOverride)
{
    auto& s = ui::AudioSession::shared();
    s.resetForTesting();
    s.setCategoryPlayAndRecord();
    EXPECT_TRUE(s.setActive(true));
    // From here on, activation is forced to fail, so the same call that just succeeded returns
    // false.
    s.setActivationFails(true);
    EXPECT_FALSE(s.setActive(true));
    std::vector<std::pair<ui::AudioSession::ChangeReason, size_t>> heard;
    // The listener logs each reason with the number of outputs it got. When the receiver comes
    // first, the listener calls overrideToSpeaker from inside the notification.
    int id = s.addRouteChangeListener([&](ui::AudioSession::ChangeReason r, const std::vector<ui::AudioSession::Output>& o) {
        heard.emplace_back(r, o.size());
        if (!o.empty() && o[0] == ui::AudioSession::Output::BuiltInReceiver)
            ui::AudioSession::shared().overrideToSpeaker();
    });
    s.simulateRouteChange(ui::AudioSession::ChangeReason::OldDeviceUnavailable, {ui::AudioSession::Output::BuiltInReceiver});
    // The speaker is current only because of the override made inside the listener.
    EXPECT_EQ(s.currentOutputs(), std::vector<ui::AudioSession::Output>{ui::AudioSession::Output::BuiltInSpeaker});
    s.removeRouteChangeListener(id);
    s.simulateRouteChange(ui::AudioSession::ChangeReason::NewDeviceAvailable, {ui::AudioSession::Output::Headphones});
    // Only the first change was heard: removing the listener by its id stops any later
    // notification.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, ui::AudioSession::ChangeReason::OldDeviceUnavailable);
    // Reset again so the forced failure and the overridden route do not reach other tests.
    s.resetForTesting();
}

// The Qt event loop drains the core main queue: work posted from another thread runs
// on the main thread without anyone calling runUntilIdle.
TEST(MainQueueDriver, EventLoopRunsPostedWork)
{
    platform::MainQueue::resetForTesting();
    // Binding the queue to this test thread makes it count as the main thread, which the posted
    // closure checks.
    platform::MainQueue::bindToCurrentThread();
    ui::Application::shared();
    std::atomic<bool> ran{false};
    bool onMain = false;
    std::thread t([&] {
        platform::MainQueue::post([&] {
            onMain = platform::MainQueue::isMainThread();
            ran = true;
        });
    });
    // Joining guarantees only that the post has happened. The closure itself waits in the queue
    // until events are processed on this thread.
    t.join();
    QElapsedTimer timer;
    timer.start();
    // Poll Qt events in 50 ms slices with a 5 second ceiling, so a queue that is never drained
    // fails the test instead of hanging it.
    while (!ran && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(onMain);

    // A delayed call is picked up by the driver's timer.
    bool late = false;
    // The call is due 10 ms later, so nothing is ready when the loop starts. WaitForMoreEvents
    // lets processEvents block until the timer fires.
    platform::MainQueue::postAfter(std::chrono::milliseconds(10), nullptr, [&] { late = true; });
    timer.restart();
    while (!late && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(late);
}

} // namespace
