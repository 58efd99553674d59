#include "Classes/views/WebImageManager.h"

#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/OperationQueue.h"

#include <QImage>

#include <algorithm>
#include <cctype>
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
constexpr std::size_t kReadyBytes = 48u * 1024 * 1024;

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
    // (a picture removed, replaced or dropped on a memory warning is made again).
    struct Ready {
        ImagePtr source;
        ui::Image image;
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

    // The drawn form of `url`'s picture when it is still current. Any thread.
    ui::Image readyImage(const std::string& url)
    {
        const ImagePtr current = cache.imageFromMemoryCacheForKey(url);
        std::lock_guard<std::mutex> g(readyMutex);
        auto it = ready.find(url);
        if (it == ready.end())
            return {};
        if (!current || current != it->second.source) {
            dropReady(it);
            return {};
        }
        readyOrder.splice(readyOrder.end(), readyOrder, it->second.order);
        return it->second.image;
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
        ready[url] = Ready{source, drawn, std::prev(readyOrder.end())};
        readyBytes += static_cast<std::size_t>(drawn.pixels().sizeInBytes());
        while (readyBytes > kReadyBytes && readyOrder.size() > 1)
            dropReady(ready.find(readyOrder.front()));
        return drawn;
    }

    void dropReady(std::map<std::string, Ready>::iterator it) // readyMutex held
    {
        readyBytes -= static_cast<std::size_t>(it->second.image.pixels().sizeInBytes());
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

    // The picture to show, or why there is none; caches what it downloaded.
    std::pair<ui::Image, std::string> fetch(const Download& d)
    {
        platform::HttpRequest request;
        request.url = d.url;
        request.timeout = kTimeout;
        request.maxResponseBytes = kMaxDownloadBytes;
        request.cancel = d.cancel;
        platform::HttpResponse response = http->send(request);
        if (!response.ok())
            return {{}, response.error};
        if (response.status < 200 || response.status > 299)
            return {{}, "HTTP status " + std::to_string(response.status)};
        auto decoded = model::decodeImage(response.body);
        if (!decoded)
            return {{}, "not a picture"};
        ImagePtr original = std::make_shared<const model::Image>(std::move(*decoded));
        // The picture as downloaded, at the address's own scale; the delegate may give
        // another one back (the screens' resize rules).
        const ui::Image image = toUiImage(*original, addressScale(d.url));
        ui::Image result = image;
        if (WebImageManagerDelegate* delegateNow = delegate.load())
            result = delegateNow->transformDownloadedImage(owner, image, d.url);
        if (result.isNull())
            return {{}, "no picture after the transform"};
        const bool transformed = !samePicture(result, image);
        ImagePtr cached = transformed ? toModelImage(result) : original;
        if (!cached)
            return {{}, "unusable picture after the transform"};
        cache.storeImage(cached, transformed, response.body, d.url, true);
        // Shown at the scale the cache will give it back with.
        return {keepReady(d.url, cached, ui::Image(result.pixels(), scaleFor(d.url))), {}};
    }

    void download(const std::shared_ptr<Download>& d)
    {
        auto [shown, error] =
            d->cancel->cancelled() ? std::pair<ui::Image, std::string>{{}, platform::kHttpCancelled} : fetch(*d);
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
        platform::MainQueue::post([waiters = std::move(waiters), shown = shown, error = error, url = d->url] {
            for (const Waiter& w : waiters) {
                if (!w.op->isCancelled() && w.completion)
                    w.completion(shown, error, SDImageCacheType::None, url);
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
}

WebImageManager::~WebImageManager()
{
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

ui::Image WebImageManager::memoryImage(const std::string& url)
{
    ui::Image shown = m_impl->readyImage(url);
    if (shown.isNull()) {
        if (const ImagePtr inMemory = m_impl->cache.imageFromMemoryCacheForKey(url))
            shown = m_impl->keepReady(url, inMemory, toUiImage(*inMemory, m_impl->scaleFor(url)));
    }
    return shown;
}

double WebImageManager::scaleForURL(const std::string& url) const
{
    return m_impl->scaleFor(url);
}

std::size_t WebImageManager::downloadCount() const
{
    std::lock_guard<std::mutex> g(m_impl->mutex);
    return m_impl->downloads.size();
}

std::shared_ptr<WebImageOperation> WebImageManager::downloadImage(const std::string& url, unsigned options,
                                                                  Completion completion)
{
    auto op = std::make_shared<WebImageOperation>();
    if (!isWebAddress(url)) {
        platform::logWarning(kWebImageManagerTag, "refused address: " + url);
        if (completion)
            completion({}, "only http and https addresses are loaded", SDImageCacheType::None, url);
        return op;
    }
    // A picture in memory completes at once: drawn as made before, or made here once.
    ui::Image shown = m_impl->readyImage(url);
    if (shown.isNull()) {
        if (const ImagePtr inMemory = m_impl->cache.imageFromMemoryCacheForKey(url))
            shown = m_impl->keepReady(url, inMemory, toUiImage(*inMemory, m_impl->scaleFor(url)));
    }
    if (!shown.isNull()) {
        if (completion)
            completion(shown, {}, SDImageCacheType::Memory, url);
        if (options & WebImageRefreshCached)
            m_impl->join(url, Impl::Waiter{op, completion});
        return op;
    }
    // Else the disk store, read, decoded and made ready to draw off the main thread.
    std::weak_ptr<Impl> weak = m_impl;
    m_impl->lookups.add([weak, op, url, options, completion] {
        auto self = weak.lock();
        if (!self || op->isCancelled())
            return;
        ui::Image found;
        SDImageCacheType type = SDImageCacheType::Memory;
        ImagePtr cached = self->cache.imageFromMemoryCacheForKey(url);
        if (!cached) {
            type = SDImageCacheType::Disk;
            cached = self->cache.imageFromDiskCacheForKey(url);
        }
        if (cached)
            found = self->keepReady(url, cached, toUiImage(*cached, self->scaleFor(url)));
        platform::MainQueue::post([weak, op, url, options, completion, found, type] {
            auto self = weak.lock();
            if (!self || op->isCancelled())
                return;
            if (!found.isNull()) {
                if (completion)
                    completion(found, {}, type, url);
                if (!(options & WebImageRefreshCached))
                    return;
            }
            self->join(url, Impl::Waiter{op, completion});
        });
    });
    return op;
}

} // namespace kv
