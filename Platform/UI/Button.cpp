/*
 * Draws and sizes a control that keeps a title, title colour, image and background image for each
 * state, each read back through lookup's chain of fallbacks. Every setter stores its value and
 * asks for a repaint. place works out where the image and title sit across the bounds, and both
 * titleRect and drawRect use it, so the reported title rectangle matches where the title is
 * painted.
 */
#include "Platform/UI/Button.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace ui {

Button::Button(const QRectF& frame, View* parent, Type type)
    : Control(frame, parent), m_type(type), m_font(Label::systemFont(15))
{
    // System buttons start with a blue normal title and Custom ones with white; titleColorForState
    // also falls back to white when no state matches.
    if (m_type == Type::System)
        m_titleColors[StateNormal] = QColor(0, 122, 255);
    else
        m_titleColors[StateNormal] = Qt::white;
}

template <typename T>
T Button::lookup(const std::map<unsigned, T>& m, unsigned state, T fallback)
{
    // The exact state, then the state without "highlighted", then normal.
    for (unsigned s : {state, state & ~unsigned(StateHighlighted), unsigned(StateNormal)}) {
        auto it = m.find(s);
        if (it != m.end())
            return it->second;
    }
    return fallback;
}

void Button::setTitle(const QString& title, unsigned state)
{
    m_titles[state] = title;
    update();
}

QString Button::titleForState(unsigned state) const
{
    return lookup(m_titles, state, QString());
}

void Button::setTitleColor(const QColor& c, unsigned state)
{
    m_titleColors[state] = c;
    update();
}

QColor Button::titleColorForState(unsigned state) const
{
    return lookup(m_titleColors, state, QColor(Qt::white));
}

void Button::setImage(const Image& image, unsigned state)
{
    m_images[state] = image;
    update();
}

Image Button::imageForState(unsigned state) const
{
    return lookup(m_images, state, Image());
}

void Button::setBackgroundImage(const Image& image, unsigned state)
{
    m_backgrounds[state] = image;
    update();
}

Image Button::backgroundImageForState(unsigned state) const
{
    return lookup(m_backgrounds, state, Image());
}

void Button::setTitleFont(const QFont& f)
{
    m_font = f;
    update();
}

void Button::setImageEdgeInsets(const EdgeInsets& insets)
{
    m_imageInsets = insets;
    update();
}

void Button::tap()
{
    // A disabled or non-interactive button sends nothing; otherwise targets see TouchDown before
    // TouchUpInside.
    if (!isEnabled() || !isUserInteractionEnabled())
        return;
    sendActions(ControlEvent::TouchDown);
    sendActions(ControlEvent::TouchUpInside);
}

QSizeF Button::intrinsicContentSize() const
{
    QSizeF s(0, 0);
    // Measured from the normal state only and without the image insets: a 20×20 image with a title
    // 40 wide and 18 high gives 60×20.
    Image img = imageForState(StateNormal);
    if (!img.isNull())
        s = img.size();
    QString t = titleForState(StateNormal);
    if (!t.isEmpty()) {
        QFontMetricsF fm(m_font);
        s.rwidth() += fm.horizontalAdvance(t);
        s.setHeight(std::max(s.height(), fm.height()));
    }
    return s;
}

void Button::setContentHorizontalAlignment(ContentHorizontalAlignment a)
{
    m_alignment = a;
    update();
}

Button::Placement Button::place(const QRectF& rect) const
{
    const unsigned st = state();
    const Image img = imageForState(st);
    const QString title = titleForState(st);
    QFontMetricsF fm(m_font);
    const double titleWidth = title.isEmpty() ? 0 : fm.horizontalAdvance(title);
    const QRectF imageArea =
        rect.adjusted(m_imageInsets.left, m_imageInsets.top, -m_imageInsets.right, -m_imageInsets.bottom);
    // The image is never wider than the inset area, and never negative when the insets exceed the
    // bounds.
    const double imgWidth = img.isNull() ? 0 : std::clamp(img.size().width(), 0.0, std::max(0.0, imageArea.width()));
    // Centred by default: in an area 100 wide, with an image 20 wide and a title 40 wide, x lies
    // 20 in from the area's left edge.
    double x = imageArea.left() + (imageArea.width() - imgWidth - titleWidth) / 2;
    if (m_alignment == ContentHorizontalAlignment::Left)
        x = imageArea.left();
    else if (m_alignment == ContentHorizontalAlignment::Right)
        x = imageArea.right() - imgWidth - titleWidth;
    // The title starts past the image plus the right image inset: with x at 20, an image 20 wide
    // and an inset of 5, the title's x is 45.
    return Placement{x, imgWidth, x + imgWidth + m_imageInsets.right, titleWidth};
}

QRectF Button::titleRect() const
{
    const QRectF b = bounds();
    const Placement p = place(b);
    return QRectF(p.titleX, b.top(), p.titleWidth, b.height());
}

void Button::drawRect(QPainter& painter, const QRectF& rect)
{
    unsigned st = state();
    Image bg = backgroundImageForState(st);
    if (!bg.isNull())
        bg.draw(painter, rect);
    Image img = imageForState(st);
    QString title = titleForState(st);
    const QRectF imageArea =
        rect.adjusted(m_imageInsets.left, m_imageInsets.top, -m_imageInsets.right, -m_imageInsets.bottom);
    const Placement p = place(rect);
    if (!img.isNull() && !imageArea.isEmpty()) {
        // The image is shrunk to fit the inset area, centred vertically in it, and drawn at the x
        // that place chose.
        QSizeF is = img.size().boundedTo(imageArea.size());
        img.draw(painter, QRectF(QPointF(p.imageX, imageArea.top() + (imageArea.height() - is.height()) / 2), is));
    }
    const double x = p.titleX;
    if (!title.isEmpty()) {
        painter.setFont(m_font);
        QColor c = titleColorForState(st);
        // Highlighted System buttons draw their title at 30% opacity, whatever colour the lookup
        // gave.
        if (m_type == Type::System && (st & StateHighlighted))
            c.setAlphaF(0.3);
        painter.setPen(c);
        painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    }
}

} // namespace ui
