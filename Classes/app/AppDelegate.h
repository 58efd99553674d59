// The application delegate: the launch sequence, the application's state the screens
// read through ApplicationState (storage category, headphones flag, the platform resource
// trees, the shared activity indicator, the clean-up before sign-out and the sign-in
// screen kept for the whole run).
#pragma once

#include "Classes/services/ApplicationState.h"
#include "Classes/shell/VideoPlatformCalls.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Services.h"

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace ui {
class ViewController;
class Window;
} // namespace ui

namespace kv::shell {
class LoginViewController;
}

namespace kv::app {

inline constexpr const char* kDefaultsVersionInstalled = "versionInstalled";
inline constexpr int64_t kVersionInstalled = 4;

class AppDelegate : public kv::ApplicationState {
public:
    struct LaunchOptions {
        bool remoteNotification = false; // launched from a remote notification
    };
    struct Environment {
        kv::shell::VideoPlatformCalls video;        // empty: defaultVideoPlatformCalls()
        platform::UserDefaults* defaults = nullptr; // null: the standard defaults
        std::function<std::shared_ptr<kv::shell::LoginViewController>()> makeLogin; // null: by class name
    };

    AppDelegate();
    explicit AppDelegate(Environment env);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The delegate stored by the launch (null before a launch and after it is gone).
    static AppDelegate* App();

    // The launch sequence; always answers true.
    bool didFinishLaunchingWithOptions(const LaunchOptions& options);
    // The application stops being the active one (the launch wires it to Qt's application
    // state leaving "active"): a launch from a notification signs in by itself no more.
    void applicationWillResignActive();
    // The application ends: its event loop has returned (main calls it then) and nothing
    // runs the main queue any more. Every wait for the main thread gives up and no
    // platform request is current from now on; the talk-back capture stops; the session's
    // exchanges end and none starts, and its worker ends; the teacher's writes the service
    // has not taken get one short turn and what has not gone is kept for her account's
    // next sign-in; the object store closes once the worker has ended, after the units
    // already given; every wait of the platform's
    // channels on the network ends at once; the stream, the sound and talk-back stop, a
    // recording is closed whole and the platform session ends, on the platform's queues,
    // which the process's exit runs to their end. The main thread waits for none of it
    // (the capture's stop waits only for a callback under way).
    // The end itself is endApplication(*this).
    void applicationWillTerminate();

    void cleanBeforeDisconnect() override;
    // Sign-out as the user confirms it anywhere: the clean-up, AutoLogin "0" (stored at
    // once), and the sign-in screen as the window's root.
    void signOut() override;
    void showActivityView(ui::View* view, ui::ActivityIndicatorView::Style style) override;
    void hideActivityView() override;
    ui::ActivityIndicatorView* activityView() const { return m_activityView.data(); }
    void reConnect() {}

    // True on the taller phones (screen height, cut to whole points, above 567).
    static bool isNeweriPhone();
    // The text between the first "<elem>" and the first "</elem>" after it; empty when
    // either is missing.
    static std::string getElemValue(const std::string& elem, const std::string& text);

    ui::Window* window() const override;
    std::shared_ptr<kv::shell::LoginViewController> mainNavController() const { return m_mainNavController; }
    std::shared_ptr<ui::ViewController> signInScreen() const override;

    int32_t category() const override { return m_category; }
    void setCategory(int32_t c) override { m_category = c; }
    bool headPhonesOutput() const override { return m_headPhonesOutput; }
    bool openaAppByNotice() const override { return m_openaAppByNotice; }
    void setOpenaAppByNotice(bool on) { m_openaAppByNotice = on; }

    // The platform's trees die with its log-out (or the next log-in): whoever logs out
    // forgets them here first, on the main thread, so no list or screen reads a freed node.
    void forgetPlatformTrees() override;

    // The roots of the platform's resource trees (g_pDomainInfo, m_pLogicGroupHead,
    // g_vctResList, g_vctLogicgroup, g_pVideoResInfo) are ApplicationState's.

    // The callbacks the launch registers.
    static void EventCallBack(void* user, const void* event, int32_t code);
    static void AudioRouteChangeListener(AppDelegate& app, ui::AudioSession::ChangeReason reason,
                                         const std::vector<ui::AudioSession::Output>& outputs);

private:
    Environment m_env;
    std::shared_ptr<kv::shell::LoginViewController> m_mainNavController;
    QPointer<ui::ActivityIndicatorView> m_activityView;
    int32_t m_category = 0;
    std::atomic<bool> m_headPhonesOutput{false};
    std::atomic<bool> m_openaAppByNotice{false};
    int m_routeListener = 0;
    // The application's state as Qt reports it, followed from the launch on.
    QMetaObject::Connection m_stateWatch;
    bool m_active = false;
};

// The application's end (see applicationWillTerminate) for `state`, the state the screens
// read: readers of the platform's trees check its count, which the end moves on before the
// end's sign-out frees the trees.
void endApplication(kv::ApplicationState& state);

} // namespace kv::app
