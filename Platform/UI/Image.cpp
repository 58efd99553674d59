#include "Platform/UI/Image.h"

#include "Platform/Core/Paths.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace ui {

Image::Image(QImage pixels, double scale) : m_pixels(std::move(pixels)), m_scale(scale > 0 ? scale : 1.0) {}

namespace {
std::mutex g_cacheMutex; // guards g_cache
std::map<QString, Image> g_cache;
} // namespace

Image Image::named(const QString& name)
{
    if (name.isEmpty())
        return {};
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(name);
        if (it != g_cache.end())
            return it->second;
    }
    QString base = name, ext = QStringLiteral("png");
    int dot = name.lastIndexOf('.');
    if (dot > 0) {
        base = name.left(dot);
        ext = name.mid(dot + 1);
    }
    Image result;
    for (double scale : {2.0, 1.0}) {
        QString file = scale > 1 ? base + "@2x" : base;
        auto path = platform::Paths::resourcePath(file.toStdString(), ext.toStdString());
        if (!path)
            continue;
        QImage img(QString::fromStdString(path->string()));
        if (!img.isNull()) {
            result = Image(img, scale);
            break;
        }
    }
    if (!result.isNull()) {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        g_cache[name] = result;
    }
    return result;
}

void Image::clearCache()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_cache.clear();
}

QSizeF Image::size() const
{
    return QSizeF(m_pixels.width() / m_scale, m_pixels.height() / m_scale);
}

Image Image::stretchable(double leftCap, double topCap) const
{
    Image out = *this;
    QSizeF s = size();
    out.m_leftCap = std::clamp(leftCap, 0.0, std::max(0.0, s.width() - 1));
    out.m_topCap = std::clamp(topCap, 0.0, std::max(0.0, s.height() - 1));
    return out;
}

namespace {

// `image` is premultiplied ARGB32.
bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

} // namespace

Image Image::preparedForDrawing(const QSize& devicePixels, double pixelRatio) const
{
    Image out = *this;
    out.m_drawn = QImage();
    if (isNull() || isStretchable() || devicePixels.isEmpty() || devicePixels.width() > kMaxDrawnSide ||
        devicePixels.height() > kMaxDrawnSide || !(pixelRatio > 0))
        return out;
    QImage drawn = devicePixels == m_pixels.size()
                       ? m_pixels
                       : m_pixels.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (drawn.format() != QImage::Format_ARGB32_Premultiplied)
        drawn = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // An opaque picture is kept without alpha (the same bits): drawn over anything it is
    // then copied line by line rather than blended.
    if (isOpaque(drawn))
        drawn.reinterpretAsFormat(QImage::Format_RGB32);
    drawn.setDevicePixelRatio(pixelRatio);
    out.m_drawn = std::move(drawn);
    return out;
}

namespace {

// Whether `drawn` covers `target` pixel for pixel on the painter's device: no rotation,
// the device's own pixel ratio, and the size within a pixel (the prepared size is the
// target's rounded).
bool coversExactly(const QPainter& painter, const QImage& drawn, const QRectF& target)
{
    const QTransform device = painter.deviceTransform();
    const double ratio = drawn.devicePixelRatio();
    if (device.type() > QTransform::TxScale || std::abs(device.m11() - ratio) > 1e-6 ||
        std::abs(device.m22() - ratio) > 1e-6)
        return false;
    const QRectF onDevice = device.mapRect(target);
    return std::abs(onDevice.width() - drawn.width()) < 1 && std::abs(onDevice.height() - drawn.height()) < 1;
}

} // namespace

void Image::draw(QPainter& painter, const QRectF& target) const
{
    if (isNull() || target.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!isStretchable() && !m_drawn.isNull() && coversExactly(painter, m_drawn, target)) {
        // On whole device pixels (less than half a pixel away), so the pixels are copied.
        const QTransform& device = painter.deviceTransform();
        const QPointF corner = device.map(target.topLeft());
        painter.drawImage(device.inverted().map(QPointF(std::round(corner.x()), std::round(corner.y()))), m_drawn);
        painter.restore();
        return;
    }
    if (!isStretchable()) {
        painter.drawImage(target, m_pixels, QRectF(m_pixels.rect()));
        painter.restore();
        return;
    }
    QSizeF s = size();
    // Caps in points; a cap with no width is no slice.
    double l = m_leftCap, t = m_topCap;
    double r = m_leftCap > 0 ? std::max(0.0, s.width() - l - 1) : 0;
    double b = m_topCap > 0 ? std::max(0.0, s.height() - t - 1) : 0;
    double xs[4] = {0, l, s.width() - r, s.width()};
    double ys[4] = {0, t, s.height() - b, s.height()};
    double cl = std::min(l, target.width() / 2), cr = std::min(r, target.width() / 2);
    double ct = std::min(t, target.height() / 2), cb = std::min(b, target.height() / 2);
    // The slices meet on whole points, and each is cut out before it is stretched: a
    // slice drawn from inside the whole picture would blend in the pixels beyond its
    // edge, and slices meeting between pixels leave a light seam where both half-cover.
    const double x0 = std::round(target.left()), x3 = std::round(target.right());
    const double y0 = std::round(target.top()), y3 = std::round(target.bottom());
    double xd[4] = {x0, std::round(x0 + cl), std::round(x3 - cr), x3};
    double yd[4] = {y0, std::round(y0 + ct), std::round(y3 - cb), y3};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            QRectF src(xs[i] * m_scale, ys[j] * m_scale, (xs[i + 1] - xs[i]) * m_scale,
                       (ys[j + 1] - ys[j]) * m_scale);
            QRectF dst(xd[i], yd[j], xd[i + 1] - xd[i], yd[j + 1] - yd[j]);
            if (src.width() > 0 && src.height() > 0 && dst.width() > 0 && dst.height() > 0)
                painter.drawImage(dst, m_pixels.copy(src.toAlignedRect()));
        }
    }
    painter.restore();
}

} // namespace ui
