// What the tests of the views that open a whole download share: the decodes of whole
// downloads counted (and held), a download stored whole with its small picture in memory,
// and a wait for the picture queue.
#pragma once

#include "Classes/session/SDImageCache.h"
#include "Classes/views/OriginalPicture.h"
#include "Classes/views/WebImageManager.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ImageView.h"
#include "Platform/UI/PhotoViewer.h"
#include "Tests/Support/DecodeCounts.h"

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace kvtest {

// The decodes of whole downloads (the image cache's files read by decodeFileAt) while it
// lives; order() names the files.
class CountingWholeDecodes : public DecodeCounts {
public:
    CountingWholeDecodes()
    {
        kv::SDImageCache::setDecodeObserverForTesting(
            [tracker = tracker()](const std::filesystem::path& file) { tracker->began(file.string()); });
    }
    ~CountingWholeDecodes()
    {
        release();
        kv::SDImageCache::setDecodeObserverForTesting({});
    }
};

// `url` downloaded whole into `cache`: a `size` picture of `colour` as it came, and a blue
// picture of `small` in the cache's memory, as a row or a grid shows it.
inline bool storeWholeAndSmall(kv::SDImageCache& cache, const std::string& url, QSize size, QColor colour, QSize small)
{
    QImage whole(size, QImage::Format_RGB32);
    whole.fill(colour);
    const std::filesystem::path file = cache.defaultOriginPathForKey(url);
    std::filesystem::create_directories(file.parent_path());
    if (!whole.save(QString::fromStdString(file.string()), "PNG"))
        return false;
    QImage shown(small, QImage::Format_RGB32);
    shown.fill(Qt::blue);
    cache.storeImage(kv::toModelImage(ui::Image(shown)), std::string(url), false);
    return true;
}

// Runs the main queue until what was handed to the picture queue so far has run, then
// what that posted to the main queue.
inline bool pictureQueueRan()
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    kv::pictureQueue().async([ran] { ran->store(true); });
    const bool done = platform::MainQueue::runUntil([&] { return ran->load(); }, std::chrono::seconds(10));
    platform::MainQueue::runUntilIdle();
    return done;
}

// The pixels a whole photo of `size` has in `viewer` once fitted to the screen by aspect
// fit: a screen's worth, ready to draw there.
inline QSize fittedPixels(const ui::PhotoViewer& viewer, QSizeF size)
{
    const QSizeF screen = ui::Application::shared().window().bounds().size();
    const QSizeF fit = ui::ImageView::imageRect(size, QRectF(QPointF(), screen), ui::ContentMode::ScaleAspectFit).size();
    return (fit * viewer.devicePixelRatioF()).toSize();
}

inline QColor centreColour(const ui::Image& image)
{
    const QImage& px = image.pixels();
    return px.isNull() ? QColor() : px.pixelColor(px.width() / 2, px.height() / 2);
}

} // namespace kvtest
