// A text label: font, colour, alignment, line count, wrapping width.
#pragma once

#include "Platform/UI/View.h"

#include <QFont>
#include <QString>

namespace ui {

class Label : public View {
public:
    explicit Label(const QRectF& frame = {}, View* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& t);
    QFont font() const { return m_font; }
    void setFont(const QFont& f);
    QColor textColor() const { return m_color; }
    void setTextColor(const QColor& c);
    Qt::Alignment textAlignment() const { return m_align; }
    void setTextAlignment(Qt::Alignment a);
    // 0: as many lines as needed.
    int numberOfLines() const { return m_lines; }
    void setNumberOfLines(int n);
    // Width at which the intrinsic size wraps (0: one line).
    double preferredMaxLayoutWidth() const { return m_maxWidth; }
    void setPreferredMaxLayoutWidth(double w);

    // Size of the text laid out within `width` (unlimited height).
    QSizeF textSizeForWidth(double width) const;
    QSizeF intrinsicContentSize() const override;
    QSizeF sizeThatFits(const QSizeF& size) const override;

    // The system font at a point size (the platform's default face).
    static QFont systemFont(double points, bool bold = false);

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    int textFlags() const;

    QString m_text;
    QFont m_font;
    QColor m_color = Qt::black;
    Qt::Alignment m_align = Qt::AlignLeft | Qt::AlignVCenter;
    int m_lines = 1;
    double m_maxWidth = 0;
};

} // namespace ui
