/*
 * Tests the full-screen photo viewer opened from thumbnails. It opens only on a valid index into a
 * non-empty list, grows from the thumbnail's rectangle to a screen fit, pages with a swipe and
 * closes on a tap. SetUp makes three images at scale 2, the middle one portrait, each shown in a
 * 70-point thumbnail that serves as its source view. TearDown deletes any viewer still current.
 */
#include "Platform/UI/PhotoViewer.h"
#include "Platform/UI/ImageView.h"
#include "UiTestSupport.h"

namespace {

class PhotoViewerTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        screen = std::make_shared<ui::ViewController>();
        app().window().setRootViewController(screen);
        for (int i = 0; i < 3; ++i) {
            QImage img(i == 1 ? QSize(400, 600) : QSize(600, 400), QImage::Format_RGB32);
            img.fill(QColor::fromHsv(i * 110, 180, 230));
            // At scale 2, 600 x 400 pixels is 300 x 200 points.
            images.emplace_back(img, 2.0);
            auto* thumb = new ui::ImageView(QRectF(10 + i * 80, 200, 70, 70), screen->view());
            thumb->setImage(images.back());
            sources.push_back(thumb);
        }
    }
    void TearDown() override
    {
        if (ui::PhotoViewer* v = ui::PhotoViewer::current())
            delete v;
        UiTest::TearDown();
    }
    std::shared_ptr<ui::ViewController> screen;
    std::vector<ui::Image> images;
    std::vector<ui::View*> sources;
};

TEST_F(PhotoViewerTest, OpensOnlyOnAPictureOfTheList)
{
    struct Case {
        int images;
        int start;
        bool opens;
    };
    // Indexes 3 and -1 fall outside three images, and an empty list refuses even index 0.
    for (const Case& c : std::vector<Case>{{3, 0, true}, {3, 2, true}, {3, 3, false}, {3, -1, false}, {0, 0, false}}) {
        std::vector<ui::Image> list(images.begin(), images.begin() + c.images);
        ui::PhotoViewer* v = ui::PhotoViewer::show(list, sources, c.start);
        EXPECT_EQ(v != nullptr, c.opens) << c.images << " images from " << c.start;
        if (v) {
            EXPECT_EQ(v->currentIndex(), c.start);
            delete v;
        }
    }
}

TEST_F(PhotoViewerTest, GrowsFromTheSourceSwipesAndClosesOnATap)
{
    ui::PhotoViewer* v = ui::PhotoViewer::show(images, sources, 1);
    ASSERT_NE(v, nullptr);
    // It starts on the source view's rectangle (page 1 lies one screen to the right).
    EXPECT_EQ(v->pageView(1)->frame(), QRectF(90 + 375, 200, 70, 70));
    advance(0.4);
    // The portrait image is 200 x 300 points. Scaled to the 375-point width by 1.875, it is 562.5
    // tall, with (667 - 562.5)/2 = 52.25 above it.
    EXPECT_EQ(v->pageView(1)->frame(), QRectF(375, (667 - 562.5) / 2, 375, 562.5)) << "fitted to the screen";
    EXPECT_EQ(v->pagingView()->contentOffset().x(), 375);
    // A leftward drag moves to the next page, 2.
    uitest::dragFrom(&app().window(), QPointF(300, 300), QPointF(60, 300));
    advance(0.4);
    EXPECT_EQ(v->currentIndex(), 2);
    EXPECT_FALSE(uitest::shot(&app().window(), "photo_viewer").isEmpty());
    uitest::tapAt(&app().window(), QPointF(180, 330));
    // The viewer stops being current as soon as it starts closing, while its animation still runs.
    // It is deleted only after the animation and a pump.
    EXPECT_TRUE(v->isClosing());
    EXPECT_EQ(ui::PhotoViewer::current(), nullptr);
    QPointer<ui::PhotoViewer> gone(v);
    advance(0.4);
    pump();
    EXPECT_TRUE(gone.isNull()) << "closed and gone";
}

} // namespace
