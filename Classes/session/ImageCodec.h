#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Classes/model/Image.h"

// What the image cache needs beyond the records' picture type: PNG detection,
// the cost of a picture in memory and a JPEG encoder.
namespace kv {

using Image = model::Image;

// The eight-byte PNG signature at the start of at least eight bytes.
bool isPngData(std::string_view data);

// Width times height: the memory cost of a decoded picture (one pixel per point).
uint64_t memoryCost(const Image& image);

// JPEG at `quality` 0.0 .. 1.0; no value when size and pixels disagree.
std::optional<std::string> encodeJpeg(const Image& image, double quality);

}  // namespace kv
