// The process's application object: one phone-sized window with a swappable root
// controller, device facts, a simulated orientation, and the core main queue driven by
// the Qt event loop.
#pragma once

#include "Platform/UI/View.h"

#include <QSizeF>
#include <QString>

#include <memory>

class QApplication;

namespace ui {

class ViewController;

enum class ScreenPreset { Phone320x568, Phone375x667, Phone414x736 };

// Interface orientation values and their mask bits as the screens use them.
enum class Orientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 4, LandscapeRight = 3 };
constexpr unsigned kOrientationMaskPortrait = 2;
constexpr unsigned kOrientationMaskPortraitUpsideDown = 4;
constexpr unsigned kOrientationMaskLandscape = 24;
constexpr unsigned kOrientationMaskAll = 30;

struct DeviceInfo {
    QSizeF screenSize{375, 667};
    double scale = 2.0;
    int idiom = 0; // 0 phone, 1 tablet
    QString systemVersion = QStringLiteral("8.0");
    QString systemName = QStringLiteral("Linux");
};

class Window : public View {
public:
    Window();
    ~Window() override;

    ViewController* rootViewController() const { return m_root.get(); }
    // Replaces the root: the old root's view leaves (disappear calls), the new one fills
    // the window (appear calls once the window is visible).
    void setRootViewController(std::shared_ptr<ViewController> vc);
    void makeKeyAndVisible();
    bool isKeyAndVisible() const { return m_visible; }

    // Layers above the root (presented screens, alerts, overlays) are children too.
    void resizeToScreen(const QSizeF& size);

protected:
    bool isTopLevelView() const override { return true; }
    // Minimising the window sends the application to the background.
    void changeEvent(QEvent* e) override;

private:
    std::shared_ptr<ViewController> m_root;
    bool m_visible = false;
};

class Application {
public:
    // The application; creates the QApplication when none exists (tests need only this).
    static Application& shared();
    static bool exists();

    Window& window() { return *m_window; }
    Window* keyWindow() { return m_window.get(); }

    const DeviceInfo& device() const { return m_device; }
    void setScreenPreset(ScreenPreset preset);
    // The preset the setting KV_SCREEN names: "320", "375" or "414" (the screen's width in
    // points). Anything else gives the 375 preset and a log line; no setting gives it
    // quietly. The application applies it when it starts.
    static ScreenPreset screenPresetForSetting(const char* value);
    void setIdiom(int idiom) { m_device.idiom = idiom; }

    // Simulated rotation: applied when the visible screen allows it.
    Orientation orientation() const { return m_orientation; }
    bool rotateTo(Orientation o);

    // The status bar belongs to the phone; on this desktop its style is only kept.
    enum class StatusBarStyle { Default = 0, LightContent = 1 };
    void setStatusBarStyle(StatusBarStyle s) { m_statusBarStyle = s; }
    StatusBarStyle statusBarStyle() const { return m_statusBarStyle; }
    // Kept the same way: whether it is hidden and which way it is turned (full-screen
    // video turns it to landscape and hides it).
    void setStatusBarHidden(bool hidden) { m_statusBarHidden = hidden; }
    bool isStatusBarHidden() const { return m_statusBarHidden; }
    void setStatusBarOrientation(Orientation o) { m_statusBarOrientation = o; }
    Orientation statusBarOrientation() const { return m_statusBarOrientation; }
    void setNetworkActivityIndicatorVisible(bool on) { m_networkActivity = on; }
    bool isNetworkActivityIndicatorVisible() const { return m_networkActivity; }

    // The device identifier of this installation (kept in the data root).
    static std::string deviceIdentifier();

    // Runs the event loop (and with it the core main queue) until the application quits.
    // Quitting posts platform::kApplicationWillTerminate on the default center first.
    int exec();

    ~Application();

private:
    Application();

    std::unique_ptr<QApplication> m_ownedApp;
    std::unique_ptr<Window> m_window;
    DeviceInfo m_device;
    Orientation m_orientation = Orientation::Portrait;
    StatusBarStyle m_statusBarStyle = StatusBarStyle::Default;
    bool m_statusBarHidden = false;
    bool m_networkActivity = false;
    Orientation m_statusBarOrientation = Orientation::Portrait;
    struct Driver;
    std::unique_ptr<Driver> m_driver;
    class TouchRouter;
    std::unique_ptr<TouchRouter> m_router;
};

// Drains the core main queue now (work ready at the clock's current time). Tests that
// advance a virtual clock call this; the event loop does it by itself otherwise.
std::size_t runMainQueue();

} // namespace ui
