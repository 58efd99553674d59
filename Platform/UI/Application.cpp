/*
 * Sets up the single application: a QApplication when none exists, the phone-sized window, the
 * screen preset from KV_SCREEN, a driver that runs the core main queue from Qt's event loop, and
 * an application-wide event filter for touches. Window swaps root controllers and keeps the
 * appearance calls ordered: all begins, then the view swap, then all ends. It reports minimising
 * as entering the background. The touch router follows one left-button press at a time: a move
 * past the slop inside a scroll view may cancel controls under the finger and become a drag, and a
 * short press and release in the top strip counts as a status-bar tap. Rotation is checked against
 * the topmost presented controller.
 */
#include "Platform/UI/Application.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ScreenTransition.h"
#include "Platform/UI/ScrollView.h"
#include "Platform/UI/ViewController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace ui {

// Runs the core main queue from the Qt event loop: wake() queues a drain on the main
// thread; a single-shot timer follows the earliest delayed call.
struct Application::Driver : public QObject, public platform::MainQueue::Driver {
    // Re-armed after each drain to the queue's next deadline, so delayed work runs without
    // polling.
    QTimer timer;
    // Coalesces wakes from any thread: exchange returns the old value, so only the first wake
    // since the last drain posts a call.
    std::atomic<bool> pending{false};

    Driver()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { drain(); });
    }

    void wake() override
    {
        if (pending.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before draining, so work posted during the drain queues a fresh call
                // instead of being lost.
                pending = false;
                drain();
            },
            Qt::QueuedConnection);
    }

    void drain()
    {
        platform::MainQueue::drainReady();
        // Work made ready during the drain goes to a new queued call, which lets Qt events already
        // waiting run first.
        if (platform::MainQueue::hasReadyWork()) {
            wake();
            return;
        }
        auto next = platform::MainQueue::nextDeadline();
        // With nothing scheduled the timer is stopped; the next post wakes the driver again.
        if (!next) {
            timer.stop();
            return;
        }
        auto now = platform::Clock::current().monotonicNow();
        // Work posted from another thread since the check above reads as due at the
        // earliest time point; subtracting from it would overflow.
        if (*next <= now) {
            wake();
            return;
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count();
        // Clamped to a day so it fits the timer's int: 1500 ms arms it for 1500 ms, a deadline
        // three days away arms it for 86,400,000 ms and the drain then re-arms it.
        timer.start(static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000)));
    }
};

// The phone's touch rule for scroll views: once a finger inside a scroll view moves far
// enough, the scroll view may take the touch over from the view under the finger.
class Application::TouchRouter : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(e);
            auto* w = qobject_cast<QWidget*>(o);
            // The same press object can reach this filter again as Qt passes it to parent widgets;
            // only its first receiver becomes the target.
            if (!w || me->button() != Qt::LeftButton || e == m_pressEvent)
                break;
            m_pressEvent = e;
            m_target = w;
            m_start = me->globalPosition();
            m_scroll = nearestScrollView(w);
            m_dragging = false;
            break;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(e);
            // Only moves delivered to the pressed widget with the left button still held are
            // considered.
            if (!m_scroll || o != m_target || !(me->buttons() & Qt::LeftButton))
                break;
            QPointF delta = me->globalPosition() - m_start;
            if (!m_dragging) {
                // The slop is a Manhattan distance of 8: a move of (5, 4) gives 9 and starts a
                // drag, (3, 4) gives 7 and does not.
                if (delta.manhattanLength() < kSlop || !m_scroll->isScrollEnabled())
                    break;
                View* under = nearestView(m_target);
                if (under && under != m_scroll) {
                    // The scroll view declined, so the touch stays with the view; clearing
                    // m_scroll keeps the rest of this gesture from dragging.
                    if (!m_scroll->touchesShouldCancelInContentView(under)) {
                        m_scroll = nullptr;
                        break;
                    }
                    // Every control from the pressed widget up to the scroll view stops tracking,
                    // so none of them fires when the finger lifts.
                    for (QWidget* p = m_target; p && p != m_scroll; p = p->parentWidget()) {
                        if (auto* c = dynamic_cast<Control*>(p))
                            c->cancelTracking();
                    }
                }
                m_dragging = true;
                m_scroll->beginDrag();
            }
            // The offset passed is the total since the press, not the step since the last move.
            m_scroll->dragBy(delta);
            // Consumed, so the pressed widget does not also see the drag's moves.
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (o != m_target)
                break;
            // Only a release that ends a drag is swallowed; a plain tap reaches its widget.
            bool swallow = m_dragging && m_scroll;
            if (!m_dragging)
                statusBarTap(static_cast<QMouseEvent*>(e)->globalPosition());
            if (swallow)
                m_scroll->endDrag();
            m_dragging = false;
            m_scroll = nullptr;
            m_target = nullptr;
            m_pressEvent = nullptr;
            if (swallow)
                return true;
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    // A tap on the status bar (the window's top strip) scrolls the one scroll view that
    // answers it back to its top.
    void statusBarTap(const QPointF& releasedAt)
    {
        if (!Application::exists())
            return;
        Window& win = Application::shared().window();
        // The status bar strip is the window's top 20 points.
        const double top = 20;
        // Both the press and the release must fall inside the strip, so a drag that starts or ends
        // there does not count.
        if (win.mapFromGlobal(m_start).y() < 0 || win.mapFromGlobal(m_start).y() >= top ||
            win.mapFromGlobal(releasedAt).y() < 0 || win.mapFromGlobal(releasedAt).y() >= top)
            return;
        ScrollView::scrollToTopFromStatusBar(&win);
    }

    static constexpr double kSlop = 8;

    static ScrollView* nearestScrollView(QWidget* w)
    {
        for (; w; w = w->parentWidget()) {
            if (auto* s = dynamic_cast<ScrollView*>(w))
                return s;
        }
        return nullptr;
    }
    static View* nearestView(QWidget* w)
    {
        for (; w; w = w->parentWidget()) {
            if (auto* v = dynamic_cast<View*>(w))
                return v;
        }
        return nullptr;
    }

    // Compared by address only, to recognise the same press arriving again.
    const QEvent* m_pressEvent = nullptr;
    // QPointer clears itself if the widget is deleted mid-gesture, so later events do not touch a
    // dead widget.
    QPointer<QWidget> m_target;
    QPointer<ScrollView> m_scroll;
    QPointF m_start;
    bool m_dragging = false;
};

// Starts at the 375 by 667 size; Application resizes it to the chosen preset.
Window::Window() : View(QRectF(QPointF(0, 0), QSizeF(375, 667)))
{
    setWindowTitle(QStringLiteral("KinderView"));
    setBackgroundColor(Qt::black);
}

Window::~Window() = default;

void Window::changeEvent(QEvent* e)
{
    View::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    // Only the step into the minimised state posts, not repeated state changes while minimised.
    const bool wasMinimised = static_cast<QWindowStateChangeEvent*>(e)->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !wasMinimised)
        platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidEnterBackground);
}

void Window::resizeToScreen(const QSizeF& size)
{
    setFrame(QRectF(QPointF(0, 0), size));
    setFixedSize(static_cast<int>(size.width()), static_cast<int>(size.height()));
}

void Window::setRootViewController(std::shared_ptr<ViewController> vc)
{
    // A slide between screens of the old root ends before the root changes.
    ScreenTransition::finish();
    auto old = m_root;
    // Setting the same controller again does nothing and sends no appearance calls.
    if (old == vc)
        return;
    bool onScreen = m_visible;
    // Appearance calls only go out while the window is visible; before that makeKeyAndVisible
    // sends the new root's.
    if (onScreen) {
        if (old)
            old->beginAppearance(false, false);
        if (vc)
            vc->beginAppearance(true, false);
    }
    if (vc) {
        View* v = vc->view();
        // The new view fills the window and follows later resizes through the mask.
        v->setFrame(bounds());
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        addSubview(v);
    }
    if (old) {
        // Screens the old root presented leave with it.
        for (ViewController* p = old->presentedViewController(); p; p = p->presentedViewController()) {
            if (p->isViewLoaded())
                p->view()->removeFromSuperview();
        }
        if (old->isViewLoaded())
            old->view()->removeFromSuperview();
    }
    // The local old still holds the previous controller, keeping it alive through its
    // endAppearance below.
    m_root = vc;
    if (onScreen) {
        if (old)
            old->endAppearance(false, false);
        if (vc)
            vc->endAppearance(true, false);
    }
}

void Window::makeKeyAndVisible()
{
    // A second call does not repeat the appearance calls.
    if (m_visible)
        return;
    m_visible = true;
    show();
    if (m_root) {
        m_root->beginAppearance(true, false);
        m_root->endAppearance(true, false);
    }
}

Application& Application::shared()
{
    // Lives until the process ends: screens and queued work may refer to it to the last.
    static Application* app = new Application;
    return *app;
}

bool Application::exists()
{
    return QApplication::instance() != nullptr;
}

Application::Application()
{
    if (!QApplication::instance()) {
        // Static because QApplication keeps references to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "kinderview";
        static char* argv[] = {name, nullptr};
        m_ownedApp = std::make_unique<QApplication>(argc, argv);
    }
    QApplication::setFont(Label::systemFont(15));
    m_window = std::make_unique<Window>();
    setScreenPreset(screenPresetForSetting(std::getenv("KV_SCREEN")));
    m_driver = std::make_unique<Driver>();
    platform::MainQueue::setDriver(m_driver.get());
    m_router = std::make_unique<TouchRouter>();
    qApp->installEventFilter(m_router.get());
    // Observers (the image cache's clean-up) run before the event loop returns.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
        platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillTerminate);
    });
}

Application::~Application()
{
    // The queue stops calling a driver that is about to be destroyed.
    platform::MainQueue::setDriver(nullptr);
}

ScreenPreset Application::screenPresetForSetting(const char* value)
{
    // Null or empty gives the 375 preset without a log line.
    if (!value || !*value)
        return ScreenPreset::Phone375x667;
    const std::string_view v(value);
    if (v == "320")
        return ScreenPreset::Phone320x568;
    if (v == "375")
        return ScreenPreset::Phone375x667;
    if (v == "414")
        return ScreenPreset::Phone414x736;
    // The value is cut to 16 characters in the log line.
    platform::logWarning("ui", "KV_SCREEN is \"" + std::string(v.substr(0, 16)) +
                                   "\", not 320, 375 or 414: the 375-point screen is used");
    return ScreenPreset::Phone375x667;
}

void Application::setScreenPreset(ScreenPreset preset)
{
    switch (preset) {
    case ScreenPreset::Phone320x568: m_device.screenSize = QSizeF(320, 568); break;
    case ScreenPreset::Phone375x667: m_device.screenSize = QSizeF(375, 667); break;
    case ScreenPreset::Phone414x736:
        m_device.screenSize = QSizeF(414, 736);
        m_device.scale = 3.0;
        break;
    }
    // The 414 preset uses scale 3 and the others 2, so switching back from 414 resets the scale.
    if (preset != ScreenPreset::Phone414x736)
        m_device.scale = 2.0;
    m_window->resizeToScreen(m_device.screenSize);
}

bool Application::rotateTo(Orientation o)
{
    // The screen on top decides: a presented screen covers the root.
    ViewController* root = m_window->rootViewController();
    while (root && root->presentedViewController())
        root = root->presentedViewController();
    // The mask bit is 1 shifted by the orientation's value: Portrait 1 gives 2, LandscapeRight 3
    // gives 8 and LandscapeLeft 4 gives 16, both inside the landscape mask 24.
    unsigned bit = 1u << static_cast<unsigned>(o);
    // With no root only portrait is allowed.
    unsigned mask = root ? root->supportedInterfaceOrientations() : kOrientationMaskPortrait;
    if (root && !root->shouldAutorotate())
        return false;
    if (!(mask & bit))
        return false;
    m_orientation = o;
    QSizeF s = m_device.screenSize;
    bool landscape = o == Orientation::LandscapeLeft || o == Orientation::LandscapeRight;
    // Landscape swaps the sides: 375 by 667 becomes 667 by 375.
    m_window->resizeToScreen(landscape ? QSizeF(s.height(), s.width()) : s);
    return true;
}

int Application::exec()
{
    return QApplication::exec();
}

std::string Application::deviceIdentifier()
{
    return platform::deviceIdentifier();
}

std::size_t runMainQueue()
{
    return platform::MainQueue::runUntilIdle();
}

} // namespace ui
