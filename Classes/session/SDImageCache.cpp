/*
 * Keeps decoded images in memory and their encoded bytes on disk, under a key whose MD5 in
 * lowercase hex names the file in each folder. Memory entries sit in least-recently-used order and
 * are trimmed to a cost limit under mutex_. All disk work (stores, removals, clean-ups, counts)
 * runs in order on one serial I/O queue, and its completions are posted to the main queue. A store
 * puts the image in memory at once, then queues a write of a displayable encoding to the thumbnail
 * folder and of the given bytes to the origin folder. Reads look in memory, then the thumbnail
 * folder, then each read-only folder added.
 */
#include "Classes/session/SDImageCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "Platform/Core/Clock.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/Paths.h"

namespace kv {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTag = "SDImageCache";
// Files larger than this are not read back. This bounds what one cache file can make the process
// allocate.
constexpr uintmax_t kMaxCachedFileBytes = 64ull * 1024 * 1024;

// Gives none when the size cannot be read or is over the bound, so a caller treats an oversized
// file the same as a missing one.
std::optional<std::string> readFile(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxCachedFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes to a hidden temporary file beside `path`, then renames it over `path`,
// so a reader sees the old file or the whole new one, never half of it.
bool writeFileAtomically(const fs::path& path, const std::string& data) {
  std::error_code ec;
  platform::createPrivateDirectories(path.parent_path(), ec);
  // The process id and this counter make each temporary name distinct, so two threads or processes
  // writing the same key never share a temporary file.
  static std::atomic<uint64_t> counter{0};
  // Built by appending: GCC 12 at -O3 misreads `"." + std::string` as an overlapping copy.
  std::string tmpName = ".";
  tmpName += path.filename().string();
  tmpName += ".tmp";
  tmpName += std::to_string(::getpid());
  tmpName += "-";
  tmpName += std::to_string(counter++);
  const fs::path tmp = path.parent_path() / tmpName;
  // The pictures of the user's chats and moments: the owner's alone.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t off = 0;
  bool ok = true;
  // Writes in a loop because write may take fewer bytes than asked. A zero or failed write gives
  // up the whole store.
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) {
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  // A failed close counts as a failed write, because data may not have reached the file.
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  // On any failure the temporary file is removed and `path` keeps its old content, or stays
  // absent.
  fs::remove(tmp, ec);
  return false;
}

// Read by decodeFileIf, which copies it under this lock and calls the copy outside the lock.
std::mutex g_observerMutex;  // guards g_decodeObserver
std::function<void(const fs::path&)> g_decodeObserver;

// Each byte becomes two digits, high nibble first: the byte 0xA7 gives "a7". Sixteen MD5 bytes
// thus give a 32-character name.
std::string lowerHex(const std::string& raw) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

SDImageCache& SDImageCache::sharedImageCache() {
  static SDImageCache cache;
  return cache;
}

// The namespace argument is ignored. An empty `cachesDir` falls back to the platform's caches
// folder.
SDImageCache::SDImageCache(const std::string& /*ns: the folder names are fixed*/,
                           fs::path cachesDir, platform::NotificationCenter* center)
    : center_(center ? center : &platform::NotificationCenter::defaultCenter()),
      ioQueue_(std::make_unique<platform::SerialQueue>("SDImageCache.io")) {
  if (cachesDir.empty()) cachesDir = platform::Paths::cachesDir();
  diskCachePath_ = cachesDir / "com.marrowtek.Thumbnail";
  originPath_ = cachesDir / "com.marrowtek.Origin";
  // A memory warning empties only the memory cache. Termination and entering the background both
  // queue cleanDisk.
  center_->addObserver(kApplicationDidReceiveMemoryWarning, this,
                       [this](const platform::Notification&) { clearMemory(); });
  center_->addObserver(kApplicationWillTerminate, this,
                       [this](const platform::Notification&) { cleanDisk(); });
  center_->addObserver(kApplicationDidEnterBackground, this,
                       [this](const platform::Notification&) { backgroundCleanDisk(); });
}

SDImageCache::~SDImageCache() {
  // Observers go first, so no notification reaches a cache whose queue is being torn down.
  center_->removeObserver(this);
  // Resetting the queue here runs its queued disk work while the paths and counters it uses still
  // exist.
  ioQueue_.reset();  // runs the queued disk work, then joins
}

std::string SDImageCache::cachedFileNameForKey(const std::optional<std::string>& key) {
  // A missing key is hashed as an empty string, so every missing key maps to the same file name.
  return lowerHex(platform::md5Raw(key.value_or("")));
}

fs::path SDImageCache::cachePathForKey(const std::string& key, const fs::path& folder) const {
  return folder / cachedFileNameForKey(key);
}

fs::path SDImageCache::defaultCachePathForKey(const std::string& key) const {
  return cachePathForKey(key, diskCachePath_);
}

fs::path SDImageCache::defaultOriginPathForKey(const std::string& key) const {
  return cachePathForKey(key, originPath_);
}

uint64_t SDImageCache::maxMemoryCost() const {
  std::lock_guard lock(mutex_);
  return memoryLimit_;
}

void SDImageCache::setMaxMemoryCost(uint64_t cost) {
  std::lock_guard lock(mutex_);
  memoryLimit_ = cost;
  // Keep 0 lets the trim drop every entry if the new limit requires it.
  memoryTrim(0);
}

uint64_t SDImageCache::memoryCostInUse() const {
  std::lock_guard lock(mutex_);
  return memoryCost_;
}

// Needs mutex_ held. A limit of 0 means no limit. Evicts from the front, the least recently used,
// but never below `keep` entries.
void SDImageCache::memoryTrim(size_t keep) {
  while (memoryLimit_ != 0 && memoryCost_ > memoryLimit_ && memoryOrder_.size() > keep) {
    auto old = memory_.find(memoryOrder_.front());
    memoryCost_ -= old->second.cost;
    memory_.erase(old);
    memoryOrder_.pop_front();
  }
}

// Needs mutex_ held. Moving the entry's node to the back of memoryOrder_ marks it most recently
// used without invalidating the iterator stored in the entry.
ImagePtr SDImageCache::memoryTouch(const std::string& key) {
  auto it = memory_.find(key);
  if (it == memory_.end()) return nullptr;
  memoryOrder_.splice(memoryOrder_.end(), memoryOrder_, it->second.order);
  return it->second.image;
}

void SDImageCache::memoryPut(const std::string& key, ImagePtr image) {
  // The cost is computed before the lock is taken, so the image's size is not worked out while
  // other threads wait on mutex_.
  const uint64_t cost = memoryCost(*image);
  std::lock_guard lock(mutex_);
  // Replacing a key first removes the old entry's cost and order node, so each key has exactly one
  // node in memoryOrder_.
  if (auto it = memory_.find(key); it != memory_.end()) {
    memoryCost_ -= it->second.cost;
    memoryOrder_.erase(it->second.order);
    memory_.erase(it);
  }
  memoryOrder_.push_back(key);
  memory_[key] = MemoryEntry{std::move(image), cost, std::prev(memoryOrder_.end())};
  memoryCost_ += cost;
  // Keep 1 protects the entry just added: an image costing more than the whole limit stays, and
  // everything older goes.
  memoryTrim(1);
}

void SDImageCache::storeImage(ImagePtr image, bool recalculate, std::optional<std::string> imageData,
                              std::optional<std::string> key, bool toDisk) {
  if (!image || !key) return;
  platform::logDebug(kTag, "frecalculate = " + std::to_string(recalculate) + " imageData = " +
                               std::to_string(imageData ? imageData->size() : 0));
  memoryPut(*key, image);
  if (!toDisk) return;
  // The bytes this store holds until it is written: pixels plus encoded data. For example, 4000
  // RGBA bytes and 600 bytes of data count 4600.
  const uint64_t held = image->rgba.size() + (imageData ? imageData->size() : 0);
  {
    std::unique_lock lock(pendingMutex_);
    // Only threads other than the main one wait here, so the main thread never blocks on disk. A
    // store that would exceed kMaxPendingDiskBytes waits, unless nothing is pending at all. That
    // exception lets a store larger than the bound through once the queue has drained.
    if (!platform::MainQueue::isMainThread()) {
      ++diskStoresWaiting_;
      pendingDrained_.wait(lock, [&] { return pendingDiskBytes_ == 0 || pendingDiskBytes_ + held <= kMaxPendingDiskBytes; });
      --diskStoresWaiting_;
    }
    pendingDiskBytes_ += held;
  }
  // Counted down when the store has run (or is dropped with the queue).
  std::shared_ptr<void> written(nullptr, [this, held](void*) {
    std::lock_guard lock(pendingMutex_);
    pendingDiskBytes_ -= held;
    pendingDrained_.notify_all();
  });
  ioQueue_->async([this, image, recalculate, data = std::move(imageData), k = *key, written] {
    std::optional<std::string> displayed = data;
    // With `recalculate`, or without data, the thumbnail is re-encoded from pixels. Data of at
    // least 8 bytes that is not PNG becomes a full-quality JPEG. Anything else, including no data,
    // becomes PNG.
    if (recalculate || !data) {
      if (data && data->size() >= 8 && !isPngData(*data)) {
        displayed = encodeJpeg(*image, 1.0);
        platform::logDebug(kTag, "UIImageJPEGRepresentation data = " +
                                     std::to_string(displayed ? displayed->size() : 0));
      } else {
        displayed = model::encodePng(*image);
        platform::logDebug(kTag, "UIImagePNGRepresentation data = " +
                                     std::to_string(displayed ? displayed->size() : 0));
      }
    }
    // The thumbnail folder gets the displayable encoding. The origin folder gets the caller's
    // bytes unchanged, and only when there were some.
    if (displayed && !writeFileAtomically(defaultCachePathForKey(k), *displayed)) {
      platform::logWarning(kTag, "cannot write " + defaultCachePathForKey(k).string());
    }
    if (data && !writeFileAtomically(defaultOriginPathForKey(k), *data)) {
      platform::logWarning(kTag, "cannot write " + defaultOriginPathForKey(k).string());
    }
  });
}

void SDImageCache::storeImage(ImagePtr image, std::optional<std::string> key, bool toDisk) {
  storeImage(std::move(image), true, std::nullopt, std::move(key), toDisk);
}

void SDImageCache::storeImage(ImagePtr image, std::optional<std::string> key) {
  storeImage(std::move(image), true, std::nullopt, std::move(key), true);
}

ImagePtr SDImageCache::imageFromMemoryCacheForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  return memoryTouch(key);
}

ImagePtr SDImageCache::decodeFile(const std::optional<std::string>& bytes) {
  if (!bytes) return nullptr;
  auto image = model::decodeImage(*bytes);
  if (!image) return nullptr;
  return std::make_shared<const Image>(std::move(*image));
}

// The list of read-only folders is copied under the lock, and the files are read after it is
// released, so disk reads never hold mutex_. The origin folder is not searched.
std::optional<std::string> SDImageCache::diskImageDataBySearchingAllPathsForKey(const std::string& key) const {
  if (auto data = readFile(defaultCachePathForKey(key))) return data;
  std::vector<fs::path> extra;
  {
    std::lock_guard lock(mutex_);
    extra = customPaths_;
  }
  for (const auto& folder : extra) {
    if (auto data = readFile(cachePathForKey(key, folder))) return data;
  }
  return std::nullopt;
}

ImagePtr SDImageCache::diskImageForKey(const std::string& key) const {
  return decodeFile(diskImageDataBySearchingAllPathsForKey(key));
}

// A disk hit is decoded on the calling thread and put in memory, so the next lookup finds it
// there.
ImagePtr SDImageCache::imageFromDiskCacheForKey(const std::string& key) {
  if (auto image = imageFromMemoryCacheForKey(key)) return image;
  auto image = diskImageForKey(key);
  if (image) memoryPut(key, image);
  return image;
}

ImagePtr SDImageCache::originFromDiskForUrl(const std::string& key) {
  return decodeFileAt(defaultOriginPathForKey(key));
}

ImagePtr SDImageCache::decodeFileAt(const fs::path& file) {
  return decodeFileIf(file, [] { return true; });
}

ImagePtr SDImageCache::decodeFileAt(const fs::path& file, const platform::WantedToken& wanted) {
  return decodeFileIf(file, [&wanted] { return wanted.wanted(); });
}

// `goOn` is checked before reading and again before decoding. This lets a request that is no
// longer wanted skip both the read and the decode.
ImagePtr SDImageCache::decodeFileIf(const fs::path& file, const std::function<bool()>& goOn) {
  if (!goOn()) return nullptr;
  std::optional<std::string> bytes = readFile(file);
  if (!bytes || !goOn()) return nullptr;
  std::function<void(const fs::path&)> observer;
  {
    std::lock_guard lock(g_observerMutex);
    observer = g_decodeObserver;
  }
  if (observer) observer(file);
  return decodeFile(bytes);
}

void SDImageCache::setDecodeObserverForTesting(std::function<void(const fs::path& file)> observer) {
  std::lock_guard lock(g_observerMutex);
  g_decodeObserver = std::move(observer);
}

std::shared_ptr<SDImageCacheQuery> SDImageCache::queryDiskCacheForKey(std::optional<std::string> key,
                                                                      QueryDone done) {
  // Without a callback nothing is done. Without a key the callback runs at once with None.
  if (!done) return nullptr;
  if (!key) {
    done(nullptr, SDImageCacheType::None);
    return nullptr;
  }
  // A memory hit calls `done` synchronously on the caller's thread and returns no handle to
  // cancel.
  if (auto image = imageFromMemoryCacheForKey(*key)) {
    done(image, SDImageCacheType::Memory);
    return nullptr;
  }
  auto handle = std::make_shared<SDImageCacheQuery>();
  ioQueue_->async([this, handle, k = *key, done = std::move(done)] {
    // Cancelling through the handle only has effect before the task starts. A miss still posts
    // `done` with a null image and the Disk type.
    if (handle->isCancelled()) return;
    auto image = diskImageForKey(k);
    if (image) memoryPut(k, image);
    platform::MainQueue::post([done, image] { done(image, SDImageCacheType::Disk); });
  });
  return handle;
}

bool SDImageCache::diskImageExistsWithKey(const std::string& key) const {
  std::error_code ec;
  // Checks only the thumbnail folder, not the read-only folders.
  return fs::exists(defaultCachePathForKey(key), ec);
}

void SDImageCache::diskImageExistsWithKey(const std::string& key, std::function<void(bool)> completion) {
  ioQueue_->async([this, key, completion = std::move(completion)] {
    const bool exists = diskImageExistsWithKey(key);
    if (completion) platform::MainQueue::post([completion, exists] { completion(exists); });
  });
}

void SDImageCache::removeImageForKey(const std::optional<std::string>& key, bool fromDisk,
                                     std::function<void()> completion) {
  if (!key) return;
  {
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(*key); it != memory_.end()) {
      memoryCost_ -= it->second.cost;
      memoryOrder_.erase(it->second.order);
      memory_.erase(it);
    }
  }
  // Without disk removal, the completion runs synchronously on the caller's thread. Otherwise it
  // is posted to the main queue.
  if (!fromDisk) {
    if (completion) completion();
    return;
  }
  ioQueue_->async([this, k = *key, completion = std::move(completion)] {
    std::error_code ec;
    // Only the thumbnail file is removed; the origin copy stays.
    fs::remove(defaultCachePathForKey(k), ec);
    if (completion) platform::MainQueue::post(completion);
  });
}

void SDImageCache::clearMemory() {
  std::lock_guard lock(mutex_);
  memory_.clear();
  memoryOrder_.clear();
  memoryCost_ = 0;
}

void SDImageCache::clearDisk(std::function<void()> completion) {
  ioQueue_->async([this, completion = std::move(completion)] {
    std::error_code ec;
    fs::remove_all(diskCachePath_, ec);
    // The folder is recreated at once, with private permissions, so later stores find it.
    platform::createPrivateDirectories(diskCachePath_, ec);
    if (completion) platform::MainQueue::post(completion);
  });
}

void SDImageCache::cleanDisk(std::function<void()> completion) {
  ioQueue_->async([this, completion = std::move(completion)] {
    struct Entry {
      fs::path path;
      fs::file_time_type modified;
      uint64_t size;
    };
    // Wall time of the replaceable clock, so tests can age files without waiting.
    const auto expiry = platform::Clock::current().wallNow() - std::chrono::seconds(maxCacheAge.load());
    std::vector<Entry> kept;
    std::vector<fs::path> expired;
    uint64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(diskCachePath_, ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      // Entries whose modification time cannot be read are skipped. Their size is neither counted
      // nor removed.
      if (name.empty() || name[0] == '.') continue;  // hidden files (and writes in progress)
      std::error_code e2;
      if (it->is_directory(e2)) continue;
      const auto modified = it->last_write_time(e2);
      if (e2) continue;
      // A file whose last write is at or before the expiry is removed, whatever its size.
      if (std::chrono::file_clock::to_sys(modified) <= expiry) {
        expired.push_back(it->path());
        continue;
      }
      const uint64_t size = it->file_size(e2);
      // A size that cannot be read counts as 0, so it never makes the total overflow the limit.
      kept.push_back({it->path(), modified, e2 ? 0 : size});
      total += e2 ? 0 : size;
    }
    for (const auto& p : expired) fs::remove(p, ec);
    const uint64_t limit = maxCacheSize.load();
    // Over the limit, the oldest files go first until the total falls below half the limit. For
    // example, with a 100 MB limit and 130 MB kept, files are removed until under 50 MB remain. A
    // failed removal does not lower the total.
    if (limit != 0 && total > limit) {
      const uint64_t target = limit / 2;
      std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
      for (const auto& e : kept) {
        std::error_code e3;
        if (fs::remove(e.path, e3)) {
          total -= e.size;
          if (total < target) break;
        }
      }
    }
    if (completion) platform::MainQueue::post(completion);
  });
}

void SDImageCache::backgroundCleanDisk() {
  // No background-task grant on this platform: the clean-up runs on the disk queue.
  cleanDisk();
}

uint64_t SDImageCache::getSize() {
  uint64_t total = 0;
  // Running synchronously on the I/O queue makes the count include every store queued before the
  // call.
  ioQueue_->sync([&] {
    std::error_code ec;
    for (fs::directory_iterator it(diskCachePath_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_regular_file(e2)) total += it->file_size(e2);
    }
  });
  return total;
}

uint64_t SDImageCache::getDiskCount() {
  uint64_t count = 0;
  ioQueue_->sync([&] {
    std::error_code ec;
    // Counts every entry, hidden temporary files and folders included, unlike getSize.
    for (fs::directory_iterator it(diskCachePath_, ec), end; !ec && it != end; it.increment(ec)) ++count;
  });
  return count;
}

void SDImageCache::calculateSize(std::function<void(uint64_t, uint64_t)> completion) {
  ioQueue_->async([this, completion = std::move(completion)] {
    uint64_t count = 0, total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(diskCachePath_, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_regular_file(e2)) {
        total += it->file_size(e2);
        ++count;
      }
    }
    if (completion) platform::MainQueue::post([completion, count, total] { completion(count, total); });
  });
}

void SDImageCache::addReadOnlyCachePath(const fs::path& path) {
  std::lock_guard lock(mutex_);
  // A folder already added is not added twice. Folders are searched in the order added, after the
  // thumbnail folder.
  if (std::find(customPaths_.begin(), customPaths_.end(), path) == customPaths_.end()) {
    customPaths_.push_back(path);
  }
}

uint64_t SDImageCache::pendingDiskBytes() const {
  std::lock_guard lock(pendingMutex_);
  return pendingDiskBytes_;
}

size_t SDImageCache::diskStoresWaiting() const {
  std::lock_guard lock(pendingMutex_);
  return diskStoresWaiting_;
}

void SDImageCache::asyncOnDiskQueue(std::function<void()> work) { ioQueue_->async(std::move(work)); }

void SDImageCache::waitForDiskQueue() {
  // Returns once every task queued before it has run, because the queue is serial.
  ioQueue_->sync([] {});
}

}  // namespace kv
