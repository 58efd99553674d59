#include "Classes/model/BabyInfoManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <system_error>

#include "Classes/Categories/DocumentPath.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"

namespace fs = std::filesystem;

namespace kv::model {
namespace {

constexpr const char* kTag = "BabyInfoManager";
constexpr const char* kFolderName = "BabydataFilePath";
constexpr const char* kFileName = "Baby.plist";

// Keys of one entry of the baby file.
constexpr const char* kClassName = "kClassName";
constexpr const char* kBirthday = "kBirthday";
constexpr const char* kDuty = "kDuty";
constexpr const char* kAward = "kAward";
constexpr const char* kSexuality = "kSexuality";
constexpr const char* kAliaName = "kAliaName";
constexpr const char* kOld = "kOld";
constexpr const char* kHobby = "kHobby";
constexpr const char* kAvatarName = "kAvatarName";
constexpr const char* kActive = "kActive";
constexpr const char* kIndex = "kIndex";
constexpr const char* kSchoolIndex = "kSchoolIndex";
constexpr const char* kClassIndex = "kClassIndex";

std::mutex g_workObserverMutex;  // guards g_workObserver
std::function<void(BabyStoreWork)> g_workObserver;

void observeWork(BabyStoreWork work) {
  std::function<void(BabyStoreWork)> observer;
  {
    std::lock_guard lock(g_workObserverMutex);
    observer = g_workObserver;
  }
  if (observer) observer(work);
}

Text entryText(const platform::PlistValue& entry, const char* key) {
  const platform::PlistValue* v = entry.get(key);
  if (v == nullptr || v->string() == nullptr) return std::nullopt;
  return *v->string();
}

// A stored avatar name is read from a file that anyone with access to the folder can
// edit: only a plain name inside the folder is followed.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

ImageRef readAvatar(const fs::path& folder, const Text& fileName) {
  if (!fileName || !isPlainFileName(*fileName)) return nullptr;
  const fs::path path = folder / *fileName;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return nullptr;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxAvatarFileBytes) {
    platform::logWarning(kTag, "avatar " + *fileName + " left out: size " +
                                   (ec ? ec.message() : std::to_string(size)) + ", at most " +
                                   std::to_string(kMaxAvatarFileBytes) + " bytes");
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() > kMaxAvatarFileBytes) return nullptr;  // grew while reading
  observeWork(BabyStoreWork::DecodeAvatar);
  auto image = decodeImage(bytes);
  if (!image) return nullptr;
  return std::make_shared<const Image>(std::move(*image));
}

// Writes through a temporary file in the same folder and a rename, so the avatar is
// either the old picture or the new one.
bool writeFileAtomically(const fs::path& path, const std::string& bytes) {
  std::string tmpl = (path.parent_path() / ".avatar.XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    platform::logWarning(kTag, "avatar not written: " + std::string(std::strerror(errno)));
    return false;
  }
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    platform::logWarning(kTag, "avatar " + path.filename().string() + " not written: " +
                                   std::strerror(errno));
    ::unlink(tmpl.c_str());
  }
  return ok;
}

void fillIfUnset(Text& field, const char* value = "") {
  if (!field) field = value;
}

// The avatar file of the baby saved under `index`. Files are named after the baby, so
// two babies of one name would share one picture: a file that another entry already
// names goes to the later baby with "-2", "-3"... before ".png", recorded in its entry.
// A baby keeps the file its entry names while its name is unchanged and no other entry
// names that file (stores written before each name was unique may share one).
std::string avatarFileFor(const platform::PlistDictionary& dict, const std::string& index, const Text& name) {
  std::set<std::string> taken;
  for (const auto& [key, entry] : dict) {
    if (key == index || !entry.isDictionary()) continue;
    if (const Text file = entryText(entry, kAvatarName)) taken.insert(*file);
  }
  if (auto own = dict.find(index); own != dict.end() && own->second.isDictionary()) {
    const Text file = entryText(own->second, kAvatarName);
    if (file && isPlainFileName(*file) && !taken.count(*file) &&
        entryText(own->second, kAliaName) == name.value_or("")) {
      return *file;
    }
  }
  const std::string plain = avatarFileName(name);
  if (!taken.count(plain)) return plain;
  const std::string stem = plain.substr(0, plain.size() - 4);  // without ".png"
  for (size_t n = 2;; ++n) {
    std::string numbered = stem + "-" + std::to_string(n) + ".png";
    if (!taken.count(numbered)) return numbered;
  }
}

// The files are written on a queue of their own, in the order of the saves, so that no
// caller waits for the disk. Kept for the life of the process: at the exit it writes what
// it was given.
platform::SerialQueue& babyWriteQueue() {
  return platform::SerialQueue::shared("babyStore");
}

// Writes handed to the queue and not yet done, over every store: a read waits for them
// only when there are some.
std::atomic<int> g_pendingBabyWrites{0};

struct AvatarWrite {
  std::string file;
  ImageRef picture;
};

// What the folder holds, read from the disk: the file's dictionary and the avatars its
// entries name.
struct StoredBabies {
  platform::PlistValue root;
  std::map<std::string, ImageRef> avatars;
  std::optional<std::string> unreadable;  // why the file that was there could not be read
};

StoredBabies readStoredBabies(const fs::path& folder) {
  StoredBabies out;
  observeWork(BabyStoreWork::ReadFile);
  platform::PlistFileResult file = platform::readPropertyListFile(folder / kFileName);
  if (file.status == platform::PlistFileStatus::Unreadable) {
    out.unreadable = file.error;
    return out;
  }
  if (file.status != platform::PlistFileStatus::Loaded) return out;
  if (!file.value.isDictionary()) {
    out.unreadable = "not a dictionary";
    return out;
  }
  out.root = std::move(file.value);
  for (const auto& [key, entry] : *out.root.dictionary()) {
    if (!entry.isDictionary()) continue;
    const Text name = entryText(entry, kAvatarName);
    if (!name || out.avatars.count(*name)) continue;
    out.avatars[*name] = readAvatar(folder, name);
  }
  return out;
}

// The list as the file reads: one record per entry, in the file's order, its avatar the
// picture of the file its entry names.
std::vector<BabyInfo> babiesOf(const platform::PlistValue& root, const std::map<std::string, ImageRef>& avatars) {
  std::vector<BabyInfo> out;
  const platform::PlistDictionary* dict = root.dictionary();
  if (dict == nullptr) return out;
  for (const auto& [key, entry] : *dict) {
    if (!entry.isDictionary()) continue;
    BabyInfo b;
    b.name = entryText(entry, kAliaName);
    b.aliaName = b.name;
    b.className = entryText(entry, kClassName);
    b.birthday = entryText(entry, kBirthday);
    b.duty = entryText(entry, kDuty);
    b.award = entryText(entry, kAward);
    b.sexuality = entryText(entry, kSexuality);
    b.old = entryText(entry, kOld);
    b.hobby = entryText(entry, kHobby);
    if (const Text file = entryText(entry, kAvatarName); file && isPlainFileName(*file)) {
      if (auto it = avatars.find(*file); it != avatars.end()) b.avatar = it->second;
    }
    const Text active = entryText(entry, kActive);
    b.active = active && platform::boolFromText(*active);
    b.index = entryText(entry, kIndex);
    b.schoolIndex = entryText(entry, kSchoolIndex);
    b.classIndex = entryText(entry, kClassIndex);
    out.push_back(std::move(b));
  }
  return out;
}

// On the queue: one save's files. The avatar first, then the file that names it.
void writeSavedBaby(const fs::path& folder, const platform::PlistValue& root, const std::optional<AvatarWrite>& avatar,
                    const std::optional<std::string>& unreadable) {
  std::error_code ec;
  platform::createPrivateDirectories(folder, ec);
  if (ec) platform::logWarning(kTag, "folder " + folder.string() + " not made: " + ec.message());
  const fs::path file = folder / kFileName;
  if (unreadable) {
    // Writing over a file we cannot read would lose every other baby in it: keep it
    // aside for inspection and start a new one.
    const fs::path aside = folder / (std::string(kFileName) + ".unreadable");
    fs::rename(file, aside, ec);
    platform::logWarning(kTag, "Baby.plist unreadable (" + *unreadable + "), kept as " + aside.filename().string() +
                                   (ec ? " failed: " + ec.message() : std::string()));
  }
  if (avatar) {
    observeWork(BabyStoreWork::EncodeAvatar);
    if (auto png = encodePng(*avatar->picture)) {
      observeWork(BabyStoreWork::WriteAvatar);
      writeFileAtomically(folder / avatar->file, *png);
    }
  }
  observeWork(BabyStoreWork::WriteFile);
  if (!platform::writePropertyListFile(file, root)) {
    platform::logWarning(kTag, "Baby.plist not written; the previous file stays");
  }
}

void waitForPendingBabyWrites() {
  if (g_pendingBabyWrites.load() > 0) babyWriteQueue().sync([] {});
}

}  // namespace

std::string avatarFileName(const Text& name) {
  std::string base = name.value_or("");
  for (char& c : base) {
    if (c == '/' || c == '\0') c = '_';
  }
  for (char& c : base) {
    if (c != '.') break;
    c = '_';
  }
  if (base.empty()) base = "_";
  return base + ".png";
}

BabyInfoManager& BabyInfoManager::sharedManager() {
  static BabyInfoManager manager;
  return manager;
}

BabyInfoManager::BabyInfoManager() { reloadBabys(); }

std::vector<BabyInfo> BabyInfoManager::babys() const {
  std::lock_guard lock(mutex_);
  return babys_;
}

void BabyInfoManager::reloadBabys() {
  waitForPendingBabyWrites();
  StoredBabies stored = readStoredBabies(babyDataFilePath());
  std::lock_guard lock(mutex_);
  stored_ = std::move(stored.root);
  avatars_ = std::move(stored.avatars);
  unreadable_ = std::move(stored.unreadable);
  babys_ = babiesOf(stored_, avatars_);
}

fs::path BabyInfoManager::folderPath() const {
  return fs::path(documentPath()) / kFolderName;
}

fs::path BabyInfoManager::babyDataFilePath() const {
  const fs::path folder = folderPath();
  std::error_code ec;
  platform::createPrivateDirectories(folder, ec);
  if (ec) platform::logWarning(kTag, "folder " + folder.string() + " not made: " + ec.message());
  return folder;
}

void BabyInfoManager::saveBaby(BabyInfo& baby) {
  const fs::path folder = folderPath();
  std::lock_guard lock(mutex_);
  platform::PlistDictionary& dict = *stored_.dictionary();

  fillIfUnset(baby.className);
  fillIfUnset(baby.birthday);
  fillIfUnset(baby.duty);
  fillIfUnset(baby.award);
  fillIfUnset(baby.sexuality);
  fillIfUnset(baby.aliaName);
  fillIfUnset(baby.old);
  fillIfUnset(baby.hobby);
  fillIfUnset(baby.schoolIndex);
  fillIfUnset(baby.classIndex);
  fillIfUnset(baby.index, "0");

  if (baby.active) {
    for (auto& [key, entry] : dict) {
      if (key != *baby.index && entry.isDictionary()) entry.set(kActive, "NO");
    }
  }

  const std::string avatarName = avatarFileFor(dict, *baby.index, baby.name);
  std::optional<AvatarWrite> avatar;
  if (baby.avatar) {
    if (encodableAsPng(*baby.avatar)) {
      avatars_[avatarName] = baby.avatar;
      avatar = AvatarWrite{avatarName, baby.avatar};
    } else {
      platform::logWarning(kTag, "avatar of baby " + *baby.index + " not encodable");
    }
  }

  platform::PlistValue entry;
  entry.set(kClassName, *baby.className);
  entry.set(kBirthday, *baby.birthday);
  entry.set(kDuty, *baby.duty);
  entry.set(kAward, *baby.award);
  entry.set(kSexuality, *baby.sexuality);
  entry.set(kAliaName, baby.name.value_or(""));
  entry.set(kOld, *baby.old);
  entry.set(kHobby, *baby.hobby);
  entry.set(kAvatarName, avatarName);
  entry.set(kActive, baby.active ? "1" : "0");
  entry.set(kIndex, *baby.index);
  entry.set(kSchoolIndex, *baby.schoolIndex);
  entry.set(kClassIndex, *baby.classIndex);
  dict[*baby.index] = std::move(entry);
  babys_ = babiesOf(stored_, avatars_);

  // Handed over under the lock, so the queue writes the saves in the order they changed
  // the list; the queue takes copies and never this lock.
  ++g_pendingBabyWrites;
  babyWriteQueue().async([folder, root = stored_, avatar = std::move(avatar), unreadable = unreadable_] {
    writeSavedBaby(folder, root, avatar, unreadable);
    --g_pendingBabyWrites;
  });
  unreadable_.reset();
}

std::optional<BabyInfo> BabyInfoManager::getActiveBaby() const {
  std::lock_guard lock(mutex_);
  for (const BabyInfo& b : babys_) {
    if (b.active) return b;
  }
  if (babys_.empty()) return std::nullopt;
  return babys_.front();
}

std::optional<BabyInfo> BabyInfoManager::getBaby(std::string_view index) const {
  std::lock_guard lock(mutex_);
  for (const BabyInfo& b : babys_) {
    if (b.index && *b.index == index) return b;
  }
  return std::nullopt;
}

bool BabyInfoManager::updateInMemory(const BabyInfo& baby) {
  std::lock_guard lock(mutex_);
  for (BabyInfo& b : babys_) {
    if (b.index && baby.index && *b.index == *baby.index) {
      b.name = baby.name;
      b.sexuality = baby.sexuality;
      b.birthday = baby.birthday;
      b.hobby = baby.hobby;
      if (baby.avatar) b.avatar = baby.avatar;
      return true;
    }
  }
  return false;
}

void BabyInfoManager::removeCache() {
  const fs::path folder = folderPath();
  std::future<void> removed;
  {
    std::lock_guard lock(mutex_);
    stored_ = platform::PlistValue();
    avatars_.clear();
    unreadable_.reset();
    // In the queue's order: after the saves before it, before those after it.
    auto done = std::make_shared<std::promise<void>>();
    removed = done->get_future();
    ++g_pendingBabyWrites;
    babyWriteQueue().async([folder, done] {
      std::error_code ec;
      observeWork(BabyStoreWork::RemoveFolder);
      fs::remove_all(folder, ec);
      if (ec) platform::logWarning(kTag, "folder " + folder.string() + " not removed: " + ec.message());
      --g_pendingBabyWrites;
      done->set_value();
    });
  }
  removed.wait();
}

void BabyInfoManager::waitForWrites() {
  babyWriteQueue().sync([] {});
}

void setBabyStoreWorkObserverForTesting(std::function<void(BabyStoreWork)> observer) {
  std::lock_guard lock(g_workObserverMutex);
  g_workObserver = std::move(observer);
}

}  // namespace kv::model
