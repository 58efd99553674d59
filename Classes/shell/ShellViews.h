// Small view helpers of the shell (colours from 0xRRGGBB, plain-colour pictures, the
// standard back item), kept here so the shell needs only the platform layer.
#pragma once

#include "Platform/UI/Image.h"
#include "Platform/UI/ViewController.h"

#include <QColor>

#include <cstdint>

namespace kv::shell {

QColor colorFromHex(uint32_t rgb);
// A 1 × 1 point picture of one colour (button backgrounds).
ui::Image imageWithColor(const QColor& color);
// The product's logo: a white rounded square with the first character of the name.
ui::Image logoImage();
// The back arrow as the left bar item: pops the controller's navigation stack, or
// dismisses it when it was presented.
void installBackItem(ui::ViewController& vc);

} // namespace kv::shell
