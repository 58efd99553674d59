// Pictures as kwyplay writes them: binary PPM files named by their sequence
// number.
#pragma once

#include <cstdint>
#include <string>

namespace kwyplay {

// "picture-NNNNNN.ppm" for a sequence number.
std::string PictureName(long seq);

// Writes packed RGB24 rows (lineSize bytes apart) as a binary PPM file.
bool WritePpm(const std::string& path, const uint8_t* rgb, int width, int height, int lineSize);

}  // namespace kwyplay
