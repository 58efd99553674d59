// What the storage screens share about the phone's own media files: the first picture
// of a local recording, the time a file's name stands for, pictures made from RGB24
// bytes, and the removal of a local file with its ".lfi" companion, confined to the
// folder it must lie in.
#pragma once

#include "Platform/UI/Image.h"

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kv::storage {

// The first picture of a video file, upright (the track's rotation applied), or a null
// image when none can be read.
ui::Image firstPictureOf(const QString& path);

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
