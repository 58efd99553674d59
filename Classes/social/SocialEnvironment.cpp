/*
 * Resolves each dependency of the chat and moment screens to the member the environment was given.
 * When that member is empty, it falls back to the process-wide shared instance. On top of these
 * accessors it chooses the group index by client kind and looks up images in the downloader's
 * cache. Every image lookup returns an empty image or size for an empty URL before touching the
 * downloader.
 */
#include "Classes/social/SocialEnvironment.h"

#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/UI/Application.h"

#include <algorithm>

namespace kv::social {

kv::MyCameraUser& SocialEnvironment::session() const
{
    return user ? *user : kv::MyCameraUser::sharedUser();
}

kv::model::BabyInfoManager& SocialEnvironment::babyStore() const
{
    return babies ? *babies : kv::model::BabyInfoManager::sharedManager();
}

kv::model::TopicInfoManager& SocialEnvironment::topicManager() const
{
    return topics ? *topics : kv::model::TopicInfoManager::sharedManager();
}

std::shared_ptr<platform::ObjectStore> SocialEnvironment::objectStore() const
{
    // The fallback runs in this order: an explicit store first, then the store of an injected
    // topics manager, then the shared store. A test that supplies only a topics manager therefore
    // still gets that manager's store.
    if (store)
        return store;
    if (topics)
        return topics->store();
    return kv::model::sharedStore();
}

platform::NotificationCenter& SocialEnvironment::notifications() const
{
    return center ? *center : platform::NotificationCenter::defaultCenter();
}

WebImageManager& SocialEnvironment::imageManager() const
{
    return images ? *images : WebImageManager::sharedManager();
}

int64_t SocialEnvironment::kind() const
{
    return clientKind ? *clientKind : kv::Clientkind::kindClient();
}

std::optional<model::BabyInfo> SocialEnvironment::activeBaby() const
{
    return babyStore().getActiveBaby();
}

std::string SocialEnvironment::groupIndexForKind(const std::string& headMasterGroup) const
{
    switch (kind()) {
    case kv::kClientKindHeadMaster:
        return headMasterGroup;
    // A parent with no active baby, or with a baby whose class index is unset, gets an empty
    // string.
    case kv::kClientKindParent: {
        const std::optional<model::BabyInfo> baby = activeBaby();
        return baby ? baby->classIndex.value_or("") : std::string();
    }
    // Any kind other than head teacher or parent uses the signed-in session's own class index.
    default:
        return session().info().classIndex;
    }
}

ui::Image SocialEnvironment::cachedImage(const std::string& url) const
{
    if (url.empty())
        return {};
    WebImageManager& manager = imageManager();
    // This reads from the disk cache; the image is converted at the scale the downloader uses for
    // this URL.
    const kv::ImagePtr image = manager.imageCache().imageFromDiskCacheForKey(url);
    return image ? toUiImage(*image, manager.scaleForURL(url)) : ui::Image();
}

ui::Image SocialEnvironment::memoryImage(const std::string& url, const std::optional<DrawnSize>& at) const
{
    if (url.empty())
        return {};
    return imageManager().memoryImage(url, at);
}

QSizeF SocialEnvironment::memoryImageSize(const std::string& url) const
{
    if (url.empty())
        return {};
    WebImageManager& manager = imageManager();
    const kv::ImagePtr image = manager.imageCache().imageFromMemoryCacheForKey(url);
    const double scale = manager.scaleForURL(url);
    // A zero width or height gives an empty size, and so does a scale that is not positive;
    // `!(scale > 0)` also rejects NaN. For example, 300×200 pixels at scale 2 gives 150×100
    // points.
    if (!image || image->width == 0 || image->height == 0 || !(scale > 0))
        return {};
    return QSizeF(image->width / scale, image->height / scale);
}

ui::Image SocialEnvironment::originalImage(const std::string& url) const
{
    if (url.empty())
        return {};
    WebImageManager& manager = imageManager();
    // This takes the picture as first downloaded, not the resized form that cachedImage returns.
    const kv::ImagePtr image = manager.imageCache().originFromDiskForUrl(url);
    return image ? toUiImage(*image, manager.scaleForURL(url)) : ui::Image();
}

double screenClassSide()
{
    // Taking the larger side makes the result independent of orientation: 414×736 and 736×414 both
    // give 736.
    const QSizeF s = ui::Application::shared().device().screenSize;
    return std::max(s.width(), s.height());
}

double screenWidth()
{
    // Unlike screenClassSide, this depends on orientation, because it takes the width exactly as
    // the device reports it.
    return ui::Application::shared().device().screenSize.width();
}

} // namespace kv::social
