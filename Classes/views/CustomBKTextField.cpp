/*
 * Lays out the field: text and editing areas are inset 40 points on each side, and the icon sits
 * at the left.
 */
#include "Classes/views/CustomBKTextField.h"

namespace kv {

QRectF CustomBKTextField::textRectForBounds(const QRectF& bounds) const
{
    return bounds.adjusted(40, 0, -40, 0);
}

QRectF CustomBKTextField::editingRectForBounds(const QRectF& bounds) const
{
    return bounds.adjusted(40, 0, -40, 0);
}

QRectF CustomBKTextField::leftViewRectForBounds(const QRectF& bounds) const
{
    // A 44-high field puts the icon at y 12.
    return QRectF(10, (bounds.height() - 20) / 2, 20, 20);
}

} // namespace kv
