#include "Classes/views/OriginalPicture.h"

#include "Classes/session/SDImageCache.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/ImageView.h"

#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kv {

platform::SerialQueue& pictureQueue()
{
    return platform::SerialQueue::shared("pictureFiles");
}

bool hasOriginalPicture(const SDImageCache& cache, const std::string& url)
{
    if (url.empty())
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(cache.defaultOriginPathForKey(url), ec);
}

void readOriginalPictureLater(const SDImageCache& cache, const std::string& url, double scale,
                              std::function<ui::Image(const ui::Image& original)> made,
                              std::function<void(const ui::Image& picture)> arrived)
{
    std::filesystem::path file = url.empty() ? std::filesystem::path() : cache.defaultOriginPathForKey(url);
    pictureQueue().async(
        [file = std::move(file), scale, made = std::move(made), arrived = std::move(arrived)]() mutable {
            ui::Image picture;
            if (!file.empty()) {
                // The decoded rows go once the picture is made of them, before it is scaled.
                if (const ImagePtr original = SDImageCache::decodeFileAt(file))
                    picture = toUiImage(*original, scale);
            }
            if (!picture.isNull() && made)
                picture = made(picture);
            platform::MainQueue::post([arrived = std::move(arrived), picture = std::move(picture)] {
                if (arrived)
                    arrived(picture);
            });
        });
}

ui::Image preparedToFit(const ui::Image& picture, const QSizeF& box, double pixelRatio)
{
    if (picture.isNull())
        return picture;
    const QSizeF points =
        ui::ImageView::imageRect(picture.size(), QRectF(QPointF(), box), ui::ContentMode::ScaleAspectFit).size();
    const QSize pixels(static_cast<int>(std::lround(points.width() * pixelRatio)),
                       static_cast<int>(std::lround(points.height() * pixelRatio)));
    return picture.preparedForDrawing(pixels, pixelRatio);
}

} // namespace kv
