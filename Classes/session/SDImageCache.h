#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Classes/session/ImageCodec.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/Wanted.h"

namespace kv {

// Application notifications the cache follows (the application object posts them).
inline constexpr const char* kApplicationDidReceiveMemoryWarning = platform::kApplicationDidReceiveMemoryWarning;
inline constexpr const char* kApplicationWillTerminate = platform::kApplicationWillTerminate;
inline constexpr const char* kApplicationDidEnterBackground = platform::kApplicationDidEnterBackground;

enum class SDImageCacheType { None = 0, Disk = 1, Memory = 2 };

using ImagePtr = std::shared_ptr<const Image>;

// Cancel handle of an asynchronous lookup.
class SDImageCacheQuery {
 public:
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
};

// What the memory store holds at most, in the cost of its pictures (width times height,
// four bytes each when decoded): 2 Mi pixels, 8 MB. The least recently used pictures go
// first; a picture that goes is read again from the disk store when asked. On a phone the
// system's memory warning empties it too; here the platform's memory pressure monitor
// posts that warning where the system offers a signal.
inline constexpr uint64_t kDefaultMaxMemoryCost = 2ull * 1024 * 1024;

// Picture cache with three stores: decoded images in memory, the displayed form
// on disk ("Thumbnail" folder) and the bytes as downloaded ("Origin" folder).
// File names are the MD5 of the key in lower-case hexadecimal. All disk writes,
// deletions and clean-ups run on the cache's serial queue in the order issued;
// done and completion blocks run on the main queue.
class SDImageCache {
 public:
  static SDImageCache& sharedImageCache();

  // `cachesDir` empty: platform::Paths::cachesDir(). `center` null: the default center.
  explicit SDImageCache(const std::string& ns = "default", std::filesystem::path cachesDir = {},
                        platform::NotificationCenter* center = nullptr);
  ~SDImageCache();
  SDImageCache(const SDImageCache&) = delete;
  SDImageCache& operator=(const SDImageCache&) = delete;

  void storeImage(ImagePtr image, bool recalculate, std::optional<std::string> imageData,
                  std::optional<std::string> key, bool toDisk);
  void storeImage(ImagePtr image, std::optional<std::string> key, bool toDisk);
  void storeImage(ImagePtr image, std::optional<std::string> key);

  ImagePtr imageFromMemoryCacheForKey(const std::string& key);
  ImagePtr imageFromDiskCacheForKey(const std::string& key);
  // The picture as downloaded, read and decoded here: a phone's photo takes a tenth of a
  // second, so the main thread asks for it on another queue (readOriginalPictureLater).
  ImagePtr originFromDiskForUrl(const std::string& key);
  // The picture in `file` (a file of the stores, e.g. defaultOriginPathForKey), read and
  // decoded; null when it cannot be read or is no picture. Needs no cache. Any thread.
  static ImagePtr decodeFileAt(const std::filesystem::path& file);
  // The same for a screen's job: null, with nothing read, when `wanted` says no before the
  // read, and null, with nothing decoded, when it says no once the file is read.
  static ImagePtr decodeFileAt(const std::filesystem::path& file, const platform::WantedToken& wanted);
  // Runs on the decoding thread before decodeFileAt decodes a file it has read: tests
  // count the decodes of whole downloads and where they ran, and may hold one. Empty:
  // nothing runs. Any thread.
  static void setDecodeObserverForTesting(std::function<void(const std::filesystem::path& file)> observer);

  using QueryDone = std::function<void(ImagePtr, SDImageCacheType)>;
  std::shared_ptr<SDImageCacheQuery> queryDiskCacheForKey(std::optional<std::string> key, QueryDone done);

  bool diskImageExistsWithKey(const std::string& key) const;
  void diskImageExistsWithKey(const std::string& key, std::function<void(bool)> completion);

  void removeImageForKey(const std::optional<std::string>& key, bool fromDisk = true,
                         std::function<void()> completion = {});
  void clearMemory();
  void clearDisk(std::function<void()> completion = {});
  void cleanDisk(std::function<void()> completion = {});
  void backgroundCleanDisk();

  uint64_t getSize();
  uint64_t getDiskCount();
  void calculateSize(std::function<void(uint64_t fileCount, uint64_t totalSize)> completion);

  void addReadOnlyCachePath(const std::filesystem::path& path);
  static std::string cachedFileNameForKey(const std::optional<std::string>& key);
  std::filesystem::path cachePathForKey(const std::string& key, const std::filesystem::path& folder) const;
  std::filesystem::path defaultCachePathForKey(const std::string& key) const;
  std::filesystem::path defaultOriginPathForKey(const std::string& key) const;
  std::optional<std::string> diskImageDataBySearchingAllPathsForKey(const std::string& key) const;
  ImagePtr diskImageForKey(const std::string& key) const;

  const std::filesystem::path& diskCachePath() const { return diskCachePath_; }
  const std::filesystem::path& originPath() const { return originPath_; }

  // Clean-up rules: files not modified for maxCacheAge seconds go; above
  // maxCacheSize bytes (0: no limit) the oldest go until half of it is left.
  std::atomic<int64_t> maxCacheAge{604800};
  std::atomic<uint64_t> maxCacheSize{0};
  // The memory store's cost limit (kDefaultMaxMemoryCost at start); above it the least
  // recently stored or read pictures go until it is kept (the newest one stays).
  uint64_t maxMemoryCost() const;
  void setMaxMemoryCost(uint64_t cost);  // 0: no limit
  // The total cost of the pictures in the memory store now.
  uint64_t memoryCostInUse() const;
  // Where the cache hears of the application's notifications (the memory warning).
  platform::NotificationCenter& notificationCenter() const { return *center_; }

  // Bytes of pictures (decoded, and as downloaded) held by stores queued for the disk and
  // not written yet, and the stores waiting for that to drop: a store made off the main
  // thread waits while more than kMaxPendingDiskBytes are queued, so a downloader that
  // outruns the disk (encoding is slow) cannot pile up every picture of a long scroll in
  // memory. The main thread never waits.
  static constexpr uint64_t kMaxPendingDiskBytes = 4ull * 1024 * 1024;
  uint64_t pendingDiskBytes() const;
  size_t diskStoresWaiting() const;

  // Waits until the work already queued on the disk queue has run (tests, shutdown).
  void waitForDiskQueue();
  // Queues `work` behind the disk work issued so far (tests order against it).
  void asyncOnDiskQueue(std::function<void()> work);

 private:
  void memoryPut(const std::string& key, ImagePtr image);
  // The memory entry of `key`, made the most recently used; null when none. mutex_ held.
  ImagePtr memoryTouch(const std::string& key);
  // Drops least recently used entries while the cost is above the limit, keeping the
  // newest `keep`. mutex_ held.
  void memoryTrim(size_t keep);
  static ImagePtr decodeFile(const std::optional<std::string>& bytes);
  // decodeFileAt, asking `goOn` before the read and again before the decode.
  static ImagePtr decodeFileIf(const std::filesystem::path& file, const std::function<bool()>& goOn);

  std::filesystem::path diskCachePath_;
  std::filesystem::path originPath_;
  platform::NotificationCenter* center_;

  // Guards the memory store and customPaths_.
  mutable std::mutex mutex_;
  struct MemoryEntry {
    ImagePtr image;
    uint64_t cost;
    std::list<std::string>::iterator order;
  };
  std::map<std::string, MemoryEntry> memory_;
  std::list<std::string> memoryOrder_;  // least recently used first, for eviction
  uint64_t memoryCost_ = 0;
  uint64_t memoryLimit_ = kDefaultMaxMemoryCost;
  std::vector<std::filesystem::path> customPaths_;

  // Guards pendingDiskBytes_ and diskStoresWaiting_; never held with mutex_.
  mutable std::mutex pendingMutex_;
  std::condition_variable pendingDrained_;
  uint64_t pendingDiskBytes_ = 0;
  size_t diskStoresWaiting_ = 0;

  std::unique_ptr<platform::SerialQueue> ioQueue_;
};

}  // namespace kv
