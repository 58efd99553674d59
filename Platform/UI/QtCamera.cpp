/*
 * Wraps Qt Multimedia's camera as a CameraDevice for CameraCaptureController. start() opens the
 * first listed video input and wires a capture session to three parts: a video sink that feeds
 * preview frames to the caller, an image capture whose result or error ends the pending capture()
 * through finish(), and the camera, whose errors are only logged. capture() needs a prior start()
 * with the capture ready, and keeps one callback at a time in m_done until finish() hands it the
 * image or nothing.
 */
#include "Platform/UI/QtCamera.h"

#include "Platform/Core/Log.h"

#include <QCamera>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

namespace ui {

namespace {

class QtCameraDevice : public CameraDevice {
public:
    bool isAvailable() override { return !QMediaDevices::videoInputs().isEmpty(); }

    void start(Frame frame) override
    {
        // With no input listed nothing is built, so a later capture() answers nothing at once.
        const auto inputs = QMediaDevices::videoInputs();
        if (inputs.isEmpty())
            return;
        m_camera = std::make_unique<QCamera>(inputs.first());
        m_capture = std::make_unique<QImageCapture>();
        m_sink = std::make_unique<QVideoSink>();
        m_session.setCamera(m_camera.get());
        m_session.setImageCapture(m_capture.get());
        m_session.setVideoSink(m_sink.get());
        // Each connection's context is the object sending the signal, so it goes when start()
        // replaces or the device destroys that object.
        QObject::connect(m_sink.get(), &QVideoSink::videoFrameChanged, m_sink.get(),
                         [frame](const QVideoFrame& f) { frame(f.toImage()); });
        QObject::connect(m_capture.get(), &QImageCapture::imageCaptured, m_capture.get(),
                         [this](int, const QImage& image) { finish(image); });
        QObject::connect(m_capture.get(), &QImageCapture::errorOccurred, m_capture.get(),
                         [this](int, QImageCapture::Error, const QString& message) {
                             platform::logWarning("ui", "the camera could not take a photo: " + message.toStdString());
                             finish(std::nullopt);
                         });
        QObject::connect(m_camera.get(), &QCamera::errorOccurred, m_camera.get(),
                         [](QCamera::Error, const QString& message) {
                             platform::logWarning("ui", "camera: " + message.toStdString());
                         });
        m_camera->start();
    }

    void capture(Captured done) override
    {
        // Not started, or the capture is not ready yet: the caller gets nothing now instead of
        // waiting.
        if (!m_capture || !m_capture->isReadyForCapture()) {
            done(std::nullopt);
            return;
        }
        m_done = std::move(done);
        m_capture->capture();
    }

    void stop() override
    {
        if (m_camera)
            m_camera->stop();
    }

private:
    void finish(std::optional<QImage> image)
    {
        // m_done is cleared before the call, since a moved-from std::function is not sure to be
        // empty, and so the callback may start another capture.
        if (auto done = std::move(m_done)) {
            m_done = nullptr;
            done(std::move(image));
        }
    }

    QMediaCaptureSession m_session;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QImageCapture> m_capture;
    std::unique_ptr<QVideoSink> m_sink;
    Captured m_done;
};

} // namespace

std::unique_ptr<CameraDevice> makeQtCameraDevice()
{
    return std::make_unique<QtCameraDevice>();
}

void installQtCamera()
{
    CameraCaptureController::setDeviceFactory([] { return makeQtCameraDevice(); });
}

} // namespace ui
