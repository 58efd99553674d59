/*
 * Draws text along one of two paths. Plain text is measured with QFontMetricsF and drawn with
 * QPainter::drawText. Attributed text is laid out by TextFrame, with defaults built from the
 * label's font, colour, alignment and break mode. Setting either kind of text resets the other's
 * state, and m_hasAttributed then chooses the path for both measuring and drawing. Measuring and
 * drawing use the same width, and attributed measuring uses the same line limit, which keeps sizes
 * and drawing in step.
 */
#include "Platform/UI/Label.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ui {

QFont Label::systemFont(double points, bool bold)
{
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    // The pixel size is the point count rounded, so 16.5 gives 17.
    f.setPixelSize(static_cast<int>(std::lround(points)));
    f.setBold(bold);
    return f;
}

Label::Label(const QRectF& frame, View* parent) : View(frame, parent), m_font(systemFont(17)) {}

void Label::setText(const QString& t)
{
    m_text = t;
    m_hasAttributed = false;
    m_attributed = AttributedString();
    update();
}

void Label::setAttributedText(const AttributedString& text)
{
    m_attributed = text;
    m_hasAttributed = true;
    m_text = text.string();
    update();
}

void Label::setLineBreakMode(LineBreakMode mode)
{
    m_lineBreak = mode;
    update();
}

void Label::setShadowColor(const QColor& c)
{
    m_shadowColor = c;
    update();
}

void Label::setShadowOffset(const QSizeF& o)
{
    m_shadowOffset = o;
    update();
}

TextDefaults Label::textDefaults() const
{
    TextDefaults d;
    d.font = m_font;
    d.color = m_color;
    // Centre is tested first, so it wins when flags are combined.
    if (m_align & Qt::AlignHCenter)
        d.paragraph.alignment = TextAlignment::Center;
    else if (m_align & Qt::AlignRight)
        d.paragraph.alignment = TextAlignment::Right;
    else if (m_align & Qt::AlignJustify)
        d.paragraph.alignment = TextAlignment::Justified;
    else
        d.paragraph.alignment = TextAlignment::Left;
    // A label wraps its lines by words whatever its mode; the truncating modes only say
    // how the last line ends.
    d.paragraph.lineBreakMode =
        m_lineBreak == LineBreakMode::CharWrap ? LineBreakMode::CharWrap : LineBreakMode::WordWrap;
    return d;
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
    // A negative count clamps to 0, which textSizeForWidth treats as no line limit.
    m_lines = n < 0 ? 0 : n;
    update();
}

void Label::setPreferredMaxLayoutWidth(double w)
{
    m_maxWidth = w < 0 ? 0 : w;
}

int Label::textFlags() const
{
    // Exactly one line draws as a single line; any other count wraps.
    return static_cast<int>(m_align) | (m_lines == 1 ? Qt::TextSingleLine : Qt::TextWordWrap);
}

QSizeF Label::textSizeForWidth(double width) const
{
    if (m_text.isEmpty())
        return {0, 0};
    if (m_hasAttributed) {
        QSizeF s =
            TextFrame::suggestFrameSize(m_attributed, QSizeF(width > 0 ? width : 1e6, 1e6), textDefaults(), m_lines);
        return {std::ceil(s.width()), std::ceil(s.height())};
    }
    QFontMetricsF fm(m_font);
    QRectF box(0, 0, width > 0 ? width : 1e6, 1e6);
    // Vertical alignment is dropped so the box is measured from its top.
    QRectF r = fm.boundingRect(box, textFlags() & ~Qt::AlignVertical_Mask, m_text);
    double h = r.height();
    // For example, with a line spacing of 20 and 3 lines, text that measures 100 tall is cut to
    // 60.
    if (m_lines > 1)
        h = std::min(h, fm.lineSpacing() * m_lines);
    return {std::ceil(r.width()), std::ceil(h)};
}

QSizeF Label::intrinsicContentSize() const
{
    // A single-line label is measured at unlimited width; others at the preferred maximum, where 0
    // also means unlimited.
    return textSizeForWidth(m_lines == 1 ? 0 : m_maxWidth);
}

QSizeF Label::sizeThatFits(const QSizeF& size) const
{
    return textSizeForWidth(m_lines == 1 ? 0 : size.width());
}

QRectF Label::textRectForBounds(const QRectF& bounds, int lines) const
{
    // Empty text yields a zero-height rect at the top of the bounds.
    if (m_text.isEmpty())
        return QRectF(bounds.topLeft(), QSizeF(bounds.width(), 0));
    double height;
    if (m_hasAttributed)
        height = TextFrame::suggestFrameSize(m_attributed, QSizeF(bounds.width(), 1e6), textDefaults(), lines).height();
    else
        height = textSizeForWidth(bounds.width()).height();
    // The rect is never taller than the bounds.
    return QRectF(bounds.x(), bounds.y(), bounds.width(), std::min(height, bounds.height()));
}

void Label::drawRect(QPainter& painter, const QRectF& rect)
{
    drawTextInRect(painter, rect);
}

void Label::drawTextInRect(QPainter& painter, const QRectF& rect)
{
    if (m_text.isEmpty())
        return;
    if (m_hasAttributed) {
        const TextDefaults defaults = textDefaults();
        const double height =
            TextFrame::suggestFrameSize(m_attributed, QSizeF(rect.width(), 1e6), defaults, m_lines).height();
        // Attributed text is centred vertically, and top-aligned when it is taller than the rect.
        const double top = rect.top() + std::max(0.0, (rect.height() - height) / 2);
        TextFrame frame(m_attributed, QRectF(rect.left(), top, rect.width(), rect.bottom() - top), defaults, m_lines);
        // The shadow goes first, offset and in the shadow colour, so the text lies over it.
        if (m_shadowColor.isValid() && m_shadowColor.alpha() > 0) {
            painter.save();
            painter.translate(m_shadowOffset.width(), m_shadowOffset.height());
            frame.draw(painter, m_shadowColor);
            painter.restore();
        }
        frame.draw(painter);
        return;
    }
    painter.setFont(m_font);
    painter.setPen(m_color);
    QFontMetricsF fm(m_font);
    QString text = m_text;
    // Only single-line plain text is elided at the right; wrapped plain text is passed through
    // whole.
    if (m_lines == 1)
        text = fm.elidedText(m_text, Qt::ElideRight, rect.width());
    painter.drawText(rect, textFlags(), text);
}

} // namespace ui
