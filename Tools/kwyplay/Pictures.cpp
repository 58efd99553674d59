/*
 * Builds zero-padded sequence names for pictures and writes binary P6 files, copying each row out
 * of an RGB buffer whose rows may be padded.
 */
#include "Tools/kwyplay/Pictures.h"

#include <cstddef>
#include <cstdio>

namespace kwyplay {

std::string PictureName(long seq)
{
    char name[64];
    // Sequence 42 gives "picture-000042.ppm"; numbers past six digits make the name wider.
    std::snprintf(name, sizeof name, "picture-%06ld.ppm", seq);
    return name;
}

bool WritePpm(const std::string& path, const uint8_t* rgb, int width, int height, int lineSize)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
    for (int y = 0; ok && y < height; ++y) {
        // Only width*3 bytes of each row are written; the lineSize stride skips any padding.
        ok = std::fwrite(rgb + static_cast<std::size_t>(y) * static_cast<std::size_t>(lineSize), 3,
                         static_cast<std::size_t>(width), f) == static_cast<std::size_t>(width);
    }
    // The file is closed even after a failed write.
    return std::fclose(f) == 0 && ok;
}

}  // namespace kwyplay
