// Colours from 0xRRGGBB integers.
#pragma once

#include <QColor>

#include <cstdint>

namespace kv {

QColor colorFromHex(std::uint32_t rgb);
// The selector's spelling ("alpa") is kept.
QColor colorWithHexAlpa(std::uint32_t rgb, float alpha);

} // namespace kv
