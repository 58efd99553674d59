/*
 * Carries decoded RGB pictures from the decode thread onto the screen, and shows the state of the
 * live view around them. VideoFrameBuffer copies each frame under its lock and posts at most one
 * draw to the main queue. VideoView's drawVideoFrame takes the latest picture into an image view
 * inside a zoomable scroll view. The first picture of a run, counted from construction or flush,
 * lifts the dark suspend layer, enables panning and shows the arc pointer that tracks the pan.
 * Snapshots flash the view and are encoded and written on the picture queue.
 */
#include "Classes/video/VideoView.h"

#include "Classes/session/Notifications.h"
#include "Classes/video/SnapshotCache.h"
#include "Classes/views/ColorAdditions.h"
#include "Classes/views/StringAdditions.h"
#include "KWYLib/Classes/KWYSDK.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Controls.h"

#include <QBuffer>
#include <QDateTime>
#include <QPointer>

#include <cmath>
#include <cstring>
#include <numbers>

namespace kv::video {

// ---- frame buffer ------------------------------------------------------------------

bool VideoFrameBuffer::displayData(const uint8_t* data, int width, int height, int lineBytes)
{
    // Frames that are null, have a non-positive side or exceed kMaxSide on either side are refused
    // with false, and nothing is stored.
    if (!data || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    // A row is 3 bytes per pixel, so a width of 640 needs at least 1920 line bytes; a smaller
    // stride is refused.
    if (lineBytes < 0 || static_cast<std::size_t>(lineBytes) < row)
        return false;
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        // Another size than shown or held: a buffer of the new size. The same size
        // reuses the buffer.
        if (width != m_displayWidth || height != m_displayHeight || width != m_bufferWidth ||
            height != m_bufferHeight) {
            // A size change also lands here on the next frame after setDisplaySize: a 1280×720
            // frame arriving after flush set 375×211 frees the old buffer, reallocates it and
            // resets the display size to the frame's own.
            m_data.clear();
            m_data.shrink_to_fit();
            m_bufferWidth = m_bufferHeight = 0;
            m_displayWidth = width;
            m_displayHeight = height;
        }
        if (m_data.empty()) {
            m_data.resize(row * static_cast<std::size_t>(height));
            m_bufferWidth = width;
            m_bufferHeight = height;
        }
        // A stride of exactly one row takes one copy of the whole picture. A padded stride, such
        // as 2048 for a width of 640, is copied row by row, and the 128 padding bytes of each line
        // are dropped.
        if (static_cast<std::size_t>(lineBytes) == row) {
            std::memcpy(m_data.data(), data, m_data.size());
        } else {
            for (int y = 0; y < height; ++y)
                std::memcpy(m_data.data() + row * static_cast<std::size_t>(y),
                            data + static_cast<std::size_t>(lineBytes) * static_cast<std::size_t>(y), row);
        }
        m_intake = std::chrono::steady_clock::now();
        ++m_taken;
        // m_drawPending stays set until takeImage clears it, or a draw that finds no view does;
        // frames arriving in between post nothing.
        if (!m_drawPending) {
            m_drawPending = true;
            post = true;
        }
    }
    // One draw at a time: it shows whatever picture is latest when it runs, so the
    // decode thread never waits for the screen and draws never pile up.
    if (post)
        postDraw();
    return true;
}

void VideoFrameBuffer::postDraw()
{
    // The draw holds the buffer only weakly, so one still queued when the buffer goes does
    // nothing.
    std::weak_ptr<VideoFrameBuffer> weak = weak_from_this();
    platform::MainQueue::post([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->m_view) {
            self->m_view->drawVideoFrame();
        } else {
            std::lock_guard lock(self->m_mutex);
            self->m_drawPending = false;
        }
    });
}

ui::Image VideoFrameBuffer::takeImage()
{
    std::lock_guard lock(m_mutex);
    m_drawPending = false;
    // Nothing is returned while the display size differs from the held picture's, for example
    // right after flush set it to the view's bounds. This keeps a picture from the previous run
    // off the screen.
    if (m_data.empty() || m_displayWidth != m_bufferWidth || m_displayHeight != m_bufferHeight)
        return {};
    // The QImage only wraps m_data with a tight row of width × 3 bytes; copy() detaches it before
    // the lock is released and the decode thread writes the buffer again.
    QImage image(m_data.data(), m_bufferWidth, m_bufferHeight, m_bufferWidth * 3, QImage::Format_RGB888);
    return ui::Image(image.copy(), 1.0);
}

void VideoFrameBuffer::setDisplaySize(int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_displayWidth = width;
    m_displayHeight = height;
}

int VideoFrameBuffer::displayWidth() const
{
    std::lock_guard lock(m_mutex);
    return m_displayWidth;
}

int VideoFrameBuffer::displayHeight() const
{
    std::lock_guard lock(m_mutex);
    return m_displayHeight;
}

std::size_t VideoFrameBuffer::bufferSize() const
{
    std::lock_guard lock(m_mutex);
    return m_data.size();
}

std::chrono::steady_clock::time_point VideoFrameBuffer::lastIntake() const
{
    std::lock_guard lock(m_mutex);
    return m_intake;
}

// ---- view ----------------------------------------------------------------------------

namespace {

constexpr double kArcRadius = 31;
// 23 + 31 × cos 40°: where the pointer's centre sits at the left end.
constexpr double kArcOriginX = 46.74737773668832;

} // namespace

VideoView::VideoView(const QRectF& frame, ui::View* parent) : ui::View(frame, parent)
{
    const double h = frame.height(), w = frame.width();
    setBackgroundColor(Qt::transparent);
    // Links the shared buffer back to this view so its posted draws reach drawVideoFrame; the
    // destructor unlinks it.
    m_buffer->m_view = this;

    m_scrollView = new ui::ScrollView(frame);
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setShowsVerticalScrollIndicator(false);
    m_scrollView->setBackgroundColor(Qt::black);
    m_scrollView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_scrollView->setDelegate(this);
    m_scrollView->setMinimumZoomScale(1);
    m_scrollView->setMaximumZoomScale(4);
    m_scrollView->setBouncesZoom(false);
    // Zoom runs from 1 to 4, but panning stays off until the first picture of a run.
    m_scrollView->setScrollEnabled(false);
    addSubview(m_scrollView);

    m_imageView = new ui::ImageView(m_scrollView->frame());
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAutoresizingMask(ui::FlexibleTopMargin | ui::FlexibleBottomMargin);
    m_imageView->setUserInteractionEnabled(true);
    m_imageView->setBackgroundColor(Qt::black);
    m_scrollView->addSubview(m_imageView);

    m_arcBaseView = new ui::ImageView(ui::Image::named("arc_base_icon.png"));
    addSubview(m_arcBaseView);
    m_arcBaseView->sizeToFit();
    m_arcBaseView->setContentMode(ui::ContentMode::Bottom);
    m_arcPointer = new ui::ImageView(ui::Image::named("arc_pointer.png"));
    m_arcBaseView->addSubview(m_arcPointer);
    m_arcPointer->sizeToFit();

    // A 65% black layer covers the view until a picture is drawn; flush adds it again.
    m_suspendOverLay = new ui::View(bounds());
    m_suspendOverLay->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_suspendOverLay->setBackgroundColor(QColor(0, 0, 0, static_cast<int>(std::lround(0.65 * 255))));
    addSubview(m_suspendOverLay);

    // The error icon, spinner and buffering label share a row 25 points above the bottom;
    // layoutSubviews puts them back there after a resize.
    m_errorImageView = new ui::ImageView(QRectF(10, h - 25, 16, 16));
    m_errorImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_errorImageView->setImage(ui::Image::named("net_warning.png"));
    addSubview(m_errorImageView);
    m_errorImageView->setHiddenView(true);
    m_errorImageView->setAutoresizingMask(ui::FlexibleRightMargin | ui::FlexibleTopMargin);

    m_activity = new ui::ActivityIndicatorView(ui::ActivityIndicatorView::Style::White);
    m_activity->setFrame(QRectF(10, h - 25, 16, 16));
    m_activity->setAutoresizingMask(ui::FlexibleRightMargin | ui::FlexibleTopMargin);
    m_activity->setHidesWhenStopped(true);
    addSubview(m_activity);

    m_loadingLabel = new ui::Label(QRectF(30, h - 25, w, 16));
    addSubview(m_loadingLabel);
    m_loadingLabel->setAutoresizingMask(ui::FlexibleRightMargin | ui::FlexibleTopMargin);
    m_loadingLabel->setText(QString::fromUtf8(kBufferingText));
    m_loadingLabel->setBackgroundColor(Qt::transparent);
    m_loadingLabel->setTextColor(Qt::white);
    m_loadingLabel->setFont(ui::Label::systemFont(13));
    m_loadingLabel->setHiddenView(true);

    m_soundFileObject = ui::SystemSound::create(QStringLiteral("photoShutter"), QStringLiteral("wav"));
    setDisplaySizeToBounds();
    m_fullScreen = false;
}

VideoView::~VideoView()
{
    // A draw still queued after this finds no view and only clears the pending flag.
    m_buffer->m_view = nullptr;
    if (m_flashAnimation)
        ui::Animation::cancel(m_flashAnimation);
    ui::SystemSound::dispose(m_soundFileObject);
    // Layers taken out of the view are still this view's.
    if (!m_suspendOverLay->parentWidget())
        delete m_suspendOverLay;
    if (m_frontOverlay && !m_frontOverlay->parentWidget())
        delete m_frontOverlay;
}

void VideoView::setDisplaySizeToBounds()
{
    m_buffer->setDisplaySize(static_cast<int>(bounds().width()), static_cast<int>(bounds().height()));
}

void VideoView::displayData(const uint8_t* data, int width, int height, int lineBytes)
{
    m_buffer->displayData(data, width, height, lineBytes);
}

ui::Image VideoView::currentImage()
{
    return m_buffer->takeImage();
}

void VideoView::drawVideoFrame()
{
    // A picture decoded just before a stop can come after it: the stopped view stays as
    // the stop left it. The picture is taken all the same, which lets the next one post
    // its draw.
    if (videoStatus() == kVideoStopped) {
        (void)currentImage();
        return;
    }
    // The first drawn picture lifts the suspend layer.
    if (m_suspendOverLay->parentWidget())
        m_suspendOverLay->removeFromSuperview();
    // onFrameDrawn hears only pictures that were actually shown, with the time the buffer took
    // them in.
    if (showPicture(currentImage()) && onFrameDrawn)
        onFrameDrawn(m_buffer->lastIntake());
}

void VideoView::displayImage(const ui::Image& image, int width, int height)
{
    if (m_suspendOverLay->parentWidget())
        m_suspendOverLay->removeFromSuperview();
    // The display size is set to the given image's. When that differs from the held frame,
    // takeImage gives nothing until a frame of that size arrives.
    m_buffer->setDisplaySize(width, height);
    showPicture(image);
}

bool VideoView::showPicture(const ui::Image& image)
{
    // Pictures are shown only while playing; a null image changes nothing and returns false.
    if (videoStatus() != kVideoPlaying || image.isNull())
        return false;
    m_imageView->setImage(image);
    m_displayImage = image;
    // On the first picture after construction or flush, panning is enabled, the pan pointer is
    // shown, the idle timer is disabled and the buffering line is hidden.
    if (m_firstFrame) {
        m_firstFrame = false;
        m_scrollView->setScrollEnabled(true);
        showArcWhilePannable();
        ui::IdleTimer::setDisabled(true);
        hideActivity();
    }
    if (isQuarterTurned())
        setNeedsDisplay();
    return true;
}

void VideoView::setVideoRes(omtx2_sdk::TPUResourceInfo* res)
{
    // A null resource leaves the status as it was.
    m_videoRes = res;
    if (res)
        setVideoStatus(kVideoPlaying);
}

void VideoView::showActivity()
{
    // The spinner and the buffering text replace any error icon on the bottom row.
    m_errorImageView->setHiddenView(true);
    bringSubviewToFront(m_activity);
    m_activity->startAnimating();
    m_loadingLabel->setText(QString::fromUtf8(kBufferingText));
    m_loadingLabel->sizeToFit();
    bringSubviewToFront(m_loadingLabel);
    m_loadingLabel->setHiddenView(false);
}

void VideoView::hideActivity()
{
    m_activity->stopAnimating();
    m_loadingLabel->setHiddenView(true);
    m_errorImageView->setHiddenView(true);
}

void VideoView::showError(const QString& text)
{
    // An error stops the spinner and puts the icon and the given text on the bottom row.
    bringSubviewToFront(m_loadingLabel);
    bringSubviewToFront(m_errorImageView);
    m_loadingLabel->setHiddenView(false);
    m_errorImageView->setHiddenView(false);
    m_activity->stopAnimating();
    m_loadingLabel->setText(text);
    m_loadingLabel->sizeToFit();
}

void VideoView::snapshot()
{
    // A snapshot is taken only while playing; the white 90% overlay is created once and reused.
    if (videoStatus() != kVideoPlaying)
        return;
    if (!m_frontOverlay) {
        m_frontOverlay = new ui::View(bounds());
        m_frontOverlay->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    }
    m_frontOverlay->setFrame(bounds());
    addSubview(m_frontOverlay);
    m_frontOverlay->setBackgroundColor(colorWithHexAlpa(0xFFFFFF, 0.9f));
    m_frontOverlay->setAlpha(1);
    // A running flash is cancelled. Only a flash that finishes removes the overlay, and the next
    // snapshot adds it again.
    if (m_flashAnimation)
        ui::Animation::cancel(m_flashAnimation);
    QPointer<ui::View> flash(m_frontOverlay);
    QPointer<VideoView> self(this);
    m_flashAnimation = ui::Animation::run(
        kSnapshotFlashSeconds,
        [flash](double t) {
            if (flash)
                flash->setAlpha(1 - t);
        },
        [flash, self](bool finished) {
            if (self)
                self->m_flashAnimation = 0;
            if (finished && flash)
                flash->removeFromSuperview();
        });
    ui::SystemSound::play(m_soundFileObject);
    // Without a camera resource, the flash and the sound are all that happens; no file is written.
    if (!m_videoRes)
        return;
    // The file stem is the wall-clock second in yyyyMMddHHmmss form; publishNewFile tells apart
    // snapshots taken in the same second.
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::current().wallNow().time_since_epoch())
            .count();
    const std::string stem =
        QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMddHHmmss")).toStdString();
    const auto folder = creatSnapshotDir(puidFileComponent(m_videoRes->strPUID));
    // If there is no folder for the camera, nothing is written.
    if (!folder)
        return;
    // The picture (shared, not copied) is encoded and written on the picture queue: the
    // live picture never stops for it. The platform's call gets a copy of the camera's
    // node that points at nothing, as the node itself may go with the camera list.
    auto camera = std::make_shared<omtx2_sdk::TPUResourceInfo>(*m_videoRes);
    camera->pParent = nullptr;
    camera->pResData = nullptr;
    camera->pPU = nullptr;
    // The picture saved is the one last shown, not one taken from the buffer.
    pictureFileQueue().async([picture = m_displayImage, dir = std::filesystem::path(*folder), stem, camera] {
        writeSnapshot(picture, dir, stem, *camera);
    });
}

void VideoView::writeSnapshot(const ui::Image& picture, const std::filesystem::path& folder, const std::string& stem,
                              omtx2_sdk::TPUResourceInfo& camera)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The picture is encoded to PNG in memory first; a failure is logged and nothing is written.
    if (!picture.pixels().save(&buffer, "PNG")) {
        platform::logWarning("video", "cannot encode the snapshot " + stem);
        return;
    }
    // Written whole under a name the lists skip, then published under the second's name,
    // or "-2" and so on when a snapshot of the same second has it: a list never shows a
    // snapshot half written, and one deleted from a list is never written again.
    const std::optional<std::filesystem::path> published =
        platform::publishNewFile(folder, stem, ".png", std::string_view(png.constData(), png.size()));
    if (!published) {
        platform::logWarning("video", "cannot write the snapshot " + stem + " in " + folder.string());
        return;
    }
    // A list of the snapshots on screen reads its folder again.
    platform::MainQueue::post([] { platform::NotificationCenter::defaultCenter().post(kv::kLocalSnapshotsChanged); });
    const std::string path = published->string();
    // The snapshot call gets the published path and the pointer-free copy of the camera.
    KWY_SnapShot(path.c_str(), &camera);
    // A refusal by the photo album is only logged; the published file stays.
    if (!ui::PhotoAlbum::saveImage(picture))
        platform::logWarning("video", "the photo album did not keep the snapshot " + path);
}

void VideoView::reserveLastImageBuf(std::function<void()> thumbnailWritten)
{
    // There is nothing to keep before a picture was shown, or without a resource.
    if (m_displayImage.isNull() || !m_videoRes)
        return;
    // The index read unsigned, as the camera list reads it back. Written on the picture
    // queue: leaving, a stream error or a switch never waits for the encode.
    SnapshotCache::cacheImageLater(m_displayImage, m_videoRes->strPUID, static_cast<uint8_t>(m_videoRes->nResIdx),
                                   std::move(thumbnailWritten));
}

void VideoView::flush()
{
    // Readies the view for a new run. The suspend layer returns over the scroll view, the next
    // picture counts as the first again, and zoom, offset and panning are reset; turning panning
    // off also hides the pan pointer.
    if (!m_suspendOverLay->parentWidget()) {
        addSubview(m_suspendOverLay);
        m_suspendOverLay->setFrame(m_scrollView->bounds());
    }
    m_firstFrame = true;
    // The display size goes back to the bounds, so takeImage gives nothing until a new frame
    // arrives, unless the held frame is exactly the view's size.
    setDisplaySizeToBounds();
    m_scrollView->setZoomScale(1);
    m_scrollView->setContentOffset(QPointF(0, 0));
    m_scrollView->setScrollEnabled(false);
    showArcWhilePannable();
}

void VideoView::showArcWhilePannable()
{
    // The pan indicator tells where a shown picture is panned to: it comes with the first
    // picture of a run (which lets the picture pan) and goes with a stop. Until then the
    // buffering or error line runs along the bottom, where the indicator would cover it.
    m_arcBaseView->setAlpha(!m_fullScreen && m_scrollView->isScrollEnabled() ? 1 : 0);
}

std::string VideoView::originPath(long n)
{
    // When the folder cannot be made, the path is relative: n 3 gives "3.png".
    const auto folder = creatSnapshotDir();
    return (std::filesystem::path(folder.value_or(std::string())) / (std::to_string(n) + ".png")).string();
}

void VideoView::beginTransform()
{
    m_scrollView->setContentOffset(QPointF(0, 0));
    m_scrollView->setZoomScale(1);
    // Between beginTransform and endTransform, scrollViewDidScroll neither clamps the offset nor
    // moves the pan pointer; both calls reset the zoom and offset.
    m_transforming = true;
}

void VideoView::endTransform()
{
    m_scrollView->setContentOffset(QPointF(0, 0));
    m_scrollView->setZoomScale(1);
    m_transforming = false;
}

void VideoView::layoutSubviews()
{
    const QRectF b = bounds();
    // What autoresizing keeps in place as the view grows from its first, empty frame.
    m_scrollView->setFrame(b);
    m_errorImageView->setFrame(QRectF(10, b.height() - 25, 16, 16));
    m_activity->setFrame(QRectF(10, b.height() - 25, 16, 16));
    m_loadingLabel->setFrame(QRectF(30, b.height() - 25, m_loadingLabel->frame().width(), 16));
    if (m_frontOverlay)
        m_frontOverlay->setFrame(b);

    m_suspendOverLay->setFrame(m_scrollView->bounds());
    // Full screen fits the picture to the scroll view and makes the content the same size as the
    // frame, so there is nothing to pan and the pointer stays hidden.
    if (m_fullScreen) {
        m_imageView->setFrame(m_scrollView->bounds());
        m_scrollView->setContentSize(m_scrollView->frame().size());
        m_arcBaseView->setAlpha(0);
        return;
    }
    const double H = m_scrollView->bounds().height();
    // Otherwise the picture is 16:9 by height: a scroll view 180 high gets a 320×180 image and
    // content size. On a wider scroll view the span is negative and the pointer is left where it
    // was.
    m_imageView->setFrame(QRectF(0, 0, H * 16 / 9, H));
    m_scrollView->setContentSize(QSizeF(H * 16 / 9, H));
    showArcWhilePannable();
    // The arc base is a kArcSize square, centred horizontally, 4 points above the bottom.
    m_arcBaseView->setFrame(
        QRectF((b.width() - m_arcBaseView->frame().width()) * 0.5, b.height() - kArcSize - 4, kArcSize, kArcSize));
    reCalculateArcPos();
}

void VideoView::reCalculateArcPos()
{
    if (m_fullScreen)
        return;
    // The span is how far the content can pan horizontally; with none, the pointer keeps its
    // place.
    const double span = m_scrollView->contentSize().width() - m_scrollView->frame().width();
    if (span <= 0)
        return;
    // The pan maps onto 40° to 140°. The pointer's centre sits 31 points from (46.75, the base's
    // height): offset 0 gives 40° and x ≈ 23, half the span gives 90° and the top of the arc, and
    // the full span gives 140° and x ≈ 70.5.
    const double degrees = 100 * m_scrollView->contentOffset().x() / span + 40;
    const double theta = degrees * std::numbers::pi / 180;
    const QSizeF p = m_arcPointer->frame().size();
    const double baseHeight = m_arcBaseView->frame().height();
    m_arcPointer->setFrame(QRectF(kArcOriginX - kArcRadius * std::cos(theta) - p.width() / 2,
                                  baseHeight - kArcRadius * std::sin(theta) - p.width() / 2, p.width(), p.height()));
}

void VideoView::scrollViewDidScroll(ui::ScrollView& scrollView)
{
    if (m_transforming)
        return;
    const QPointF o = scrollView.contentOffset();
    const QSizeF content = scrollView.contentSize();
    const QSizeF visible = scrollView.frame().size();
    // Only the first edge found out of range is corrected in a call, in the order left, right,
    // top, bottom. An x below 0.5 snaps to 0. For example, content 640 wide in a 320-wide view
    // caps x at 320.
    if (o.x() < 0.5)
        scrollView.setContentOffset(QPointF(0, o.y()));
    else if (o.x() > content.width() - visible.width())
        scrollView.setContentOffset(QPointF(content.width() - visible.width(), o.y()));
    else if (o.y() < 0.5)
        scrollView.setContentOffset(QPointF(o.x(), 0));
    else if (o.y() > content.height() - visible.height())
        scrollView.setContentOffset(QPointF(o.x(), content.height() - visible.height()));
    reCalculateArcPos();
}

} // namespace kv::video
