// The base of the screens' tests: the offscreen application in virtual time (UiTest)
// with a navigation container as the window's root, and one order of tear-down: the
// screens go, the work they handed off ends, then what the fixture itself runs (its
// session, stores and stand-ins) ends. SignedInScreenFixture adds the stand-in web
// service and a session over it (StandinSession.h). A folder's fixture derives from one
// of the two and keeps only its own: its screens' factories and its stand-in's replies.
// The phone's time zone, where a case needs one, is a ScopedTimeZone of the case.
// services() gives the screens the fixture's own: its defaults, and with a session its
// session and stores; `appState` stands in for the application's delegate where a case
// points the services at it.
#pragma once

#include "Classes/services/ScreenServices.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/views/Toast.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/NavigationController.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/FakeApplicationState.h"
#include "Tests/Support/StandinSession.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kvtest {

// The text of the toast on screen, empty when none.
inline QString toastText()
{
    kv::Toast* t = kv::Toast::current();
    return t && t->label() ? t->label()->text() : QString();
}

class ScreenFixture : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        app().setScreenPreset(screenPreset);
        defaults = std::make_unique<platform::UserDefaults>(root_ / "defaults.plist");
        nav = std::make_shared<ui::NavigationController>(std::make_shared<ui::ViewController>());
        app().window().setRootViewController(nav);
        pump();
    }

    void TearDown() override
    {
        // A toast fades out by the clock: it has gone before the next case, which would
        // read its text otherwise.
        if (kv::Toast* t = kv::Toast::current()) {
            t->dismiss();
            advance(kv::Toast::kFadeSeconds + 0.05);
        }
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0, false);
        app().window().setRootViewController(nullptr);
        nav.reset();
        pump();
        // With the screens gone, the work they handed off ends; what it posts back runs
        // meanwhile (a late answer must touch nothing of theirs).
        EXPECT_TRUE(uitest::runUntilHandedOffWorkEnds());
        pump();
        endFixture();
        UiTest::TearDown();
    }

    // What the fixture runs besides the screens ends here, after the screens' handed-off
    // work and before the application's state is reset.
    virtual void endFixture() {}

    // Runs the main queue until `condition` holds; false after `deadline` of real time.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        return kvtest::eventually(condition, deadline,
                                  [&] { platform::MainQueue::runUntil(condition, std::chrono::milliseconds(20)); });
    }

    // The same, moving virtual time on by `step` seconds between looks (timers and the
    // session's worker follow the virtual clock) and giving the stand-ins' answers up to
    // `answer` of real time to arrive at each step.
    bool eventuallyAdvancing(const std::function<bool()>& condition, double step,
                             std::chrono::milliseconds answer = std::chrono::milliseconds(20),
                             std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        return kvtest::eventually(condition, deadline, [&] {
            advance(step);
            platform::MainQueue::runUntil(condition, answer);
        });
    }

    // The session's worker sends what is queued on its passes of the virtual clock: until
    // `condition` holds, waits for the worker to sleep (up to `sleeping`), moves virtual
    // time on by `step` seconds and runs the main queue up to `answer` for the reply.
    bool driveWorkerUntil(const std::function<bool()>& condition, double step = 1.0,
                          std::chrono::milliseconds sleeping = std::chrono::milliseconds(500),
                          std::chrono::milliseconds answer = std::chrono::milliseconds(300),
                          std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        return kvtest::eventually(condition, deadline, [&] {
            clock_.waitForSleepers(1, sleeping);
            advance(step);
            platform::MainQueue::runUntil(condition, answer);
        });
    }

    // Pushes `screen` on the navigation container without animation.
    template <typename T>
    std::shared_ptr<T> push(std::shared_ptr<T> screen)
    {
        nav->pushViewController(screen, false);
        pump();
        return screen;
    }

    static QString toastText() { return kvtest::toastText(); }

    // What the screens of a case use around them: the fixture's defaults, the rest the
    // process's own (the application's state too: none, as no launch ran).
    virtual kv::ScreenServices services() const
    {
        kv::ScreenServices s;
        s.userDefaults = defaults.get();
        return s;
    }

    // Set before SetUp (in the fixture's constructor): the phone's screen.
    ui::ScreenPreset screenPreset = ui::ScreenPreset::Phone375x667;

    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<ui::NavigationController> nav;
    FakeApplicationState appState;
};

// A session against the stand-in web service on loopback (StandinSession), with the
// network reachable over Wi-Fi; the folder's fixture adds its accounts and their data
// after SetUp, and a test signs in as one of them.
class SignedInScreenFixture : public ScreenFixture, protected StandinSession {
protected:
    void SetUp() override
    {
        ScreenFixture::SetUp();
        if (HasFatalFailure())
            return;
        {
            // The fixture's fresh settings (the last case's reach the disk first): the
            // test's work.
            uitest::TestBodyWork reloading;
            platform::UserDefaults::reloadForTesting();
        }
        platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
        {
            // Starting the fixture's stand-in and stores (the store's first commit reaches
            // the disk): the test's work.
            uitest::TestBodyWork starting;
            startSession(root_, *defaults);
        }
    }

    void endFixture() override
    {
        {
            // The fixture's own session, stores and stand-in end: the test's work, no
            // screen's.
            uitest::TestBodyWork ending;
            endSession();
        }
        kv::Clientkind::resetForTesting();
        platform::Reachability::setFakeStatus(std::nullopt);
    }

    // The fixture's services with its session and the stores it made (the moments cache
    // and object store only `withStores`).
    kv::ScreenServices services() const override
    {
        kv::ScreenServices s = ScreenFixture::services();
        s.user = session.get();
        s.babies = babies.get();
        s.topics = topics.get();
        s.store = store;
        return s;
    }

    // Signs the session in as `phone` (the worker starts).
    void signIn(const char* phone, const char* password)
    {
        session->setPhoneNum(phone);
        session->setLocalPwd(password);
        {
            // The fixture signs in directly, on the main thread: the test's work, no screen's.
            uitest::TestBodyWork signingIn;
            ASSERT_EQ(session->login(), 0);
        }
        pump();
    }
};

} // namespace kvtest
