/*
 * Tests the web image manager against a loopback HTTP server, an on-disk SDImageCache under the
 * test's root, and a transform-rule manager bound to that manager. Each test loads addresses into
 * ImageViews through setImageWithURL, records each completion, and runs the main queue until a
 * condition holds. It then checks the view, the cache's memory, thumbnail and origin stores, and
 * how many requests the server saw. The fixture builds the cache, then the manager over it, then
 * the rules; teardown ends the manager before the cache. One test swaps the network for a gated
 * client to count concurrent downloads.
 */
#include "Classes/views/WebImageManager.h"
#include "Classes/views/ImageViewWebCache.h"
#include "Classes/views/WebImageTransformManager.h"
#include "LoopbackImageServer.h"
#include "Platform/Core/MemoryPressure.h"
#include "Tests/Platform/UI/UiTestSupport.h"
#include "Tests/Support/FakeMemoryPressure.h"

#include <QImage>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using viewstest::LoopbackImageServer;
using viewstest::pngOf;

// A file that cannot be opened yields an empty string, because nothing is extracted from the
// unopened buffer.
std::string readFile(const std::filesystem::path& p)
{
    // Binary mode keeps the bytes exactly as stored, so an origin file can be compared with redPng
    // byte for byte.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Samples the pixel at integer half width and height: a 200 x 200 picture is read at (100, 100),
// and a 25 x 25 one at (12, 12).
QColor centre(const ui::Image& image)
{
    const QImage& px = image.pixels();
    return px.pixelColor(px.width() / 2, px.height() / 2);
}

class WebImageManagerTest : public uitest::UiTest {
protected:
    // The order matters: the manager takes the cache by reference, and the rules take the
    // manager's pointer. The gray 4 x 4 placeholder matches no served picture, so `view.image() ==
    // placeholder` shows that a view was never given a result. Red is 300 x 300 and blue is 40 x
    // 40.
    void SetUp() override
    {
        UiTest::SetUp();
        // Kept so a later test can open a second cache on the same folders.
        cacheDir = root_ / "Caches";
        cache = std::make_unique<kv::SDImageCache>("default", cacheDir);
        manager = std::make_unique<kv::WebImageManager>(*cache, std::make_shared<platform::HttpClient>());
        rules = std::make_unique<kv::WebImageTransformManager>(manager.get());
        placeholder = solid(4, 4, Qt::gray);
        server.serve("/red.png", {200, "image/png", redPng});
        server.serve("/blue.png", {200, "image/png", pngOf(40, 40, Qt::blue)});
    }
    void TearDown() override
    {
        {
            // The test's own manager goes, and waits for its running downloads: the
            // application's lives as long as the process.
            uitest::TestBodyWork ending;
            // The manager goes before the cache it was built on. Ending it inside a TestBodyWork
            // scope covers waiting for its running downloads.
            manager.reset();
        }
        // Runs what the ended manager left on the main queue while the cache still exists.
        pump();
        cache.reset();
        UiTest::TearDown();
    }

    // A w x h picture at scale 1, so its size in points equals its pixel size.
    static ui::Image solid(int w, int h, QColor c)
    {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.fill(c);
        return ui::Image(img, 1);
    }

    // Loads `url` into `view` and records every completion.
    void load(ui::ImageView& view, const std::string& url, unsigned options = 0,
              const std::optional<kv::DrawnSize>& at = std::nullopt)
    {
        // Passing the fixture's manager makes it, not the shared one, serve the load. The
        // completion's fourth argument is ignored.
        kv::setImageWithURL(
            view, url, placeholder, options,
            [this](const ui::Image& image, const std::string& error, kv::SDImageCacheType type, const std::string&) {
                completions.push_back({image, error, type});
            },
            manager.get(), at);
    }
    // Returns false after 10 seconds instead of hanging, so an ASSERT_TRUE around it fails the
    // test.
    bool waitFor(const std::function<bool()>& pred)
    {
        return platform::MainQueue::runUntil(pred, std::chrono::seconds(10));
    }
    // Store writes run on the cache's disk queue. Waiting for it and then pumping the main queue
    // makes files and memory final before they are inspected.
    void settle()
    {
        cache->waitForDiskQueue();
        pump();
    }

    struct Completion {
        ui::Image image;
        std::string error;
        kv::SDImageCacheType type;
    };
    LoopbackImageServer server;
    // A 300 x 300 picture, large enough that a 100-point rule at 2 pixels per point (200 x 200)
    // shrinks it.
    std::string redPng = pngOf(300, 300, Qt::red);
    std::filesystem::path cacheDir;
    std::unique_ptr<kv::SDImageCache> cache;
    std::unique_ptr<kv::WebImageManager> manager;
    std::unique_ptr<kv::WebImageTransformManager> rules;
    ui::Image placeholder;
    // Filled by the callback in load; tests count finished loads by its size.
    std::vector<Completion> completions;
};

// The rule is 100 x 100 ScaleAndCrop, so the 300 x 300 download becomes 200 x 200 pixels at 2
// pixels per point. Type None marks a download. The memory and thumbnail stores hold the 200-pixel
// form, and origin holds the bytes as received.
TEST_F(WebImageManagerTest, FirstLoadFillsMemoryThumbnailAndOriginWithOneRequest)
{
    const std::string url = server.url("/red.png");
    rules->setImageUrl(url, QSizeF(100, 100), kv::WebImageTransformManager::ScaleAndCrop);
    ui::ImageView view(QRectF(0, 0, 50, 50));
    load(view, url);
    // The placeholder is set before load returns, before any download.
    EXPECT_TRUE(view.image() == placeholder) << "the placeholder shows while loading";
    ASSERT_TRUE(waitFor([&] { return !completions.empty(); }));
    // The thumbnail and origin files are written on the disk queue, so reading them needs the
    // settle.
    settle();

    EXPECT_EQ(server.requests("/red.png"), 1);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].error, "");
    EXPECT_EQ(completions[0].type, kv::SDImageCacheType::None);
    EXPECT_EQ(view.image().size(), QSizeF(100, 100)) << "the rule's picture, 2 pixels per point";
    EXPECT_EQ(view.image().pixels().size(), QSize(200, 200));
    EXPECT_EQ(centre(view.image()), QColor(Qt::red));

    auto memory = cache->imageFromMemoryCacheForKey(url);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->width, 200u) << "memory holds the transformed picture";
    const std::string thumbnail = readFile(cache->defaultCachePathForKey(url));
    auto decoded = kv::model::decodeImage(thumbnail);
    ASSERT_TRUE(decoded) << "the Thumbnail store holds the displayed form";
    EXPECT_EQ(decoded->width, 200u);
    EXPECT_EQ(readFile(cache->defaultOriginPathForKey(url)), redPng) << "Origin holds the bytes as sent";
}

TEST_F(WebImageManagerTest, EveryRoadHandsThePictureReadyToDrawAndAReplacedOneIsMadeAgain)
{
    // Downloaded, from memory, from the disk: the main thread gets premultiplied pixels,
    // the form the screens draw without converting each time.
    const std::string url = server.url("/blue.png");
    ui::ImageView first, second, third;
    load(first, url);
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    settle();
    load(second, url);
    // No wait here: the test expects a memory hit to call the completion before load returns.
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(completions[1].type, kv::SDImageCacheType::Memory);
    // Emptying memory leaves the disk stores, so the third load takes the asynchronous disk path.
    cache->clearMemory();
    load(third, url);
    ASSERT_TRUE(waitFor([&] { return completions.size() == 3; }));
    EXPECT_EQ(completions[2].type, kv::SDImageCacheType::Disk);
    for (const Completion& c : completions) {
        EXPECT_EQ(c.image.pixels().format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(centre(c.image), QColor(Qt::blue));
        EXPECT_EQ(c.image.size(), QSizeF(40, 40));
    }
    EXPECT_EQ(manager->memoryImage(url).pixels().format(), QImage::Format_ARGB32_Premultiplied);

    // Another picture stored under the address replaces the drawn one at once.
    QImage green(8, 8, QImage::Format_RGBA8888);
    green.fill(Qt::green);
    cache->storeImage(kv::toModelImage(ui::Image(green, 1)), url, false);
    EXPECT_EQ(centre(manager->memoryImage(url)), QColor(Qt::green));
    ui::ImageView fourth;
    load(fourth, url);
    ASSERT_EQ(completions.size(), 4u);
    EXPECT_EQ(centre(fourth.image()), QColor(Qt::green));
    // After removal memoryImage is null, and the server count stays at 1 because no load followed.
    cache->removeImageForKey(url, false);
    EXPECT_TRUE(manager->memoryImage(url).isNull()) << "nothing in memory, and no file is read here";
    EXPECT_EQ(server.requests("/blue.png"), 1);
}

TEST_F(WebImageManagerTest, EveryRoadHandsThePicturePreparedForWhereItIsDrawn)
{
    // Two places for the 40 x 40 blue picture: a 25-point box, and its own size on a
    // device of two pixels per point.
    const std::string url = server.url("/blue.png");
    // Box: a 25-point fit at ratio 1 gives 25 x 25 pixels. Own: no box at ratio 2 gives 40 x 2 =
    // 80 x 80 pixels. preparedFor also requires the logical size to stay 40 x 40 points.
    const kv::DrawnSize box{QSizeF(25, 25), ui::ContentMode::ScaleAspectFit, 1};
    const kv::DrawnSize own{std::nullopt, ui::ContentMode::ScaleAspectFit, 2};
    auto preparedFor = [](const ui::Image& image, QSize pixels, double ratio) {
        return image.drawnPixels().size() == pixels && image.drawnPixels().devicePixelRatio() == ratio &&
               image.size() == QSizeF(40, 40) && centre(image) == QColor(Qt::blue) &&
               image.drawnPixels().pixelColor(pixels.width() / 2, pixels.height() / 2) == QColor(Qt::blue);
    };
    // Downloaded: each waiter gets the picture prepared for its own place.
    ui::ImageView a, b;
    load(a, url, 0, box);
    load(b, url, 0, own);
    // Both waiters join one download, and each gets the form for its own DrawnSize.
    ASSERT_TRUE(waitFor([&] { return completions.size() == 2; }));
    EXPECT_EQ(server.requests("/blue.png"), 1);
    EXPECT_TRUE(preparedFor(a.image(), QSize(25, 25), 1));
    EXPECT_TRUE(preparedFor(b.image(), QSize(80, 80), 2));
    settle();
    // From memory, at once.
    ui::ImageView c;
    load(c, url, 0, box);
    ASSERT_EQ(completions.size(), 3u);
    EXPECT_EQ(completions[2].type, kv::SDImageCacheType::Memory);
    EXPECT_TRUE(preparedFor(c.image(), QSize(25, 25), 1));
    EXPECT_TRUE(preparedFor(manager->memoryImage(url, own), QSize(80, 80), 2));
    // A place it was not prepared for: at once as it is, prepared for the next load.
    const kv::DrawnSize other{QSizeF(10, 20), ui::ContentMode::ScaleAspectFill, 1};
    ui::ImageView d;
    load(d, url, 0, other);
    ASSERT_EQ(completions.size(), 4u);
    // An unprepared place completes at once with the unprepared picture. The prepared form appears
    // later and is polled through memoryImage(url, other).
    EXPECT_TRUE(d.image() == a.image()) << "the same picture";
    EXPECT_TRUE(d.image().drawnPixels().isNull());
    ASSERT_TRUE(waitFor([&] { return preparedFor(manager->memoryImage(url, other), QSize(20, 20), 1); }));
    // From the disk, prepared off the main thread.
    cache->clearMemory();
    ui::ImageView e;
    // With memory cleared, the test expects the disk road to return the picture already prepared
    // for the box.
    load(e, url, 0, box);
    ASSERT_TRUE(waitFor([&] { return completions.size() == 5; }));
    EXPECT_EQ(completions[4].type, kv::SDImageCacheType::Disk);
    EXPECT_TRUE(preparedFor(e.image(), QSize(25, 25), 1));
    // A load that names no place gets the picture as it is.
    ui::ImageView f;
    load(f, url);
    ASSERT_EQ(completions.size(), 6u);
    EXPECT_TRUE(f.image().drawnPixels().isNull());
    EXPECT_EQ(server.requests("/blue.png"), 1);
}

// Expects at least 300*300*4 + 40*40*4 = 366400 ready bytes: both pictures at their full size, 4
// bytes per pixel.
TEST_F(WebImageManagerTest, MemoryPressureEmptiesTheCacheAndTheDrawnPictures)
{
    // The system reports memory pressure: the platform posts the memory warning, and both
    // the cache's memory store and the pictures kept ready to draw empty, as on a phone.
    const std::string red = server.url("/red.png");
    const std::string blue = server.url("/blue.png");
    const kv::DrawnSize box{QSizeF(25, 25), ui::ContentMode::ScaleAspectFit, 2};
    {
        ui::ImageView a, b;
        load(a, red, 0, box);
        load(b, blue, 0, box);
        ASSERT_TRUE(waitFor([&] { return completions.size() == 2; }));
    }
    settle();
    ASSERT_NE(cache->memoryCostInUse(), 0u);
    ASSERT_GE(manager->readyBytes(), std::size_t{300 * 300 * 4 + 40 * 40 * 4}) << "drawn forms and prepared sizes";

    platform::MemoryPressureMonitor monitor; // the default center, the cache's
    // The fake source replaces the system's, and what the feed says drives the monitor.
    auto [source, feed] = kvtest::FakeMemoryPressure::make();
    ASSERT_TRUE(monitor.start(std::move(source)));
    feed->say('p');
    // Polled because the warning is handled on the main queue after the monitor reacts.
    ASSERT_TRUE(waitFor([&] { return cache->memoryCostInUse() == 0; }));
    EXPECT_EQ(manager->readyBytes(), 0u);
    EXPECT_TRUE(manager->memoryImage(blue).isNull());
    monitor.stop();

    // Read again from the disk store, not downloaded.
    ui::ImageView c;
    // The disk stores survive the pressure, so blue comes back as Disk without a second request.
    load(c, blue, 0, box);
    ASSERT_TRUE(waitFor([&] { return completions.size() == 3; }));
    EXPECT_EQ(completions[2].type, kv::SDImageCacheType::Disk);
    EXPECT_EQ(server.requests("/blue.png"), 1);
}

TEST_F(WebImageManagerTest, APictureTheCacheLetGoIsNotKeptForDrawing)
{
    // The drawn pictures follow the cache's records without holding them: what the memory
    // store lets go (its limit, a removal) is freed, not held here beyond that limit.
    const std::string url = server.url("/blue.png");
    {
        ui::ImageView view;
        load(view, url, 0, kv::DrawnSize{QSizeF(25, 25), ui::ContentMode::ScaleAspectFit, 1});
        ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    }
    completions.clear();
    settle();
    // A weak_ptr observes the record without owning it. Expiry after removal shows that no other
    // strong holder, including the manager, is left.
    std::weak_ptr<const kv::model::Image> record = cache->imageFromMemoryCacheForKey(url);
    ASSERT_FALSE(record.expired());
    ASSERT_FALSE(manager->memoryImage(url).isNull());
    const std::size_t held = manager->readyBytes();
    ASSERT_GT(held, 0u);

    cache->removeImageForKey(url, false);
    EXPECT_TRUE(record.expired()) << "the record the cache dropped is freed";
    // This call between the removal and the byte check is the "asked for" that lets the manager
    // drop drawn forms of the expired record.
    EXPECT_TRUE(manager->memoryImage(url).isNull());
    EXPECT_LT(manager->readyBytes(), held) << "and its drawn forms with it once asked for";
}

TEST_F(WebImageManagerTest, LaterViewsAndANewCacheOnTheSameFoldersMakeNoRequest)
{
    const std::string url = server.url("/red.png");
    rules->setImageUrl(url, QSizeF(100, 100), kv::WebImageTransformManager::ScaleAndCrop);
    ui::ImageView first, second;
    load(first, url);
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    settle();

    load(second, url);
    ASSERT_EQ(completions.size(), 2u) << "a picture in memory completes at once";
    EXPECT_EQ(completions[1].type, kv::SDImageCacheType::Memory);
    EXPECT_EQ(second.image().size(), QSizeF(100, 100));

    // The next start of the application: a new cache and downloader on the same folders.
    // (The application's downloader lives as long as the process; ending it here, which
    // joins its threads, is the test's own work.)
    {
        uitest::TestBodyWork restart;
        // The old manager is ended before the cache is replaced, because it was built on a
        // reference to that cache.
        manager.reset();
    }
    // Assigning destroys the old cache. The new manager and rules must be built over the new one,
    // and the rule is set again because rules are held only in memory.
    cache = std::make_unique<kv::SDImageCache>("default", cacheDir);
    manager = std::make_unique<kv::WebImageManager>(*cache, std::make_shared<platform::HttpClient>());
    rules = std::make_unique<kv::WebImageTransformManager>(manager.get());
    rules->setImageUrl(url, QSizeF(100, 100), kv::WebImageTransformManager::ScaleAndCrop);
    ui::ImageView third;
    load(third, url);
    ASSERT_TRUE(waitFor([&] { return completions.size() == 3; }));
    EXPECT_EQ(completions[2].type, kv::SDImageCacheType::Disk);
    EXPECT_EQ(third.image().size(), QSizeF(100, 100)) << "read back at the rule's scale";
    EXPECT_EQ(server.requests("/red.png"), 1);
}

TEST_F(WebImageManagerTest, TwoViewsAtOnceShareOneDownload)
{
    const std::string url = server.url("/red.png");
    // The server holds the answer until release, so both loads are pending together.
    server.hold("/red.png");
    ui::ImageView a, b;
    load(a, url);
    load(b, url);
    ASSERT_TRUE(waitFor([&] { return server.requests("/red.png") == 1; }));
    // Releasing only after both disk lookups finish makes both views wait on the one exchange.
    settle(); // both lookups missed the disk and joined the download
    server.release("/red.png");
    ASSERT_TRUE(waitFor([&] { return completions.size() == 2; }));
    EXPECT_EQ(server.requests("/red.png"), 1);
    EXPECT_EQ(centre(a.image()), QColor(Qt::red));
    EXPECT_EQ(centre(b.image()), QColor(Qt::red));
    EXPECT_EQ(a.image().size(), QSizeF(300, 300)) << "no rule: the picture as downloaded";
}

TEST_F(WebImageManagerTest, AViewPointedElsewhereEndsWithTheSecondPicture)
{
    server.hold("/red.png");
    ui::ImageView row;
    load(row, server.url("/red.png"));
    ASSERT_TRUE(waitFor([&] { return server.requests("/red.png") == 1; }));
    // Loading a second address into the same view cancels the first load. Only the blue completion
    // is recorded.
    load(row, server.url("/blue.png")); // the row is reused for another entry
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    EXPECT_EQ(centre(row.image()), QColor(Qt::blue));
    // Nobody waits for the first picture any more: its exchange ends while the server
    // still holds the answer.
    ASSERT_TRUE(waitFor([&] { return manager->downloadCount() == 0; }));
    server.release("/red.png");
    settle();
    EXPECT_EQ(completions.size(), 1u) << "the first load was cancelled";
    EXPECT_EQ(centre(row.image()), QColor(Qt::blue));
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey(server.url("/red.png")));

    // A later load of that address downloads it anew.
    ui::ImageView other;
    load(other, server.url("/red.png"));
    ASSERT_TRUE(waitFor([&] { return completions.size() == 2; }));
    // The cancelled download cached nothing, so this load requests again and the count becomes 2.
    EXPECT_EQ(server.requests("/red.png"), 2);
    EXPECT_EQ(centre(other.image()), QColor(Qt::red));
}

TEST_F(WebImageManagerTest, ADownloadAnotherViewStillWaitsForGoesOn)
{
    server.hold("/red.png");
    ui::ImageView a, b;
    load(a, server.url("/red.png"));
    load(b, server.url("/red.png"));
    ASSERT_TRUE(waitFor([&] { return server.requests("/red.png") == 1; }));
    settle();
    // Only a's interest is removed. b still waits, so the download continues and a keeps the
    // placeholder.
    kv::cancelCurrentImageLoad(a);
    server.release("/red.png");
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    EXPECT_EQ(centre(b.image()), QColor(Qt::red));
    EXPECT_TRUE(a.image() == placeholder);
}

TEST_F(WebImageManagerTest, FailedLoadsLeaveThePlaceholderAndCacheNothing)
{
    server.serve("/text", {200, "text/plain", "<html>no picture</html>"});
    server.serve("/mode7.png", {200, "image/png", redPng});
    // Mode 7 is unknown to the transform manager, so the downloaded picture transforms to nothing.
    // The server count of 1 confirms that the request was made.
    rules->setImageUrl(server.url("/mode7.png"), QSizeF(10, 10), 7);
    // A port with nothing listening, so the connection is refused.
    const std::string refused = "http://127.0.0.1:" + std::to_string(kvtest::unusedPort()) + "/x.png";
    const std::filesystem::path local = root_ / "local.png";
    // A valid PNG really exists at the file address, so that case's failure does not come from a
    // missing file.
    std::ofstream(local, std::ios::binary) << redPng;

    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"mode 7", server.url("/mode7.png")},         {"404", server.url("/missing.png")},
        {"not a picture", server.url("/text")},       {"refused port", refused},
        {"file address", "file://" + local.string()}, {"no address", ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so completions[0] belongs to this case.
        completions.clear();
        ui::ImageView view;
        load(view, c.url);
        ASSERT_TRUE(waitFor([&] { return !completions.empty(); })) << c.name;
        settle();
        EXPECT_TRUE(completions[0].image.isNull()) << c.name;
        EXPECT_FALSE(completions[0].error.empty()) << c.name;
        EXPECT_TRUE(view.image() == placeholder) << c.name;
        EXPECT_FALSE(cache->imageFromMemoryCacheForKey(c.url)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(cache->defaultCachePathForKey(c.url))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(cache->defaultOriginPathForKey(c.url))) << c.name;
    }
    EXPECT_EQ(server.requests("/mode7.png"), 1);
}

TEST_F(WebImageManagerTest, RefreshCachedShowsTheCopyAndDownloadsAgain)
{
    const std::string url = server.url("/red.png");
    ui::ImageView view;
    load(view, url);
    ASSERT_TRUE(waitFor([&] { return completions.size() == 1; }));
    settle();
    // The same address now serves a different picture, so the refresh result can be told apart
    // from the cached copy.
    server.serve("/red.png", {200, "image/png", pngOf(30, 30, Qt::green)}); // the picture changed

    completions.clear();
    // WebImageRefreshCached: the cached red completes before load returns, as Memory. A second
    // download then completes as None with the green picture, and memory now holds the
    // 30-pixel-wide form.
    load(view, url, kv::WebImageRefreshCached);
    ASSERT_EQ(completions.size(), 1u) << "the cached copy shows at once";
    EXPECT_EQ(completions[0].type, kv::SDImageCacheType::Memory);
    EXPECT_EQ(centre(view.image()), QColor(Qt::red));
    ASSERT_TRUE(waitFor([&] { return completions.size() == 2; }));
    EXPECT_EQ(server.requests("/red.png"), 2);
    EXPECT_EQ(completions[1].type, kv::SDImageCacheType::None);
    EXPECT_EQ(centre(view.image()), QColor(Qt::green));
    settle();
    EXPECT_EQ(cache->imageFromMemoryCacheForKey(url)->width, 30u);
}

// Holds every exchange until the test opens the gate, counting how many run at once
// and keeping what each request asked for.
class GatedClient : public platform::HttpClient {
public:
    explicit GatedClient(std::string body) : body_(std::move(body)) {}
    // Records the request, raises the in-flight count and its maximum, then blocks until open.
    // Every request gets the same 200 PNG answer whatever its address. send is const, so the state
    // it changes is mutable.
    platform::HttpResponse send(const platform::HttpRequest& request) const override
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        ++inFlight_;
        maxInFlight_ = std::max(maxInFlight_, inFlight_);
        changed_.notify_all();
        // The predicate is checked again after each wakeup. Once open_ is set, blocked and later
        // sends all return at once.
        changed_.wait(lock, [this] { return open_; });
        --inFlight_;
        return {200, "image/png", body_, ""};
    }
    // Opening cannot be undone; the gate never closes again.
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int maxInFlight() const
    {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }
    std::vector<platform::HttpRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::string body_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<platform::HttpRequest> requests_;
    mutable int inFlight_ = 0;
    mutable int maxInFlight_ = 0;
    // Written in open and read in send's wait predicate, in both cases under mutex_.
    bool open_ = false;
};

TEST_F(WebImageManagerTest, AtMostSixDownloadsRunAtOnceEachBoundedInTimeAndSize)
{
    auto client = std::make_shared<GatedClient>(redPng);
    kv::WebImageManager gated(*cache, client);
    // Declared after gated, so its destructor runs first and unblocks every send before the
    // manager is destroyed.
    struct OpenAtEnd {
        GatedClient& client;
        ~OpenAtEnd() { client.open(); } // a failed check must not leave the downloader waiting
    } openAtEnd{*client};
    std::vector<std::unique_ptr<ui::ImageView>> views;
    for (int i = 0; i < 8; ++i) {
        views.push_back(std::make_unique<ui::ImageView>());
        // The addresses never reach the network, because GatedClient answers them all. The null
        // completion leaves completions empty.
        kv::setImageWithURL(*views.back(), "http://127.0.0.1:9/p" + std::to_string(i) + ".png", placeholder, 0,
                            nullptr, &gated);
    }
    ASSERT_TRUE(waitFor([&] { return client->requests().size() >= 6; }));
    // Two more addresses wait for a free place while the six are held.
    EXPECT_FALSE(platform::MainQueue::runUntil([&] { return client->requests().size() > 6; },
                                               std::chrono::milliseconds(300)));
    client->open();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& v : views) {
            // 300 x 300 points means the red picture is unchanged, since these addresses have no
            // rule.
            if (v->image().size() != QSizeF(300, 300)) return false;
        }
        return true;
    }));
    // Every request must be a GET with a 15000 ms timeout and a limit of 16 * 1024 * 1024 =
    // 16777216 response bytes.
    EXPECT_EQ(client->maxInFlight(), 6);
    const auto sent = client->requests();
    ASSERT_EQ(sent.size(), 8u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.timeout, std::chrono::milliseconds(15000)) << r.url;
        EXPECT_EQ(r.maxResponseBytes, 16u * 1024 * 1024) << r.url;
    }
    settle();
}

TEST_F(WebImageManagerTest, AThumbnailLoadHasNoPlaceholder)
{
    ui::ImageView view;
    view.setImage(solid(8, 8, Qt::yellow));
    // The view's earlier yellow picture is expected to be cleared to null before the call returns.
    kv::setThumbNailImageForRemoteUrl(view, "ftp://example.invalid/x.png");
    EXPECT_TRUE(view.image().isNull()) << "the earlier picture is cleared, nothing stands in";
}

} // namespace
