/*
 * Reads whole downloaded pictures off the main thread and hands them, fitted to the screen, to the
 * views that show them. readOriginalPictureLater names the cache file on the caller's thread. On
 * the serial picture queue it then decodes the file, wraps the rows in a ui::Image without copying
 * them, checks the view's WantedToken, runs the caller's `made` step and posts the result to the
 * main queue. showWholePhotosLater drives this for each page of a photo viewer, with
 * fittedForDrawing as the `made` step and a QPointer guarding the viewer on delivery.
 */
#include "Classes/views/OriginalPicture.h"

#include "Classes/session/SDImageCache.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/PhotoViewer.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <utility>

namespace kv {

namespace {

// The decoded picture as the screens draw it, over the same rows (a whole photo's 48 MB
// are not copied); they go with the last picture made of them. Null for a picture whose
// size and rows disagree.
ui::Image sharingRows(ImagePtr image, double scale)
{
    // Four bytes a pixel; the size check below requires exactly `height` such rows, with no
    // padding between them.
    const std::size_t row = static_cast<std::size_t>(image->width) * 4;
    if (image->width == 0 || image->height == 0 || image->width > 0x7FFF || image->height > 0x7FFF ||
        image->rgba.size() != row * image->height)
        return {};
    const uchar* rows = image->rgba.data();
    // The heap-held ImagePtr keeps the decoded bytes alive; the QImage cleanup function deletes it
    // when the last image sharing those rows is released.
    auto* owner = new ImagePtr(std::move(image));
    QImage view(
        rows, static_cast<int>((*owner)->width), static_cast<int>((*owner)->height), static_cast<qsizetype>(row),
        QImage::Format_RGBA8888, [](void* held) { delete static_cast<ImagePtr*>(held); }, owner);
    return ui::Image(std::move(view), scale);
}

} // namespace

platform::SerialQueue& pictureQueue()
{
    // Looked up by name, so every caller gets the same serial queue.
    return platform::SerialQueue::shared("pictureFiles");
}

bool hasOriginalPicture(const SDImageCache& cache, const std::string& url)
{
    if (url.empty())
        return false;
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return std::filesystem::is_regular_file(cache.defaultOriginPathForKey(url), ec);
}

void readOriginalPictureLater(const SDImageCache& cache, const std::string& url, double scale,
                              platform::WantedToken wanted, std::function<ui::Image(const ui::Image& original)> made,
                              std::function<void(const ui::Image& picture)> arrived)
{
    // Resolved here, on the caller's thread, so the queued task holds only a path and never the
    // cache; an empty address gives an empty path and so a null picture.
    std::filesystem::path file = url.empty() ? std::filesystem::path() : cache.defaultOriginPathForKey(url);
    pictureQueue().async([file = std::move(file), scale, wanted = std::move(wanted), made = std::move(made),
                          arrived = std::move(arrived)]() mutable {
        ui::Image picture;
        if (!file.empty()) {
            if (ImagePtr original = SDImageCache::decodeFileAt(file, wanted))
                picture = sharingRows(std::move(original), scale);
        }
        // The view that asked went or closed meanwhile (or the application ended): the
        // whole photo's fitting, and its delivery, are for nobody.
        if (!wanted.wanted())
            return;
        // `made` is skipped for a null picture, so `arrived` gets the null picture unchanged.
        if (!picture.isNull() && made)
            picture = made(picture);
        platform::MainQueue::post([arrived = std::move(arrived), picture = std::move(picture)] {
            if (arrived)
                arrived(picture);
        });
    });
}

ui::Image fittedForDrawing(const ui::Image& picture, const QSizeF& box, double pixelRatio)
{
    if (picture.isNull() || !(pixelRatio > 0))
        return picture;
    const QSizeF points =
        ui::ImageView::imageRect(picture.size(), QRectF(QPointF(), box), ui::ContentMode::ScaleAspectFit).size();
    // Example: a 4032 x 3024 photo in a 390 x 844 point box fits to 390 x 292.5 points; at
    // pixelRatio 3 that is 1170 x 878 pixels (877.5 rounds up). Each side is at least one pixel.
    const QSize pixels(std::max(1, static_cast<int>(std::lround(points.width() * pixelRatio))),
                       std::max(1, static_cast<int>(std::lround(points.height() * pixelRatio))));
    // An empty fit, or one larger than the drawing limit on either side, leaves the picture as it
    // came.
    if (points.isEmpty() || pixels.width() > ui::Image::kMaxDrawnSide || pixels.height() > ui::Image::kMaxDrawnSide)
        return picture;
    const ui::Image fitted(picture.pixels().scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                           pixelRatio);
    return fitted.preparedForDrawing(pixels, pixelRatio);
}

void showWholePhotosLater(ui::PhotoViewer* viewer, WholePhotoPages pages, const SDImageCache& cache,
                          const std::function<double(const std::string& url)>& scaleOf)
{
    if (!viewer)
        return;
    // Moves the page the viewer shows now to the front and keeps the others in order: with pages
    // 0, 1, 2 opened at 2, the reads go 2, 0, 1 on the serial queue.
    std::stable_partition(pages.begin(), pages.end(),
                          [opened = viewer->currentIndex()](const auto& page) { return page.first == opened; });
    QPointer<ui::PhotoViewer> guard(viewer);
    // Screen size and pixel ratio are taken once here, so the fitting lambda captures plain values
    // and touches no view off the main thread.
    const QSizeF screen = ui::Application::shared().window().bounds().size();
    const double pixelRatio = viewer->devicePixelRatioF();
    for (const auto& [page, url] : pages) {
        readOriginalPictureLater(
            cache, url, scaleOf ? scaleOf(url) : 1.0, viewer->wanted(),
            [screen, pixelRatio](const ui::Image& whole) { return fittedForDrawing(whole, screen, pixelRatio); },
            [guard, page = page](const ui::Image& whole) {
                // Checked on the main queue at delivery, because by then the viewer may be gone or
                // closing, or the file may have held no picture.
                if (guard && !guard->isClosing() && !whole.isNull())
                    guard->setImage(page, whole);
            });
    }
}

} // namespace kv
