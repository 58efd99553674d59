/*
 * Resolves each service a screen uses. A member set on the struct wins; an empty one falls back to
 * the process's shared instance, which is looked up at each call and not stored. The derived
 * answers (client kind, group index, active baby, made screens, memory-cache pictures) go through
 * these same resolvers, so overriding one member changes all of them. The attendance service is
 * the only one that can be made and owned here, lazily and once per value.
 */
#include "Classes/services/ScreenServices.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/services/ApplicationState.h"
#include "Classes/session/DutyInfoManger.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/SDImageCache.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/UserDefaults.h"
#include "Platform/UI/ViewController.h"

namespace kv {

kv::MyCameraUser& ScreenServices::session() const
{
    return user ? *user : kv::MyCameraUser::sharedUser();
}

kv::model::BabyInfoManager& ScreenServices::babyStore() const
{
    return babies ? *babies : kv::model::BabyInfoManager::sharedManager();
}

kv::model::TopicInfoManager& ScreenServices::topicManager() const
{
    return topics ? *topics : kv::model::TopicInfoManager::sharedManager();
}

std::shared_ptr<platform::ObjectStore> ScreenServices::objectStore() const
{
    // Precedence is an explicit store, then the store of a given topic manager (so a substituted
    // moments cache brings its own store), then the process's.
    if (store)
        return store;
    if (topics)
        return topics->store();
    return kv::model::sharedStore();
}

platform::NotificationCenter& ScreenServices::notifications() const
{
    return center ? *center : platform::NotificationCenter::defaultCenter();
}

platform::UserDefaults& ScreenServices::defaults() const
{
    return userDefaults ? *userDefaults : platform::UserDefaults::standard();
}

WebImageManager& ScreenServices::imageManager() const
{
    return imageDownloader ? *imageDownloader : WebImageManager::sharedManager();
}

kv::SDImageCache& ScreenServices::images() const
{
    return imageCache ? *imageCache : kv::SDImageCache::sharedImageCache();
}

ApplicationState* ScreenServices::app() const
{
    return application ? application : ApplicationState::current();
}

kv::DutyInfoManger& ScreenServices::attendance() const
{
    if (duty)
        return *duty;
    // Without a session of its own there is nothing to build a manager over, so the shared one is
    // used.
    if (!user)
        return kv::DutyInfoManger::sharedManager();
    // Made on first use and kept in the mutable member. Copies of this value taken afterwards
    // share the same manager through the shared pointer; a copy taken before makes its own.
    if (!ownDuty_)
        ownDuty_ = std::make_shared<kv::DutyInfoManger>(*user);
    return *ownDuty_;
}

std::shared_ptr<kv::DutyInfoManger> ScreenServices::sharedAttendance() const
{
    kv::DutyInfoManger& service = attendance();
    if (ownDuty_ && &service == ownDuty_.get())
        return ownDuty_;
    // This is an aliasing pointer with an empty owner. It points at a given or shared manager
    // without keeping it alive, so it stays valid only as long as that manager does.
    return std::shared_ptr<kv::DutyInfoManger>(std::shared_ptr<void>(), &service);
}

int64_t ScreenServices::kind() const
{
    return clientKind ? *clientKind : kv::Clientkind::kindClient();
}

bool ScreenServices::parent() const
{
    return kind() == kv::kClientKindParent;
}

std::optional<model::BabyInfo> ScreenServices::activeBaby() const
{
    return babyStore().getActiveBaby();
}

std::string ScreenServices::groupIndexForKind(const std::string& headMasterGroup) const
{
    switch (kind()) {
    case kv::kClientKindHeadMaster: return headMasterGroup;
    case kv::kClientKindParent: {
        const std::optional<model::BabyInfo> baby = activeBaby();
        // No active baby, or a baby without a class, gives an empty text.
        return baby ? baby->classIndex.value_or("") : std::string();
    }
    default: return session().info().classIndex;
    }
}

std::shared_ptr<ui::ViewController> ScreenServices::screen(const std::string& className) const
{
    std::shared_ptr<ui::ViewController> made =
        makeScreen ? makeScreen(className) : ui::ViewControllerRegistry::make(className);
    // A null screen from either maker is only logged and still returned to the caller.
    if (!made)
        platform::logWarning("screens", "no screen " + className + " in this build");
    return made;
}

ui::Image ScreenServices::memoryImage(const std::string& url, const std::optional<DrawnSize>& at) const
{
    if (url.empty())
        return {};
    return imageManager().memoryImage(url, at);
}

QSizeF ScreenServices::memoryImageSize(const std::string& url) const
{
    if (url.empty())
        return {};
    WebImageManager& manager = imageManager();
    const kv::ImagePtr image = manager.imageCache().imageFromMemoryCacheForKey(url);
    const double scale = manager.scaleForURL(url);
    // A missing picture, a zero side, or a scale that is not positive (NaN included) gives an
    // empty size before any division.
    if (!image || image->width == 0 || image->height == 0 || !(scale > 0))
        return {};
    // Pixels become points: a 300×200 picture at scale 2 gives 150×100.
    return QSizeF(image->width / scale, image->height / scale);
}

} // namespace kv
