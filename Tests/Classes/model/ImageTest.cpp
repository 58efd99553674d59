#include "Classes/model/Image.h"

#include <gtest/gtest.h>

#include "FixtureFiles.h"

namespace kv::model {
namespace {

using test::fixtureBytes;

Image checker(uint32_t w, uint32_t h) {
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = uint8_t(i * 37 + 11);
  return img;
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

TEST(ImageTest, EncodeRefusesInconsistentImages) {
  Image wrong = checker(4, 4);
  wrong.rgba.pop_back();
  EXPECT_FALSE(encodePng(wrong));
  EXPECT_FALSE(encodePng(Image{}));
  EXPECT_FALSE(encodePng(Image{5000, 5000, {}}));
}

}  // namespace
}  // namespace kv::model
