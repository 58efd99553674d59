// Taking one photo with the camera: a screen the caller presents, with the camera's live
// picture, a shutter and a cancel button; the delegate gets the photo or the cancel. With
// no camera at hand an alert says so (string key "camera_unavailable") and the capture
// ends as cancelled.
//
// The camera is replaceable: the application installs the desktop's (QtCamera.h);
// without one there is no camera; tests install a camera with a synthetic feed.
#pragma once

#include "Platform/UI/AlertView.h"
#include "Platform/UI/Button.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/ViewController.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace ui {

class CameraDevice {
public:
    using Frame = std::function<void(const QImage&)>;
    using Captured = std::function<void(std::optional<QImage>)>;
    virtual ~CameraDevice() = default;
    virtual bool isAvailable() = 0;
    // Starts the live picture; `frame` gets each picture on the main thread.
    virtual void start(Frame frame) = 0;
    // Takes one photo; `done` gets it (nothing on a failure), on the main thread.
    virtual void capture(Captured done) = 0;
    virtual void stop() = 0;
};

class CameraCaptureController;

class CameraCaptureDelegate {
public:
    virtual ~CameraCaptureDelegate() = default;
    virtual void cameraCaptureDidFinish(CameraCaptureController&, const Image& photo) = 0;
    // Without an answer the capture screen dismisses itself.
    virtual void cameraCaptureDidCancel(CameraCaptureController& capture);
};

class CameraCaptureController : public ViewController, private AlertViewDelegate {
public:
    using DeviceFactory = std::function<std::unique_ptr<CameraDevice>()>;
    static void setDeviceFactory(DeviceFactory factory);

    CameraCaptureController();
    ~CameraCaptureController() override;

    // Not owned.
    void setDelegate(CameraCaptureDelegate* d) { m_delegate = d; }
    CameraDevice* device() const { return m_device.get(); }
    ImageView* previewView() const { return m_preview; }
    Button* shutterButton() const { return m_shutter; }
    Button* cancelButton() const { return m_cancel; }
    // The alert shown when there is no camera, while it shows.
    AlertView* unavailableAlert() const { return m_alert; }

    void takePicture();
    void cancel();

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void alertViewClickedButtonAtIndex(AlertView&, int) override;

    CameraCaptureDelegate* m_delegate = nullptr;
    std::unique_ptr<CameraDevice> m_device;
    QPointer<ImageView> m_preview;
    QPointer<Button> m_shutter;
    QPointer<Button> m_cancel;
    QPointer<AlertView> m_alert;
    bool m_started = false;
    bool m_capturing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ui
