/*
 * Draws a timeline marker: a half-transparent grey vertical line at x = 39, broken by a 20-point
 * ring. Each setter stores its value and asks for a redraw.
 */
#include "Classes/views/LLineView.h"
#include "Platform/UI/Colors.h"

#include <QPainter>

namespace kv {

LLineView::LLineView(const QRectF& frame, ui::View* parent) : ui::View(frame, parent) {}

void LLineView::setShowsTopPart(bool on)
{
    m_showsTopPart = on;
    setNeedsDisplay();
}

void LLineView::setLineHeight(double h)
{
    m_lineHeight = h;
    setNeedsDisplay();
}

void LLineView::setText(const QString& t)
{
    m_text = t;
    setNeedsDisplay();
}

LLineView::Marker LLineView::markerFor(const QRectF& area)
{
    // The ring spans y 22 to 42, leaving a 2-point gap to the top line, which ends at 20, and to
    // the bottom line, which starts at 44 and runs to the area's height.
    return {QLineF(39, 0, 39, 20), QRectF(29, 22, 20, 20), QLineF(39, 44, 39, area.height())};
}

void LLineView::drawRect(QPainter& painter, const QRectF& rect)
{
    QColor grey = ui::grayColor();
    grey.setAlphaF(0.5);
    Marker m = markerFor(rect);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(grey, 1, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(m.top);
    painter.setPen(QPen(grey, 1.2));
    painter.drawEllipse(m.ring);
    painter.setPen(QPen(grey, 1, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(m.bottom);
}

} // namespace kv
