#include "Classes/views/WebImageManager.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/OperationQueue.h"

#include <QImage>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kv {

ui::Image toUiImage(const model::Image& image, double scale)
{
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    if (image.width == 0 || image.height == 0 || image.width > 0x7FFF || image.height > 0x7FFF ||
        image.rgba.size() != row * image.height)
        return {};
    QImage view(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                static_cast<qsizetype>(row), QImage::Format_RGBA8888);
    return ui::Image(view.copy(), scale);
}

std::shared_ptr<model::Image> toModelImage(const ui::Image& image)
{
    const QImage rgba = image.pixels().convertToFormat(QImage::Format_RGBA8888);
    if (rgba.isNull())
        return nullptr;
    auto out = std::make_shared<model::Image>();
    out->width = static_cast<uint32_t>(rgba.width());
    out->height = static_cast<uint32_t>(rgba.height());
    const std::size_t row = static_cast<std::size_t>(rgba.width()) * 4;
    out->rgba.resize(row * static_cast<std::size_t>(rgba.height()));
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(out->rgba.data() + row * static_cast<std::size_t>(y), rgba.constScanLine(y), row);
    return out;
}

QSize drawnPixels(const ui::Image& image, const DrawnSize& drawn)
{
    if (image.isNull() || !(drawn.pixelRatio > 0) || (drawn.box && drawn.box->isEmpty()))
        return {};
    const QSizeF own = image.size();
    const QSizeF rect =
        drawn.box ? ui::ImageView::imageRect(own, QRectF(QPointF(), *drawn.box), drawn.mode).size() : own;
    const double w = rect.width() * drawn.pixelRatio;
    const double h = rect.height() * drawn.pixelRatio;
    // Beyond what a picture is prepared for (and what an int holds): drawn as it is.
    if (!(w >= 0.5 && h >= 0.5 && w <= ui::Image::kMaxDrawnSide && h <= ui::Image::kMaxDrawnSide))
        return {};
    return QSize(static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

namespace {

constexpr const char* kWebImageManagerTag = "WebImage";

bool isWebAddress(const std::string& url)
{
    const auto colon = url.find("://");
    if (colon == std::string::npos || url.size() == colon + 3)
        return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

// The downloader's own scale rule: an address naming a "@2x." or "@3x." file.
double addressScale(const std::string& url)
{
    if (url.find("@3x.") != std::string::npos)
        return 3;
    if (url.find("@2x.") != std::string::npos)
        return 2;
    return 1;
}

// The form the screens draw without converting on each paint; made off the main thread.
ui::Image readyToDraw(const ui::Image& image)
{
    if (image.isNull() || image.pixels().format() == QImage::Format_ARGB32_Premultiplied)
        return image;
    return ui::Image(image.pixels().convertToFormat(QImage::Format_ARGB32_Premultiplied), image.scale());
}

// Bytes of drawn pictures kept for the main thread; the least recently used go first.
// About as much as the cache's memory store holds decoded: together within what the
// application may spend on pictures beside live video.
constexpr std::size_t kReadyBytes = 8u * 1024 * 1024;
// Prepared sizes kept per picture: a picture is drawn at one or two places at a time.
constexpr std::size_t kPreparedPerPicture = 2;

// Whether `image` is prepared for `drawnSize` pixels at `ratio`.
bool preparedAs(const ui::Image& image, const QSize& drawnSize, double ratio)
{
    const QImage& drawn = image.drawnPixels();
    return !drawn.isNull() && drawn.size() == drawnSize && drawn.devicePixelRatio() == ratio;
}

// The same picture object: a transform that changed nothing hands the input back.
bool samePicture(const ui::Image& a, const ui::Image& b)
{
    return a.pixels().cacheKey() == b.pixels().cacheKey() && a.scale() == b.scale();
}

} // namespace

void WebImageOperation::cancel()
{
    if (m_cancelled.exchange(true))
        return;
    if (m_query)
        m_query->cancel();
    if (m_onCancel)
        m_onCancel();
}

struct WebImageManager::Impl : std::enable_shared_from_this<Impl> {
    SDImageCache& cache;
    std::shared_ptr<const platform::HttpClient> http;
    std::atomic<WebImageManagerDelegate*> delegate{nullptr};
    WebImageManager* owner = nullptr; // the facade, which outlives every download

    struct Waiter {
        std::shared_ptr<WebImageOperation> op;
        Completion completion;
        std::optional<DrawnSize> at;
    };
    // One download of an address and the loads waiting for it. Its exchange is
    // cancelled once every waiter has gone; a load that comes after that starts anew.
    struct Download {
        std::string url;
        std::vector<Waiter> waiters; // guarded by Impl::mutex
        std::shared_ptr<platform::HttpCancelFlag> cancel = std::make_shared<platform::HttpCancelFlag>();
    };
    std::mutex mutex;                                           // guards downloads and every Download's waiters
    std::map<std::string, std::shared_ptr<Download>> downloads; // the live download of each address

    // Pictures ready to draw by address, each with the cache's record it was made from:
    // an entry counts only while the cache's memory store still holds that very record
    // (a picture removed, replaced or dropped on a memory warning is made again). The
    // record is watched, not held: a picture the memory store let go is freed, not kept
    // here beyond the store's limit. A memory warning empties this cache with the store.
    struct Ready {
        std::weak_ptr<const model::Image> source;
        ui::Image image;
        std::vector<ui::Image> prepared; // the same picture prepared for drawing, newest last
        std::list<std::string>::iterator order;
    };
    std::mutex readyMutex; // guards ready, readyOrder and readyBytes; never held with `mutex`
    std::map<std::string, Ready> ready;
    std::list<std::string> readyOrder; // least recently used first
    std::size_t readyBytes = 0;

    // Cache lookups that may read and decode a file, off the main thread; apart from the
    // downloads so a slow server does not hold back pictures already stored.
    platform::OperationQueue lookups{2};
    // Last member: destroyed first, so running downloads end before the rest goes.
    platform::OperationQueue queue{kMaxConcurrentDownloads};

    Impl(SDImageCache& c, std::shared_ptr<const platform::HttpClient> h) : cache(c), http(std::move(h)) {}

    double scaleFor(const std::string& url) const
    {
        if (WebImageManagerDelegate* d = delegate.load()) {
            const double s = d->imageScaleForURL(url);
            if (s > 0)
                return s;
        }
        return addressScale(url);
    }

    struct Found {
        ui::Image image;
        ImagePtr source;
        bool prepared = false; // `image` is prepared for the place asked
    };
    // The drawn form of `url`'s picture when it is still current, prepared for `at` when
    // that was made. Any thread.
    Found readyImage(const std::string& url, const std::optional<DrawnSize>& at = std::nullopt)
    {
        const ImagePtr current = cache.imageFromMemoryCacheForKey(url);
        std::lock_guard<std::mutex> g(readyMutex);
        auto it = ready.find(url);
        if (it == ready.end())
            return {};
        if (!current || current != it->second.source.lock()) {
            dropReady(it);
            return {};
        }
        readyOrder.splice(readyOrder.end(), readyOrder, it->second.order);
        if (at) {
            const QSize size = drawnPixels(it->second.image, *at);
            for (const ui::Image& p : it->second.prepared) {
                if (preparedAs(p, size, at->pixelRatio))
                    return {p, current, true};
            }
        }
        return {it->second.image, current, false};
    }

    // `image`, `url`'s drawn form made from `source`, prepared for `at`; kept with it
    // while the entry still holds `source`. Scales: never on the main thread.
    ui::Image keepPrepared(const std::string& url, const ImagePtr& source, const ui::Image& image, const DrawnSize& at)
    {
        const ui::Image out = image.preparedForDrawing(drawnPixels(image, at), at.pixelRatio);
        if (out.drawnPixels().isNull())
            return out;
        std::lock_guard<std::mutex> g(readyMutex);
        auto it = ready.find(url);
        if (it == ready.end() || it->second.source.lock() != source)
            return out;
        std::vector<ui::Image>& kept = it->second.prepared;
        for (auto p = kept.begin(); p != kept.end();) {
            const bool same = preparedAs(*p, out.drawnPixels().size(), at.pixelRatio);
            if (same || kept.size() >= kPreparedPerPicture) {
                readyBytes -= static_cast<std::size_t>(p->drawnPixels().sizeInBytes());
                p = kept.erase(p);
            } else {
                ++p;
            }
        }
        kept.push_back(out);
        readyBytes += static_cast<std::size_t>(out.drawnPixels().sizeInBytes());
        while (readyBytes > kReadyBytes && readyOrder.size() > 1)
            dropReady(ready.find(readyOrder.front()));
        return out;
    }

    // Main thread: prepares `url`'s picture for `at` on the lookup queue, for later loads.
    void prepareLater(const std::string& url, const DrawnSize& at)
    {
        std::weak_ptr<Impl> weak = weak_from_this();
        lookups.add([weak, url, at] {
            auto self = weak.lock();
            if (!self)
                return;
            const Found found = self->readyImage(url, at);
            if (!found.image.isNull() && !found.prepared)
                self->keepPrepared(url, found.source, found.image, at);
        });
    }

    // Main thread: the picture of `url` in memory, as handed out at once.
    Found memoryPicture(const std::string& url, const std::optional<DrawnSize>& at)
    {
        Found found = readyImage(url, at);
        if (found.image.isNull()) {
            if (const ImagePtr inMemory = cache.imageFromMemoryCacheForKey(url))
                found = {keepReady(url, inMemory, toUiImage(*inMemory, scaleFor(url))), inMemory, false};
        }
        if (at && !found.image.isNull() && !found.prepared)
            prepareLater(url, *at);
        return found;
    }

    // Keeps `image` (made from `source`) as `url`'s drawn form and hands it back.
    ui::Image keepReady(const std::string& url, const ImagePtr& source, const ui::Image& image)
    {
        const ui::Image drawn = readyToDraw(image);
        if (!source || drawn.isNull())
            return drawn;
        std::lock_guard<std::mutex> g(readyMutex);
        if (auto it = ready.find(url); it != ready.end())
            dropReady(it);
        readyOrder.push_back(url);
        ready[url] = Ready{source, drawn, {}, std::prev(readyOrder.end())};
        readyBytes += static_cast<std::size_t>(drawn.pixels().sizeInBytes());
        while (readyBytes > kReadyBytes && readyOrder.size() > 1)
            dropReady(ready.find(readyOrder.front()));
        return drawn;
    }

    // The memory warning: every drawn picture goes, as the cache's memory store empties.
    void clearReady()
    {
        std::lock_guard<std::mutex> g(readyMutex);
        ready.clear();
        readyOrder.clear();
        readyBytes = 0;
    }

    std::size_t heldBytes()
    {
        std::lock_guard<std::mutex> g(readyMutex);
        return readyBytes;
    }

    void dropReady(std::map<std::string, Ready>::iterator it) // readyMutex held
    {
        readyBytes -= static_cast<std::size_t>(it->second.image.pixels().sizeInBytes());
        for (const ui::Image& p : it->second.prepared)
            readyBytes -= static_cast<std::size_t>(p.drawnPixels().sizeInBytes());
        readyOrder.erase(it->second.order);
        ready.erase(it);
    }

    // Main thread: joins the download of `url`, starting one when none runs.
    void join(const std::string& url, Waiter waiter)
    {
        std::shared_ptr<Download> started;
        std::shared_ptr<Download> joined;
        {
            std::lock_guard<std::mutex> g(mutex);
            auto& slot = downloads[url];
            if (!slot || slot->cancel->cancelled()) {
                slot = std::make_shared<Download>();
                slot->url = url;
                started = slot;
            }
            joined = slot;
            slot->waiters.push_back(waiter);
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        // Weak: the download holds its waiters, so a strong hold here would be a cycle.
        std::weak_ptr<Download> weakDownload = joined;
        waiter.op->m_onCancel = [weak, weakDownload] {
            auto self = weak.lock();
            auto download = weakDownload.lock();
            if (self && download)
                self->waiterGone(*download);
        };
        if (started) {
            queue.add([weak, started] {
                if (auto self = weak.lock())
                    self->download(started);
            });
        }
    }

    // Main thread: a load of `d` was cancelled.
    void waiterGone(Download& d)
    {
        bool unwanted;
        {
            std::lock_guard<std::mutex> g(mutex);
            unwanted =
                std::all_of(d.waiters.begin(), d.waiters.end(), [](const Waiter& w) { return w.op->isCancelled(); });
        }
        if (unwanted)
            d.cancel->cancel();
    }

    struct Fetched {
        ui::Image image; // the drawn form, null on failure
        ImagePtr source; // the cache's record it was made from
        std::string error;
    };
    // The picture to show, or why there is none; caches what it downloaded.
    Fetched fetch(const Download& d)
    {
        platform::HttpRequest request;
        request.url = d.url;
        request.timeout = kTimeout;
        request.maxResponseBytes = kMaxDownloadBytes;
        request.cancel = d.cancel;
        platform::HttpResponse response = http->send(request);
        if (!response.ok())
            return {{}, {}, response.error};
        if (response.status < 200 || response.status > 299)
            return {{}, {}, "HTTP status " + std::to_string(response.status)};
        auto decoded = model::decodeImage(response.body);
        if (!decoded)
            return {{}, {}, "not a picture"};
        ImagePtr original = std::make_shared<const model::Image>(std::move(*decoded));
        // The picture as downloaded, at the address's own scale; the delegate may give
        // another one back (the screens' resize rules).
        const ui::Image image = toUiImage(*original, addressScale(d.url));
        ui::Image result = image;
        if (WebImageManagerDelegate* delegateNow = delegate.load())
            result = delegateNow->transformDownloadedImage(owner, image, d.url);
        if (result.isNull())
            return {{}, {}, "no picture after the transform"};
        const bool transformed = !samePicture(result, image);
        ImagePtr cached = transformed ? toModelImage(result) : original;
        if (!cached)
            return {{}, {}, "unusable picture after the transform"};
        cache.storeImage(cached, transformed, response.body, d.url, true);
        // Shown at the scale the cache will give it back with.
        return {keepReady(d.url, cached, ui::Image(result.pixels(), scaleFor(d.url))), cached, {}};
    }

    void download(const std::shared_ptr<Download>& d)
    {
        Fetched fetched = d->cancel->cancelled() ? Fetched{{}, {}, platform::kHttpCancelled} : fetch(*d);
        const std::string& error = fetched.error;
        if (!error.empty() && error != platform::kHttpCancelled)
            platform::logWarning(kWebImageManagerTag, d->url + ": " + error);
        std::vector<Waiter> waiters;
        {
            std::lock_guard<std::mutex> g(mutex);
            waiters = std::move(d->waiters);
            d->waiters.clear();
            auto it = downloads.find(d->url);
            if (it != downloads.end() && it->second == d)
                downloads.erase(it);
        }
        // Each waiter's picture prepared for where it is drawn, here rather than on the
        // main thread; waiters drawing at the same size share one.
        std::vector<ui::Image> shown(waiters.size(), fetched.image);
        for (std::size_t i = 0; i < waiters.size() && !fetched.image.isNull(); ++i) {
            const std::optional<DrawnSize>& at = waiters[i].at;
            if (!at || waiters[i].op->isCancelled())
                continue;
            const QSize size = drawnPixels(fetched.image, *at);
            for (std::size_t k = 0; k < i && shown[i].drawnPixels().isNull(); ++k) {
                if (preparedAs(shown[k], size, at->pixelRatio))
                    shown[i] = shown[k];
            }
            if (shown[i].drawnPixels().isNull())
                shown[i] = keepPrepared(d->url, fetched.source, fetched.image, *at);
        }
        // The record is the cache's to keep or let go: once the loads are told, nothing
        // here holds it (a removal the completion leads to frees it there and then).
        fetched.source.reset();
        platform::MainQueue::post(
            [waiters = std::move(waiters), shown = std::move(shown), error = error, url = d->url] {
                for (std::size_t i = 0; i < waiters.size(); ++i) {
                    const Waiter& w = waiters[i];
                    if (!w.op->isCancelled() && w.completion)
                        w.completion(shown[i], error, SDImageCacheType::None, url);
                }
            });
    }

    // Ends the exchanges under way (the downloader goes).
    void cancelAll()
    {
        std::vector<std::shared_ptr<Download>> live;
        {
            std::lock_guard<std::mutex> g(mutex);
            for (auto& [url, d] : downloads)
                live.push_back(d);
        }
        for (auto& d : live)
            d->cancel->cancel();
    }
};

WebImageManager& WebImageManager::sharedManager()
{
    // Lives as long as the process: views and queued completions may refer to it.
    static WebImageManager* manager =
        new WebImageManager(SDImageCache::sharedImageCache(), std::make_shared<platform::HttpClient>());
    // Its downloads end when the process exits, before the image cache they store into
    // goes: the cache was made first, so exit destroys this holder before it.
    static const struct DownloadsEndAtExit {
        ~DownloadsEndAtExit() { manager->stopDownloads(); }
    } endAtExit;
    (void)endAtExit;
    return *manager;
}

WebImageManager::WebImageManager(SDImageCache& cache, std::shared_ptr<const platform::HttpClient> http)
    : m_impl(std::make_shared<Impl>(cache, std::move(http)))
{
    m_impl->owner = this;
    std::weak_ptr<Impl> weak = m_impl;
    cache.notificationCenter().addObserver(kApplicationDidReceiveMemoryWarning, m_impl.get(),
                                           [weak](const platform::Notification&) {
                                               if (auto self = weak.lock())
                                                   self->clearReady();
                                           });
}

WebImageManager::~WebImageManager()
{
    m_impl->cache.notificationCenter().removeObserver(m_impl.get());
    stopDownloads();
}

void WebImageManager::stopDownloads()
{
    m_impl->lookups.cancelAll();
    m_impl->lookups.waitUntilAllFinished();
    m_impl->queue.cancelAll();
    m_impl->cancelAll();
    m_impl->queue.waitUntilAllFinished();
}

void WebImageManager::setDelegate(WebImageManagerDelegate* delegate)
{
    m_impl->delegate = delegate;
}

WebImageManagerDelegate* WebImageManager::delegate() const
{
    return m_impl->delegate.load();
}

SDImageCache& WebImageManager::imageCache()
{
    return m_impl->cache;
}

ui::Image WebImageManager::memoryImage(const std::string& url, const std::optional<DrawnSize>& at)
{
    return m_impl->memoryPicture(url, at).image;
}

double WebImageManager::scaleForURL(const std::string& url) const
{
    return m_impl->scaleFor(url);
}

std::size_t WebImageManager::readyBytes() const
{
    return m_impl->heldBytes();
}

std::size_t WebImageManager::downloadCount() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->downloads.size();
}

std::shared_ptr<WebImageOperation> WebImageManager::downloadImage(const std::string& url, unsigned options,
                                                                  Completion completion,
                                                                  const std::optional<DrawnSize>& at)
{
    auto op = std::make_shared<WebImageOperation>();
    if (!isWebAddress(url)) {
        platform::logWarning(kWebImageManagerTag, "refused address: " + url);
        if (completion)
            completion({}, "only http and https addresses are loaded", SDImageCacheType::None, url);
        return op;
    }
    // A picture in memory completes at once: drawn as made before, or made here once.
    const ui::Image shown = m_impl->memoryPicture(url, at).image;
    if (!shown.isNull()) {
        if (completion)
            completion(shown, {}, SDImageCacheType::Memory, url);
        if (options & WebImageRefreshCached)
            m_impl->join(url, Impl::Waiter{op, completion, at});
        return op;
    }
    // Else the disk store, read, decoded and made ready to draw off the main thread.
    std::weak_ptr<Impl> weak = m_impl;
    m_impl->lookups.add([weak, op, url, options, completion, at] {
        auto self = weak.lock();
        if (!self || op->isCancelled())
            return;
        ui::Image found;
        SDImageCacheType type = SDImageCacheType::Memory;
        Impl::Found ready = self->readyImage(url, at);
        if (ready.image.isNull()) {
            ImagePtr cached = self->cache.imageFromMemoryCacheForKey(url);
            if (!cached) {
                type = SDImageCacheType::Disk;
                cached = self->cache.imageFromDiskCacheForKey(url);
            }
            if (cached)
                ready = {self->keepReady(url, cached, toUiImage(*cached, self->scaleFor(url))), cached, false};
        }
        found = ready.image;
        if (at && !found.isNull() && !ready.prepared)
            found = self->keepPrepared(url, ready.source, ready.image, *at);
        ready.source.reset(); // as after a download: not held past the completion
        platform::MainQueue::post([weak, op, url, options, completion, found, type, at] {
            auto self = weak.lock();
            if (!self || op->isCancelled())
                return;
            if (!found.isNull()) {
                if (completion)
                    completion(found, {}, type, url);
                if (!(options & WebImageRefreshCached))
                    return;
            } else if (!(options & WebImageRefreshCached)) {
                // A download of the same address that ended while this lookup ran has put
                // the picture in memory: it is not asked for again.
                const ui::Image fetched = self->memoryPicture(url, at).image;
                if (!fetched.isNull()) {
                    if (completion)
                        completion(fetched, {}, SDImageCacheType::Memory, url);
                    return;
                }
            }
            self->join(url, Impl::Waiter{op, completion, at});
        });
    });
    return op;
}

} // namespace kv
