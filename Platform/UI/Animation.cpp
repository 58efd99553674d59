/*
 * Runs property animations as entries in a main-thread registry keyed by id. run() records the
 * start time and duration, calls the step at 0 and posts a tick on the main queue. Each tick turns
 * elapsed clock time into a clamped fraction and calls the step. It then either finishes (erase,
 * then completion(true)) or posts the next tick at most one frame later. cancel() removes the
 * entry, drops its posted tick by the entry's address and calls completion(false); curved runs
 * wrap the step so it receives the curve's progress.
 */
#include "Platform/UI/Animation.h"

#include "Platform/Core/Clock.h"
#include "Platform/Core/MainQueue.h"

#include <QEasingCurve>
#include <QPointF>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace ui {

namespace {

// One live animation, held by shared_ptr so a tick's local copy keeps it alive while its step or
// completion runs, even after the registry has dropped it.
struct Running {
    int id;
    platform::Clock::TimePoint start;
    platform::Clock::Duration duration;
    Animation::Step step;
    Animation::Completion completion;
};

// Main thread only.
std::map<int, std::shared_ptr<Running>>& registry()
{
    static std::map<int, std::shared_ptr<Running>> r;
    return r;
}
// Ids start at 1 and grow by one per run.
int g_nextId = 1;
// About 60 ticks per second of clock time.
constexpr auto kFrame = std::chrono::milliseconds(16);

void schedule(const std::shared_ptr<Running>& a);

void tick(int id)
{
    auto it = registry().find(id);
    if (it == registry().end())
        return;
    // Copying the pointer keeps the entry alive past the erase below, so the completion can still
    // be called.
    auto a = it->second;
    auto now = platform::Clock::current().monotonicNow();
    // A zero duration gives 1 at once instead of dividing by zero; otherwise 0.15 s elapsed of a
    // 0.3 s animation gives 0.5.
    double t = a->duration.count() <= 0
                   ? 1.0
                   : std::chrono::duration<double>(now - a->start) / std::chrono::duration<double>(a->duration);
    t = std::clamp(t, 0.0, 1.0);
    if (a->step)
        a->step(t);
    // The step may have cancelled its own animation (its completion has run then).
    if (!registry().count(id))
        return;
    if (t >= 1.0) {
        // Erased before the completion runs, so the completion sees isRunning false and may start
        // another animation.
        registry().erase(id);
        if (a->completion)
            a->completion(true);
        return;
    }
    schedule(a);
}

void schedule(const std::shared_ptr<Running>& a)
{
    auto now = platform::Clock::current().monotonicNow();
    auto remaining = a->start + a->duration - now;
    // The delay is a frame or the time left, whichever is shorter, and never negative: with 5 ms
    // left the tick comes after 5 ms so step(1) lands on time.
    auto delay = std::min<platform::Clock::Duration>(kFrame, std::max<platform::Clock::Duration>(remaining, {}));
    int id = a->id;
    // Posted with the entry's address as owner so cancel() can withdraw it; the tick looks the id
    // up again rather than trusting the pointer.
    platform::MainQueue::postAfter(delay, a.get(), [id] { tick(id); });
}

} // namespace

int Animation::run(double seconds, AnimationCurve curve, Step step, Completion completion)
{
    if (curve == AnimationCurve::Linear || !step)
        return run(seconds, std::move(step), std::move(completion));
    // The wrapper maps each linear fraction through the curve before the caller's step sees it.
    return run(
        seconds, [curve, step = std::move(step)](double t) { step(progress(curve, t)); }, std::move(completion));
}

AnimationCurve Animation::curveForKeyboard(int value)
{
    switch (value) {
    case 1: return AnimationCurve::EaseIn;
    case 2: return AnimationCurve::EaseOut;
    case 3: return AnimationCurve::Linear;
    default: return AnimationCurve::EaseInOut;
    }
}

double Animation::progress(AnimationCurve curve, double time)
{
    const double t = std::clamp(time, 0.0, 1.0);
    // The ends are returned exactly, so step(0) and step(1) are not shifted by the spline's
    // approximation.
    if (curve == AnimationCurve::Linear || t == 0.0 || t == 1.0)
        return t;
    // The platform's cubic Bézier timing curves from (0, 0) to (1, 1).
    static const auto make = [](double x1, double y1, double x2, double y2) {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
        return c;
    };
    static const QEasingCurve easeInOut = make(0.42, 0, 0.58, 1);
    static const QEasingCurve easeIn = make(0.42, 0, 1, 1);
    static const QEasingCurve easeOut = make(0, 0, 0.58, 1);
    switch (curve) {
    case AnimationCurve::EaseIn: return easeIn.valueForProgress(t);
    case AnimationCurve::EaseOut: return easeOut.valueForProgress(t);
    default: return easeInOut.valueForProgress(t);
    }
}

int Animation::run(double seconds, Step step, Completion completion)
{
    auto a = std::make_shared<Running>();
    a->id = g_nextId++;
    a->start = platform::Clock::current().monotonicNow();
    a->duration = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(std::max(0.0, seconds)));
    a->step = std::move(step);
    a->completion = std::move(completion);
    // Registered before step(0), so the step may query or cancel this id; a tick posted after such
    // a cancel finds no entry and returns.
    registry()[a->id] = a;
    if (a->step)
        a->step(0.0);
    schedule(a);
    return a->id;
}

void Animation::cancel(int id)
{
    auto it = registry().find(id);
    if (it == registry().end())
        return;
    auto a = it->second;
    registry().erase(it);
    // Withdraws the pending tick so it does not fire for an animation already gone.
    platform::MainQueue::cancel(a.get());
    if (a->completion)
        a->completion(false);
}

bool Animation::isRunning(int id)
{
    return registry().count(id) != 0;
}

int Animation::runningCount()
{
    return static_cast<int>(registry().size());
}

} // namespace ui
