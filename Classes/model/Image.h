#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A decoded picture as the records hold it (an avatar, a chat photo): packed RGBA,
// 8 bits per channel, rows top to bottom. The screens turn it into their own image
// type; nothing below them draws.
namespace kv::model {

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

// Records keep pictures shared and unchanged, so copying a record is cheap.
using ImageRef = std::shared_ptr<const Image>;

// Largest picture held: 4096 x 4096 pixels (64 MB decoded). A PNG whose header claims
// more is refused before anything is allocated for it; a larger JPEG (a phone's photo)
// is decoded scaled down by 1/8 steps to fit, and refused only when 1/8 is too large.
inline constexpr uint64_t kMaxImagePixels = 4096ull * 4096ull;

// Decodes PNG or JPEG bytes. No value for anything else, for a broken stream, for a
// zero-sized picture or one that cannot fit kMaxImagePixels as said above.
std::optional<Image> decodeImage(std::string_view bytes);

// The PNG encoding of `image`; no value when its size and pixel buffer disagree.
std::optional<std::string> encodePng(const Image& image);
// Whether encodePng gives a value for `image`, told without encoding it.
bool encodableAsPng(const Image& image);

// The pictures' codec at work, as tests count it: the observer is called on the thread
// that decodes or encodes a picture, before it does (decodeImage, encodePng, and the
// image cache's JPEG encoder). Empty: nothing runs. Any thread.
enum class PictureCodecWork { Decode, Encode };
void setPictureCodecObserverForTesting(std::function<void(PictureCodecWork)> observer);
// Tells the observer, if any, of `work` about to run on this thread; for each codec.
void notePictureCodecWork(PictureCodecWork work);

}  // namespace kv::model
