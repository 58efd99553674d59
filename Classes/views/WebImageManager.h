// The image downloader: pictures from the web into views, through the session's image
// cache. A load asks the memory store, then the disk store, then downloads: at most six
// downloads run at a time and one download serves every load of the same address. The
// delegate may change each downloaded picture on the download queue before it is
// cached; completions run on the main thread. Files are read and decoded, and pictures
// made ready to draw, off the main thread; the main thread is handed the drawn form
// (premultiplied pixels, and scaled to the size a view draws it at when the load says
// where), kept per address while the cache's memory holds the picture, and emptied on a
// memory warning.
#pragma once

#include "Classes/session/SDImageCache.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/ImageView.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

enum WebImageOptions : unsigned {
    // Shows a cached copy at once and downloads the picture again all the same.
    WebImageRefreshCached = 16,
};

class WebImageManager;

// Where a view will draw a load's picture: in a box of `box` points by `mode` (no box:
// at the picture's own size), on a device of `pixelRatio` pixels per point.
struct DrawnSize {
    std::optional<QSizeF> box;
    ui::ContentMode mode = ui::ContentMode::ScaleToFill;
    double pixelRatio = 1;
};
// The device pixels `image` covers when drawn so; empty when it is not drawn.
QSize drawnPixels(const ui::Image& image, const DrawnSize& drawn);

// A picture the records hold (straight RGBA rows) as the screens draw it, at `scale`
// pixels per point; null for a picture whose size and rows disagree. Pictures cross
// between the two forms here and nowhere else.
ui::Image toUiImage(const model::Image& image, double scale = 1.0);
// The pixels of a picture as the records hold them; null for a null picture.
std::shared_ptr<model::Image> toModelImage(const ui::Image& image);

class WebImageManagerDelegate {
public:
    virtual ~WebImageManagerDelegate() = default;
    // Runs on the download queue after a download, before caching: the picture to cache
    // and show. A null picture is neither cached nor shown.
    virtual ui::Image transformDownloadedImage(WebImageManager* manager, const ui::Image& image,
                                               const std::string& url) = 0;
    // Pixels per point of the cached picture of `url`; 0 leaves it to the downloader
    // (2 for an address with "@2x.", 3 with "@3x.", else 1). Any thread.
    virtual double imageScaleForURL(const std::string& /*url*/) const { return 0; }
};

// One load. Once cancelled, its completion never runs, and a download nobody else
// waits for is ended. Main thread.
class WebImageOperation {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled; }

private:
    friend class WebImageManager;
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<SDImageCacheQuery> m_query; // the disk lookup, while it runs
    std::function<void()> m_onCancel;           // tells the download it waits for
};

class WebImageManager {
public:
    // The picture (null on failure), why it failed, where it came from, the address.
    using Completion = std::function<void(const ui::Image& image, const std::string& error, SDImageCacheType cacheType,
                                          const std::string& url)>;

    static constexpr std::size_t kMaxConcurrentDownloads = 6;
    static constexpr std::chrono::milliseconds kTimeout{15000};
    static constexpr std::size_t kMaxDownloadBytes = 16u * 1024 * 1024;

    // The application's downloader, over the shared image cache.
    static WebImageManager& sharedManager();

    WebImageManager(SDImageCache& cache, std::shared_ptr<const platform::HttpClient> http);
    // Drops the downloads not started and waits for the running ones.
    ~WebImageManager();
    WebImageManager(const WebImageManager&) = delete;
    WebImageManager& operator=(const WebImageManager&) = delete;

    // Not owned; must outlive its use. Any thread.
    void setDelegate(WebImageManagerDelegate* delegate);
    WebImageManagerDelegate* delegate() const;
    SDImageCache& imageCache();

    // Main thread. Loads the picture of an http or https address; the completion runs on
    // the main thread, at once for a picture in memory or a refused address. With
    // WebImageRefreshCached a cached copy completes first and the download completes
    // again. With `at`, pictures read or downloaded come prepared for drawing there
    // (Image::drawnPixels), scaled off the main thread; a picture in memory not yet
    // prepared completes at once as it is and is prepared for the next load.
    std::shared_ptr<WebImageOperation> downloadImage(const std::string& url, unsigned options, Completion completion,
                                                     const std::optional<DrawnSize>& at = std::nullopt);

    // Main thread. The picture of `url` when the cache holds it in memory, as loads hand
    // it out (ready to draw, prepared for `at` once that was made); null otherwise.
    // Never reads a file or scales a picture.
    ui::Image memoryImage(const std::string& url, const std::optional<DrawnSize>& at = std::nullopt);
    // Pixels per point of the cached picture of `url`.
    double scaleForURL(const std::string& url) const;
    // Downloads not yet finished, cancelled ones included.
    std::size_t downloadCount() const;
    // Bytes of the pictures kept ready to draw (drawn forms and their prepared sizes),
    // at most 8 MB; none after a memory warning (kApplicationDidReceiveMemoryWarning on
    // the cache's center), which empties them with the cache's memory store.
    std::size_t readyBytes() const;

private:
    // Drops the downloads not started and waits for the running ones.
    void stopDownloads();

    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace kv
