// What the chat and moment screens use of the session client, the stores and the
// notification center. Every member left empty means the process's own; tests give
// their own, and a screen hands its environment to the screens it makes itself.
#pragma once

#include "Classes/model/BabyInfo.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/UI/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class NotificationCenter;
class ObjectStore;
} // namespace platform

namespace kv {
class MyCameraUser;
namespace model {
class BabyInfoManager;
class TopicInfoManager;
} // namespace model
} // namespace kv

namespace kv::social {

struct SocialEnvironment {
    kv::MyCameraUser* user = nullptr;               // null: the shared session
    kv::model::BabyInfoManager* babies = nullptr;   // null: the shared baby store
    kv::model::TopicInfoManager* topics = nullptr;  // null: the shared moments cache
    std::shared_ptr<platform::ObjectStore> store;   // null: the process's store
    platform::NotificationCenter* center = nullptr; // null: the default center
    WebImageManager* images = nullptr;              // null: the shared image downloader
    std::optional<int64_t> clientKind;              // none: Clientkind::kindClient()

    kv::MyCameraUser& session() const;
    kv::model::BabyInfoManager& babyStore() const;
    kv::model::TopicInfoManager& topicManager() const;
    std::shared_ptr<platform::ObjectStore> objectStore() const;
    platform::NotificationCenter& notifications() const;
    WebImageManager& imageManager() const;
    int64_t kind() const;
    // The active baby; none for an account without babies (a teacher may have none).
    std::optional<model::BabyInfo> activeBaby() const;
    // The class a group chat of this client kind shows: the screen's own group index for
    // a head teacher, the active baby's class for a parent, the session's class else.
    std::string groupIndexForKind(const std::string& headMasterGroup) const;
    // The picture the image cache keeps on disk for `url` (as displayed), at the
    // downloader's scale; null when none is stored. Starts no download.
    ui::Image cachedImage(const std::string& url) const;
    // The same picture only when the image cache holds it in memory: rows ask this on the
    // main thread, which never reads or decodes a file (the downloader's disk lookup runs
    // off it and leaves the picture in memory). `memoryImageSize` gives its size in points
    // alone, empty when none. With `at`, prepared for drawing there once the downloader
    // made that form off the main thread.
    ui::Image memoryImage(const std::string& url, const std::optional<DrawnSize>& at = std::nullopt) const;
    QSizeF memoryImageSize(const std::string& url) const;
    // The picture as downloaded (before any resize rule); null when never stored.
    ui::Image originalImage(const std::string& url) const;
};

// The longer side of the phone's screen in points (736, 667 or another).
double screenClassSide();
// The phone's screen width in points.
double screenWidth();

} // namespace kv::social
