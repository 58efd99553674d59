// Tap and long-press recognisers attached to a view. They watch the touches of the view
// and its subviews application-wide, so they see a touch even when a scroll view takes it
// over; the long press is timed by the core clock.
#pragma once

#include "Platform/UI/View.h"

#include <QPointF>
#include <QPointer>

#include <functional>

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

    // A touch is only taken when this answers true (no answer: always).
    std::function<bool(GestureRecognizer&)> shouldReceiveTouch;

    // Touch input in global coordinates; the touch filter calls these.
    virtual void touchBegan(const QPointF& globalPoint) = 0;
    virtual void touchMoved(const QPointF& globalPoint) = 0;
    virtual void touchEnded(const QPointF& globalPoint) = 0;
    virtual void touchCancelled();

    // Finger moves within this distance still count as holding still.
    static constexpr double kAllowableMovement = 10;

protected:
    GestureRecognizer(View* view, Action action);
    void setState(State s);
    void updateLocation(const QPointF& globalPoint);

    QPointer<View> m_view;
    Action m_action;
    State m_state = State::Possible;
    bool m_enabled = true;
    QPointF m_location;
    QPointF m_start;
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

} // namespace ui
