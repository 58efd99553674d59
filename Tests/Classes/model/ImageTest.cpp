#include "Classes/model/Image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "FixtureFiles.h"

namespace kv::model {
namespace {

using test::fixtureBytes;

Image checker(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = uint8_t(i * 37 + 11);
  return img;
}

// A JPEG of `w` x `h` whose left half is red and right half blue.
std::string twoColourJpeg(uint32_t w, uint32_t h) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 50, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(size_t(w) * 3);
  for (uint32_t x = 0; x < w; ++x) {
    row[x * 3] = x < w / 2 ? 255 : 0;
    row[x * 3 + 2] = x < w / 2 ? 0 : 255;
  }
  while (cinfo.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(mem), size);
  std::free(mem);
  return out;
}

// `jpeg` with the size in its frame header replaced (the data stays as it is).
std::string withJpegSize(std::string jpeg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (uint8_t(jpeg[i]) == 0xFF && (uint8_t(jpeg[i + 1]) == 0xC0 || uint8_t(jpeg[i + 1]) == 0xC2)) {
      jpeg[i + 5] = char(h >> 8);
      jpeg[i + 6] = char(h & 0xFF);
      jpeg[i + 7] = char(w >> 8);
      jpeg[i + 8] = char(w & 0xFF);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A whole grey PNG of `w` x `h` (small to write: one byte a pixel, all alike).
std::string greyPng(uint32_t w, uint32_t h) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = w;
  png.height = h;
  png.format = PNG_FORMAT_GRAY;
  const std::vector<uint8_t> pixels(size_t(w) * h, 128);
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_get_memory_size(png, size, 0, pixels.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(ImageTest, PngRoundTripKeepsEveryPixel) {
  const Image img = checker(7, 5);
  auto png = encodePng(img);
  ASSERT_TRUE(png);
  auto back = decodeImage(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 7u);
  EXPECT_EQ(back->height, 5u);
  EXPECT_EQ(back->rgba, img.rgba);
}

TEST(ImageTest, DecodesJpeg) {
  auto img = decodeImage(fixtureBytes("red_16x8.jpg"));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 16u);
  EXPECT_EQ(img->height, 8u);
  ASSERT_EQ(img->rgba.size(), 16u * 8u * 4u);
  EXPECT_GT(img->rgba[0], 240);  // red
  EXPECT_LT(img->rgba[1], 20);
  EXPECT_EQ(img->rgba[3], 255);  // opaque
}

TEST(ImageTest, RefusesWhatIsNotAWholeAcceptablePicture) {
  const std::string png = *encodePng(checker(4, 4));
  const std::string jpg = fixtureBytes("red_16x8.jpg");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"text", "not a picture at all"},
      {"png signature only", png.substr(0, 8)},
      {"png cut short", png.substr(0, png.size() / 2)},
      {"jpeg cut in its header", jpg.substr(0, 20)},
      // The header claims 100000 x 100000 pixels: refused before allocating.
      {"png header too large", fixtureBytes("huge_header.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(decodeImage(c.bytes));
  }
}

TEST(ImageTest, LargePhotoDecodesScaledDownToFitTheCap) {
  const auto img = decodeImage(twoColourJpeg(6000, 4000));
  ASSERT_TRUE(img);
  // The largest eighth that fits: 6/8 (7/8 would be 5250 x 3500, above the cap).
  EXPECT_EQ(img->width, 4500u);
  EXPECT_EQ(img->height, 3000u);
  EXPECT_LE(uint64_t(img->width) * img->height, kMaxImagePixels);
  ASSERT_EQ(img->rgba.size(), size_t(4500) * 3000 * 4);
  const auto pixel = [&](uint32_t x, uint32_t y) { return &img->rgba[(size_t(y) * img->width + x) * 4]; };
  EXPECT_GT(pixel(10, 1500)[0], 200);  // the red half
  EXPECT_LT(pixel(10, 1500)[2], 60);
  EXPECT_LT(pixel(4490, 1500)[0], 60);  // the blue half
  EXPECT_GT(pixel(4490, 1500)[2], 200);
}

TEST(ImageTest, SizesAroundTheCap) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t width, height;  // 0 x 0: refused
  };
  const std::vector<Case> cases = {
      {"JPEG at the cap, whole", twoColourJpeg(4096, 4096), 4096, 4096},
      {"JPEG just above, 7/8", twoColourJpeg(4097, 4096), 3585, 3584},
      // Even 1/8 of it is above the cap: refused from the header, nothing decoded.
      {"JPEG of 65000 x 65000", withJpegSize(fixtureBytes("red_16x8.jpg"), 65000, 65000), 0, 0},
      // Other formats are not scaled: above the cap is no picture.
      {"PNG at the cap", greyPng(4096, 4096), 4096, 4096},
      {"PNG just above the cap", greyPng(4097, 4096), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto img = decodeImage(c.bytes);
    if (c.width == 0) {
      EXPECT_FALSE(img);
    } else {
      ASSERT_TRUE(img);
      EXPECT_EQ(img->width, c.width);
      EXPECT_EQ(img->height, c.height);
    }
  }
}

TEST(ImageTest, EncodeRefusesInconsistentImages) {
  Image wrong = checker(4, 4);
  wrong.rgba.pop_back();
  EXPECT_FALSE(encodePng(wrong));
  EXPECT_FALSE(encodePng(Image{}));
  EXPECT_FALSE(encodePng(Image{5000, 5000, {}}));
}

}  // namespace
}  // namespace kv::model
