/*
 * Places one Image inside a view by a content mode and draws it there. imageRect works out where
 * the picture lands from its point size and the bounds, and drawRect draws into that rectangle,
 * adding a clip only when the result spills past the view. Stretchable pictures skip the content
 * mode. The setters store the new value and ask for a repaint.
 */
#include "Platform/UI/ImageView.h"

#include <QPainter>

#include <algorithm>

namespace ui {

ImageView::ImageView(const QRectF& frame, View* parent) : View(frame, parent) {}

ImageView::ImageView(const Image& image, View* parent)
    : View(QRectF(QPointF(0, 0), image.size()), parent), m_image(image)
{
}

void ImageView::setImage(const Image& image)
{
    m_image = image;
    update();
}

void ImageView::setContentMode(ContentMode m)
{
    m_mode = m;
    update();
}

QRectF ImageView::imageRect(const QSizeF& img, const QRectF& b, ContentMode mode)
{
    // An empty picture lands nowhere, which also keeps the aspect modes from dividing by zero.
    if (img.isEmpty())
        return {};
    double w = img.width(), h = img.height();
    switch (mode) {
    case ContentMode::ScaleToFill:
        return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        double sx = b.width() / w, sy = b.height() / h;
        // For example, a 100×50 picture in 200×200 bounds gives sx = 2 and sy = 4. Fit takes 2
        // (200×100, bands above and below), while fill takes 4 (400×200, cut off by drawRect's
        // clip).
        double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        QRectF r(0, 0, w * s, h * s);
        r.moveCenter(b.center());
        return r;
    }
    case ContentMode::Center: {
        QRectF r(0, 0, w, h);
        r.moveCenter(b.center());
        return r;
    }
    // The edge modes and Center keep the picture at its own point size, unscaled.
    case ContentMode::Top:
        return {b.center().x() - w / 2, b.top(), w, h};
    case ContentMode::Bottom:
        return {b.center().x() - w / 2, b.bottom() - h, w, h};
    case ContentMode::Left:
        return {b.left(), b.center().y() - h / 2, w, h};
    case ContentMode::Right:
        return {b.right() - w, b.center().y() - h / 2, w, h};
    }
    // This is reached only for a value outside the enum.
    return b;
}

void ImageView::drawRect(QPainter& painter, const QRectF& rect)
{
    if (m_image.isNull())
        return;
    // Nine slices fill whatever rect they get, so the content mode plays no part here.
    if (m_image.isStretchable()) {
        m_image.draw(painter, rect);
        return;
    }
    const QRectF target = imageRect(m_image.size(), rect, m_mode);
    if (rect.contains(target)) {
        // Inside the view: no clip to add (a clip on part pixels makes every picture
        // blended through a mask).
        m_image.draw(painter, target);
        return;
    }
    painter.save();
    // Within the view's own clip (its rounded corners when it masks to them).
    painter.setClipRect(rect, Qt::IntersectClip);
    m_image.draw(painter, target);
    painter.restore();
}

} // namespace ui
