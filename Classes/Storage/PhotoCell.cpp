/*
 * RenderView is a tile that shows an entry's thumbnail, or a placeholder, and takes pictures from
 * any thread. displaySnapshot (encoded bytes) and displayVideoData (an RGB24 frame) copy into an
 * Intake guarded by its mutex and post work to the main queue. There the bytes are decoded or
 * wrapped, stored on the entry as thumbImage, and shown. Posted work reaches the tile only through
 * a weak pointer to the Intake and its view pointer, which the destructor clears, so work that
 * runs after the tile is gone does nothing. PhotoCell lays out kTiles tiles, each with a delete
 * button and a name label, and forwards taps and deletes to its delegate by tile index.
 */
#include "Classes/Storage/PhotoCell.h"

#include "Classes/Storage/LocalMedia.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/GestureRecognizer.h"

#include <QImage>
#include <QPainter>

namespace kv::storage {

// ---- tile ------------------------------------------------------------------------------

RenderView::RenderView(const QRectF& frame, ui::View* parent) : ui::View(frame, parent)
{
    m_imageView = new ui::ImageView(bounds());
    m_imageView->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    m_imageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    m_imageView->setImage(ui::Image::named("avi_file.png"));
    addSubview(m_imageView);
    m_activity = new ui::ActivityIndicatorView(ui::ActivityIndicatorView::Style::White);
    // The 30x30 spinner is centred: in a 120x90 tile it sits at (45, 30).
    m_activity->setFrame(QRectF((frame.width() - 30) / 2, (frame.height() - 30) / 2, 30, 30));
    m_activity->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin |
                                    ui::FlexibleBottomMargin);
    m_activity->setHidesWhenStopped(true);
    addSubview(m_activity);
    // The Intake starts with kInitialWidth*kInitialHeight*3 bytes, and its view is the back
    // pointer that posted work goes through.
    m_intake = std::make_shared<Intake>();
    m_intake->data.resize(static_cast<std::size_t>(kInitialWidth) * kInitialHeight * 3);
    m_intake->view = this;
}

RenderView::~RenderView()
{
    // Once this is null, any work still queued by postToTile finds no tile and is skipped.
    m_intake->view = nullptr;
}

void RenderView::postToTile(void (RenderView::*fn)())
{
    // The post holds the Intake weakly, so pending posts never keep it alive.
    std::weak_ptr<Intake> weak = m_intake;
    platform::MainQueue::post([weak, fn] {
        auto intake = weak.lock();
        if (intake && intake->view)
            (intake->view->*fn)();
    });
}

void RenderView::setEntity(std::shared_ptr<FileMetaData> entity)
{
    if (entity != m_entity)
        m_entity = std::move(entity);
    // A reused tile shows its new entry's thumbnail, or the placeholder until one comes.
    m_imageView->setFrame(bounds());
    m_imageView->setImage(m_entity && !m_entity->thumbImage.isNull() ? m_entity->thumbImage
                                                                     : ui::Image::named("avi_file.png"));
    // Asks for a redraw so drawRect paints the new thumbnail.
    update();
}

int32_t RenderView::displayWidth() const
{
    // Read under the same mutex that displaySnapshot and displayVideoData hold while writing from
    // other threads.
    std::lock_guard lock(m_intake->mutex);
    return m_intake->displayWidth;
}

int32_t RenderView::displayHeight() const
{
    std::lock_guard lock(m_intake->mutex);
    return m_intake->displayHeight;
}

uint32_t RenderView::photoDataLen() const
{
    std::lock_guard lock(m_intake->mutex);
    return m_intake->photoDataLen;
}

void RenderView::drawRect(QPainter& painter, const QRectF&)
{
    // The thumbnail is stretched over the whole tile, without keeping its aspect ratio.
    if (m_entity && !m_entity->thumbImage.isNull())
        painter.drawImage(QRectF(0, 0, width(), height()), m_entity->thumbImage.pixels());
}

void RenderView::displaySnapshot(const uint8_t* bytes, uint32_t length)
{
    if (!bytes)
        return;
    {
        std::lock_guard lock(m_intake->mutex);
        // After this, the buffer holds at least length bytes, so the copy below stays inside it.
        if (length != m_intake->photoDataLen || m_intake->data.size() < length) {
            m_intake->data.resize(length);
            m_intake->photoDataLen = length;
        }
        std::copy(bytes, bytes + length, m_intake->data.begin());
    }
    // Decoding is left to displayPhoto on the main queue, and the caller's thread only copies.
    postToTile(&RenderView::displayPhoto);
}

void RenderView::displayPhoto()
{
    QImage picture;
    {
        std::lock_guard lock(m_intake->mutex);
        // The length is clamped to the recorded length, the buffer's real size and INT32_MAX,
        // because displayVideoData may have resized the buffer since, and loadFromData takes an
        // int.
        const std::size_t n = std::min<std::size_t>({m_intake->photoDataLen, m_intake->data.size(), INT32_MAX});
        picture.loadFromData(m_intake->data.data(), static_cast<int>(n));
    }
    // Bytes that cannot be decoded leave the tile and its entry as they were.
    if (picture.isNull())
        return;
    const ui::Image image(picture);
    if (m_entity) {
        m_entity->downloadSuccess = true;
        m_entity->thumbImage = image;
    }
    showPicture(image);
}

void RenderView::showPicture(const ui::Image& picture)
{
    // The picture fills the tile (a large one would otherwise spill over the row).
    m_imageView->setFrame(bounds());
    m_imageView->setImage(picture);
    update();
}

void RenderView::diplayPhto(const ui::Image& picture)
{
    if (m_entity) {
        m_entity->downloadSuccess = true;
        // The entry keeps a copy resized to the tile, while the tile shows the full picture.
        m_entity->thumbImage = resizeImage(picture, size());
    }
    showPicture(picture);
}

ui::Image RenderView::resizeImage(const ui::Image& picture, const QSizeF& size)
{
    const double scale = ui::Application::shared().device().scale;
    // The size in pixels is points times scale, truncated: a 120x90 tile at scale 3 gives 360x270.
    // The picture is stretched onto a black fill, without keeping its aspect ratio.
    QImage out(static_cast<int>(size.width() * scale), static_cast<int>(size.height() * scale), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(0, 0, out.width(), out.height()), picture.pixels());
    p.end();
    return ui::Image(out, scale);
}

void RenderView::displayVideoData(const uint8_t* bytes, uint32_t width, int32_t height)
{
    // Each side is capped at 8192, so one frame is at most 8192*8192*3 = 201,326,592 bytes. Both
    // factors are widened to size_t before multiplying.
    if (!bytes || width == 0 || height <= 0 || width > 8192 || height > 8192)
        return;
    // Exactly one frame's bytes are read from the caller, whatever the buffer held
    // before (a snapshot leaves it at the picture's length).
    const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    {
        std::lock_guard lock(m_intake->mutex);
        if (m_intake->data.size() != frameBytes)
            m_intake->data.resize(frameBytes);
        m_intake->displayWidth = static_cast<int32_t>(width);
        m_intake->displayHeight = height;
        std::copy(bytes, bytes + frameBytes, m_intake->data.begin());
    }
    // The frame is wrapped into an image on the main queue, not on the caller's thread.
    postToTile(&RenderView::runSetFrame);
}

bool RenderView::setFrame()
{
    // The notification goes out with this tile as its object, before the image is built.
    platform::NotificationCenter::defaultCenter().post("ImageDownloadSuccess", this);
    const ui::Image image = currentImage();
    if (m_entity) {
        m_entity->downloadSuccess = true;
        m_entity->thumbImage = image;
        platform::logDebug("storage", m_entity->name.toStdString() + " downloaded");
    }
    showPicture(image);
    return true;
}

ui::Image RenderView::currentImage() const
{
    std::lock_guard lock(m_intake->mutex);
    // Null when the buffer holds less than one width*height*3 frame, or when a dimension is not
    // positive.
    return imageFromRgb(m_intake->data.data(), m_intake->data.size(), m_intake->displayWidth, m_intake->displayHeight,
                        static_cast<std::size_t>(m_intake->displayWidth) * 3);
}

// ---- row of two tiles ------------------------------------------------------------------

PhotoCell::PhotoCell(const QString& reuseIdentifier, double width)
    : ui::TableViewCell(ui::TableViewCell::Style::Default, reuseIdentifier)
{
    setFrame(QRectF(0, 0, width, 140));
    // The gap is shared evenly around two 120-point tiles: at width 320 it is 26.67, so the tiles
    // start at x 26.67 and 173.33.
    const double gap = (width - 240) / 3;
    for (int i = 0; i < kTiles; ++i) {
        const double x = gap + i * (gap + 120);
        auto* tile = new RenderView(QRectF(x, 15, 120, 90));
        tile->setIndex(i);
        tile->setTag(kTileTag + i);
        tile->setBackgroundColor(Qt::transparent);
        new ui::TapGestureRecognizer(tile, [this, tile](ui::GestureRecognizer&) { handleTap(tile); });
        contentView()->addSubview(tile);
        m_tiles.push_back(tile);

        // The button is centred on the tile's top-left corner and added to the cell itself, not to
        // contentView.
        auto* remove = new ui::Button(QRectF(x - 15, 0, 30, 30));
        remove->setBackgroundImage(ui::Image::named("deleteTag.png"));
        remove->addTarget(ui::ControlEvent::TouchUpInside, [this, remove] { deleteObject(remove); });
        remove->setHiddenView(true);
        addSubview(remove);
        m_deletes.push_back(remove);

        auto* label = new ui::Label(QRectF(x - 5, 105, 130, 35));
        label->setBackgroundColor(Qt::transparent);
        label->setTextAlignment(Qt::AlignCenter);
        label->setNumberOfLines(0);
        QFont f = label->font();
        f.setPixelSize(13);
        label->setFont(f);
        contentView()->addSubview(label);
        m_labels.push_back(label);
    }
}

bool PhotoCell::canDelete(int i)
{
    // With no delegate, or no answer from it, the tile cannot be deleted and its button stays
    // hidden.
    return m_delegate && m_delegate->photoCellCanDeleteAtIndex(*this, i).value_or(false);
}

void PhotoCell::setDelegate(PhotoCellDelegate* d)
{
    m_delegate = d;
    // Button visibility is computed again for every tile whenever the delegate changes.
    for (int i = 0; i < kTiles; ++i)
        m_deletes[static_cast<std::size_t>(i)]->setHiddenView(!canDelete(i));
}

void PhotoCell::setEntityArray(const std::vector<std::shared_ptr<FileMetaData>>& entries)
{
    for (int i = 0; i < kTiles; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Tiles past the end of entries are hidden and their entity cleared, so a reused cell
        // keeps no stale picture.
        if (k >= entries.size()) {
            m_tiles[k]->setHiddenView(true);
            m_tiles[k]->setEntity(nullptr);
            m_labels[k]->setHiddenView(true);
            m_labels[k]->setText({});
            m_deletes[k]->setHiddenView(true);
            continue;
        }
        m_tiles[k]->setEntity(entries[k]);
        m_tiles[k]->setHiddenView(false);
        // A null entry still shows its tile, with the placeholder and an empty label.
        m_labels[k]->setText(entries[k] ? entries[k]->name : QString());
        m_labels[k]->setHiddenView(false);
        m_deletes[k]->setHiddenView(!canDelete(i));
    }
}

int PhotoCell::imageCount() const
{
    int n = 0;
    for (RenderView* tile : m_tiles)
        n += tile->isHiddenView() ? 0 : 1;
    return n;
}

void PhotoCell::handleTap(RenderView* tile)
{
    // Taps on hidden tiles are ignored.
    if (tile && !tile->isHiddenView() && m_delegate)
        m_delegate->didSelectPhoto(*tile, *this);
}

void PhotoCell::deleteObject(ui::Button* button)
{
    for (int i = 0; i < kTiles; ++i) {
        // The tile index is found by comparing the button pointer with each delete button in turn.
        if (m_deletes[static_cast<std::size_t>(i)] == button && m_delegate)
            m_delegate->photoCellDeleteAtIndex(*this, i);
    }
}

} // namespace kv::storage
