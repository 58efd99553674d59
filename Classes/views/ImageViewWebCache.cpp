/*
 * Binds web downloads to image views. Each view has at most one tracked download operation, held
 * in a map keyed by the view. A new load, an explicit cancel or the view's destruction cancels
 * that operation. The downloader's completion reaches the view only through a QPointer.
 */
#include "Classes/views/ImageViewWebCache.h"

#include <QObject>
#include <QPointer>

#include <map>
#include <memory>

namespace kv {

namespace {

// The load in progress of each view; an entry goes with its view. Main thread only.
std::map<const QObject*, std::shared_ptr<WebImageOperation>>& loads()
{
    static std::map<const QObject*, std::shared_ptr<WebImageOperation>> map;
    return map;
}

void track(ui::ImageView& view, std::shared_ptr<WebImageOperation> op)
{
    auto& map = loads();
    // Emplacing a null entry first tells whether the view is new, so the destroyed connection is
    // made once per view however many loads it has.
    auto [it, added] = map.emplace(&view, nullptr);
    if (added) {
        QObject::connect(&view, &QObject::destroyed, [](QObject* gone) {
            auto& m = loads();
            auto found = m.find(gone);
            if (found == m.end())
                return;
            // When the view is destroyed, this handler cancels any load still running and drops
            // the entry, so the map never keeps a dead view's address.
            if (found->second)
                found->second->cancel();
            m.erase(found);
        });
    }
    it->second = std::move(op);
}

} // namespace

void cancelCurrentImageLoad(ui::ImageView& view)
{
    auto& map = loads();
    auto it = map.find(&view);
    if (it != map.end() && it->second) {
        it->second->cancel();
        // The pointer is reset so the operation is not cancelled a second time when the view is
        // destroyed.
        it->second.reset();
    }
}

DrawnSize drawnIn(const ui::ImageView& view, const std::optional<QSizeF>& box)
{
    return DrawnSize{box, view.contentMode(), view.devicePixelRatioF()};
}

void setImageWithURL(ui::ImageView& view, const std::string& url, const ui::Image& placeholder, unsigned options,
                     WebImageManager::Completion completion, WebImageManager* manager,
                     const std::optional<DrawnSize>& at)
{
    // Cancelling before the placeholder is set keeps an earlier URL's completion from replacing
    // it.
    cancelCurrentImageLoad(view);
    view.setImage(placeholder);
    if (!manager)
        manager = &WebImageManager::sharedManager();
    QPointer<ui::ImageView> guard(&view);
    auto op = manager->downloadImage(
        url, options,
        [guard, completion](const ui::Image& image, const std::string& error, SDImageCacheType type,
                            const std::string& address) {
            // A destroyed view also skips the caller's completion.
            if (!guard)
                return;
            // A null picture (a failed load) leaves the placeholder in place, but the completion
            // still runs with the error.
            if (!image.isNull()) {
                guard->setImage(image);
                guard->setNeedsLayout();
            }
            if (completion)
                completion(image, error, type, address);
        },
        at);
    track(view, std::move(op));
}

void setThumbNailImageForRemoteUrl(ui::ImageView& view, const std::string& url)
{
    setImageWithURL(view, url);
}

} // namespace kv
