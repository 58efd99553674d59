// Pictures from the network and from files (avatars, chat photos) into the decoder,
// with its size caps. A decoded picture holds exactly its pixels.
#include <cstdint>
#include <cstdlib>

#include "Classes/model/Image.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes = kvfuzz::text(data, size);
    const std::optional<kv::model::Image> image = kv::model::decodeImage(bytes);
    if (!image) return 0;
    if (image->width == 0 || image->height == 0 ||
        uint64_t(image->width) * image->height > kv::model::kMaxImagePixels ||
        image->rgba.size() != size_t(image->width) * image->height * 4)
        std::abort();
    return 0;
}
