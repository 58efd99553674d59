// Resize, crop, round and tint rules for avatars, thumbnails and downloaded pictures.
// Sizes are in points; w×h is the picture's own size, W×H the target.
#pragma once

#include "Platform/UI/Image.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>

namespace kv {

// The rectangle the picture is drawn into to cover W×H, centred.
QRectF scaleAndCropRectForSize(const ui::Image& image, const QSizeF& target);
// A W×H picture (2 pixels per point) covered by the image, overflow cut off. Null (with
// "could not scale image" in the log) when nothing can be drawn.
ui::Image imageByScalingAndCroppingForSize(const ui::Image& image, const QSizeF& target);
// The whole picture scaled to fit inside W×H (2 pixels per point).
ui::Image imageByScaleToFitForSize(const ui::Image& image, const QSizeF& target);
// The whole picture scaled to cover W×H, nothing cut (2 pixels per point).
ui::Image imageByAspectToFill(const ui::Image& image, const QSizeF& target);
// Cut to W×H for a picture lower than the target that would be wider than it is at
// height H, else aspect fill.
ui::Image imageByBestFitForSize(const ui::Image& image, const QSizeF& target);
// A round W×H avatar at the screen's scale.
ui::Image avatarImageSize(const ui::Image& image, const QSizeF& target);
// A W×H picture with rounded corners at the screen's scale.
ui::Image roundImage(const ui::Image& image, const QSizeF& target, int cornerRadius);
// The picture's shape filled with the colour.
ui::Image imageTinColor(const ui::Image& image, const QColor& colour);
// A 1×1 picture of the colour at scale 1.
ui::Image imageWithColor(const QColor& colour);

} // namespace kv
