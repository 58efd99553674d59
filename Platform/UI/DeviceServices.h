// Phone services the video screens use, as facades with replaceable backends: the idle
// timer (whether the screen may dim and lock), short system sounds, and the photo album.
// The application installs the desktop's backends; tests install fakes. Main thread,
// except the photo album, which keeps a picture on whatever thread saves it (it encodes
// and writes: never the main thread).
#pragma once

#include "Platform/UI/Image.h"

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace ui {

// Keeps the desktop from blanking while the application asks it to stay lit.
class IdleTimerBackend {
public:
    virtual ~IdleTimerBackend() = default;
    // true: the screen must stay lit; false: it may blank again.
    virtual void setInhibited(bool inhibited) = 0;
};

class IdleTimer {
public:
    // Disabled: the screen stays lit (a video plays). The backend hears each change.
    static void setDisabled(bool disabled);
    static bool isDisabled();
    // nullptr: the state is kept and nothing is told.
    static void setBackend(std::shared_ptr<IdleTimerBackend> backend);
    static void resetForTesting();
};

// The session's screen saver over D-Bus (org.freedesktop.ScreenSaver Inhibit and
// UnInhibit). Without a session bus or a screen saver it logs once and does nothing.
class DesktopIdleInhibitor : public IdleTimerBackend {
public:
    DesktopIdleInhibitor();
    ~DesktopIdleInhibitor() override;
    void setInhibited(bool inhibited) override;

private:
    std::optional<uint32_t> m_cookie;
    bool m_warned = false;
};

// Plays a short sound file to its end without waiting.
class SystemSoundBackend {
public:
    virtual ~SystemSoundBackend() = default;
    virtual void play(const std::filesystem::path& file) = 0;
};

using SystemSoundID = uint32_t;

class SystemSound {
public:
    // The id of the resource sound "<name>.<type>"; 0 when there is no such file.
    static SystemSoundID create(const QString& name, const QString& type);
    static void play(SystemSoundID id);
    static void dispose(SystemSoundID id);
    // nullptr: sounds are not played.
    static void setBackend(std::shared_ptr<SystemSoundBackend> backend);
    static void resetForTesting();
};

// Keeps a copy of a picture the user saved.
class PhotoAlbumBackend {
public:
    virtual ~PhotoAlbumBackend() = default;
    virtual bool save(const Image& image) = 0;
};

class PhotoAlbum {
public:
    // Hands the picture to the album; false when it could not be kept. Any thread; the
    // backend's save runs on the caller's.
    static bool saveImage(const Image& image);
    // nullptr: the data-root album below.
    static void setBackend(std::shared_ptr<PhotoAlbumBackend> backend);
};

// The album of this desktop: PNG copies under the data root's "PhotoAlbum" folder,
// named by the local time of saving ("IMG_yyyyMMdd_HHmmss_N.png", N counting within a
// second), for the owner alone.
class DataRootPhotoAlbum : public PhotoAlbumBackend {
public:
    static std::filesystem::path folder();
    bool save(const Image& image) override;
};

} // namespace ui
