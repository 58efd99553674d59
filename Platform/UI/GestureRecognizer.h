// Tap, long-press and drag (pan) recognisers attached to a view. They watch the touches of
// the view and its subviews application-wide, so they see a touch even when a scroll view
// takes it over; the long press is timed by the core clock. A mouse drag is a finger's
// drag; a touchpad's two-finger scroll, when the desktop reports its phases, drags too.
#pragma once

#include "Platform/UI/View.h"

#include <QPointF>
#include <QPointer>

#include <functional>
#include <memory>

namespace ui {

class GestureRecognizer {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed, Recognized };
    using Action = std::function<void(GestureRecognizer&)>;

    virtual ~GestureRecognizer();
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    View* view() const { return m_view; }
    State state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on);
    // Where the touch is, in the view's coordinates.
    QPointF locationInView() const { return m_location; }

    // The delegate rules. A touch is only taken when shouldReceiveTouch answers true; a
    // recogniser about to begin (or be recognised) fails instead when shouldBegin answers
    // false; when one recogniser begins, the others following the same touch are
    // cancelled unless either of the two answers shouldRecognizeSimultaneously with true.
    // No answer: always, always, never.
    std::function<bool(GestureRecognizer&)> shouldReceiveTouch;
    std::function<bool(GestureRecognizer&)> shouldBegin;
    std::function<bool(GestureRecognizer& self, GestureRecognizer& other)> shouldRecognizeSimultaneously;

    // Touch input in global coordinates; the touch filter calls these.
    virtual void touchBegan(const QPointF& globalPoint) = 0;
    virtual void touchMoved(const QPointF& globalPoint) = 0;
    virtual void touchEnded(const QPointF& globalPoint) = 0;
    virtual void touchCancelled();

    // Finger moves within this distance still count as holding still.
    static constexpr double kAllowableMovement = 10;

    // A touchpad's scroll with phases (only drags answer true and take them).
    virtual bool takesScrolls() const { return false; }

protected:
    GestureRecognizer(View* view, Action action);
    // Moves to `s` and runs the action. Leaving Possible for Began or Recognized asks
    // shouldBegin first: refused, the recogniser fails and answers false.
    bool setState(State s);
    void updateLocation(const QPointF& globalPoint);

    QPointer<View> m_view;
    Action m_action;
    State m_state = State::Possible;
    bool m_enabled = true;
    QPointF m_location;
    QPointF m_start;

private:
    // Expires when this recogniser goes: what a callback may delete is seen gone.
    std::shared_ptr<const char> m_alive = std::make_shared<const char>('\0');
};

// Recognised when a finger lifts where it went down, inside the view.
class TapGestureRecognizer : public GestureRecognizer {
public:
    // Owned by the view: it goes with the view.
    TapGestureRecognizer(View* view, Action action);

    void touchBegan(const QPointF& globalPoint) override;
    void touchMoved(const QPointF& globalPoint) override;
    void touchEnded(const QPointF& globalPoint) override;
};

// Began once a finger has held still for `minimumPressDuration`; Changed as it moves,
// Ended when it lifts.
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    LongPressGestureRecognizer(View* view, Action action);
    ~LongPressGestureRecognizer() override;

    double minimumPressDuration() const { return m_duration; }
    void setMinimumPressDuration(double seconds) { m_duration = seconds; }

    void touchBegan(const QPointF& globalPoint) override;
    void touchMoved(const QPointF& globalPoint) override;
    void touchEnded(const QPointF& globalPoint) override;
    void touchCancelled() override;

private:
    double m_duration = 0.5;
};

// Began once a finger has moved more than `kAllowableMovement` from where it went down;
// Changed as it moves on, Ended when it lifts. The translation is the finger's way from
// where it went down, in the view's coordinates.
class PanGestureRecognizer : public GestureRecognizer {
public:
    PanGestureRecognizer(View* view, Action action);

    QPointF translationInView() const { return m_translation; }
    // Makes the next Changed report its way from here (what a screen does after moving
    // something by the translation so far).
    void setTranslation(const QPointF& translation);

    void touchBegan(const QPointF& globalPoint) override;
    void touchMoved(const QPointF& globalPoint) override;
    void touchEnded(const QPointF& globalPoint) override;
    void touchCancelled() override;
    bool takesScrolls() const override { return true; }

private:
    QPointF m_translation;
    QPointF m_origin; // global point the translation is measured from
};

} // namespace ui
