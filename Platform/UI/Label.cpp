#include "Platform/UI/Label.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ui {

QFont Label::systemFont(double points, bool bold)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(static_cast<int>(std::lround(points)));
    f.setBold(bold);
    return f;
}

Label::Label(const QRectF& frame, View* parent) : View(frame, parent), m_font(systemFont(17)) {}

void Label::setText(const QString& t)
{
    m_text = t;
    update();
}

void Label::setFont(const QFont& f)
{
    m_font = f;
    update();
}

void Label::setTextColor(const QColor& c)
{
    m_color = c;
    update();
}

void Label::setTextAlignment(Qt::Alignment a)
{
    m_align = a;
    update();
}

void Label::setNumberOfLines(int n)
{
    m_lines = n < 0 ? 0 : n;
    update();
}

void Label::setPreferredMaxLayoutWidth(double w)
{
    m_maxWidth = w < 0 ? 0 : w;
}

int Label::textFlags() const
{
    return static_cast<int>(m_align) | (m_lines == 1 ? Qt::TextSingleLine : Qt::TextWordWrap);
}

QSizeF Label::textSizeForWidth(double width) const
{
    if (m_text.isEmpty())
        return {0, 0};
    QFontMetricsF fm(m_font);
    QRectF box(0, 0, width > 0 ? width : 1e6, 1e6);
    QRectF r = fm.boundingRect(box, textFlags() & ~Qt::AlignVertical_Mask, m_text);
    double h = r.height();
    if (m_lines > 1)
        h = std::min(h, fm.lineSpacing() * m_lines);
    return {std::ceil(r.width()), std::ceil(h)};
}

QSizeF Label::intrinsicContentSize() const
{
    return textSizeForWidth(m_lines == 1 ? 0 : m_maxWidth);
}

QSizeF Label::sizeThatFits(const QSizeF& size) const
{
    return textSizeForWidth(m_lines == 1 ? 0 : size.width());
}

void Label::drawRect(QPainter& painter, const QRectF& rect)
{
    if (m_text.isEmpty())
        return;
    painter.setFont(m_font);
    painter.setPen(m_color);
    QFontMetricsF fm(m_font);
    QString text = m_text;
    if (m_lines == 1)
        text = fm.elidedText(m_text, Qt::ElideRight, rect.width());
    painter.drawText(rect, textFlags(), text);
}

} // namespace ui
