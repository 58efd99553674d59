/*
 * Helpers for local media files. A video's first frame is turned into an image through
 * imageFromRgb. A whole picture is read by readWholePicture, which asks the WantedToken before
 * reading and again before decoding, and which uses a test reader when one is installed.
 * readWholePictureLater runs that read on the picture file queue, scales the result for drawing
 * there, and posts it to the main queue. The rest parses the times in file names, checks that a
 * path lies inside a folder, and deletes a file together with its ".lfi" companion.
 */
#include "Classes/Storage/LocalMedia.h"

#include "Classes/video/SnapshotCache.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Media/MediaReader.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace kv::storage {

namespace fs = std::filesystem;

ui::Image firstPictureOf(const QString& path)
{
    const std::optional<media::Picture> p = media::firstPicture(path.toStdString());
    if (!p)
        return {};
    // The stride is width*3, so the rows are taken as tightly packed; a 640x480 frame must then
    // bring at least 921600 bytes or imageFromRgb gives a null image.
    return imageFromRgb(p->rgb.data(), p->rgb.size(), p->width, p->height, static_cast<std::size_t>(p->width) * 3);
}

namespace {

// A phone's 12-megapixel photo is a few megabytes as a file; a file above this is no
// picture of ours, and is not read into memory.
constexpr qint64 kMaxPictureFileBytes = 64ll * 1024 * 1024;

// The mutex only guards copying the function objects; each copy is called outside the lock, so a
// slow test reader never blocks a setter, and a reader installed mid-read only affects later
// reads.
std::mutex g_readerMutex; // guards g_reader and g_decoder
PictureReader g_reader;
PictureDecoder g_decoder;

// `wanted` null: the read of a write (a save the teacher asked for), which is done whole
// whoever else still wants the picture, also at the application's end.
ui::Image readWholePicture(const QString& path, const platform::WantedToken* wanted)
{
    if (wanted && !wanted->wanted())
        return {};
    PictureReader reader;
    {
        std::lock_guard<std::mutex> lock(g_readerMutex);
        reader = g_reader;
    }
    QImage pixels;
    // An empty std::function tests false, which selects the default path through Qt's reader.
    if (reader) {
        pixels = reader(path);
    } else {
        // Read whole first, so a screen that closed meanwhile is not decoded for. A
        // snapshot is a few megabytes; a file far beyond any picture is not read at all.
        QFile file(path);
        // The open is checked before the size, and the size before readAll, so a file above 64 MiB
        // is never brought into memory.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPictureFileBytes)
            return {};
        QByteArray bytes = file.readAll();
        file.close();
        // Second check, after the bytes are in and before the costly decode.
        if (wanted && !wanted->wanted())
            return {};
        QBuffer buffer(&bytes);
        QImageReader decoder(&buffer);
        pixels = decoder.read();
    }
    // Callers test the result with isNull, so a failed decode becomes a default ui::Image.
    return pixels.isNull() ? ui::Image() : ui::Image(std::move(pixels));
}

} // namespace

ui::Image wholePictureOf(const QString& path)
{
    return readWholePicture(path, nullptr);
}

ui::Image wholePictureOf(const QString& path, const platform::WantedToken& wanted)
{
    return readWholePicture(path, &wanted);
}

void setPictureReaderForTesting(PictureReader reader)
{
    std::lock_guard<std::mutex> lock(g_readerMutex);
    g_reader = std::move(reader);
}

ui::Image pictureFromBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    PictureDecoder decoder;
    {
        std::lock_guard<std::mutex> lock(g_readerMutex);
        decoder = g_decoder;
    }
    QImage pixels;
    if (decoder)
        pixels = decoder(bytes);
    else
        pixels.loadFromData(bytes);
    return pixels.isNull() ? ui::Image() : ui::Image(std::move(pixels));
}

void setPictureDecoderForTesting(PictureDecoder decoder)
{
    std::lock_guard<std::mutex> lock(g_readerMutex);
    g_decoder = std::move(decoder);
}

void readWholePictureLater(const QString& path, platform::WantedToken wanted,
                           std::function<QSizeF(const QSizeF& picture)> placed, double scale,
                           std::function<void(const ui::Image& picture)> arrived,
                           std::function<void(const ui::Image& picture)> kept)
{
    // The closure owns copies of everything it uses; it is mutable so the moved captures can be
    // moved again into the main-queue post.
    kv::video::pictureFileQueue().async([path, wanted = std::move(wanted), placed = std::move(placed), scale,
                                         arrived = std::move(arrived), kept = std::move(kept)]() mutable {
        ui::Image picture = wholePictureOf(path, wanted);
        // The screen that asked closed, went or shows another picture meanwhile (or the
        // application ended): preparing the picture, and handing it over, are for nobody.
        if (!wanted.wanted())
            return;
        // placed gives points, and the pixel size is points times scale, rounded: 375x281.25
        // points at scale 2 gives 750x563 pixels.
        if (!picture.isNull() && placed) {
            const QSizeF points = placed(picture.size());
            const QSize pixels(static_cast<int>(std::lround(points.width() * scale)),
                               static_cast<int>(std::lround(points.height() * scale)));
            picture = picture.preparedForDrawing(pixels, scale);
        }
        // kept sees the prepared picture on the queue, before arrived runs.
        if (kept)
            kept(picture);
        platform::MainQueue::post([arrived = std::move(arrived), picture = std::move(picture)] { arrived(picture); });
    });
}

std::optional<QDateTime> dateFromString(const QString& text)
{
    QDateTime d = QDateTime::fromString(text, QStringLiteral("yyyyMMddHHmmss"));
    if (!d.isValid())
        return std::nullopt;
    // The parsed time is pinned to local time, so the same name always means the phone's
    // wall-clock time.
    d.setTimeSpec(Qt::LocalTime);
    return d;
}

QString stringFromDate(const QDateTime& date, const QString& format)
{
    return date.toString(format);
}

QString rowTimeText(const QString& fileName)
{
    // The dot must be past the first character, so a name such as ".lfi" keeps its whole text as
    // the stem.
    const int dot = fileName.lastIndexOf('.');
    QString stem = dot > 0 ? fileName.left(dot) : fileName;
    // A second file of the same second carries "-2", "-3"... after its time.
    static const QRegularExpression numbered(QStringLiteral("^(\\d{14})-\\d+$"));
    // A numbered stem such as fourteen digits plus "-2" is cut back to its fourteen digits.
    if (const QRegularExpressionMatch m = numbered.match(stem); m.hasMatch())
        stem = m.captured(1);
    const auto d = dateFromString(stem);
    return d ? stringFromDate(*d, QStringLiteral("MM-dd HH:mm")) : QString();
}

ui::Image imageFromRgb(const uint8_t* bytes, std::size_t length, int width, int height, std::size_t stride)
{
    if (!bytes || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 3)
        return {};
    // The last row needs no padding: width 4, height 2, stride 16 needs 16 + 12 = 28 bytes.
    const std::size_t need = stride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 3;
    if (length < need)
        return {};
    QImage view(bytes, width, height, static_cast<qsizetype>(stride), QImage::Format_RGB888);
    // The QImage only views the caller's bytes without owning them, so they are copied before
    // returning.
    return ui::Image(view.copy());
}

bool liesInside(const QString& path, const QString& folder)
{
    const fs::path p(path.toStdString());
    const fs::path f(folder.toStdString());
    if (path.isEmpty() || folder.isEmpty() || !p.is_absolute() || !f.is_absolute())
        return false;
    // Any "." or ".." step in the path is refused outright, because the path itself is compared
    // without normalising.
    for (const fs::path& part : p) {
        if (part == ".." || part == ".")
            return false;
    }
    const fs::path rel = p.lexically_relative(f.lexically_normal());
    // An empty result means the two paths share no root, ".." means the path is outside, and "."
    // means the path is the folder itself; all three give false. "/a/b/c.mp4" under "/a/b/" gives
    // "c.mp4", which gives true.
    return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

QString companionName(const QString& fileName)
{
    const int dot = fileName.lastIndexOf('.');
    // "clip.mp4" becomes "clip.lfi", and a name with no dot just gets ".lfi" appended.
    return (dot > 0 ? fileName.left(dot) : fileName) + QStringLiteral(".lfi");
}

RemoveOutcome removeLocalMediaFile(const QString& name, const QString& folder)
{
    const fs::path file = fs::path(folder.toStdString()) / name.toStdString();
    const fs::path companion = fs::path(folder.toStdString()) / companionName(name).toStdString();
    std::error_code ec;
    // symlink_status makes a dangling link count as present, and fs::remove then deletes the link
    // itself, not its target.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return {false, QStringLiteral("文件不存在")};
    std::error_code fileError, companionError;
    fs::remove(file, fileError);
    if (fs::exists(fs::symlink_status(companion, ec)))
        fs::remove(companion, companionError);
    // Success is judged by checking again whether each file exists, not by the error codes, so a
    // file that is gone counts as removed whatever remove reported.
    const bool fileGone = !fs::exists(fs::symlink_status(file, ec));
    const bool companionGone = !fs::exists(fs::symlink_status(companion, ec));
    if (fileGone && companionGone)
        return {true, {}};
    // The file's error is reported first. When neither removal reported an error but something is
    // still present, the fixed text is returned instead.
    const std::error_code& reason = fileError ? fileError : companionError;
    return {false, QString::fromStdString(reason ? reason.message() : std::string("still there"))};
}

} // namespace kv::storage
