// Pictures with a point size (pixels divided by scale), stretchable caps, and the
// named pictures of the resources folder.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace ui {

class Image {
public:
    Image() = default;
    explicit Image(QImage pixels, double scale = 1.0);

    // The resource picture "<name>" (e.g. "backArrow.png"); a "@2x" file is preferred
    // and read at scale 2. Null when there is none. Pictures are cached by name.
    static Image named(const QString& name);
    static void clearCache();

    bool isNull() const { return m_pixels.isNull(); }
    QSizeF size() const;
    double scale() const { return m_scale; }
    const QImage& pixels() const { return m_pixels; }

    // Stretchable: left and top caps in points; the right and bottom caps are the rest
    // less one point, which is what stretches.
    Image stretchable(double leftCap, double topCap) const;
    bool isStretchable() const { return m_leftCap > 0 || m_topCap > 0; }
    double leftCap() const { return m_leftCap; }
    double topCap() const { return m_topCap; }

    // The same picture carrying a copy of its pixels scaled to `devicePixels` for a
    // device of `pixelRatio` pixels per point, so drawing it at that size copies pixels
    // instead of scaling them on every paint. Scales, so made off the main thread; any
    // thread. Unchanged for a null or stretchable picture, an empty size or one larger
    // than kMaxDrawnSide on a side.
    Image preparedForDrawing(const QSize& devicePixels, double pixelRatio) const;
    // The scaled copy; null when none.
    const QImage& drawnPixels() const { return m_drawn; }
    static constexpr int kMaxDrawnSide = 4096;

    // Draws into `target` (nine slices when stretchable, else scaled; the prepared copy
    // when `target` covers exactly its pixels on the device).
    void draw(QPainter& painter, const QRectF& target) const;

    bool operator==(const Image& o) const { return m_pixels == o.m_pixels && m_scale == o.m_scale; }

private:
    QImage m_pixels;
    QImage m_drawn; // premultiplied (without alpha when opaque), its device pixel ratio set
    double m_scale = 1.0;
    double m_leftCap = 0;
    double m_topCap = 0;
};

} // namespace ui
