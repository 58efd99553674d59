// Views of the screens: a QWidget with a frame in points (doubles), autoresizing,
// tag, alpha, corner radius and border, and controls with target actions.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QPainter;

namespace ui {

// Insets in points (of a scroll view's content, of a button's image).
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// Autoresizing mask bits, with the values the screens store.
enum Autoresizing : unsigned {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleTopMargin = 8,
    FlexibleHeight = 16,
    FlexibleBottomMargin = 32,
};

class View : public QWidget {
public:
    explicit View(const QRectF& frame = {}, View* parent = nullptr);
    ~View() override;

    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame);
    // The view's own size: the frame's, or the frame's turned back when the view is
    // quarter-turned.
    QRectF bounds() const { return QRectF(QPointF(0, 0), boundsSize()); }
    QPointF center() const { return m_frame.center(); }
    void setCenter(const QPointF& c);

    unsigned autoresizingMask() const { return m_autoresizing; }
    void setAutoresizingMask(unsigned mask) { m_autoresizing = mask; }

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // This view when its tag matches, else the first match depth-first among its subviews.
    View* viewWithTag(int tag);

    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    bool isHiddenView() const { return m_hidden; }
    void setHiddenView(bool hidden);
    // Scale around the centre (the zoom of pop-up panels). Drawing ignores it; it is
    // kept for the animations and for tests.
    double transformScale() const { return m_scale; }
    void setTransformScale(double s) { m_scale = s; }
    // A quarter turn clockwise (true) or none (false), keeping the bounds and the centre:
    // the frame becomes the turned rectangle, the subviews stay laid out in the bounds
    // and this view draws them turned. Only the drawing turns: touches reach this view
    // itself, and the turned subviews show their changes when this view is redrawn
    // (setNeedsDisplay). Not for scroll views.
    void setQuarterTurned(bool turned);
    bool isQuarterTurned() const { return m_stage != nullptr; }

    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor& c);
    // A tiled picture as background (a pattern colour); `scale` pixels per point.
    void setBackgroundPattern(const QImage& image, double scale = 1.0);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double r);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double w);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& c);
    // With rounded corners, clips the view's own drawing and its subviews to them.
    void setMasksToBounds(bool m);
    bool masksToBounds() const { return m_masksToBounds; }

    bool isUserInteractionEnabled() const { return m_interaction; }
    void setUserInteractionEnabled(bool on);

    // Subview tree. Adding takes ownership (Qt parent); removing gives it back.
    void addSubview(View* v);
    void insertSubviewAt(View* v, int index);
    void removeFromSuperview();
    View* superview() const;
    std::vector<View*> subviews() const;
    void bringSubviewToFront(View* v);
    void sendSubviewToBack(View* v);
    // Where subviews go; a scroll view answers its scrolled content.
    virtual QWidget* contentHost() { return m_stage ? m_stage : this; }

    void setNeedsDisplay() { update(); }
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual QSizeF sizeThatFits(const QSizeF& size) const;
    void sizeToFit();
    virtual QSizeF intrinsicContentSize() const { return {-1, -1}; }

    // Points of this view in another view's coordinates (both in one window).
    QPointF convertPointTo(const QPointF& p, const View* other) const;

    // Number of drawRect passes; tests read it to see a redraw was asked for.
    int drawCount() const { return m_drawCount; }

protected:
    // The window answers true: it is shown on its own.
    virtual bool isTopLevelView() const { return false; }
    // Custom drawing in view coordinates, after the background.
    virtual void drawRect(QPainter& painter, const QRectF& rect);
    virtual void layoutSubviews() {}

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void childEvent(QChildEvent* e) override;

private:
    void applyVisibility();
    // Draws the view through an effect when its alpha or its clipped subviews need one.
    void applyEffect(bool visible);
    void resizeChildren(const QSizeF& oldSize, const QSizeF& newSize);
    QSizeF boundsSize() const { return m_stage ? m_frame.size().transposed() : m_frame.size(); }

    QRectF m_frame;
    // Holds the subviews while the view is quarter-turned; hidden, drawn by this view.
    QWidget* m_stage = nullptr;
    unsigned m_autoresizing = AutoresizingNone;
    int m_tag = 0;
    double m_alpha = 1.0;
    bool m_hidden = false;
    double m_scale = 1.0;
    QColor m_background = Qt::transparent;
    QImage* m_pattern = nullptr;
    double m_patternScale = 1.0;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
    QColor m_borderColor = Qt::black;
    bool m_masksToBounds = false;
    bool m_interaction = true;
    bool m_layoutPending = false;
    int m_drawCount = 0;
};

// Places a subview for a new superview size by its autoresizing mask: the size change
// is shared among the flexible parts in proportion to their current lengths.
QRectF autoresizedFrame(const QRectF& frame, unsigned mask, const QSizeF& oldSuper,
                        const QSizeF& newSuper);

enum class ControlEvent {
    TouchDown,
    TouchUpInside,
    TouchUpOutside,
    TouchCancel,
    ValueChanged,
    EditingChanged,
    // A text field gave up the focus: its editing ended (see Keyboard.h for when).
    EditingDidEnd,
};

enum ControlState : unsigned {
    StateNormal = 0,
    StateHighlighted = 1,
    StateDisabled = 2,
    StateSelected = 4,
};

class Control : public View {
public:
    explicit Control(const QRectF& frame = {}, View* parent = nullptr);

    using Action = std::function<void()>;
    // Returns an id for removeTarget.
    int addTarget(ControlEvent event, Action action);
    void removeTarget(int id);
    void removeAllTargets();
    void sendActions(ControlEvent event);

    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool e);
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool s);
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool h);
    unsigned state() const;

    bool isTracking() const { return m_tracking; }
    // The touch was taken over (a scroll view started to drag): no touch-up follows.
    void cancelTracking();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    struct Target {
        int id;
        ControlEvent event;
        Action action;
    };
    std::vector<Target> m_targets;
    int m_nextId = 1;
    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_tracking = false;
};

} // namespace ui
