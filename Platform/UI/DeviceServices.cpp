/*
 * Holds the state of the phone-service facades (idle timer, system sounds, photo album) in one
 * process-wide record behind a single mutex. Each facade copies what it needs under the lock and
 * calls its backend after releasing it, so backends run outside the lock. The desktop inhibitor
 * sends each request to the shared "screenSaver" serial queue, where a Calls object talks to D-Bus
 * and keeps the hold's cookie. When no album backend is set, pictures are written as PNG files
 * under the data root.
 */
#include "Platform/UI/DeviceServices.h"

#include "Platform/Core/AtomicFile.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/SerialQueue.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>

#include <chrono>
#include <map>
#include <mutex>

namespace ui {

namespace {

struct ServiceState {
    std::mutex mutex; // guards every field
    bool idleDisabled = false;
    std::shared_ptr<IdleTimerBackend> idle;
    std::shared_ptr<SystemSoundBackend> sound;
    std::map<SystemSoundID, std::filesystem::path> sounds;
    // Starts at 1 so that 0 stays free for create's answer when a sound file is missing; ids are
    // never reused after dispose.
    SystemSoundID nextSound = 1;
    std::shared_ptr<PhotoAlbumBackend> album;
};

ServiceState& state()
{
    // Function-local static: built on first use, with thread-safe initialisation guaranteed by the
    // language.
    static ServiceState s;
    return s;
}

} // namespace

void IdleTimer::setDisabled(bool disabled)
{
    std::shared_ptr<IdleTimerBackend> backend;
    {
        std::lock_guard lock(state().mutex);
        // Asking twice for the same value returns here, so two setDisabled(true) calls give the
        // backend a single setInhibited(true).
        if (state().idleDisabled == disabled)
            return;
        state().idleDisabled = disabled;
        // A copy of the shared_ptr keeps the backend alive for the call below even if setBackend
        // replaces it meanwhile.
        backend = state().idle;
    }
    if (backend)
        backend->setInhibited(disabled);
}

bool IdleTimer::isDisabled()
{
    std::lock_guard lock(state().mutex);
    return state().idleDisabled;
}

void IdleTimer::setBackend(std::shared_ptr<IdleTimerBackend> backend)
{
    std::lock_guard lock(state().mutex);
    state().idle = std::move(backend);
}

void IdleTimer::resetForTesting()
{
    std::lock_guard lock(state().mutex);
    // The backend is dropped without being told, so a fake never hears a release from a reset.
    state().idleDisabled = false;
    state().idle.reset();
}

namespace {
constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

// The process's one queue of screen-saver calls: each waits for the bus there.
platform::SerialQueue& screenSaverQueue()
{
    return platform::SerialQueue::shared("screenSaver");
}
} // namespace

// Only the queue touches it.
struct DesktopIdleInhibitor::Calls {
    BusConnector connect;
    std::chrono::milliseconds timeout;
    std::optional<QDBusConnection> bus; // reached on the first call
    // Present exactly while a hold is kept; apply compares the request against it.
    std::optional<uint32_t> cookie;     // the hold kept
    bool warned = false;

    void warnOnce(const std::string& what)
    {
        if (!warned)
            platform::logInfo("ui", what);
        warned = true;
    }

    // The method call itself, without an interface object: building one would ask the bus
    // to describe the screen saver first, a call of its own.
    QDBusMessage call(const QString& method, const QList<QVariant>& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kScreenSaverService),
                                                              QString::fromLatin1(kScreenSaverPath),
                                                              QString::fromLatin1(kScreenSaverService), method);
        message.setArguments(arguments);
        // The milliseconds are narrowed to the int that QDBusConnection::call takes.
        return bus->call(message, QDBus::Block, static_cast<int>(timeout.count()));
    }

    // A request that matches the current hold does nothing: a second Inhibit is skipped, and
    // UnInhibit is only reached with a cookie to send.
    void apply(bool inhibited)
    {
        // Ended: nothing more is asked of the bus, whose end lets the hold go.
        if (platform::MainQueue::applicationEnded() || inhibited == cookie.has_value())
            return;
        // The bus is reached once, on the queue's thread, and kept even when not connected, so a
        // missing bus warns once and every later call stops at the check below.
        if (!bus)
            bus = connect ? connect() : QDBusConnection::sessionBus();
        if (!bus->isConnected()) {
            warnOnce("no session bus: the screen saver is not held off while video plays");
            return;
        }
        if (!inhibited) {
            call(QStringLiteral("UnInhibit"), {QVariant::fromValue(*cookie)});
            // The cookie is dropped whatever UnInhibit answers, so a later request begins a fresh
            // hold.
            cookie.reset();
            return;
        }
        const QDBusMessage reply =
            call(QStringLiteral("Inhibit"), {QStringLiteral("KinderView"), QStringLiteral("live video")});
        // Only an answer with exactly one argument that converts to uint32 counts as a hold;
        // anything else leaves no cookie.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1 &&
            reply.arguments().front().canConvert<uint32_t>()) {
            cookie = reply.arguments().front().value<uint32_t>();
            return;
        }
        warnOnce("the screen saver refused to be held off: " + (reply.type() == QDBusMessage::ErrorMessage
                                                                    ? reply.errorMessage().toStdString()
                                                                    : std::string("no cookie in its answer")));
    }
};

DesktopIdleInhibitor::DesktopIdleInhibitor(BusConnector connect, std::chrono::milliseconds callTimeout)
    : m_calls(std::make_shared<Calls>())
{
    m_calls->connect = std::move(connect);
    m_calls->timeout = callTimeout;
}

DesktopIdleInhibitor::~DesktopIdleInhibitor()
{
    // Queued like any release, so it runs after requests already waiting in the queue.
    setInhibited(false);
}

void DesktopIdleInhibitor::setInhibited(bool inhibited)
{
    // The task holds its own reference to Calls, so the work still runs after the inhibitor is
    // destroyed.
    screenSaverQueue().async([calls = m_calls, inhibited] { calls->apply(inhibited); });
}

SystemSoundID SystemSound::create(const QString& name, const QString& type)
{
    auto path = platform::Paths::resourcePath(name.toStdString(), type.toStdString());
    if (!path) {
        platform::logWarning("ui", "no sound " + name.toStdString() + "." + type.toStdString());
        return 0;
    }
    std::lock_guard lock(state().mutex);
    SystemSoundID id = state().nextSound++;
    state().sounds[id] = *path;
    return id;
}

void SystemSound::play(SystemSoundID id)
{
    std::shared_ptr<SystemSoundBackend> backend;
    std::filesystem::path file;
    {
        std::lock_guard lock(state().mutex);
        auto it = state().sounds.find(id);
        // An unknown or disposed id plays nothing.
        if (it == state().sounds.end())
            return;
        file = it->second;
        backend = state().sound;
    }
    if (backend)
        backend->play(file);
}

void SystemSound::dispose(SystemSoundID id)
{
    std::lock_guard lock(state().mutex);
    state().sounds.erase(id);
}

void SystemSound::setBackend(std::shared_ptr<SystemSoundBackend> backend)
{
    std::lock_guard lock(state().mutex);
    state().sound = std::move(backend);
}

void SystemSound::resetForTesting()
{
    std::lock_guard lock(state().mutex);
    state().sound.reset();
    state().sounds.clear();
}

bool PhotoAlbum::saveImage(const Image& image)
{
    std::shared_ptr<PhotoAlbumBackend> backend;
    {
        std::lock_guard lock(state().mutex);
        backend = state().album;
    }
    if (!backend) {
        // Without a backend, a temporary data-root album does the saving.
        DataRootPhotoAlbum album;
        return album.save(image);
    }
    return backend->save(image);
}

void PhotoAlbum::setBackend(std::shared_ptr<PhotoAlbumBackend> backend)
{
    std::lock_guard lock(state().mutex);
    state().album = std::move(backend);
}

std::filesystem::path DataRootPhotoAlbum::folder()
{
    return platform::Paths::dataRoot() / "PhotoAlbum";
}

bool DataRootPhotoAlbum::save(const Image& image)
{
    if (image.isNull())
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    // The QBuffer writes into `png`, so the encoded bytes are in memory before any folder or file
    // is touched.
    buffer.open(QIODevice::WriteOnly);
    if (!image.pixels().save(&buffer, "PNG"))
        return false;
    const std::filesystem::path dir = folder();
    std::error_code made;
    if (!platform::createPrivateDirectories(dir, made)) {
        platform::logWarning("ui", "cannot make the photo album " + dir.string() + ": " + made.message());
        return false;
    }
    const auto wall = platform::Clock::current().wallNow();
    // The wall clock's milliseconds are formatted in local time: 15:04:05 on 13 Dec 2026 gives the
    // stem "IMG_20261213_150405".
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    const std::string stem =
        "IMG_" + QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    // Never replaces an earlier picture: the first free number of that second.
    for (int n = 0; n < 1000; ++n) {
        // Numbers count up within the second: "_0" first, then "_1" if that file already exists,
        // and so on.
        const std::filesystem::path file = dir / (stem + "_" + std::to_string(n) + ".png");
        std::error_code ec;
        if (std::filesystem::exists(file, ec))
            continue;
        // Owner-only permissions; the result of the first write attempt is returned, and a failed
        // write does not move on to the next number.
        return platform::writeFileAtomically(file, std::string_view(png.constData(), png.size()), 0600);
    }
    // Reached only once 1000 names in the same second are all taken.
    platform::logWarning("ui", "the photo album has no free name for " + stem);
    return false;
}

} // namespace ui
