// The account and settings screens' fixture: the signed-in screen fixture (offscreen,
// virtual time, a fresh data root, the stand-in web service and a session pointed at it)
// with the shell's accounts, and the shell's screens registered by name as the
// application registers them.
#pragma once

#include "ShellTestSupport.h"

#include "Platform/UI/NavigationController.h"
#include "Platform/UI/TextField.h"
#include "Tests/Support/ScreenFixture.h"

#include <functional>
#include <memory>

namespace kv::shell::test {

class AccountFixture : public kvtest::SignedInScreenFixture {
protected:
    AccountFixture() { deviceIdentifier = "test-device"; }
    void SetUp() override;
    void TearDown() override;
    void endFixture() override;

    // Moves virtual time on in small steps until `pred` holds, letting other threads (the
    // stand-in, the session's worker, an overlay's task) run between the steps; after
    // `maxSeconds` of virtual time it only runs the main queue. False when `pred` still
    // does not hold 20 s of real time after the start.
    bool advanceUntil(const std::function<bool()>& pred, double maxSeconds = 30);
    // Runs the main queue (without moving virtual time) until `pred` holds; real-time
    // limit 10 s.
    bool runUntil(const std::function<bool()>& pred) { return eventually(pred); }

    // Signs the session in (status 3, worker running) as `phone`.
    void signIn(const std::string& phone, const std::string& password);

    // `screen` as the root of a navigation container presented over a plain root screen,
    // as the sign-in screen and the More menu present theirs.
    std::shared_ptr<ui::NavigationController> present(std::shared_ptr<ui::ViewController> screen);
    // `screen` pushed onto a navigation container that is the window's root.
    std::shared_ptr<ui::NavigationController> pushOnRoot(std::shared_ptr<ui::ViewController> screen);

    // How a screen answers its code request.
    enum class CodeAnswer {
        // In the background without an overlay (the recovery screen): the main thread
        // keeps turning, watched, until `answered` holds.
        InTheBackground,
        // In the background under the screen's progress overlay (the registration screen):
        // the main thread keeps turning, watched, until the overlay has gone.
        UnderOverlay,
    };
    // Types `phone` into `phoneField` and triggers `screen`'s right bar item, its code
    // request; returns once the answer is applied.
    void askForCode(ui::ViewController& screen, ui::TextField& phoneField, const QString& phone, CodeAnswer answer,
                    const std::function<bool()>& answered = {});
    // True while a progress overlay shows over `screen`.
    static bool overlayShowing(ui::ViewController& screen);

    // A picture of the window, checked to carry real glyphs for `texts` in `font`.
    void screenshot(const QString& name, const QStringList& texts, const QFont& font);

    // The window's root, under what the tests present (the fixture's navigation
    // container stays out of the window).
    std::shared_ptr<ui::ViewController> base;
};

} // namespace kv::shell::test
