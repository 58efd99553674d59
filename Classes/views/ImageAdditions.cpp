/*
 * Makes new bitmaps from pictures for fixed-size places: scaled to fit or to cover, cropped to a
 * target, clipped to a circle or a rounded rectangle, or tinted. QPainter draws each result into a
 * transparent premultiplied ARGB bitmap. Fit, fill and crop results use a fixed 2 pixels per
 * point, while clipped and tinted ones use the screen's scale. An unusable input gives a null
 * picture and a log line instead of a bitmap.
 */
#include "Classes/views/ImageAdditions.h"

#include "Classes/model/Image.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/Application.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kv {

namespace {

constexpr double kBitmapScale = 2.0;
// A target side beyond this is no picture the screens draw; it would only exhaust memory.
constexpr double kMaxSide = 8192;
// An aspect fill larger than its target by more than this in a side is cut to the
// target instead: an odd-shaped photo (1 × 10,000 pixels under a 78-point square)
// would otherwise make a bitmap of nearly a gigabyte, and at every display, as a
// cache refuses to keep it. Ordinary photos (up to 4:1) keep their fill.
constexpr double kMaxFillOvershoot = 4;

// Rejects null pictures, empty sizes and targets larger than kMaxSide before any bitmap is
// allocated.
bool usable(const ui::Image& image, const QSizeF& target)
{
    QSizeF s = image.size();
    return !image.isNull() && s.width() > 0 && s.height() > 0 && target.width() > 0 && target.height() > 0 &&
           target.width() <= kMaxSide && target.height() <= kMaxSide;
}

QImage bitmap(const QSizeF& points, double scale)
{
    // Each side is rounded up, so 50.3 points at scale 2 becomes 101 pixels and the drawn content
    // is never cut.
    QImage img(static_cast<int>(std::ceil(points.width() * scale)), static_cast<int>(std::ceil(points.height() * scale)),
               QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

double screenScale()
{
    // With no application object there is no device to ask, so a scale of 2 is used.
    return ui::Application::exists() ? ui::Application::shared().device().scale : 2.0;
}

ui::Image fitted(const ui::Image& image, const QSizeF& target, bool fill)
{
    if (!usable(image, target)) {
        platform::logError("views", "could not scale image");
        return {};
    }
    QSizeF s = image.size();
    double a = target.width() / s.width(), b = target.height() / s.height();
    // A 400×300 picture under a 100×100 target: a = 0.25 and b = 0.33. Fit takes 0.25 and gives
    // 100×75 points; fill takes 0.33 and gives 134×100 after rounding up. A fit result has that
    // size, not the target's.
    double k = fill ? std::max(a, b) : std::min(a, b);
    QSizeF points(std::ceil(s.width() * k), std::ceil(s.height() * k));
    const double pixels = points.width() * kBitmapScale * points.height() * kBitmapScale;
    // In the 1 × 10,000 case, k = 78 gives 78 × 780,000 points, far more than four targets high,
    // so the crop is returned instead.
    if (fill &&
        (points.width() > kMaxFillOvershoot * target.width() || points.height() > kMaxFillOvershoot * target.height() ||
         pixels > static_cast<double>(model::kMaxImagePixels)))
        return imageByScalingAndCroppingForSize(image, target);
    QImage img = bitmap(points, kBitmapScale);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(kBitmapScale, kBitmapScale);
    image.draw(p, QRectF(QPointF(0, 0), points));
    p.end();
    return ui::Image(img, kBitmapScale);
}

ui::Image clipped(const ui::Image& image, const QSizeF& target, const QPainterPath& clip)
{
    if (!usable(image, target)) {
        platform::logError("views", "could not scale image");
        return {};
    }
    double scale = screenScale();
    QImage img = bitmap(target, scale);
    QPainter p(&img);
    // Antialiasing smooths the curved edge of the clip; the picture is first drawn to cover the
    // whole target, then clipped.
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(scale, scale);
    p.setClipPath(clip);
    image.draw(p, scaleAndCropRectForSize(image, target));
    p.end();
    return ui::Image(img, scale);
}

} // namespace

QRectF scaleAndCropRectForSize(const ui::Image& image, const QSizeF& target)
{
    QSizeF s = image.size();
    double w = s.width(), h = s.height(), W = target.width(), H = target.height();
    if (w == W && h == H)
        return QRectF(0, 0, W, H);
    // A picture with no size cannot be scaled, so it is just stretched over the target.
    if (w <= 0 || h <= 0)
        return QRectF(0, 0, W, H);
    double a = W / w, b = H / h;
    double k = std::max(a, b);
    double W2 = std::ceil(w * k), H2 = std::ceil(h * k);
    // a > b means the width needs the larger scale, so the height overflows and is centred:
    // 200×400 into 100×100 gives k = 0.5, a 100×200 rectangle at y = -50.
    if (a > b)
        return QRectF(0, (H - H2) / 2, W2, H2);
    if (a < b)
        return QRectF((W - W2) / 2, 0, W2, H2);
    return QRectF(0, 0, W2, H2);
}

ui::Image imageByScalingAndCroppingForSize(const ui::Image& image, const QSizeF& target)
{
    if (!usable(image, target)) {
        platform::logError("views", "could not scale image");
        return {};
    }
    QImage img = bitmap(target, kBitmapScale);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(kBitmapScale, kBitmapScale);
    p.setClipRect(QRectF(QPointF(0, 0), target));
    image.draw(p, scaleAndCropRectForSize(image, target));
    p.end();
    return ui::Image(img, kBitmapScale);
}

ui::Image imageByScaleToFitForSize(const ui::Image& image, const QSizeF& target)
{
    return fitted(image, target, false);
}

ui::Image imageByAspectToFill(const ui::Image& image, const QSizeF& target)
{
    return fitted(image, target, true);
}

ui::Image imageByBestFitForSize(const ui::Image& image, const QSizeF& target)
{
    QSizeF s = image.size();
    // A zero-height picture goes on to the fill, which logs and returns null.
    if (s.height() <= 0)
        return imageByAspectToFill(image, target);
    // The width at height H, computed in single precision as the screens always did.
    double c = static_cast<double>(static_cast<float>(s.width() / s.height())) * target.height();
    if (c > s.width() && s.height() < target.height())
        return imageByScalingAndCroppingForSize(image, QSizeF(std::min(target.width(), c), target.height()));
    return imageByAspectToFill(image, target);
}

ui::Image avatarImageSize(const ui::Image& image, const QSizeF& target)
{
    QPainterPath clip;
    clip.addEllipse(QRectF(QPointF(0, 0), target));
    return clipped(image, target, clip);
}

ui::Image roundImage(const ui::Image& image, const QSizeF& target, int cornerRadius)
{
    QPainterPath clip;
    clip.addRoundedRect(QRectF(QPointF(0, 0), target), cornerRadius, cornerRadius);
    return clipped(image, target, clip);
}

ui::Image imageTinColor(const ui::Image& image, const QColor& colour)
{
    // A null picture gives null with no log line, unlike the scalers.
    if (image.isNull())
        return {};
    double scale = screenScale();
    QSizeF size = image.size();
    QImage img = bitmap(size, scale);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(scale, scale);
    image.draw(p, QRectF(QPointF(0, 0), size));
    // SourceIn keeps the drawn picture's alpha and replaces its colours, so only its shape is
    // filled.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), size), colour);
    p.end();
    return ui::Image(img, scale);
}

ui::Image imageWithColor(const QColor& colour)
{
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    return ui::Image(img, 1.0);
}

} // namespace kv
