// Pictures prepared for drawing: the scaled copy is what lands on the device where it
// fits pixel for pixel, and the whole picture, scaled as before, everywhere else.
#include "Platform/UI/Image.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// One-pixel stripes: scaled by averaging they turn an even grey, sampled they do not, so
// the two ways of scaling give different pixels.
ui::Image stripes(int w, int h, double scale)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, (x + y) % 2 ? QColor(Qt::black) : QColor(Qt::white));
    return ui::Image(img, scale);
}

// `image` drawn into `target` (points) on a white device of `ratio` pixels per point.
QImage drawn(const ui::Image& image, const QRectF& target, double ratio)
{
    QImage device(QSize(120, 80) * ratio, QImage::Format_ARGB32_Premultiplied);
    device.setDevicePixelRatio(ratio);
    device.fill(Qt::white);
    QPainter painter(&device);
    image.draw(painter, target);
    painter.end();
    return device;
}

// Whether `device` holds exactly `pixels` with its top left at device pixel `at`.
bool holdsAt(const QImage& device, const QImage& pixels, QPoint at)
{
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x)
            if (device.pixel(at.x() + x, at.y() + y) != pixels.pixel(x, y))
                return false;
    return true;
}

TEST(ImageTest, APreparedPictureDrawsItsScaledCopyWhereItFitsAndTheWholePictureElsewhere)
{
    struct Case {
        const char* name;
        double scale;   // the picture's pixels per point
        QSize prepared; // device pixels it is prepared for
        double preparedRatio;
        QRectF target; // points
        double deviceRatio;
        bool copyDrawn; // the prepared copy lands as it is
    };
    const Case cases[] = {
        {"fits", 1, {40, 30}, 1, {3, 4, 40, 30}, 1, true},
        {"fits on a denser device", 2, {80, 60}, 2, {3, 4, 40, 30}, 2, true},
        {"fits less than half a pixel off", 1, {40, 30}, 1, {3.3, 3.6, 40.4, 29.7}, 1, true},
        {"a larger place", 1, {40, 30}, 1, {3, 4, 60, 45}, 1, false},
        {"a smaller place", 1, {40, 30}, 1, {3, 4, 20, 15}, 1, false},
        {"prepared for another device", 1, {40, 30}, 1, {3, 4, 20, 15}, 2, false},
    };
    for (const Case& c : cases) {
        const ui::Image plain = stripes(100, 75, c.scale);
        const ui::Image prepared = plain.preparedForDrawing(c.prepared, c.preparedRatio);
        ASSERT_EQ(prepared.drawnPixels().size(), c.prepared) << c.name;
        EXPECT_TRUE(prepared == plain) << c.name << ": the same picture";
        EXPECT_EQ(prepared.size(), plain.size()) << c.name;

        const QImage withCopy = drawn(prepared, c.target, c.deviceRatio);
        const QImage asBefore = drawn(plain, c.target, c.deviceRatio);
        const QPoint at = (c.target.topLeft() * c.deviceRatio).toPoint();
        if (c.copyDrawn) {
            EXPECT_TRUE(holdsAt(withCopy, prepared.drawnPixels(), at)) << c.name;
            EXPECT_NE(withCopy, asBefore) << c.name << ": the stripes average to grey only in the copy";
        } else {
            EXPECT_EQ(withCopy, asBefore) << c.name << ": drawn from the whole picture";
        }
    }
}

TEST(ImageTest, NothingIsPreparedForAnEmptyOrOversizedPlaceOrAStretchablePicture)
{
    const ui::Image plain = stripes(10, 10, 1);
    EXPECT_TRUE(plain.preparedForDrawing(QSize(), 1).drawnPixels().isNull());
    EXPECT_TRUE(plain.preparedForDrawing(QSize(0, 5), 1).drawnPixels().isNull());
    EXPECT_TRUE(plain.preparedForDrawing(QSize(5, 5), 0).drawnPixels().isNull());
    EXPECT_TRUE(plain.preparedForDrawing(QSize(ui::Image::kMaxDrawnSide + 1, 5), 1).drawnPixels().isNull());
    EXPECT_TRUE(plain.stretchable(3, 3).preparedForDrawing(QSize(5, 5), 1).drawnPixels().isNull());
    EXPECT_TRUE(ui::Image().preparedForDrawing(QSize(5, 5), 1).drawnPixels().isNull());
    // An opaque picture's copy has no alpha to blend; a translucent one keeps it.
    EXPECT_FALSE(plain.preparedForDrawing(QSize(5, 5), 1).drawnPixels().hasAlphaChannel());
    QImage veil(10, 10, QImage::Format_ARGB32_Premultiplied);
    veil.fill(QColor(255, 0, 0, 128));
    const QImage veiled = ui::Image(veil, 1).preparedForDrawing(QSize(5, 5), 1).drawnPixels();
    ASSERT_TRUE(veiled.hasAlphaChannel());
    EXPECT_EQ(veiled.pixelColor(2, 2).alpha(), 128);
    // Preparing again replaces the earlier copy.
    const ui::Image twice = plain.preparedForDrawing(QSize(5, 5), 1).preparedForDrawing(QSize(4, 4), 1);
    EXPECT_EQ(twice.drawnPixels().size(), QSize(4, 4));
}

} // namespace
