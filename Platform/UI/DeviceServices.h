// Phone services the video screens use, as facades with replaceable backends: the idle
// timer (whether the screen may dim and lock), short system sounds, and the photo album.
// The application installs the desktop's backends; tests install fakes. Main thread,
// except the photo album, which keeps a picture on whatever thread saves it (it encodes
// and writes: never the main thread); the idle timer's bus calls run on a queue of their
// own.
#pragma once

#include "Platform/UI/Image.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QDBusConnection;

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
// UnInhibit). setInhibited returns at once: the bus is reached, and each call made and
// its answer awaited (at most the call's time-out), on a queue of its own
// ("screenSaver"), in the order asked, so a release asked before the hold's answer came
// lets the hold go once it comes. Without a session bus or a screen saver it logs once
// and does nothing. Once the application has ended no call is begun: the process leaving
// the bus lets its hold go.
class DesktopIdleInhibitor : public IdleTimerBackend {
public:
    // The bus to call, reached on the queue (empty: the session bus).
    using BusConnector = std::function<QDBusConnection()>;
    static constexpr std::chrono::milliseconds kCallTimeout{1000};

    explicit DesktopIdleInhibitor(BusConnector connect = {}, std::chrono::milliseconds callTimeout = kCallTimeout);
    // A hold still kept is let go, in the queue's turn.
    ~DesktopIdleInhibitor() override;
    void setInhibited(bool inhibited) override;

    // The queue's side: the bus, the hold's cookie and the one warning.
    struct Calls;

private:
    std::shared_ptr<Calls> m_calls;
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
