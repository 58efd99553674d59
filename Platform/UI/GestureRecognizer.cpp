#include "Platform/UI/GestureRecognizer.h"

#include "Platform/Core/MainQueue.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace ui {

namespace {

// Every live recogniser (main thread only).
std::vector<GestureRecognizer*>& live()
{
    static std::vector<GestureRecognizer*> all;
    return all;
}

bool isLive(GestureRecognizer* g)
{
    return std::find(live().begin(), live().end(), g) != live().end();
}

// A view's recognisers, deleted with it.
class Owner : public QObject {
public:
    explicit Owner(QObject* parent) : QObject(parent) {}
    ~Owner() override { items.clear(); }
    std::vector<std::unique_ptr<GestureRecognizer>> items;
};

Owner* ownerOf(View* view)
{
    for (QObject* child : view->children()) {
        if (auto* o = dynamic_cast<Owner*>(child))
            return o;
    }
    return new Owner(view);
}

// Sees every mouse press, move and release before anything else (it is installed after
// the application's own touch router, and the last installed filter runs first), so a
// recogniser follows its touch even when a scroll view swallows the events.
class TouchFilter : public QObject {
public:
    static TouchFilter* instance()
    {
        static TouchFilter* filter = nullptr;
        if (!filter && qApp) {
            filter = new TouchFilter;
            qApp->installEventFilter(filter);
        }
        return filter;
    }

    // One gesture wins a touch: the others following it are cancelled, except those the
    // winner or they themselves allow to go on at the same time.
    void recognized(GestureRecognizer* winner)
    {
        if (std::find(m_tracking.begin(), m_tracking.end(), winner) == m_tracking.end())
            return;
        std::vector<GestureRecognizer*> keep{winner}, cancel;
        for (GestureRecognizer* g : m_tracking) {
            if (g == winner)
                continue;
            (simultaneous(*winner, *g) ? keep : cancel).push_back(g);
        }
        m_tracking = std::move(keep);
        for (GestureRecognizer* g : cancel) {
            if (isLive(g))
                g->touchCancelled();
        }
    }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(e);
            auto* w = qobject_cast<QWidget*>(o);
            // Qt hands a press a widget ignores on to its parent as a new event at the
            // same place: that is the same touch.
            if (!w || me->button() != Qt::LeftButton || (m_down && me->globalPosition() == m_pressAt))
                break;
            m_down = true;
            m_scrolling = false;
            m_pressAt = me->globalPosition();
            m_lastMove = m_pressAt;
            startTracking(w, false);
            dispatch([&](GestureRecognizer* g) { g->touchBegan(me->globalPosition()); });
            break;
        }
        case QEvent::Wheel: wheel(qobject_cast<QWidget*>(o), static_cast<QWheelEvent*>(e)); break;
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(e);
            // A move passed on to a parent comes again at the same place.
            if (m_tracking.empty() || !(me->buttons() & Qt::LeftButton) || me->globalPosition() == m_lastMove)
                break;
            m_lastMove = me->globalPosition();
            dispatch([&](GestureRecognizer* g) { g->touchMoved(me->globalPosition()); });
            break;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(e);
            m_down = false;
            if (m_tracking.empty())
                break;
            dispatch([&](GestureRecognizer* g) { g->touchEnded(me->globalPosition()); });
            m_tracking.clear();
            m_down = false;
            break;
        }
        default: break;
        }
        return false;
    }

private:
    static bool simultaneous(GestureRecognizer& a, GestureRecognizer& b)
    {
        return (a.shouldRecognizeSimultaneously && a.shouldRecognizeSimultaneously(a, b)) ||
               (b.shouldRecognizeSimultaneously && b.shouldRecognizeSimultaneously(b, a));
    }

    // A new touch over `w`: what followed the last one is cancelled, and every recogniser
    // of `w` or its ancestors that may receive it follows it (only drags for a scroll).
    void startTracking(QWidget* w, bool scroll)
    {
        auto previous = std::move(m_tracking);
        m_tracking.clear();
        for (GestureRecognizer* g : previous) {
            if (isLive(g))
                g->touchCancelled();
        }
        for (GestureRecognizer* g : live()) {
            View* v = g->view();
            if (!v || !g->isEnabled() || !v->isVisible() || !(v == w || v->isAncestorOf(w)))
                continue;
            if (scroll && !g->takesScrolls())
                continue;
            if (g->shouldReceiveTouch && !g->shouldReceiveTouch(*g))
                continue;
            m_tracking.push_back(g);
        }
        // The recognisers of the view nearest the touch see it first, so they win it.
        auto distance = [w](GestureRecognizer* g) {
            int d = 0;
            for (QWidget* p = w; p && p != g->view(); p = p->parentWidget())
                ++d;
            return d;
        };
        std::stable_sort(m_tracking.begin(), m_tracking.end(),
                         [&](GestureRecognizer* a, GestureRecognizer* b) { return distance(a) < distance(b); });
    }

    // A touchpad's two-finger scroll is a drag: it begins where the pointer is and moves by
    // the scroll's pixel distances. Scrolls without phases (a mouse wheel) are no drags.
    void wheel(QWidget* w, QWheelEvent* we)
    {
        if (!w || we->phase() == Qt::NoScrollPhase)
            return;
        // Qt hands a scroll a widget ignores on to its parent as a new event: the same one.
        if (m_lastWheelReceiver && m_lastWheelReceiver != w && w->isAncestorOf(m_lastWheelReceiver) &&
            we->phase() == m_lastWheelPhase && we->pixelDelta() == m_lastWheelDelta)
            return;
        m_lastWheelReceiver = w;
        m_lastWheelPhase = we->phase();
        m_lastWheelDelta = we->pixelDelta();
        switch (we->phase()) {
        case Qt::ScrollBegin:
            if (m_down)
                return;
            m_scrolling = true;
            m_scrollAt = we->globalPosition();
            startTracking(w, true);
            dispatch([&](GestureRecognizer* g) { g->touchBegan(m_scrollAt); });
            break;
        case Qt::ScrollUpdate:
            if (!m_scrolling || we->pixelDelta().isNull())
                return;
            m_scrollAt += QPointF(we->pixelDelta());
            dispatch([&](GestureRecognizer* g) { g->touchMoved(m_scrollAt); });
            break;
        case Qt::ScrollEnd:
        case Qt::ScrollMomentum:
            if (!m_scrolling)
                return;
            m_scrolling = false;
            dispatch([&](GestureRecognizer* g) { g->touchEnded(m_scrollAt); });
            m_tracking.clear();
            break;
        case Qt::NoScrollPhase: break;
        }
    }

    // Calls `fn` for each tracked recogniser still alive (an action may delete others).
    template <typename Fn>
    void dispatch(Fn&& fn)
    {
        auto tracking = m_tracking;
        for (GestureRecognizer* g : tracking) {
            if (isLive(g) && std::find(m_tracking.begin(), m_tracking.end(), g) != m_tracking.end())
                fn(g);
        }
    }

    bool m_down = false;
    bool m_scrolling = false;
    QPointF m_scrollAt;
    QPointer<QWidget> m_lastWheelReceiver;
    Qt::ScrollPhase m_lastWheelPhase = Qt::NoScrollPhase;
    QPoint m_lastWheelDelta;
    QPointF m_pressAt;
    QPointF m_lastMove{-1e9, -1e9};
    std::vector<GestureRecognizer*> m_tracking;
};

} // namespace

GestureRecognizer::GestureRecognizer(View* view, Action action) : m_view(view), m_action(std::move(action))
{
    live().push_back(this);
    TouchFilter::instance();
}

GestureRecognizer::~GestureRecognizer()
{
    live().erase(std::remove(live().begin(), live().end(), this), live().end());
}

void GestureRecognizer::setEnabled(bool on)
{
    m_enabled = on;
    if (!on)
        touchCancelled();
}

bool GestureRecognizer::setState(State s)
{
    // The rule, the recognisers this one cancels and the action may each delete this
    // recogniser with its view: after each, nothing of it is touched unless it is there.
    const std::weak_ptr<const char> alive = m_alive;
    if ((s == State::Began || s == State::Recognized) && shouldBegin) {
        // Keep the rule alive while it runs.
        auto ask = shouldBegin;
        const bool begins = ask(*this);
        if (alive.expired())
            return false;
        if (!begins) {
            m_state = State::Failed;
            return false;
        }
    }
    m_state = s;
    if (s == State::Began || s == State::Recognized) {
        if (auto* filter = TouchFilter::instance())
            filter->recognized(this);
        if (alive.expired())
            return true;
    }
    if (s != State::Possible && s != State::Failed) {
        // The action may delete the view and with it this recogniser.
        auto action = m_action;
        if (action)
            action(*this);
    }
    return true;
}

void GestureRecognizer::updateLocation(const QPointF& globalPoint)
{
    if (m_view)
        m_location = m_view->mapFromGlobal(globalPoint);
}

void GestureRecognizer::touchCancelled()
{
    m_state = State::Possible;
}

TapGestureRecognizer::TapGestureRecognizer(View* view, Action action) : GestureRecognizer(view, std::move(action))
{
    if (view)
        ownerOf(view)->items.emplace_back(this);
}

void TapGestureRecognizer::touchBegan(const QPointF& globalPoint)
{
    m_state = State::Possible;
    m_start = globalPoint;
    updateLocation(globalPoint);
}

void TapGestureRecognizer::touchMoved(const QPointF& globalPoint)
{
    if (m_state == State::Possible && (globalPoint - m_start).manhattanLength() > kAllowableMovement)
        m_state = State::Failed;
}

void TapGestureRecognizer::touchEnded(const QPointF& globalPoint)
{
    const bool tapped =
        m_state == State::Possible && m_view && m_view->rect().contains(m_view->mapFromGlobal(globalPoint).toPoint());
    updateLocation(globalPoint);
    m_state = State::Possible;
    if (tapped) {
        setState(State::Recognized);
        // The action may have deleted this recogniser with its view.
    }
}

LongPressGestureRecognizer::LongPressGestureRecognizer(View* view, Action action)
    : GestureRecognizer(view, std::move(action))
{
    if (view)
        ownerOf(view)->items.emplace_back(this);
}

LongPressGestureRecognizer::~LongPressGestureRecognizer()
{
    platform::MainQueue::cancel(this);
}

void LongPressGestureRecognizer::touchBegan(const QPointF& globalPoint)
{
    platform::MainQueue::cancel(this);
    m_state = State::Possible;
    m_start = globalPoint;
    updateLocation(globalPoint);
    auto delay = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(m_duration));
    platform::MainQueue::postAfter(delay, this, [this] {
        if (m_state == State::Possible)
            setState(State::Began);
    });
}

void LongPressGestureRecognizer::touchMoved(const QPointF& globalPoint)
{
    if (m_state == State::Possible) {
        if ((globalPoint - m_start).manhattanLength() > kAllowableMovement) {
            platform::MainQueue::cancel(this);
            m_state = State::Failed;
        }
        return;
    }
    if (m_state == State::Began || m_state == State::Changed) {
        updateLocation(globalPoint);
        setState(State::Changed);
    }
}

void LongPressGestureRecognizer::touchEnded(const QPointF& globalPoint)
{
    platform::MainQueue::cancel(this);
    const bool began = m_state == State::Began || m_state == State::Changed;
    updateLocation(globalPoint);
    m_state = State::Possible;
    if (began)
        setState(State::Ended);
}

void LongPressGestureRecognizer::touchCancelled()
{
    platform::MainQueue::cancel(this);
    const bool began = m_state == State::Began || m_state == State::Changed;
    m_state = State::Possible;
    if (began)
        setState(State::Cancelled);
}

PanGestureRecognizer::PanGestureRecognizer(View* view, Action action) : GestureRecognizer(view, std::move(action))
{
    if (view)
        ownerOf(view)->items.emplace_back(this);
}

void PanGestureRecognizer::setTranslation(const QPointF& translation)
{
    m_translation = translation;
    if (!m_view)
        return;
    // The finger's place now, less the new translation, in global coordinates.
    const QPointF now = m_view->mapToGlobal(m_location);
    m_origin = now - translation;
}

void PanGestureRecognizer::touchBegan(const QPointF& globalPoint)
{
    m_state = State::Possible;
    m_start = globalPoint;
    m_origin = globalPoint;
    m_translation = QPointF();
    updateLocation(globalPoint);
}

void PanGestureRecognizer::touchMoved(const QPointF& globalPoint)
{
    if (m_state == State::Failed || m_state == State::Cancelled)
        return;
    updateLocation(globalPoint);
    m_translation = globalPoint - m_origin;
    if (m_state == State::Possible) {
        if ((globalPoint - m_start).manhattanLength() > kAllowableMovement)
            setState(State::Began);
        return;
    }
    setState(State::Changed);
}

void PanGestureRecognizer::touchEnded(const QPointF& globalPoint)
{
    const bool began = m_state == State::Began || m_state == State::Changed;
    updateLocation(globalPoint);
    if (began) {
        m_translation = globalPoint - m_origin;
        setState(State::Ended);
        // The action may have deleted this recogniser with its view.
        return;
    }
    m_state = State::Possible;
}

void PanGestureRecognizer::touchCancelled()
{
    const bool began = m_state == State::Began || m_state == State::Changed;
    m_state = State::Possible;
    if (began)
        setState(State::Cancelled);
}

} // namespace ui
