#include "Classes/school/SchoolScreens.h"

#include "Classes/session/SDImageCache.h"
#include "Classes/shell/OpenedScreens.h"
#include "Classes/views/ScreenReceivers.h"
#include "Platform/Core/Log.h"
#include "Platform/UI/NavigationController.h"

namespace kv::school {

std::shared_ptr<ui::ViewController> makeScreen(const std::string& className, const char* tag)
{
    std::shared_ptr<ui::ViewController> screen = ui::ViewControllerRegistry::make(className);
    if (!screen)
        platform::logWarning(tag, "no screen " + className + " in this build");
    return screen;
}

void openBabyDetail(ui::NavigationController* nav, model::BabyInfo baby, SDImageCache* cache, const char* tag)
{
    SDImageCache& images = cache ? *cache : SDImageCache::sharedImageCache();
    const std::string url = baby.avatarUrl.value_or(std::string());
    baby.avatar = url.empty() ? nullptr : images.imageFromDiskCacheForKey(url);
    std::shared_ptr<ui::ViewController> detail = makeScreen(kBabyDetailScreen, tag);
    if (!detail || !nav)
        return;
    if (auto* r = dynamic_cast<BabyInfoReceiver*>(detail.get()))
        r->setBabyInfo(baby);
    else if (auto* s = dynamic_cast<shell::BabyInfoReceiver*>(detail.get()))
        s->setBabyInfo(baby);
    nav->pushViewController(detail, true);
}

} // namespace kv::school
