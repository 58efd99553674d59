// The desktop's camera backend on a machine without a camera (the test machines have
// none): it says so, and the capture screen shows the alert.
#include "Platform/UI/QtCamera.h"
#include "Platform/UI/CameraCapture.h"
#include "Platform/UI/Strings.h"
#include "UiTestSupport.h"

#include <QCameraDevice>
#include <QMediaDevices>

namespace {

class QtCameraTest : public uitest::UiTest {};

TEST_F(QtCameraTest, ReportsNoCameraWhereTheDesktopListsNone)
{
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    ui::loadStringTable(QStringLiteral(KV_UI_RESOURCES_DIR "/Localizable.strings"));
    auto device = ui::makeQtCameraDevice();
    EXPECT_FALSE(device->isAvailable());
    ui::installQtCamera();
    auto screen = std::make_shared<ui::ViewController>();
    app().window().setRootViewController(screen);
    auto capture = std::make_shared<ui::CameraCaptureController>();
    screen->presentViewController(capture, false);
    pump();
    ASSERT_NE(capture->unavailableAlert(), nullptr);
    EXPECT_EQ(capture->unavailableAlert()->title(), ui::localizedString("camera_unavailable"));
    capture->unavailableAlert()->clickButton(0);
    pump();
    EXPECT_EQ(screen->presentedViewController(), nullptr) << "no delegate: the capture dismisses itself";
    ui::CameraCaptureController::setDeviceFactory({});
}

} // namespace
