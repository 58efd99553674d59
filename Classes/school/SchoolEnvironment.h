// What the attendance and family screens use around them: the session, the baby store,
// the attendance service, the notification center, the image cache, the client kind and
// the screens they open by class name. Empty fields mean the real ones. Screens made by
// class name take the standard environment, which tests replace.
#pragma once

#include "Classes/model/BabyInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class NotificationCenter;
}
namespace ui {
class ViewController;
}
namespace kv {
class DutyInfoManger;
class MyCameraUser;
class SDImageCache;
namespace model {
class BabyInfoManager;
}
} // namespace kv

namespace kv::school {

struct SchoolEnvironment {
    kv::MyCameraUser* user = nullptr;               // null: the shared session
    kv::model::BabyInfoManager* babies = nullptr;   // null: the shared baby store
    kv::DutyInfoManger* duty = nullptr;             // null: one over the session
    platform::NotificationCenter* center = nullptr; // null: the default center
    kv::SDImageCache* imageCache = nullptr;         // null: the shared image cache
    std::optional<int64_t> clientKind;              // none: Clientkind::kindClient()
    // Makes the screen of a class name; null: the screen registry.
    std::function<std::shared_ptr<ui::ViewController>(const std::string&)> makeScreen;

    kv::MyCameraUser& session() const;
    kv::model::BabyInfoManager& babyStore() const;
    kv::DutyInfoManger& attendance() const;
    // attendance() for work that may outlive the screen: it keeps the service alive when
    // the environment made it.
    std::shared_ptr<kv::DutyInfoManger> sharedAttendance() const;
    platform::NotificationCenter& notifications() const;
    kv::SDImageCache& images() const;
    int64_t kind() const;
    bool parent() const;
    // The active baby of the baby store (a copy), none when the store has no baby.
    std::optional<model::BabyInfo> activeBaby() const;
    // The screen of `className`, or null (logged) when it is not in this build.
    std::shared_ptr<ui::ViewController> screen(const std::string& className) const;

    // What a screen made without an environment gets.
    static SchoolEnvironment standard();
    static void setStandard(SchoolEnvironment env);

private:
    // The attendance service over `user` when none was given.
    mutable std::shared_ptr<kv::DutyInfoManger> ownDuty_;
};

} // namespace kv::school
