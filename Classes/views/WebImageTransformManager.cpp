/*
 * Keeps per-address resize rules in a mutex-guarded map that setImageUrl writes and the
 * downloader's delegate hooks read on another thread. shareManager builds one process-wide
 * instance and, through the constructor, registers it as the shared downloader's delegate.
 * transformDownloadedImage copies out the address's rule, passes small pictures through and
 * otherwise picks one of the image helpers by mode. imageScaleForURL reports the scale for the
 * same lookup. Rules are only added or replaced, never removed.
 */
#include "Classes/views/WebImageTransformManager.h"

#include "Classes/views/ImageAdditions.h"

namespace kv {

WebImageTransformManager& WebImageTransformManager::shareManager()
{
    // Lives as long as the process: it is the shared downloader's delegate.
    static WebImageTransformManager* shared = new WebImageTransformManager(&WebImageManager::sharedManager());
    return *shared;
}

WebImageTransformManager::WebImageTransformManager(WebImageManager* manager)
{
    if (manager)
        manager->setDelegate(this);
}

void WebImageTransformManager::setImageUrl(const std::optional<std::string>& url, const QSizeF& transSize, int32_t mode)
{
    if (!url)
        return;
    std::lock_guard<std::mutex> g(m_mutex);
    mutableDic[*url] = Rule{transSize, mode};
}

std::optional<WebImageTransformManager::Rule> WebImageTransformManager::ruleFor(const std::string& url) const
{
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = mutableDic.find(url);
    if (it == mutableDic.end())
        return std::nullopt;
    // The rule is returned by value, so the lock is released before any image work begins.
    return it->second;
}

ui::Image WebImageTransformManager::transformDownloadedImage(WebImageManager*, const ui::Image& image,
                                                             const std::string& url)
{
    const auto rule = ruleFor(url);
    if (!rule)
        return image;
    // Measured as if its pixels were at scale 2.
    const double w = image.pixels().width() / 2.0;
    const double h = image.pixels().height() / 2.0;
    if (rule->size.width() > w && rule->size.height() > h)
        return image;
    switch (rule->mode) {
    case ScaleToFit: return imageByScaleToFitForSize(image, rule->size);
    case BestFit: return imageByBestFitForSize(image, rule->size);
    case ScaleAndCrop: return imageByScalingAndCroppingForSize(image, rule->size);
    case Avatar: return avatarImageSize(image, rule->size);
    default: return {};
    }
}

double WebImageTransformManager::imageScaleForURL(const std::string& url) const
{
    // Uses the same lookup as transformDownloadedImage: 2 for any address with a rule, 0
    // otherwise.
    return ruleFor(url) ? 2.0 : 0.0;
}

} // namespace kv
