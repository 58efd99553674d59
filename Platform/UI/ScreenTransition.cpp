#include "Platform/UI/ScreenTransition.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/Application.h"

#include <QApplication>
#include <QMouseEvent>

#include <algorithm>

namespace ui {

namespace {

// Drops the window's mouse presses, moves and releases while a slide runs, as a phone
// ignores touches during a transition: a second tap on a control that started a slide
// (the back button, a row, a tile) must not land on the screen shown afterwards. A touch
// pressed during the slide is dropped to its release, also when that comes after the
// slide. Installed last, it sees them before the gesture recognisers' filter.
class TouchDrop : public QObject {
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
        if (!sliding && (!pressDropped || t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)) {
            // After the slide a new press is a new touch, whatever became of the last.
            pressDropped = false;
            qApp->removeEventFilter(this);
            return false;
        }
        if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonDblClick)
            pressDropped = true;
        else if (t == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->buttons() == Qt::NoButton)
            pressDropped = false;
        if (!sliding && !pressDropped)
            qApp->removeEventFilter(this);
        return true;
    }
    bool sliding = false;
    // A press dropped whose release has not come yet.
    bool pressDropped = false;
};

struct Running {
    int animation = 0;
    std::function<void(double)> step;
    std::function<void()> done;
};

double g_duration = 0;
Running* g_running = nullptr;
TouchDrop* g_drop = nullptr;

void end()
{
    Running* r = g_running;
    if (!r)
        return;
    g_running = nullptr;
    if (g_drop) {
        g_drop->sliding = false;
        if (!g_drop->pressDropped)
            qApp->removeEventFilter(g_drop);
    }
    if (r->step)
        r->step(1.0);
    auto done = std::move(r->done);
    delete r;
    if (done)
        done();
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
    if (!g_drop)
        g_drop = new TouchDrop;
    qApp->removeEventFilter(g_drop);
    qApp->installEventFilter(g_drop);
    g_drop->sliding = true;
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
