// What a screen uses around it: the session, the stores, the notification center, the
// defaults, the image downloader and cache, the client kind, the application's state,
// the screens it opens by class name and the makers of what talks to the outside (the
// live-comment socket, the voice capture). A copyable value: every member left empty
// means the process's own. The application builds one set at launch and the screen
// registry hands it to every screen it makes; a screen that makes another screen itself
// passes its own on; tests give their fakes.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/Image.h"

#include <QSizeF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class NotificationCenter;
class ObjectStore;
class UserDefaults;
namespace audio {
class VoiceCapture;
}
namespace socketio {
class SocketIO;
}
} // namespace platform

namespace ui {
class ViewController;
}

namespace kv {

class ApplicationState;
class DutyInfoManger;
class MyCameraUser;
class SDImageCache;
namespace model {
class BabyInfoManager;
class TopicInfoManager;
} // namespace model
namespace shell {
class LTAPNManager;
}

struct ScreenServices {
    kv::MyCameraUser* user = nullptr;               // null: the shared session
    kv::model::BabyInfoManager* babies = nullptr;   // null: the shared baby store
    kv::model::TopicInfoManager* topics = nullptr;  // null: the shared moments cache
    kv::DutyInfoManger* duty = nullptr;             // null: one over `user`, else the shared one
    std::shared_ptr<platform::ObjectStore> store;   // null: the moments cache's, else the process's
    platform::NotificationCenter* center = nullptr; // null: the default center
    platform::UserDefaults* userDefaults = nullptr; // null: the standard defaults
    WebImageManager* imageDownloader = nullptr;     // null: the shared image downloader
    kv::SDImageCache* imageCache = nullptr;         // null: the shared image cache
    std::optional<int64_t> clientKind;              // none: Clientkind::kindClient()
    ApplicationState* application = nullptr;        // null: ApplicationState::current()
    // Makes the screen of a class name; null: the screen registry.
    std::function<std::shared_ptr<ui::ViewController>(const std::string&)> makeScreen;
    // Is the network there for a sign-in; null: the sign-in screen's own check.
    std::function<bool()> checkNetwork;
    // Forgets the cached babies, moments and conversations of the account signed in
    // before; null: the sign-in screen's own clean-up.
    std::function<void()> clearAccountCaches;
    // The access-point profiles the settings screens edit; null: the shared ones.
    kv::shell::LTAPNManager* apnManager = nullptr;
    // Makes the live-comment socket; null: the socket.io client over WebSockets.
    std::function<std::unique_ptr<platform::socketio::SocketIO>()> makeSocket;
    // The talk recorder's voice capture; null: the default microphone.
    std::function<std::unique_ptr<platform::audio::VoiceCapture>()> makeVoiceCapture;

    kv::MyCameraUser& session() const;
    kv::model::BabyInfoManager& babyStore() const;
    kv::model::TopicInfoManager& topicManager() const;
    std::shared_ptr<platform::ObjectStore> objectStore() const;
    platform::NotificationCenter& notifications() const;
    platform::UserDefaults& defaults() const;
    WebImageManager& imageManager() const;
    kv::SDImageCache& images() const;
    // The application's state; null in a process that has not launched (tests without
    // one of their own).
    ApplicationState* app() const;

    kv::DutyInfoManger& attendance() const;
    // attendance() for work that may outlive the screen: it keeps the service alive when
    // these services made it.
    std::shared_ptr<kv::DutyInfoManger> sharedAttendance() const;

    int64_t kind() const;
    bool parent() const;
    // The active baby of the baby store (a copy); none for an account without babies (a
    // teacher may have none).
    std::optional<model::BabyInfo> activeBaby() const;
    // The class a group chat of this client kind shows: the screen's own group index for
    // a head teacher, the active baby's class for a parent, the session's class else.
    std::string groupIndexForKind(const std::string& headMasterGroup) const;

    // The screen of `className`, or null (logged) when it is not in this build.
    std::shared_ptr<ui::ViewController> screen(const std::string& className) const;

    // The picture the image cache keeps for `url` (as displayed), at the downloader's
    // scale, only when the cache holds it in memory: rows ask this on the main thread,
    // which never reads or decodes a file (the downloader's disk lookup runs off it and
    // leaves the picture in memory). `memoryImageSize` gives its size in points
    // alone, empty when none. With `at`, prepared for drawing there once the downloader
    // made that form off the main thread.
    ui::Image memoryImage(const std::string& url, const std::optional<DrawnSize>& at = std::nullopt) const;
    QSizeF memoryImageSize(const std::string& url) const;

private:
    // The attendance service over `user` when none was given.
    mutable std::shared_ptr<kv::DutyInfoManger> ownDuty_;
};

} // namespace kv
