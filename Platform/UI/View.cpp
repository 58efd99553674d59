#include "Platform/UI/View.h"

#include <QChildEvent>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// How a view and its subviews reach the screen when the view alone cannot draw it: at
// less than full alpha, and inside rounded corners that clip its subviews. Qt draws child
// widgets after their parent, outside any clip the parent's own painting sets, so the
// rounding is cut out of the drawn whole (view and subviews) here, with smooth edges.
class ViewEffect : public QGraphicsEffect {
public:
    void setLook(double opacity, double cornerRadius)
    {
        if (opacity == m_opacity && cornerRadius == m_radius)
            return;
        m_opacity = opacity;
        m_radius = cornerRadius;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        if (m_radius <= 0 && m_opacity >= 1) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull())
            return;
        const QTransform world = painter->worldTransform();
        painter->save();
        painter->setOpacity(m_opacity);
        painter->setWorldTransform(QTransform());
        if (m_radius <= 0) {
            painter->drawPixmap(offset, source);
            painter->restore();
            return;
        }
        // The corners are cleared in pixels that surely have an alpha channel, along the
        // rounded bounds in the painter's own transform, so the edge is smooth at every
        // pixel ratio.
        QImage pixels = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter mask(&pixels);
            mask.setRenderHint(QPainter::Antialiasing);
            mask.setCompositionMode(QPainter::CompositionMode_Clear);
            mask.setWorldTransform(world * QTransform::fromTranslate(-offset.x(), -offset.y()));
            const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
            QPainterPath outside;
            outside.addRect(bounds);
            QPainterPath shape;
            shape.addRoundedRect(bounds, m_radius, m_radius);
            mask.fillPath(outside.subtracted(shape), Qt::black);
        }
        painter->drawImage(offset, pixels);
        painter->restore();
    }

private:
    double m_opacity = 1;
    double m_radius = 0;
};

} // namespace

View::View(const QRectF& frame, View* parent) : QWidget(parent ? parent->contentHost() : nullptr)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFrame(frame);
    // A child made inside a view already on screen must be shown explicitly.
    if (parent)
        applyVisibility();
}

View::~View()
{
    delete m_pattern;
}

// The widget of a frame: from its rounded left and top edges to its rounded right and
// bottom edges, so two frames that meet meet on screen too, whatever their fractions
// (a frame that ends at 526.5 and one that starts there share the point 527). Halves
// round up, the same way on both sides of a point.
static int edge(double v)
{
    return static_cast<int>(std::floor(v + 0.5));
}

static QRect pixelRect(const QRectF& r)
{
    const int left = edge(r.left()), top = edge(r.top());
    return QRect(left, top, std::max(0, edge(r.right()) - left), std::max(0, edge(r.bottom()) - top));
}

void View::setFrame(const QRectF& frame)
{
    QSizeF oldSize = boundsSize();
    m_frame = frame;
    setGeometry(pixelRect(frame));
    QSizeF newSize = boundsSize();
    if (m_stage)
        m_stage->setGeometry(pixelRect(QRectF(QPointF(0, 0), newSize)));
    if (oldSize != newSize) {
        resizeChildren(oldSize, newSize);
        setNeedsLayout();
    }
}

void View::setQuarterTurned(bool turned)
{
    if (turned == isQuarterTurned())
        return;
    const QSizeF size = boundsSize();
    const QPointF centre = m_frame.center();
    // Children in stacking order (bottom first), moved in that order so it is kept.
    QWidget* from = turned ? static_cast<QWidget*>(this) : m_stage;
    std::vector<View*> moving;
    for (QObject* o : from->children()) {
        if (auto* v = dynamic_cast<View*>(o))
            moving.push_back(v);
    }
    QWidget* stage = nullptr;
    if (turned) {
        stage = new QWidget(this);
        stage->setAttribute(Qt::WA_NoSystemBackground);
        stage->setGeometry(pixelRect(QRectF(QPointF(0, 0), size)));
        stage->hide(); // drawn by paintEvent, turned
    }
    for (View* v : moving) {
        v->setParent(turned ? stage : this);
        v->applyVisibility();
    }
    if (!turned) {
        delete m_stage;
        m_stage = nullptr;
    } else {
        m_stage = stage;
    }
    QRectF f(QPointF(0, 0), turned ? size.transposed() : size);
    f.moveCenter(centre);
    m_frame = f;
    setGeometry(pixelRect(f));
    applyEffect(!m_hidden && m_alpha > 0.01);
    update();
}

void View::setCenter(const QPointF& c)
{
    QRectF f = m_frame;
    f.moveCenter(c);
    setFrame(f);
}

static double share(double delta, double part, double total, int count)
{
    if (total > 0)
        return delta * part / total;
    return count > 0 ? delta / count : 0;
}

QRectF autoresizedFrame(const QRectF& frame, unsigned mask, const QSizeF& oldSuper,
                        const QSizeF& newSuper)
{
    auto axis = [](double pos, double len, double oldTotal, double newTotal, bool flexLead,
                   bool flexLen, bool flexTrail) {
        double delta = newTotal - oldTotal;
        double lead = pos, trail = oldTotal - pos - len;
        double total = (flexLead ? lead : 0) + (flexLen ? len : 0) + (flexTrail ? trail : 0);
        int count = int(flexLead) + int(flexLen) + int(flexTrail);
        if (count == 0)
            return std::pair<double, double>(pos, len);
        double dLead = flexLead ? share(delta, lead, total, count) : 0;
        double dLen = flexLen ? share(delta, len, total, count) : 0;
        return std::pair<double, double>(pos + dLead, std::max(0.0, len + dLen));
    };
    auto [x, w] = axis(frame.x(), frame.width(), oldSuper.width(), newSuper.width(),
                       mask & FlexibleLeftMargin, mask & FlexibleWidth, mask & FlexibleRightMargin);
    auto [y, h] = axis(frame.y(), frame.height(), oldSuper.height(), newSuper.height(),
                       mask & FlexibleTopMargin, mask & FlexibleHeight, mask & FlexibleBottomMargin);
    return {x, y, w, h};
}

void View::resizeChildren(const QSizeF& oldSize, const QSizeF& newSize)
{
    if (oldSize.isEmpty() && oldSize.width() <= 0 && oldSize.height() <= 0)
        return; // first sizing: children were placed for the final size
    for (View* v : subviews()) {
        if (v->m_autoresizing != AutoresizingNone)
            v->setFrame(autoresizedFrame(v->m_frame, v->m_autoresizing, oldSize, newSize));
    }
}

View* View::viewWithTag(int tag)
{
    if (m_tag == tag)
        return this;
    for (View* v : subviews()) {
        if (View* found = v->viewWithTag(tag))
            return found;
    }
    return nullptr;
}

void View::setAlpha(double alpha)
{
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    applyVisibility();
}

void View::setHiddenView(bool hidden)
{
    m_hidden = hidden;
    applyVisibility();
}

void View::applyVisibility()
{
    // Like the phone, a view at (nearly) zero alpha neither draws nor takes touches.
    bool visible = !m_hidden && m_alpha > 0.01;
    applyEffect(visible);
    // A view outside any window is shown when it is added to one; showing it now would
    // open a window of its own.
    if (visible && !parentWidget() && !isTopLevelView())
        return;
    setVisible(visible);
}

void View::setBackgroundColor(const QColor& c)
{
    m_background = c;
    update();
}

void View::setBackgroundPattern(const QImage& image, double scale)
{
    delete m_pattern;
    m_pattern = image.isNull() ? nullptr : new QImage(image);
    m_patternScale = scale > 0 ? scale : 1.0;
    if (m_pattern)
        m_pattern->setDevicePixelRatio(m_patternScale);
    update();
}

void View::applyEffect(bool visible)
{
    const double opacity = visible && m_alpha < 1.0 ? m_alpha : 1.0;
    // A quarter-turned view draws its subviews itself, inside its own clip.
    bool clipsSubviews = m_cornerRadius > 0 && m_masksToBounds && !m_stage;
    if (clipsSubviews) {
        const QObjectList& children = this->children();
        clipsSubviews = std::any_of(children.begin(), children.end(), [](QObject* o) { return o->isWidgetType(); });
    }
    const double radius = clipsSubviews ? m_cornerRadius : 0;
    auto* effect = dynamic_cast<ViewEffect*>(graphicsEffect());
    if (opacity >= 1.0 && radius <= 0) {
        if (effect)
            setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        // No parent: the widget owns it, and a child object would come back here.
        effect = new ViewEffect;
        setGraphicsEffect(effect);
    }
    effect->setLook(opacity, radius);
}

void View::childEvent(QChildEvent* e)
{
    QWidget::childEvent(e);
    // Only subviews change what the corners clip (a removed child may be half gone: the
    // list of children is read again instead).
    if ((e->type() == QEvent::ChildAdded && e->child()->isWidgetType()) || e->type() == QEvent::ChildRemoved)
        applyEffect(!m_hidden && m_alpha > 0.01);
}

void View::setCornerRadius(double r)
{
    m_cornerRadius = r;
    applyEffect(!m_hidden && m_alpha > 0.01);
    update();
}

void View::setMasksToBounds(bool m)
{
    m_masksToBounds = m;
    applyEffect(!m_hidden && m_alpha > 0.01);
    update();
}

void View::setBorderWidth(double w)
{
    m_borderWidth = w;
    update();
}

void View::setBorderColor(const QColor& c)
{
    m_borderColor = c;
    update();
}

void View::setUserInteractionEnabled(bool on)
{
    m_interaction = on;
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
}

void View::addSubview(View* v)
{
    if (!v || v == this)
        return;
    QWidget* host = contentHost();
    if (v->parentWidget() == host) {
        v->raise();
        return;
    }
    v->setParent(host);
    v->applyVisibility();
    v->raise();
}

void View::insertSubviewAt(View* v, int index)
{
    addSubview(v);
    auto subs = subviews();
    if (index >= 0 && index < static_cast<int>(subs.size()) && subs[index] != v)
        v->stackUnder(subs[index]);
}

void View::removeFromSuperview()
{
    if (parentWidget()) {
        hide();
        setParent(nullptr);
    }
}

View* View::superview() const
{
    // The nearest view above; for a scroll view's content that is the scroll view.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
        if (auto* v = dynamic_cast<View*>(p))
            return v;
    }
    return nullptr;
}

std::vector<View*> View::subviews() const
{
    std::vector<View*> out;
    QWidget* host = const_cast<View*>(this)->contentHost();
    for (QObject* o : host->children()) {
        if (auto* v = dynamic_cast<View*>(o))
            out.push_back(v);
    }
    return out;
}

void View::bringSubviewToFront(View* v)
{
    if (v && v->parentWidget() == contentHost())
        v->raise();
}

void View::sendSubviewToBack(View* v)
{
    if (v && v->parentWidget() == contentHost())
        v->lower();
}

void View::setNeedsLayout()
{
    m_layoutPending = true;
    update();
}

void View::layoutIfNeeded()
{
    if (m_layoutPending) {
        m_layoutPending = false;
        layoutSubviews();
    }
    for (View* v : subviews())
        v->layoutIfNeeded();
}

QSizeF View::sizeThatFits(const QSizeF&) const
{
    QSizeF s = intrinsicContentSize();
    return s.width() < 0 ? m_frame.size() : s;
}

void View::sizeToFit()
{
    QSizeF s = sizeThatFits(m_frame.size());
    setFrame(QRectF(m_frame.topLeft(), s));
}

QPointF View::convertPointTo(const QPointF& p, const View* other) const
{
    QPoint global = mapToGlobal(QPoint(0, 0));
    if (!other)
        return p + QPointF(global);
    QPoint otherGlobal = other->mapToGlobal(QPoint(0, 0));
    return p + QPointF(global - otherGlobal);
}

void View::drawRect(QPainter&, const QRectF&) {}

void View::paintEvent(QPaintEvent*)
{
    if (m_layoutPending)
        layoutIfNeeded();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The background, the corners and the border fill the widget, which spans the frame's
    // rounded edges, so neighbours meet without a seam; drawRect gets the bounds.
    const QRectF r(QPointF(0, 0), QSizeF(size()));
    QPainterPath shape;
    if (m_cornerRadius > 0)
        shape.addRoundedRect(r, m_cornerRadius, m_cornerRadius);
    else
        shape.addRect(r);
    if (m_pattern)
        p.fillPath(shape, QBrush(*m_pattern));
    else if (m_background.alpha() > 0)
        p.fillPath(shape, m_background);
    if (m_cornerRadius > 0 && m_masksToBounds)
        p.setClipPath(shape);
    ++m_drawCount;
    if (m_stage) {
        // Quarter-turned: the bounds are drawn with their top along the right edge.
        p.save();
        p.translate(m_frame.width(), 0);
        p.rotate(90);
        drawRect(p, bounds());
        m_stage->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.restore();
    } else {
        drawRect(p, bounds());
    }
    p.setClipping(false);
    if (m_borderWidth > 0) {
        QPen pen(m_borderColor, m_borderWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        double inset = m_borderWidth / 2;
        QRectF br = r.adjusted(inset, inset, -inset, -inset);
        if (m_cornerRadius > 0)
            p.drawRoundedRect(br, m_cornerRadius, m_cornerRadius);
        else
            p.drawRect(br);
    }
}

void View::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_layoutPending)
        layoutIfNeeded();
}

Control::Control(const QRectF& frame, View* parent) : View(frame, parent) {}

int Control::addTarget(ControlEvent event, Action action)
{
    int id = m_nextId++;
    m_targets.push_back({id, event, std::move(action)});
    return id;
}

void Control::removeTarget(int id)
{
    std::erase_if(m_targets, [id](const Target& t) { return t.id == id; });
}

void Control::removeAllTargets()
{
    m_targets.clear();
}

void Control::sendActions(ControlEvent event)
{
    // Copy: an action may remove targets or delete nothing else of ours meanwhile.
    std::vector<Action> actions;
    for (const Target& t : m_targets) {
        if (t.event == event)
            actions.push_back(t.action);
    }
    for (auto& a : actions)
        a();
}

void Control::setEnabled(bool e)
{
    m_enabled = e;
    update();
}

void Control::setSelected(bool s)
{
    m_selected = s;
    update();
}

void Control::setHighlighted(bool h)
{
    m_highlighted = h;
    update();
}

unsigned Control::state() const
{
    unsigned s = StateNormal;
    if (m_highlighted)
        s |= StateHighlighted;
    if (!m_enabled)
        s |= StateDisabled;
    if (m_selected)
        s |= StateSelected;
    return s;
}

void Control::cancelTracking()
{
    if (!m_tracking)
        return;
    m_tracking = false;
    setHighlighted(false);
    sendActions(ControlEvent::TouchCancel);
}

void Control::mousePressEvent(QMouseEvent* e)
{
    if (!m_enabled || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    m_tracking = true;
    setHighlighted(true);
    sendActions(ControlEvent::TouchDown);
}

void Control::mouseMoveEvent(QMouseEvent* e)
{
    if (m_tracking)
        setHighlighted(rect().contains(e->position().toPoint()));
}

void Control::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_tracking)
        return;
    m_tracking = false;
    setHighlighted(false);
    bool inside = rect().contains(e->position().toPoint());
    sendActions(inside ? ControlEvent::TouchUpInside : ControlEvent::TouchUpOutside);
}

} // namespace ui
