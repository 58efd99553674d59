/*
 * Splits a 0xRRGGBB integer into three 0–1 channels, ignoring the top byte; alpha is clamped to
 * 0–1.
 */
#include "Classes/views/ColorAdditions.h"

#include <algorithm>

namespace kv {

QColor colorFromHex(std::uint32_t rgb)
{
    return colorWithHexAlpa(rgb, 1.0f);
}

QColor colorWithHexAlpa(std::uint32_t rgb, float alpha)
{
    QColor c;
    c.setRgbF(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f,
              std::clamp(alpha, 0.0f, 1.0f));
    return c;
}

} // namespace kv
