/*
 * Resolves each service a school screen needs: a field that is set wins, and an empty one falls
 * back to the process-wide shared instance. The attendance service is the exception: with a user
 * but no duty service, it is built once over that user and kept in ownDuty_, which copies of the
 * environment then share. sharedAttendance() hands out that service with ownership only when the
 * environment built it. standard() and setStandard() copy the process's default environment in and
 * out under g_mutex.
 */
#include "Classes/school/SchoolEnvironment.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/session/DutyInfoManger.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/ViewController.h"

#include <mutex>

namespace kv::school {

namespace {

// Guards g_standard; screens are made on the main thread, tests set it there too.
std::mutex g_mutex;
// Default-constructed with every field empty, so standard() resolves to the shared instances until
// setStandard() replaces it.
SchoolEnvironment g_standard;

} // namespace

kv::MyCameraUser& SchoolEnvironment::session() const
{
    return user ? *user : kv::MyCameraUser::sharedUser();
}

kv::model::BabyInfoManager& SchoolEnvironment::babyStore() const
{
    return babies ? *babies : kv::model::BabyInfoManager::sharedManager();
}

// Example: with duty null and user set, the first call builds a DutyInfoManger over *user, and
// every later call on this environment or its copies returns that same one.
kv::DutyInfoManger& SchoolEnvironment::attendance() const
{
    if (duty)
        return *duty;
    if (!user)
        return kv::DutyInfoManger::sharedManager();
    // ownDuty_ is mutable so this const accessor can build the service lazily.
    if (!ownDuty_)
        ownDuty_ = std::make_shared<kv::DutyInfoManger>(*user);
    return *ownDuty_;
}

std::shared_ptr<kv::DutyInfoManger> SchoolEnvironment::sharedAttendance() const
{
    kv::DutyInfoManger& service = attendance();
    // The environment owns only the service it built, so only that one is returned with real
    // ownership.
    if (ownDuty_ && &service == ownDuty_.get())
        return ownDuty_;
    // The aliasing constructor over an empty owner gives a pointer that keeps nothing alive: the
    // given or shared service must outlive its users.
    return std::shared_ptr<kv::DutyInfoManger>(std::shared_ptr<void>(), &service);
}

platform::NotificationCenter& SchoolEnvironment::notifications() const
{
    return center ? *center : platform::NotificationCenter::defaultCenter();
}

kv::SDImageCache& SchoolEnvironment::images() const
{
    return imageCache ? *imageCache : kv::SDImageCache::sharedImageCache();
}

int64_t SchoolEnvironment::kind() const
{
    return clientKind ? *clientKind : kv::Clientkind::kindClient();
}

bool SchoolEnvironment::parent() const
{
    return kind() == kv::kClientKindParent;
}

std::optional<model::BabyInfo> SchoolEnvironment::activeBaby() const
{
    return babyStore().getActiveBaby();
}

std::shared_ptr<ui::ViewController> SchoolEnvironment::screen(const std::string& className) const
{
    std::shared_ptr<ui::ViewController> made =
        makeScreen ? makeScreen(className) : ui::ViewControllerRegistry::make(className);
    // A missing screen is logged here, and the null is still returned for the caller to handle.
    if (!made)
        platform::logWarning("school", "no screen " + className + " in this build");
    return made;
}

SchoolEnvironment SchoolEnvironment::standard()
{
    std::lock_guard lock(g_mutex);
    // Returns a copy, so later setStandard() calls do not change an environment already handed
    // out.
    return g_standard;
}

void SchoolEnvironment::setStandard(SchoolEnvironment env)
{
    std::lock_guard lock(g_mutex);
    g_standard = std::move(env);
}

} // namespace kv::school
