// A text label: font, colour, alignment, line count, wrapping width, and an attributed
// text drawn through TextFrame in place of the plain one when it is set.
#pragma once

#include "Platform/UI/AttributedString.h"
#include "Platform/UI/TextFrame.h"
#include "Platform/UI/View.h"

#include <QFont>
#include <QString>

namespace ui {

class Label : public View {
public:
    explicit Label(const QRectF& frame = {}, View* parent = nullptr);

    QString text() const { return m_text; }
    // Plain text; drops an attributed text.
    virtual void setText(const QString& t);
    QFont font() const { return m_font; }
    virtual void setFont(const QFont& f);
    QColor textColor() const { return m_color; }
    virtual void setTextColor(const QColor& c);
    Qt::Alignment textAlignment() const { return m_align; }
    virtual void setTextAlignment(Qt::Alignment a);
    // 0: as many lines as needed.
    int numberOfLines() const { return m_lines; }
    virtual void setNumberOfLines(int n);
    LineBreakMode lineBreakMode() const { return m_lineBreak; }
    virtual void setLineBreakMode(LineBreakMode mode);
    // Kept for the screens that set it; the text is never shrunk on this platform.
    bool adjustsFontSizeToFitWidth() const { return m_adjustsFont; }
    virtual void setAdjustsFontSizeToFitWidth(bool on) { m_adjustsFont = on; }
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor& c);
    QSizeF shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(const QSizeF& o);

    // The attributed text, shown instead of the plain text; its plain string becomes the
    // label's text. Ranges without a font, colour or paragraph style take the label's.
    bool hasAttributedText() const { return m_hasAttributed; }
    const AttributedString& attributedText() const { return m_attributed; }
    void setAttributedText(const AttributedString& text);
    // What ranges without their own font, colour or paragraph style get.
    TextDefaults textDefaults() const;

    // Where the text goes within `bounds`: at its top, as wide as the bounds, as high as
    // the text (at most `lines` lines, 0 for any) but no higher than the bounds.
    virtual QRectF textRectForBounds(const QRectF& bounds, int lines) const;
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
    // Draws the text centred vertically in `rect`; drawRect passes the bounds.
    virtual void drawTextInRect(QPainter& painter, const QRectF& rect);

private:
    int textFlags() const;

    QString m_text;
    AttributedString m_attributed;
    bool m_hasAttributed = false;
    LineBreakMode m_lineBreak = LineBreakMode::TruncateTail;
    bool m_adjustsFont = false;
    QColor m_shadowColor;
    QSizeF m_shadowOffset{0, -1};
    QFont m_font;
    QColor m_color = Qt::black;
    Qt::Alignment m_align = Qt::AlignLeft | Qt::AlignVCenter;
    int m_lines = 1;
    double m_maxWidth = 0;
};

} // namespace ui
