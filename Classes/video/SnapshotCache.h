// The last picture of each camera seen on the live video screen and its thumbnail, as
// PNG files in the caches folder's "SnapshotCache": "<PUID>_<index>.png" and
// "<PUID>_<index>_thumnail.png" (320 × 180), or by a name alone "<name>.png" and
// "<name>_thumnail.png" (290 × 180). The video view writes a camera's picture when the
// video stops (encoded and written on the picture queue, never on the main thread); the
// camera list reads its thumbnail. Class operations only; the files are the state.
#pragma once

#include "Platform/UI/Image.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {
class SerialQueue;
}

namespace kv::video {

// The process's one picture queue (kv::pictureQueue, "pictureFiles"), for the live
// video's picture files: the snapshot cache's pictures, snapshots and their album
// copies are encoded and written there, in the order handed, so the main thread never
// waits for an encode or a disk. The process's exit runs them to their end; the screens'
// reads queued there are dropped at the end, so they hold up no write.
// Each file is written under a temporary name and renamed: one cut short by the end of
// the process is never seen half written.
platform::SerialQueue& pictureFileQueue();

// A PUID as one file-name component: "/", "\", NUL, "%" and a leading "." are
// percent-encoded, so no PUID names a file outside its folder; ordinary PUIDs keep
// their names. Used for the snapshot folders and the cache names alike.
std::string puidFileComponent(std::string_view puid);

class SnapshotCache {
public:
    static std::filesystem::path folder();

    // A camera resource: index is the resource index read unsigned (0 to 255); any other
    // index writes nothing and reads nothing.
    static void cacheImage(const ui::Image& image, const std::string& puid, int index);
    // The same on the picture queue, returning at once: the picture (shared, not copied)
    // is fitted and written there, the thumbnail first; once the thumbnail is written,
    // `thumbnailWritten` is posted to the main queue (not when it could not be written).
    static void cacheImageLater(const ui::Image& image, const std::string& puid, int index,
                                std::function<void()> thumbnailWritten = {});
    static ui::Image orginImageForPUID(const std::string& puid, int index);
    static ui::Image thumnalImageForPUID(const std::string& puid, int index);

    // By a name alone.
    static void cacheImage(const ui::Image& image, const std::string& name);
    static ui::Image orginImageForPUID(const std::string& name);
    static ui::Image thumnalImageForPUID(const std::string& name);
    static bool isCached(const std::string& name);

    // Deletes the whole folder when it exists; errors are ignored.
    static void removeAll();

    static constexpr double kThumbnailWidth = 320;
    static constexpr double kNamedThumbnailWidth = 290;
    static constexpr double kThumbnailHeight = 180;
};

} // namespace kv::video
