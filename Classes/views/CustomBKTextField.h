// A text field whose text keeps 40 points from both sides, with a 20×20 icon 10
// points from the left edge.
#pragma once

#include "Platform/UI/Button.h"
#include "Platform/UI/TextField.h"

namespace kv {

class CustomBKTextField : public ui::TextField {
public:
    using ui::TextField::TextField;
    QRectF textRectForBounds(const QRectF& bounds) const override;
    QRectF editingRectForBounds(const QRectF& bounds) const override;
    QRectF leftViewRectForBounds(const QRectF& bounds) const override;
};

// A button that adds nothing to the platform's button.
class ImageButton : public ui::Button {
public:
    using ui::Button::Button;
};

} // namespace kv
