/*
 * Tests SDImageCache, which has a memory store limited by cost and two disk stores: Thumbnail for
 * the image as stored and Origin for the downloaded bytes. Each test gets a fresh cache in a
 * directory named after the test, bound to a NotificationCenter the test can post to. Disk work
 * runs on the cache's own queue, so tests call waitForDiskQueue before looking at files. Callbacks
 * come on the main queue, which the fixture binds to the test's thread so MainQueue::runUntil can
 * deliver them. Age rules run against a VirtualClock installed as the current clock and cleared in
 * TearDown.
 */
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>

#include "Classes/model/Image.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"

namespace {

namespace fs = std::filesystem;
using kv::ImagePtr;
using kv::SDImageCache;

// Every pixel gets red r, green 10, blue 200 and full alpha, so pictures differ only by size and
// red; the buffer is w*h*4 bytes.
kv::Image solid(uint32_t w, uint32_t h, uint8_t r) {
  kv::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < img.rgba.size(); i += 4) {
    img.rgba[i] = r;
    img.rgba[i + 1] = 10;
    img.rgba[i + 2] = 200;
    img.rgba[i + 3] = 255;
  }
  return img;
}

// A missing file reads as an empty string, which ReaderNeverSeesHalfAFile skips.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads make a missing directory give an empty list instead of throwing;
  // names are sorted so tests can compare whole lists.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SDImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test's directory is named after the test and removed first, so files left by an earlier
    // run cannot answer a lookup.
    root = fs::path(KV_TEST_RUN_DIR) /
           ("cache-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    platform::MainQueue::resetForTesting();
    platform::MainQueue::bindToCurrentThread();
    cache = std::make_unique<SDImageCache>("default", root, &center);
  }
  void TearDown() override {
    // The cache goes first, then the clock is cleared so a test's VirtualClock, which lives on
    // that test's stack, is not left as the current clock once it is gone.
    cache.reset();
    platform::Clock::setCurrent(nullptr);
    platform::MainQueue::resetForTesting();
    fs::remove_all(root);
  }
  ImagePtr image(uint32_t w, uint32_t h, uint8_t r = 1) { return std::make_shared<const kv::Image>(solid(w, h, r)); }

  fs::path root;
  platform::NotificationCenter center;
  std::unique_ptr<SDImageCache> cache;
};

TEST_F(SDImageCacheTest, FileNameIsLowerCaseMd5OfTheKey) {
  // The expected name is the uppercase hex MD5 of the key, lowered character by character.
  EXPECT_EQ(SDImageCache::cachedFileNameForKey(std::string("http://h/a.png")),
            [] {
              std::string s = platform::md5HexUpper("http://h/a.png");
              for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
              return s;
            }());
  EXPECT_EQ(SDImageCache::cachedFileNameForKey(std::nullopt), "d41d8cd98f00b204e9800998ecf8427e");
  // Both stores sit side by side under the cache's root.
  EXPECT_EQ(cache->diskCachePath(), root / "com.marrowtek.Thumbnail");
  EXPECT_EQ(cache->originPath(), root / "com.marrowtek.Origin");
}

TEST_F(SDImageCacheTest, DownloadWithoutTransformLeavesTheSameBytesInBothStores) {
  const std::string jpeg = *kv::encodeJpeg(solid(8, 4, 50), 0.9);
  // Not transformed, with the downloaded bytes written to disk: the thumbnail is these same bytes,
  // not a new encoding.
  cache->storeImage(image(8, 4), false, jpeg, std::string("k1"), true);
  cache->waitForDiskQueue();
  EXPECT_EQ(readAll(cache->defaultCachePathForKey("k1")), jpeg);
  EXPECT_EQ(readAll(cache->defaultOriginPathForKey("k1")), jpeg);
  EXPECT_EQ(cache->defaultCachePathForKey("k1").filename(), cache->defaultOriginPathForKey("k1").filename());
  // The user's pictures are the owner's alone.
  struct stat st{};
  ASSERT_EQ(::stat(cache->defaultCachePathForKey("k1").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits: 0600 for the file, 0700 for the directory.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cache->diskCachePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SDImageCacheTest, TransformedImageIsEncodedAgainInTheDownloadedKind) {
  const std::string png = *kv::model::encodePng(solid(8, 8, 1));
  const std::string jpeg = *kv::encodeJpeg(solid(8, 8, 1), 0.9);
  // Both downloads are 8 x 8 but the stored image is 4 x 2 and marked as transformed, so the
  // thumbnail must be encoded from the image.
  cache->storeImage(image(4, 2), true, png, std::string("png"), true);
  cache->storeImage(image(4, 2), true, jpeg, std::string("jpg"), true);
  cache->waitForDiskQueue();

  const std::string thumbPng = readAll(cache->defaultCachePathForKey("png"));
  EXPECT_TRUE(kv::isPngData(thumbPng));
  const auto decoded = kv::model::decodeImage(thumbPng);
  ASSERT_TRUE(decoded.has_value());
  // Width 4, not 8, shows the thumbnail came from the transformed image, while Origin still holds
  // the download.
  EXPECT_EQ(decoded->width, 4u);
  EXPECT_EQ(readAll(cache->defaultOriginPathForKey("png")), png);

  const std::string thumbJpeg = readAll(cache->defaultCachePathForKey("jpg"));
  EXPECT_FALSE(kv::isPngData(thumbJpeg));
  // FF D8 is the JPEG start-of-image marker.
  EXPECT_EQ(thumbJpeg.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(readAll(cache->defaultOriginPathForKey("jpg")), jpeg);
}

TEST_F(SDImageCacheTest, TransformedJpegIsEncodedAtFullQuality) {
  kv::Image detailed = solid(32, 32, 0);
  for (size_t p = 0; p < detailed.rgba.size(); p += 4) {  // grey noise: all detail in luma
    // Multiplying the byte offset by 7919 modulo 251 scatters grey levels from 0 to 250 across
    // neighbouring pixels.
    const auto v = static_cast<uint8_t>((p * 7919u) % 251u);
    detailed.rgba[p] = detailed.rgba[p + 1] = detailed.rgba[p + 2] = v;
  }
  // The download was encoded at quality 0.5; the thumbnail's quality does not follow it.
  const std::string jpeg = *kv::encodeJpeg(solid(8, 8, 1), 0.5);
  cache->storeImage(std::make_shared<const kv::Image>(detailed), true, jpeg, std::string("q"), true);
  cache->waitForDiskQueue();
  const auto back = kv::model::decodeImage(readAll(cache->defaultCachePathForKey("q")));
  ASSERT_TRUE(back.has_value());
  double total = 0;
  for (size_t i = 0; i < back->rgba.size(); ++i) {
    if (i % 4 != 3) total += std::abs(int(back->rgba[i]) - int(detailed.rgba[i]));
  }
  // Noise survives only a near-lossless encoding (about 0.06 here; quality 0.75 gives 7).
  EXPECT_LT(total / (32 * 32 * 3), 1.0);
}

TEST_F(SDImageCacheTest, NullKeyOrImageWritesNothing) {
  // A null image with a key, then an image with no key: neither store directory is created and
  // nothing enters memory.
  cache->storeImage(nullptr, false, std::string("bytes-bytes"), std::string("k"), true);
  cache->storeImage(image(2, 2), false, std::string("bytes-bytes"), std::nullopt, true);
  cache->waitForDiskQueue();
  EXPECT_FALSE(fs::exists(root / "com.marrowtek.Thumbnail"));
  EXPECT_FALSE(fs::exists(root / "com.marrowtek.Origin"));
  EXPECT_EQ(cache->imageFromMemoryCacheForKey("k"), nullptr);
}

TEST_F(SDImageCacheTest, SavedImageHasNoDownloadedBytes) {
  // This overload takes no downloaded bytes: the thumbnail is written as PNG and Origin gets
  // nothing.
  cache->storeImage(image(3, 3), std::string("saved"), true);
  cache->waitForDiskQueue();
  EXPECT_TRUE(kv::isPngData(readAll(cache->defaultCachePathForKey("saved"))));
  EXPECT_EQ(cache->originFromDiskForUrl("saved"), nullptr);
  EXPECT_TRUE(cache->diskImageExistsWithKey("saved"));
  // Only whole files are left behind: no temporary names.
  EXPECT_EQ(namesIn(cache->diskCachePath()), std::vector<std::string>{SDImageCache::cachedFileNameForKey(std::string("saved"))});
}

TEST_F(SDImageCacheTest, ReaderNeverSeesHalfAFile) {
  // Large, different downloads stored over one key while another thread reads it.
  std::vector<std::string> encodings;
  // Three 4 MiB encodings, each one repeated byte, so any mix of two writes or a short file
  // matches none of them.
  for (char c : {'a', 'b', 'c'}) encodings.push_back(std::string(4 * 1024 * 1024, c));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string bytes = readAll(cache->defaultOriginPathForKey("big"));
      // An empty read means the file did not exist yet; it is neither counted nor judged.
      if (bytes.empty()) continue;
      ++reads;
      if (std::find(encodings.begin(), encodings.end(), bytes) == encodings.end()) ++torn;
    }
  });
  // Sixty stores cycle through a, b and c, twenty of each, all over the key "big".
  for (int i = 0; i < 60; ++i) {
    cache->storeImage(image(2, 2), false, encodings[static_cast<size_t>(i) % 3], std::string("big"), true);
  }
  cache->waitForDiskQueue();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(SDImageCacheTest, MemoryWarningEmptiesMemoryAndDiskRefillsIt) {
  cache->storeImage(image(5, 5), std::string("m"), true);
  cache->waitForDiskQueue();
  ASSERT_NE(cache->imageFromMemoryCacheForKey("m"), nullptr);
  // The warning is handled during post: memory is already empty on the next line.
  center.post(kv::kApplicationDidReceiveMemoryWarning);
  EXPECT_EQ(cache->imageFromMemoryCacheForKey("m"), nullptr);
  const auto fromDisk = cache->imageFromDiskCacheForKey("m");
  ASSERT_NE(fromDisk, nullptr);
  EXPECT_EQ(fromDisk->width, 5u);
  // A disk read puts the image back in memory, so the memory lookup returns the very same pointer.
  EXPECT_EQ(cache->imageFromMemoryCacheForKey("m"), fromDisk);
}

TEST_F(SDImageCacheTest, MemoryStoreHasACostLimitFromTheStart) {
  // Every picture of a long scroll stays decoded otherwise, and on this desktop nothing
  // warns of memory as a phone's system does.
  EXPECT_EQ(cache->maxMemoryCost(), kv::kDefaultMaxMemoryCost);
  EXPECT_NE(kv::kDefaultMaxMemoryCost, 0u);
  // Stored with disk false, so only the memory store holds them; the oldest key is evicted and the
  // newest stays.
  for (int i = 0; i < 300; ++i) cache->storeImage(image(160, 160), "k" + std::to_string(i), false);
  EXPECT_LE(cache->memoryCostInUse(), kv::kDefaultMaxMemoryCost);
  EXPECT_NE(cache->imageFromMemoryCacheForKey("k299"), nullptr);
  EXPECT_EQ(cache->imageFromMemoryCacheForKey("k0"), nullptr);
}

TEST_F(SDImageCacheTest, MemoryStoreEvictsTheLeastRecentlyUsedByCost) {
  // Steps: "+K N" stores an N x N picture (cost N*N) under K, "?K" reads K from memory,
  // "=C" sets the cost limit. Then what is left, and the cost in use.
  struct Case {
    // The limit is set before the steps; left lists the keys still in memory in a, b, c, d order;
    // cost is the expected memoryCostInUse.
    uint64_t limit;
    std::vector<std::string> steps;
    std::vector<std::string> left;
    uint64_t cost;
  };
  // First case: four 10 x 10 pictures cost 100 each, d brings the total to 400 > 300 and evicts a,
  // leaving 300. Fifth: 100 + 100 + 225 = 425, evicting a leaves 325, still over, so b goes,
  // leaving 225. Last: no limit keeps 300; reading a makes b least recent, and the limit 200
  // evicts b at once.
  const std::vector<Case> cases = {
      {300, {"+a 10", "+b 10", "+c 10", "+d 10"}, {"b", "c", "d"}, 300},
      {300, {"+a 10", "+b 10", "+c 10", "?a", "+d 10"}, {"a", "c", "d"}, 300},     // a read keeps it
      {300, {"+a 10", "+b 10", "+c 10", "+a 10", "+d 10"}, {"a", "c", "d"}, 300},  // so does storing again
      {300, {"+a 10", "+b 10", "+c 10", "?a", "?b", "+d 10"}, {"a", "b", "d"}, 300},
      {300, {"+a 10", "+b 10", "+c 15"}, {"c"}, 225},                   // one large picture pushes out two small
      {250, {"+a 10", "+b 10", "+c 20"}, {"c"}, 400},                   // the newest stays, even above the limit
      {0, {"+a 10", "+b 10", "+c 20"}, {"a", "b", "c"}, 600},           // 0: no limit
      {0, {"+a 10", "+b 10", "+c 10", "?a", "=200"}, {"a", "c"}, 200},  // a lower limit evicts at once
  };
  for (const auto& c : cases) {
    // A new cache per case, so cost and order cannot carry over from one case to the next.
    auto fresh = std::make_unique<SDImageCache>("default", root / "lru", &center);
    fresh->setMaxMemoryCost(c.limit);
    std::string trace;
    for (const auto& step : c.steps) {
      trace += step + " ";
      if (step[0] == '+') {
        // For "+a 10" the key is the one character after '+' and the side is everything from index
        // 3, so keys must be one character long.
        const auto side = static_cast<uint32_t>(std::stoul(step.substr(3)));
        fresh->storeImage(image(side, side), step.substr(1, 1), false);
      } else if (step[0] == '?') {
        EXPECT_NE(fresh->imageFromMemoryCacheForKey(step.substr(1)), nullptr) << trace;
      } else {
        fresh->setMaxMemoryCost(std::stoull(step.substr(1)));
      }
    }
    // Cost is checked before the lookups below, which count as reads.
    EXPECT_EQ(fresh->memoryCostInUse(), c.cost) << trace;
    std::vector<std::string> left;
    for (const char* k : {"a", "b", "c", "d"}) {
      if (fresh->imageFromMemoryCacheForKey(k)) left.push_back(k);
    }
    EXPECT_EQ(left, c.left) << trace;
  }
}

TEST_F(SDImageCacheTest, AStoreOffTheMainThreadWaitsWhileTheDiskQueueHoldsTooMuch) {
  // The disk queue is held; a downloader's thread stores 1 MB pictures faster than they
  // are written: it waits once 4 MB are queued, instead of piling up every picture.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  // This task blocks the disk queue until the gate opens, so nothing is written in the meantime.
  cache->asyncOnDiskQueue([opened] { opened.wait(); });
  std::atomic<int> stored{0};
  std::thread downloader([&] {
    for (int i = 0; i < 12; ++i) {
      // Each image is 512 x 512 x 4 bytes = 1 MiB decoded.
      cache->storeImage(image(512, 512), true, std::string("bytes"), "d" + std::to_string(i), true);
      ++stored;
    }
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (cache->diskStoresWaiting() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(cache->diskStoresWaiting(), 1u) << "the downloader waits";
  EXPECT_LE(cache->pendingDiskBytes(), SDImageCache::kMaxPendingDiskBytes);
  EXPECT_LT(stored.load(), 12);
  // The main thread never waits.
  cache->storeImage(image(512, 512), true, std::string("bytes"), std::string("main"), true);
  gate.set_value();
  downloader.join();
  // Once the gate opens the queue drains and the blocked downloader finishes all twelve stores.
  EXPECT_EQ(stored.load(), 12);
  cache->waitForDiskQueue();
  EXPECT_EQ(cache->pendingDiskBytes(), 0u);
  EXPECT_TRUE(fs::exists(cache->defaultCachePathForKey("d11")));
}

TEST_F(SDImageCacheTest, DamagedFileReadsAsNoImage) {
  fs::create_directories(cache->diskCachePath());
  // A valid PNG signature followed by garbage: the file exists but cannot be decoded.
  std::ofstream(cache->defaultCachePathForKey("bad"), std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
  EXPECT_EQ(cache->imageFromDiskCacheForKey("bad"), nullptr);
}

TEST_F(SDImageCacheTest, CleanUpDeletesFilesAtOrBeyondTheMaximumAge) {
  // The clock starts at a fixed wall time, and file ages are set relative to it with
  // last_write_time.
  platform::VirtualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
  platform::Clock::setCurrent(&clock);
  fs::create_directories(cache->diskCachePath());
  const auto now = clock.wallNow();
  const struct {
    const char* name;
    std::chrono::seconds age;
    bool kept;
  } files[] = {{"exactly", std::chrono::seconds(604800), false},
               {"second-younger", std::chrono::seconds(604799), true},
               {"older", std::chrono::seconds(700000), false},
               {"fresh", std::chrono::seconds(0), true}};
  for (const auto& f : files) {
    const auto p = cache->diskCachePath() / f.name;
    std::ofstream(p) << "x";
    fs::last_write_time(p, std::chrono::file_clock::from_sys(now - f.age));
  }
  cache->cleanDisk();
  cache->waitForDiskQueue();
  for (const auto& f : files) EXPECT_EQ(fs::exists(cache->diskCachePath() / f.name), f.kept) << f.name;
}

TEST_F(SDImageCacheTest, CleanUpAboveTheSizeLimitDeletesOldestUntilBelowHalf) {
  platform::VirtualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
  platform::Clock::setCurrent(&clock);
  // Files total 600 + 500 + 400 = 1500 > 1000. Oldest first: deleting oldest leaves 900, not below
  // half (500); deleting middle leaves 400, below half, so youngest stays.
  cache->maxCacheSize = 1000;
  fs::create_directories(cache->diskCachePath());
  const struct {
    const char* name;
    size_t size;
    int ageSeconds;
  } files[] = {{"oldest", 600, 300}, {"middle", 500, 200}, {"youngest", 400, 100}};
  for (const auto& f : files) {
    const auto p = cache->diskCachePath() / f.name;
    std::ofstream(p) << std::string(f.size, 'x');
    fs::last_write_time(p, std::chrono::file_clock::from_sys(clock.wallNow() - std::chrono::seconds(f.ageSeconds)));
  }
  bool done = false;
  // The completion runs on the main queue, so the test drives it with runUntil.
  cache->cleanDisk([&] { done = true; });
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return done; }));
  EXPECT_EQ(namesIn(cache->diskCachePath()), std::vector<std::string>{"youngest"});
  EXPECT_EQ(cache->getSize(), 400u);
  EXPECT_EQ(cache->getDiskCount(), 1u);
}

// The application cleans the Thumbnail store when it quits and when it goes to the
// background: a file at the maximum age goes, a younger one stays, the downloaded bytes of
// the Origin store stay whatever their age, and the memory store is untouched.
TEST_F(SDImageCacheTest, TheDiskIsCleanedOnQuitAndOnGoingToTheBackground) {
  platform::VirtualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
  platform::Clock::setCurrent(&clock);
  for (const char* notification : {kv::kApplicationWillTerminate, kv::kApplicationDidEnterBackground}) {
    SCOPED_TRACE(notification);
    // With disk false the image stays only in memory, which the cleanup must leave alone.
    cache->storeImage(image(2, 2), std::string("shown"), false);
    fs::create_directories(cache->diskCachePath());
    fs::create_directories(cache->originPath());
    const auto now = clock.wallNow();
    const struct {
      fs::path path;
      std::chrono::seconds age;
      bool kept;
    } files[] = {{cache->diskCachePath() / "old", std::chrono::seconds(604800), false},
                 {cache->diskCachePath() / "young", std::chrono::seconds(604799), true},
                 {cache->originPath() / "old", std::chrono::seconds(700000), true}};
    for (const auto& f : files) {
      std::ofstream(f.path) << "x";
      fs::last_write_time(f.path, std::chrono::file_clock::from_sys(now - f.age));
    }
    // Posting starts the cleanup on the disk queue; waitForDiskQueue lets it finish.
    center.post(notification);
    cache->waitForDiskQueue();
    for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), f.kept) << f.path;
    EXPECT_NE(cache->imageFromMemoryCacheForKey("shown"), nullptr);
  }
}

TEST_F(SDImageCacheTest, QueryAnswersFromMemoryAtOnceAndFromDiskOnTheMainQueue) {
  cache->storeImage(image(2, 2), std::string("q"), true);
  cache->waitForDiskQueue();
  kv::SDImageCacheType kind = kv::SDImageCacheType::None;
  // A memory hit answers before the call returns and gives no handle.
  EXPECT_EQ(cache->queryDiskCacheForKey(std::string("q"), [&](ImagePtr img, kv::SDImageCacheType k) {
    EXPECT_NE(img, nullptr);
    kind = k;
  }), nullptr);
  EXPECT_EQ(kind, kv::SDImageCacheType::Memory);

  // With memory empty the lookup goes to the disk queue, returns a handle, and answers on the main
  // queue.
  cache->clearMemory();
  int calls = 0;
  auto handle = cache->queryDiskCacheForKey(std::string("q"), [&](ImagePtr img, kv::SDImageCacheType k) {
    EXPECT_NE(img, nullptr);
    kind = k;
    ++calls;
  });
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return calls == 1; }));
  EXPECT_EQ(kind, kv::SDImageCacheType::Disk);

  // A lookup cancelled before its turn never answers: hold the disk queue while cancelling.
  cache->clearMemory();
  std::promise<void> release;
  auto released = release.get_future().share();
  // Holding the disk queue makes sure the lookup has not run when cancel is called.
  cache->asyncOnDiskQueue([released] { released.wait(); });
  bool cancelledCalled = false;
  auto cancelled = cache->queryDiskCacheForKey(std::string("q"), [&](ImagePtr, kv::SDImageCacheType) {
    cancelledCalled = true;
  });
  ASSERT_NE(cancelled, nullptr);
  cancelled->cancel();
  release.set_value();
  cache->waitForDiskQueue();
  // Drains the main queue so a stray answer would be seen.
  platform::MainQueue::runUntilIdle();
  EXPECT_FALSE(cancelledCalled);
}

TEST_F(SDImageCacheTest, RemoveDeletesMemoryAndThumbnailButKeepsOrigin) {
  const std::string png = *kv::model::encodePng(solid(2, 2, 9));
  cache->storeImage(image(2, 2), false, png, std::string("r"), true);
  cache->waitForDiskQueue();
  bool removed = false;
  // Memory and thumbnail go, while the Origin copy of the downloaded bytes stays; the completion
  // arrives on the main queue.
  cache->removeImageForKey(std::string("r"), true, [&] { removed = true; });
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return removed; }));
  EXPECT_EQ(cache->imageFromMemoryCacheForKey("r"), nullptr);
  EXPECT_FALSE(cache->diskImageExistsWithKey("r"));
  EXPECT_NE(cache->originFromDiskForUrl("r"), nullptr);
}

}  // namespace
