/*
 * Draws three controls and a spinner by hand with QPainter. The page dots, the switch and the
 * segmented control each keep their own value and send ValueChanged through sendActions when a tap
 * changes it. Their setters called from code only store the value and repaint. The spinner
 * animates by posting a tick to the main queue every 83 ms with itself as key, and each tick posts
 * the next. Cancelling by that key stops the chain.
 */
#include "Platform/UI/Controls.h"

#include "Platform/Core/MainQueue.h"
#include "Platform/UI/Label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <chrono>
#include <cmath>

namespace ui {

PageControl::PageControl(const QRectF& frame, View* parent) : Control(frame, parent) {}

void PageControl::setNumberOfPages(int n)
{
    m_pages = std::max(0, n);
    // The current page stays in [0, pages-1], or at 0 when there are no pages.
    m_current = std::clamp(m_current, 0, std::max(0, m_pages - 1));
    update();
}

void PageControl::setCurrentPage(int p)
{
    m_current = std::clamp(p, 0, std::max(0, m_pages - 1));
    update();
}

void PageControl::drawRect(QPainter& painter, const QRectF& rect)
{
    if (m_pages == 0 || (m_pages == 1 && m_hideSingle))
        return;
    constexpr double d = 7, gap = 9;
    // Example: 3 dots give 3*7+2*9=39, so the row starts 19.5 left of the centre.
    double total = m_pages * d + (m_pages - 1) * gap;
    double x = rect.center().x() - total / 2;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < m_pages; ++i) {
        painter.setBrush(i == m_current ? m_currentDot : m_dot);
        painter.drawEllipse(QRectF(x + i * (d + gap), rect.center().y() - d / 2, d, d));
    }
}

void PageControl::mouseReleaseEvent(QMouseEvent* e)
{
    Control::mouseReleaseEvent(e);
    // A tap on either side moves one page that way.
    int next = m_current + (e->position().x() > width() / 2.0 ? 1 : -1);
    // On the first or last page, a tap outward changes nothing and sends nothing.
    if (next >= 0 && next < m_pages) {
        m_current = next;
        update();
        sendActions(ControlEvent::ValueChanged);
    }
}

// Only the frame's origin is used; the size is fixed at 51x31.
Switch::Switch(const QRectF& frame, View* parent) : Control(QRectF(frame.topLeft(), QSizeF(51, 31)), parent) {}

void Switch::setOn(bool on, bool)
{
    // The value is stored without sending ValueChanged, unlike toggle.
    m_on = on;
    update();
}

void Switch::toggle()
{
    // A disabled switch ignores toggle, whether the call comes from code or from a tap.
    if (!isEnabled())
        return;
    m_on = !m_on;
    update();
    sendActions(ControlEvent::ValueChanged);
}

void Switch::drawRect(QPainter& painter, const QRectF& rect)
{
    QRectF r = rect.adjusted(1, 1, -1, -1);
    painter.setPen(QPen(QColor(0xE5, 0xE5, 0xEA), 1.5));
    painter.setBrush(m_on ? m_tint : QColor(Qt::white));
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // The default 31 high gives r 29 high and a 27 knob, inset 1 from the side that the state
    // picks.
    double knob = r.height() - 2;
    double x = m_on ? r.right() - knob - 1 : r.left() + 1;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, r.top() + 1, knob, knob));
}

void Switch::mouseReleaseEvent(QMouseEvent* e)
{
    // Read before the base handler runs. The toggle needs both a tracked press and a release
    // inside the switch.
    bool tracking = isTracking();
    Control::mouseReleaseEvent(e);
    if (tracking && rect().contains(e->position().toPoint()))
        toggle();
}

ActivityIndicatorView::ActivityIndicatorView(Style style, View* parent)
    : View(QRectF(0, 0, style == Style::WhiteLarge ? 37 : 20, style == Style::WhiteLarge ? 37 : 20), parent),
      m_style(style)
{
    setHiddenView(true);
    setUserInteractionEnabled(false);
}

ActivityIndicatorView::~ActivityIndicatorView()
{
    // Cancels the pending tick, whose lambda holds this, so it cannot run after destruction.
    platform::MainQueue::cancel(this);
}

void ActivityIndicatorView::setStyle(Style s)
{
    m_style = s;
    double side = s == Style::WhiteLarge ? 37 : 20;
    QPointF c = center();
    setFrame(QRectF(0, 0, side, side));
    // The centre is kept when the size changes with the style.
    setCenter(c);
}

void ActivityIndicatorView::startAnimating()
{
    // A second start is ignored, so only one tick chain runs.
    if (m_animating)
        return;
    m_animating = true;
    setHiddenView(false);
    // 12 steps of 83 ms make about one turn a second.
    platform::MainQueue::postAfter(std::chrono::milliseconds(83), this, [this] { tick(); });
}

void ActivityIndicatorView::stopAnimating()
{
    m_animating = false;
    platform::MainQueue::cancel(this);
    if (m_hidesWhenStopped)
        setHiddenView(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool on)
{
    m_hidesWhenStopped = on;
    // Visibility changes now only while stopped. A running spinner stays shown.
    if (!m_animating)
        setHiddenView(on);
}

void ActivityIndicatorView::tick()
{
    // Guards against a tick that runs after stopAnimating.
    if (!m_animating)
        return;
    m_phase = (m_phase + 1) % 12;
    update();
    platform::MainQueue::postAfter(std::chrono::milliseconds(83), this, [this] { tick(); });
}

void ActivityIndicatorView::drawRect(QPainter& painter, const QRectF& rect)
{
    QColor base = m_style == Style::Gray ? QColor(0x8E, 0x8E, 0x93) : QColor(Qt::white);
    QPointF c = rect.center();
    double outer = rect.width() / 2, inner = outer * 0.45;
    for (int i = 0; i < 12; ++i) {
        QColor col = base;
        // Example, phase 3: spoke 2 gives (2-3+12)%12=11, alpha 1.0; spoke 3 gives 0, alpha 0.25.
        // The brightest spoke moves round as the phase advances.
        col.setAlphaF(0.25 + 0.75 * ((i - m_phase + 12) % 12) / 11.0);
        // The pen is at least 2 wide; the large style's 18.5 radius gives about 3.1.
        painter.setPen(QPen(col, std::max(2.0, outer / 6), Qt::SolidLine, Qt::RoundCap));
        double a = i * M_PI / 6;
        painter.drawLine(c + QPointF(std::cos(a) * inner, std::sin(a) * inner),
                         c + QPointF(std::cos(a) * (outer - 2), std::sin(a) * (outer - 2)));
    }
}

SegmentedControl::SegmentedControl(const QStringList& items, View* parent)
    : Control(QRectF(0, 0, std::max<qsizetype>(1, items.size()) * 60.0, 29), parent), m_items(items)
{
}

void SegmentedControl::setTitleForSegment(const QString& t, int i)
{
    if (i >= 0 && i < m_items.size()) {
        m_items[i] = t;
        update();
    }
}

void SegmentedControl::insertSegment(const QString& t, int at)
{
    // Inserting at or before the chosen segment shifts the index so the same title stays chosen.
    // -1 is never shifted.
    at = std::clamp<int>(at, 0, static_cast<int>(m_items.size()));
    m_items.insert(at, t);
    if (m_selected >= at)
        ++m_selected;
    update();
}

void SegmentedControl::setSelectedSegmentIndex(int i)
{
    // Out-of-range indices mean no selection.
    m_selected = (i >= 0 && i < m_items.size()) ? i : -1;
    update();
}

void SegmentedControl::setMomentary(bool on)
{
    m_momentary = on;
    if (on)
        m_selected = -1;
    update();
}

void SegmentedControl::tapSegment(int i)
{
    // A second tap on the chosen segment sends nothing unless the control is momentary.
    if (!isEnabled() || i < 0 || i >= m_items.size() || (i == m_selected && !m_momentary))
        return;
    m_selected = i;
    update();
    // The action reads the tapped segment; a momentary control keeps none afterwards.
    sendActions(ControlEvent::ValueChanged);
    if (m_momentary) {
        m_selected = -1;
        update();
    }
}

void SegmentedControl::drawRect(QPainter& painter, const QRectF& rect)
{
    int n = static_cast<int>(m_items.size());
    if (n == 0)
        return;
    if (m_style == Style::Stripe) {
        const double w = rect.width() / n;
        painter.fillRect(rect, Qt::white);
        painter.setFont(Label::systemFont(15));
        for (int i = 0; i < n; ++i) {
            QRectF seg(rect.left() + i * w, rect.top(), w, rect.height());
            painter.setPen(i == m_selected ? m_chosenColor : m_titleColor);
            painter.drawText(seg, Qt::AlignCenter, m_items[i]);
            if (i == m_selected)
                painter.fillRect(QRectF(seg.left(), seg.bottom() - m_stripeHeight, w, m_stripeHeight), m_chosenColor);
        }
        return;
    }
    // The half-pixel inset puts the 1-wide outline on pixel centres.
    QRectF r = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    double w = r.width() / n;
    // The chosen segment's fill stays inside the rounded outline: an end segment's
    // square corners would stick out past it.
    QPainterPath outline;
    outline.addRoundedRect(r, kCornerRadius, kCornerRadius);
    painter.setFont(Label::systemFont(13));
    for (int i = 0; i < n; ++i) {
        QRectF seg(r.left() + i * w, r.top(), w, r.height());
        if (i == m_selected) {
            QPainterPath fill;
            fill.addRect(seg);
            painter.fillPath(fill.intersected(outline), m_tint);
        }
        painter.setPen(i == m_selected ? m_selectedTitle : m_tint);
        painter.drawText(seg, Qt::AlignCenter, m_items[i]);
    }
    painter.setPen(QPen(m_tint, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    // Dividers at the n-1 inner boundaries.
    for (int i = 1; i < n; ++i)
        painter.drawLine(QPointF(r.left() + i * w, r.top()), QPointF(r.left() + i * w, r.bottom()));
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* e)
{
    bool tracking = isTracking();
    Control::mouseReleaseEvent(e);
    int n = static_cast<int>(m_items.size());
    if (tracking && n > 0 && rect().contains(e->position().toPoint()))
        tapSegment(static_cast<int>(e->position().x() / (width() / double(n))));
}

} // namespace ui
