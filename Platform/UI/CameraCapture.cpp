/*
 * Runs the photo-capture screen: it builds a live preview, a round shutter and a cancel button,
 * starts the camera device when the view appears and stops it when the view goes. Devices come
 * from one process-wide factory, with a device that reports no camera when none is made. Device
 * callbacks hold a weak handle to a shared flag, so a late frame or photo is dropped. A photo goes
 * to the delegate, while the cancel button and the no-camera alert both end as cancelled.
 */
#include "Platform/UI/CameraCapture.h"

#include "Platform/Core/Log.h"
#include "Platform/UI/Strings.h"

namespace ui {

namespace {

CameraCaptureController::DeviceFactory& deviceFactory()
{
    // A function-local static, so setDeviceFactory changes the device of every controller
    // constructed afterwards; a controller already built keeps its device.
    static CameraCaptureController::DeviceFactory f;
    return f;
}

// What a desktop without an installed camera has.
class NoCamera : public CameraDevice {
public:
    bool isAvailable() override { return false; }
    void start(Frame) override {}
    void capture(Captured done) override { done(std::nullopt); }
    void stop() override {}
};

} // namespace

void CameraCaptureDelegate::cameraCaptureDidCancel(CameraCaptureController& capture)
{
    capture.dismissViewController(true);
}

void CameraCaptureController::setDeviceFactory(DeviceFactory factory)
{
    deviceFactory() = std::move(factory);
}

CameraCaptureController::CameraCaptureController()
{
    // An empty factory, or one that returns null, leaves NoCamera in its place, so m_device is
    // never null.
    m_device = deviceFactory() ? deviceFactory()() : nullptr;
    if (!m_device)
        m_device = std::make_unique<NoCamera>();
}

// Clears the flag before stopping the device, so any frame or photo callback that runs from now on
// returns without touching this controller; the alert loses its delegate, so a later click cannot
// reach it.
CameraCaptureController::~CameraCaptureController()
{
    *m_alive = false;
    if (m_alert)
        m_alert->setDelegate(nullptr);
    if (m_started)
        m_device->stop();
}

void CameraCaptureController::loadView()
{
    ViewController::loadView();
    View* root = view();
    root->setBackgroundColor(Qt::black);
    const QRectF b = root->bounds();
    // The preview fills all but a 96-high strip at the bottom, where the 66-wide shutter, made a
    // circle by its radius of 33, sits centred 15 above the bottom edge.
    m_preview = new ImageView(QRectF(0, 0, b.width(), b.height() - 96), root);
    m_preview->setContentMode(ContentMode::ScaleAspectFill);
    m_preview->setMasksToBounds(true);
    m_preview->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    m_shutter = new Button(QRectF((b.width() - 66) / 2, b.height() - 81, 66, 66), root);
    m_shutter->setBackgroundColor(Qt::white);
    m_shutter->setCornerRadius(33);
    m_shutter->setBorderWidth(4);
    m_shutter->setBorderColor(QColor(0x8E, 0x8E, 0x93));
    m_shutter->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin);
    m_shutter->addTarget(ControlEvent::TouchUpInside, [this] { takePicture(); });
    m_cancel = new Button(QRectF(12, b.height() - 68, 60, 40), root);
    m_cancel->setTitle(localizedString(QStringLiteral("Cancel")));
    m_cancel->setTitleColor(Qt::white);
    m_cancel->setAutoresizingMask(FlexibleTopMargin);
    m_cancel->addTarget(ControlEvent::TouchUpInside, [this] { cancel(); });
}

void CameraCaptureController::viewDidAppear(bool)
{
    // Appearing again while the camera runs or the no-camera alert shows starts nothing a second
    // time.
    if (m_started || m_alert)
        return;
    if (!m_device->isAvailable()) {
        platform::logInfo("ui", "no camera: the capture ends as cancelled");
        m_shutter->setEnabled(false);
        m_alert = new AlertView(localizedString(QStringLiteral("camera_unavailable")), QString(), this,
                                localizedString(QStringLiteral("Cancel")));
        m_alert->show();
        return;
    }
    m_started = true;
    std::weak_ptr<bool> alive = m_alive;
    m_device->start([this, alive](const QImage& frame) {
        if (auto a = alive.lock(); a && *a && m_preview)
            m_preview->setImage(Image(frame));
    });
}

void CameraCaptureController::viewWillDisappear(bool)
{
    if (m_started) {
        m_started = false;
        m_device->stop();
    }
}

void CameraCaptureController::takePicture()
{
    // m_capturing allows one capture at a time and stays set until the device answers.
    if (!m_started || m_capturing)
        return;
    m_capturing = true;
    std::weak_ptr<bool> alive = m_alive;
    m_device->capture([this, alive](std::optional<QImage> photo) {
        if (auto a = alive.lock(); !a || !*a)
            return;
        m_capturing = false;
        // A failed or empty photo is only logged: the delegate hears nothing and the screen stays
        // up for another try.
        if (!photo || photo->isNull()) {
            platform::logWarning("ui", "the camera gave no photo");
            return;
        }
        if (m_delegate)
            m_delegate->cameraCaptureDidFinish(*this, Image(*photo));
    });
}

void CameraCaptureController::cancel()
{
    if (m_delegate)
        m_delegate->cameraCaptureDidCancel(*this);
    else
        dismissViewController(true);
}

void CameraCaptureController::alertViewClickedButtonAtIndex(AlertView&, int)
{
    cancel();
}

} // namespace ui
