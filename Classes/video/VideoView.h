// The picture area of the live video screen: decoded RGB24 frames from the video
// platform's decode thread, shown in a zoomable, sideways pannable picture with an arc
// that tells where the pan is; the buffering and error line; the dimming until the first
// picture; snapshots; and the last picture handed to the snapshot cache when the video
// stops. Everything but the frame intake runs on the main thread.
#pragma once

#include "Classes/video/VideoFrameSink.h"
#include "Platform/Core/Clock.h"
#include "Platform/UI/DeviceServices.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/Label.h"
#include "Platform/UI/ScrollView.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace omtx2_sdk {
class TPUResourceInfo;
}

namespace ui {
class ActivityIndicatorView;
}

namespace kv::video {

class FileMetaData;
class VideoPlayViewController;
class VideoView;

// The frame buffer between the decode thread and the main thread. The decode thread
// copies each picture in under the lock and posts one draw when none is pending; the
// main thread takes the latest picture as an image (a copy) under the same lock, so it
// never reads a buffer that is being written or replaced. It outlives its view as long
// as a decode-thread caller holds it.
class VideoFrameBuffer : public VideoFrameSink, public std::enable_shared_from_this<VideoFrameBuffer> {
public:
    // Frames are at most this many pixels a side (the decode callback's sizes are bytes
    // counting units of 8: 255 × 8 = 2040).
    static constexpr int kMaxSide = 4096;

    // Decode thread. `lineBytes` is the distance between rows; a frame whose rows are
    // shorter than width × 3, or of a size out of range, is dropped (false).
    bool displayData(const uint8_t* data, int width, int height, int lineBytes) override;

    // Main thread: the buffer's picture of the display size (a copy), or none when the
    // display size is not the size the buffer holds. Clears the pending draw.
    ui::Image takeImage();
    // Sets the display size without touching the buffer (creation and flush).
    void setDisplaySize(int width, int height);
    int displayWidth() const;
    int displayHeight() const;
    // Bytes held (width × height × 3 of the last frame's size).
    std::size_t bufferSize() const;
    // When the picture in the buffer arrived (steady clock).
    std::chrono::steady_clock::time_point lastIntake() const;
    // Pictures taken in so far (measurements).
    uint64_t framesTaken() const { return m_taken.load(); }

private:
    friend class VideoView;
    void postDraw();

    std::atomic<uint64_t> m_taken{0};
    mutable std::mutex m_mutex; // guards everything below
    std::vector<uint8_t> m_data;
    int m_bufferWidth = 0;
    int m_bufferHeight = 0;
    int m_displayWidth = 0;
    int m_displayHeight = 0;
    bool m_drawPending = false;
    std::chrono::steady_clock::time_point m_intake;
    // Main thread only: the view that draws, none once it is gone.
    VideoView* m_view = nullptr;
};

class VideoView : public ui::View, public ui::ScrollViewDelegate {
public:
    explicit VideoView(const QRectF& frame = {}, ui::View* parent = nullptr);
    ~VideoView() override;

    // Decode thread: one RGB24 picture; see VideoFrameBuffer::displayData.
    void displayData(const uint8_t* data, int width, int height, int lineBytes);
    std::shared_ptr<VideoFrameBuffer> frameBuffer() const { return m_buffer; }

    // Main thread: shows the buffer's current picture.
    void drawVideoFrame();
    // A picture that is already an image (the hardware-decoding road).
    void displayImage(const ui::Image& image, int width, int height);
    ui::Image currentImage();

    omtx2_sdk::TPUResourceInfo* videoRes() const { return m_videoRes; }
    // Stores the resource; a resource sets the status to playing.
    void setVideoRes(omtx2_sdk::TPUResourceInfo* res);
    int videoStatus() const { return m_buffer->videoStatus.load(); }
    void setVideoStatus(int status) { m_buffer->videoStatus.store(status); }

    void showActivity();
    void hideActivity();
    void showError(const QString& text);

    // White flash and shutter sound at once; with a resource and a picture shown, a PNG
    // in the camera's snapshot folder named by the local time and a copy in the photo
    // album, both written on the picture queue. Only while playing. The PNG appears whole
    // (published under its name once written) and kLocalSnapshotsChanged is posted then.
    void snapshot();
    // The last picture shown becomes the camera's thumbnail, written on the picture queue;
    // `thumbnailWritten` is posted to the main queue once the thumbnail is written.
    void reserveLastImageBuf(std::function<void()> thumbnailWritten = {});
    // Ready for the next run: dimmed, first frame to come, display size = the view's.
    void flush();
    // Documents/"Snapshot"/"<n>.png".
    static std::string originPath(long n);

    void beginTransform();
    void endTransform();
    void reCalculateArcPos();

    std::weak_ptr<VideoPlayViewController> videoPlayController() const { return m_controller; }
    void setVideoPlayController(std::weak_ptr<VideoPlayViewController> c) { m_controller = std::move(c); }
    std::shared_ptr<FileMetaData> metaData() const { return m_metaData; }
    void setMetaData(std::shared_ptr<FileMetaData> m) { m_metaData = std::move(m); }
    bool fullScreen() const { return m_fullScreen; }
    void setFullScreen(bool on) { m_fullScreen = on; }
    ui::Image displayImage() const { return m_displayImage; }
    void setDisplayImage(const ui::Image& image) { m_displayImage = image; }
    bool firstFrame() const { return m_firstFrame; }
    bool transforming() const { return m_transforming; }

    ui::ImageView* imageView() const { return m_imageView; }
    ui::ScrollView* scrollView() const { return m_scrollView; }
    ui::ImageView* arcBaseView() const { return m_arcBaseView; }
    ui::ImageView* arcPointer() const { return m_arcPointer; }
    ui::ImageView* errorImageView() const { return m_errorImageView; }
    ui::ActivityIndicatorView* activityIndicatorView() const { return m_activity; }
    ui::Label* loadingLabel() const { return m_loadingLabel; }
    ui::View* suspendOverLay() const { return m_suspendOverLay; }
    ui::View* frontOverlay() const { return m_frontOverlay; }

    // Called after each picture was put on screen with when it arrived (measurements).
    std::function<void(std::chrono::steady_clock::time_point intake)> onFrameDrawn;

    // Scroll-view delegate.
    ui::View* viewForZoomingInScrollView(ui::ScrollView&) override { return m_imageView; }
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    static constexpr double kArcSize = 54;
    static constexpr double kSnapshotFlashSeconds = 0.75;
    static constexpr const char* kBufferingText = "正在缓冲,请稍后...";

protected:
    void layoutSubviews() override;

private:
    // The picture queue's side of a snapshot.
    static void writeSnapshot(const ui::Image& picture, const std::filesystem::path& folder, const std::string& stem,
                              omtx2_sdk::TPUResourceInfo& camera);
    void setDisplaySizeToBounds();
    // The pan indicator: shown while a picture is shown and can be panned, upright.
    void showArcWhilePannable();
    // Shows the picture while playing (the first one of a run lights the screen and
    // ends the buffering line); false when nothing was shown.
    bool showPicture(const ui::Image& image);

    std::shared_ptr<VideoFrameBuffer> m_buffer = std::make_shared<VideoFrameBuffer>();
    std::weak_ptr<VideoPlayViewController> m_controller;
    omtx2_sdk::TPUResourceInfo* m_videoRes = nullptr;
    std::shared_ptr<FileMetaData> m_metaData;
    bool m_fullScreen = false;
    bool m_firstFrame = true;
    bool m_transforming = false;
    ui::Image m_displayImage;
    ui::ScrollView* m_scrollView = nullptr;
    ui::ImageView* m_imageView = nullptr;
    ui::ImageView* m_arcBaseView = nullptr;
    ui::ImageView* m_arcPointer = nullptr;
    ui::View* m_suspendOverLay = nullptr;
    ui::ImageView* m_errorImageView = nullptr;
    ui::ActivityIndicatorView* m_activity = nullptr;
    ui::Label* m_loadingLabel = nullptr;
    ui::View* m_frontOverlay = nullptr;
    int m_flashAnimation = 0;
    ui::SystemSoundID m_soundFileObject = 0;
};

} // namespace kv::video
