#include "Platform/UI/ScreenTransition.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// A touch held while a slide runs, delivered afterwards to what is then under it.
struct HeldTouch {
    QEvent::Type type;
    QPointF global;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
};

// Holds the window's mouse presses, moves and releases (installed last, it sees them
// before the gesture recognisers' filter).
class TouchHold : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseMove &&
            t != QEvent::MouseButtonDblClick)
            return false;
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || !Application::exists())
            return false;
        Window& win = Application::shared().window();
        if (w != &win && !win.isAncestorOf(w))
            return false;
        auto* me = static_cast<QMouseEvent*>(e);
        // Qt hands an ignored press on to the parent as a new event: hold it once.
        HeldTouch touch{t == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : t, me->globalPosition(),
                        me->button(), me->buttons(), me->modifiers()};
        if (held.empty() || held.back().type != touch.type || held.back().global != touch.global)
            held.push_back(touch);
        return true;
    }
    std::vector<HeldTouch> held;
};

struct Running {
    int animation = 0;
    std::function<void(double)> step;
    std::function<void()> done;
};

double g_duration = 0;
Running* g_running = nullptr;
TouchHold* g_hold = nullptr;

void deliver(std::vector<HeldTouch> touches)
{
    if (!Application::exists())
        return;
    Window& win = Application::shared().window();
    for (const HeldTouch& t : touches) {
        if (ScreenTransition::isRunning()) {
            // A held tap started another slide: the rest waits for that one.
            g_hold->held.push_back(t);
            continue;
        }
        const QPoint inWindow = win.mapFromGlobal(t.global).toPoint();
        QWidget* target = win.childAt(inWindow);
        if (!target)
            target = &win;
        const QPointF local = target->mapFromGlobal(t.global);
        QMouseEvent e(t.type, local, t.global, t.button, t.buttons, t.modifiers);
        QApplication::sendEvent(target, &e);
    }
}

void end()
{
    Running* r = g_running;
    if (!r)
        return;
    g_running = nullptr;
    std::vector<HeldTouch> touches;
    if (g_hold) {
        touches = std::move(g_hold->held);
        g_hold->held.clear();
        qApp->removeEventFilter(g_hold);
    }
    if (r->step)
        r->step(1.0);
    auto done = std::move(r->done);
    delete r;
    if (done)
        done();
    deliver(std::move(touches));
}

} // namespace

double ScreenTransition::duration()
{
    return g_duration;
}

void ScreenTransition::setDuration(double seconds)
{
    g_duration = std::max(0.0, seconds);
}

bool ScreenTransition::isRunning()
{
    return g_running != nullptr;
}

void ScreenTransition::run(std::function<void(double)> step, std::function<void()> done)
{
    finish();
    if (g_duration <= 0 || !qApp) {
        if (step)
            step(1.0);
        if (done)
            done();
        return;
    }
    if (!g_hold)
        g_hold = new TouchHold;
    qApp->removeEventFilter(g_hold);
    qApp->installEventFilter(g_hold);
    g_running = new Running{0, std::move(step), std::move(done)};
    Running* self = g_running;
    self->animation = Animation::run(
        g_duration, AnimationCurve::EaseInOut,
        [self](double p) {
            if (g_running == self && self->step && p < 1.0)
                self->step(p);
        },
        [self](bool) {
            if (g_running == self)
                end();
        });
}

void ScreenTransition::finish()
{
    if (!g_running)
        return;
    const int id = g_running->animation;
    if (Animation::isRunning(id))
        Animation::cancel(id); // its completion ends the slide
    else
        end();
}

} // namespace ui
