/*
 * Tests for the camera capture screen, with a factory installed so the controller gets a fake
 * device. The fake and the test share one State object, so the test can both set availability and
 * read back whether the camera is running and how many captures it took. The capture controller is
 * presented from a screen that acts as its delegate. The screen records photos and cancels and
 * dismisses the controller on each, and the test checks that this dismissal stops the camera.
 * Clearing the factory in TearDown keeps later tests from getting the fake device.
 */
#include "Platform/UI/CameraCapture.h"
#include "FacilityFakes.h"
#include "Platform/UI/AlertView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/Strings.h"
#include "UiTestSupport.h"

namespace {

class CameraCaptureScreen : public ui::ViewController, public ui::CameraCaptureDelegate {
public:
    std::vector<ui::Image> photos;
    int cancels = 0;
    // Dismissing here, without animation, is what takes the capture screen away and stops the
    // camera in the first test.
    void cameraCaptureDidFinish(ui::CameraCaptureController& c, const ui::Image& photo) override
    {
        photos.push_back(photo);
        c.dismissViewController(false);
    }
    void cameraCaptureDidCancel(ui::CameraCaptureController& c) override
    {
        ++cancels;
        c.dismissViewController(false);
    }
};

class CameraCaptureTest : public uitest::UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ui::loadStringTable(QStringLiteral(KV_UI_RESOURCES_DIR "/Localizable.strings"));
        screen = std::make_shared<CameraCaptureScreen>();
        app().window().setRootViewController(screen);
        // Every device the factory makes shares the fixture's state.
        ui::CameraCaptureController::setDeviceFactory(
            [this] { return std::make_unique<uitest::FakeCameraDevice>(state); });
    }
    void TearDown() override
    {
        // An empty factory means no fake camera, which the last test relies on.
        ui::CameraCaptureController::setDeviceFactory({});
        UiTest::TearDown();
    }
    std::shared_ptr<CameraCaptureScreen> screen;
    // Created with the fixture so a test can set available before presenting the controller.
    std::shared_ptr<uitest::FakeCameraDevice::State> state = std::make_shared<uitest::FakeCameraDevice::State>();
};

TEST_F(CameraCaptureTest, TheShutterGivesOnePhotoFromTheFeed)
{
    auto capture = std::make_shared<ui::CameraCaptureController>();
    capture->setDelegate(screen.get());
    screen->presentViewController(capture, false);
    // Presentation and camera start-up complete only once queued UI work has run.
    pump();
    EXPECT_TRUE(state->running);
    // 640 by 960 is the size the fake feed delivers, checked both in the live preview and in the
    // captured photo.
    EXPECT_EQ(capture->previewView()->image().pixels().size(), QSize(640, 960)) << "the live picture shows";
    EXPECT_FALSE(uitest::shot(&app().window(), "camera_capture").isEmpty());
    EXPECT_TRUE(uitest::drawnWithRealGlyphs(QStringLiteral("取消"), ui::Label::systemFont(15)));
    capture->shutterButton()->tap();
    ASSERT_EQ(screen->photos.size(), 1u);
    EXPECT_EQ(screen->photos[0].pixels().size(), QSize(640, 960));
    EXPECT_EQ(state->captures, 1);
    // The delegate's dismissal in cameraCaptureDidFinish is what stops the camera.
    EXPECT_FALSE(state->running) << "the camera stops when the screen goes";
}

TEST_F(CameraCaptureTest, NoCameraShowsTheAlertAndCancels)
{
    state->available = false;
    auto capture = std::make_shared<ui::CameraCaptureController>();
    capture->setDelegate(screen.get());
    screen->presentViewController(capture, false);
    pump();
    // With no camera available, the controller puts up an alert instead of a live preview.
    ASSERT_NE(capture->unavailableAlert(), nullptr);
    EXPECT_EQ(capture->unavailableAlert()->title(), QString("没有可用的相机"));
    // A shutter tap does nothing while there is no camera, so the capture count stays 0.
    capture->shutterButton()->tap();
    EXPECT_EQ(state->captures, 0);
    capture->unavailableAlert()->clickButton(0);
    // The alert's button reports a cancel to the delegate exactly once, and no photo is delivered.
    EXPECT_EQ(screen->cancels, 1);
    EXPECT_TRUE(screen->photos.empty());
}

TEST_F(CameraCaptureTest, WithoutAnInstalledCameraThereIsNone)
{
    ui::CameraCaptureController::setDeviceFactory({});
    auto capture = std::make_shared<ui::CameraCaptureController>();
    // With no factory installed, the controller still returns a device, one that reports itself
    // unavailable.
    EXPECT_FALSE(capture->device()->isAvailable());
}

} // namespace
