// What the storage screens share about the phone's own media files: the first picture
// of a local recording, a snapshot's whole picture read on the picture queue, the time a
// file's name stands for, pictures made from RGB24 bytes, and the removal of a local file
// with its ".lfi" companion, confined to the folder it must lie in.
#pragma once

#include "Platform/Core/Wanted.h"
#include "Platform/UI/Image.h"

#include <QDateTime>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace kv::storage {

// The first picture of a video file, upright (the track's rotation applied), or a null
// image when none can be read.
ui::Image firstPictureOf(const QString& path);

// The whole picture of a picture file, decoded (a null image when it cannot be read as
// one). A large picture takes tens of milliseconds: never on the main thread. This read
// asks no one whether the picture is still wanted: it is a write's (a save the teacher
// asked for), done whole also at the application's end.
ui::Image wholePictureOf(const QString& path);
// The same for a screen's job: null, with nothing read, when `wanted` says no before the
// read, and null, with nothing decoded, when it says no once the file is read.
ui::Image wholePictureOf(const QString& path, const platform::WantedToken& wanted);
// What wholePictureOf decodes with: tests count the decodes and where they ran. Empty:
// Qt's image reader. Any thread.
using PictureReader = std::function<QImage(const QString& path)>;
void setPictureReaderForTesting(PictureReader reader);

// The picture of downloaded bytes (PNG, JPEG...), decoded; a null image when they are
// none. A large picture takes tens of milliseconds: never on the main thread.
ui::Image pictureFromBytes(const QByteArray& bytes);
// What pictureFromBytes decodes with: tests count the decodes and where they ran. Empty:
// Qt's image reader. Any thread.
using PictureDecoder = std::function<QImage(const QByteArray& bytes)>;
void setPictureDecoderForTesting(PictureDecoder decoder);

// Reads the whole picture of `path` on the picture queue, where the snapshots are written,
// and prepares it there for drawing at the size `placed` gives it (points, from the
// picture's own size; `scale` pixels a point, the device pixel ratio of the view that
// draws it), so neither the decode nor a scale falls on
// the main thread. Then `arrived` runs on the main queue with the picture, null when the
// file cannot be read. `placed` runs on the queue and `arrived` may run after its screen
// went: each holds only values it owns (a weak pointer and a generation, never a view).
// `kept`, when given, runs on the queue with the picture before it is posted.
// `wanted` is the screen's: asked before the file is read, again before it is decoded and
// before it is prepared; once it says no, nothing more is done and neither `kept` nor
// `arrived` runs (a closed viewer's reads hold up no one behind them, and the
// application's end drops them).
void readWholePictureLater(const QString& path, platform::WantedToken wanted,
                           std::function<QSizeF(const QSizeF& picture)> placed, double scale,
                           std::function<void(const ui::Image& picture)> arrived,
                           std::function<void(const ui::Image& picture)> kept = {});

// A name's time "yyyyMMddHHmmss" in the phone's time zone; none when it is not one.
std::optional<QDateTime> dateFromString(const QString& text);
QString stringFromDate(const QDateTime& date, const QString& format);
// "MM-dd HH:mm" for a file named by its time, the extension left out (and a "-N" after the
// time, which a second file of the same second carries); empty otherwise.
QString rowTimeText(const QString& fileName);

// A picture from packed RGB24 rows `stride` bytes apart (a copy); null when the size is
// not positive or `length` holds fewer bytes than the picture needs.
ui::Image imageFromRgb(const uint8_t* bytes, std::size_t length, int width, int height, std::size_t stride);

// Whether `path` names something inside `folder`: absolute, no ".." or "." step, and
// below the folder lexically.
bool liesInside(const QString& path, const QString& folder);

// The companion of a local file: its name without the extension, plus ".lfi".
QString companionName(const QString& fileName);

struct RemoveOutcome {
    bool ok = false;
    QString error; // the reason, when not ok
};
// Removes `folder`/`name` and, when there is one, its ".lfi" companion. Done only when
// the file existed and neither is left afterwards; a file that is not there is a failure.
RemoveOutcome removeLocalMediaFile(const QString& name, const QString& folder);

} // namespace kv::storage
