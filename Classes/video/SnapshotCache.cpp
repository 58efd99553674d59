/*
 * Keeps camera pictures as PNG files in the caches folder "SnapshotCache" and reads them back.
 * Each camera (PUID plus resource index) or free name gets a stem, with the thumbnail in
 * "<stem>_thumnail.png" and the whole picture in "<stem>.png". Writing encodes to PNG, makes the
 * folder and writes the file with mode 0600, thumbnail first. cacheImageLater does this on the
 * shared picture file queue and tells its caller on the main queue once the thumbnail is written.
 * A missing, unreadable or empty file reads as an empty image.
 */
#include "Classes/video/SnapshotCache.h"

#include "Classes/views/ImageAdditions.h"
#include "Classes/views/OriginalPicture.h"
#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"

#include <QBuffer>
#include <QFile>

#include <cmath>
#include <optional>

namespace kv::video {

namespace {

std::optional<std::string> cameraStem(const std::string& puid, int index)
{
    // Only indexes 0 to 255 get a stem; outside that, reads give an empty image and writes are
    // skipped. For example, PUID "AB" with index 3 gives the stem "AB_3".
    if (index < 0 || index > 255) {
        platform::logWarning("video", "no cached picture for resource index " + std::to_string(index));
        return std::nullopt;
    }
    return puidFileComponent(puid) + "_" + std::to_string(index);
}

QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A null image or a failed encode gives empty bytes, which writePng takes as a failure.
    if (image.isNull() || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

bool writePng(const QImage& image, const std::filesystem::path& folder, const std::string& file)
{
    const QByteArray png = pngOf(image);
    if (png.isEmpty())
        return false;
    std::error_code ec;
    // If the folder cannot be made, the failure is logged and no file is written.
    if (!platform::createPrivateDirectories(folder, ec)) {
        platform::logWarning("video", "cannot make " + folder.string() + ": " + ec.message());
        return false;
    }
    return platform::writeFileAtomically(folder / file, std::string_view(png.constData(), png.size()), 0600);
}

// The picture best fitted to W × H points, one pixel per point. Best fit keeps the
// picture's proportions (a 4:3 or CIF camera's thumbnail is higher than W × H, never
// squashed into it); the camera list's cell cuts it to its frame.
QImage thumbnailOf(const ui::Image& image, double width, double height)
{
    const ui::Image fitted = imageByBestFitForSize(image, QSizeF(width, height));
    if (fitted.isNull())
        return {};
    const QSizeF points = fitted.size();
    // The fitted size is in points and is rounded to whole pixels, so 80.4 × 60.6 points gives 80
    // × 61 pixels. Ignoring the aspect ratio here is harmless because the fit has already kept the
    // proportions.
    return fitted.pixels().scaled(static_cast<int>(std::lround(points.width())),
                                  static_cast<int>(std::lround(points.height())), Qt::IgnoreAspectRatio,
                                  Qt::SmoothTransformation);
}

// The thumbnail first (what the camera list shows; `thumbnailWritten` runs once it is
// written), then the whole picture.
void writeBoth(const ui::Image& image, const std::filesystem::path& folder, const std::string& stem, double thumbWidth,
               const std::function<void()>& thumbnailWritten = {})
{
    if (image.isNull())
        return;
    // The callback runs only when the thumbnail was written. The whole picture is written whatever
    // the thumbnail's result was.
    if (writePng(thumbnailOf(image, thumbWidth, SnapshotCache::kThumbnailHeight), folder, stem + "_thumnail.png") &&
        thumbnailWritten)
        thumbnailWritten();
    writePng(image.pixels(), folder, stem + ".png");
}

ui::Image readPng(const std::string& file)
{
    QFile f(QString::fromStdString((SnapshotCache::folder() / file).string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    if (data.isEmpty())
        return {};
    return ui::Image(QImage::fromData(data), 1.0);
}

} // namespace

platform::SerialQueue& pictureFileQueue()
{
    return kv::pictureQueue();
}

std::string puidFileComponent(std::string_view puid)
{
    // Escapes '/', '\\', NUL, '%' and a leading '.' as '%' plus two uppercase hex digits, so "a/b"
    // becomes "a%2Fb". Because '%' itself is escaped, different PUIDs always give different file
    // names. The stem stays one name inside the folder.
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(puid.size());
    for (std::size_t i = 0; i < puid.size(); ++i) {
        const auto c = static_cast<unsigned char>(puid[i]);
        if (c == '/' || c == '\\' || c == '\0' || c == '%' || (i == 0 && c == '.')) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::filesystem::path SnapshotCache::folder()
{
    return platform::Paths::cachesDir() / "SnapshotCache";
}

void SnapshotCache::cacheImage(const ui::Image& image, const std::string& puid, int index)
{
    if (auto stem = cameraStem(puid, index))
        writeBoth(image, folder(), *stem, kThumbnailWidth);
}

void SnapshotCache::cacheImageLater(const ui::Image& image, const std::string& puid, int index,
                                    std::function<void()> thumbnailWritten)
{
    auto stem = cameraStem(puid, index);
    // With a bad index or a null image, nothing is queued and the callback never runs.
    if (!stem || image.isNull())
        return;
    // The folder is found now: the files go where the data root is at the hand-off.
    pictureFileQueue().async(
        [image, dir = folder(), stem = std::move(*stem), thumbnailWritten = std::move(thumbnailWritten)] {
            // writeBoth calls this inner callback before it returns, so taking the captured
            // callback by reference is sound. Posting it makes the caller's code run on the main
            // queue.
            writeBoth(image, dir, stem, kThumbnailWidth, [&thumbnailWritten] {
                if (thumbnailWritten)
                    platform::MainQueue::post(thumbnailWritten);
            });
        });
}

ui::Image SnapshotCache::orginImageForPUID(const std::string& puid, int index)
{
    auto stem = cameraStem(puid, index);
    return stem ? readPng(*stem + ".png") : ui::Image();
}

ui::Image SnapshotCache::thumnalImageForPUID(const std::string& puid, int index)
{
    auto stem = cameraStem(puid, index);
    return stem ? readPng(*stem + "_thumnail.png") : ui::Image();
}

void SnapshotCache::cacheImage(const ui::Image& image, const std::string& name)
{
    // Named pictures skip the index check and use the wider named-thumbnail width.
    writeBoth(image, folder(), puidFileComponent(name), kNamedThumbnailWidth);
}

ui::Image SnapshotCache::orginImageForPUID(const std::string& name)
{
    return readPng(puidFileComponent(name) + ".png");
}

ui::Image SnapshotCache::thumnalImageForPUID(const std::string& name)
{
    return readPng(puidFileComponent(name) + "_thumnail.png");
}

bool SnapshotCache::isCached(const std::string& name)
{
    std::error_code ec;
    // Only the thumbnail is checked. If the lookup itself fails, the name counts as not cached.
    return std::filesystem::exists(folder() / (puidFileComponent(name) + "_thumnail.png"), ec);
}

void SnapshotCache::removeAll()
{
    std::error_code ec;
    // Any errors while removing the folder are ignored.
    if (std::filesystem::exists(folder(), ec))
        std::filesystem::remove_all(folder(), ec);
}

} // namespace kv::video
