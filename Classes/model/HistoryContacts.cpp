#include "Classes/model/HistoryContacts.h"

#include "Classes/Categories/DocumentPath.h"
#include "Classes/Categories/NumberValue.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/SerialQueue.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace kv::model {
namespace {

constexpr const char* kHistoryContactsTag = "HistoryContacts";

using platform::PlistDictionary;
using platform::PlistValue;

// The file's dictionary; none when the file is missing, unreadable or holds no
// dictionary.
std::optional<PlistDictionary> readIndex(const std::filesystem::path& path) {
  // An unreadable file is logged by the reader.
  platform::PlistFileResult file = platform::readPropertyListFile(path);
  if (file.status != platform::PlistFileStatus::Loaded) return std::nullopt;
  const PlistDictionary* entries = file.value.dictionary();
  if (!entries) {
    platform::logWarning(kHistoryContactsTag,
                         "conversation index " + path.filename().string() + " holds no dictionary");
    return std::nullopt;
  }
  return *entries;
}

void writeIndex(const std::filesystem::path& path, const PlistDictionary& entries) {
  // The old file stays whole when this fails.
  if (!platform::writePropertyListFile(path, PlistValue(entries))) {
    platform::logWarning(kHistoryContactsTag, "cannot write the conversation index " + path.filename().string());
  }
}

bool removeIndex(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) {
    platform::logWarning(kHistoryContactsTag, "cannot remove " + path.filename().string() + ": " + ec.message());
    return false;
  }
  return true;
}

// The files are written on a queue of their own, so an update made on the main thread
// (a message sent, a poll filed, a conversation opened) never waits for the disk. Until
// the queue has written a file, what it is to hold answers every call in its place: a
// caller reads what it wrote before, whoever reads.
platform::SerialQueue& writeQueue() {
  return platform::SerialQueue::shared("conversationIndex");
}

struct Pending {
  std::optional<PlistDictionary> entries;  // none: the file is to be removed
  uint64_t version = 0;                    // raised by every change not yet written
  bool queued = false;                     // a write of this file waits on the queue
};
struct PendingFiles {
  std::mutex mutex;                                // guards the fields below
  std::map<std::filesystem::path, Pending> files;  // per file, what it is to hold
  // The number whose conversations the files hold, once the files were removed for it;
  // none: anyone's.
  std::optional<std::string> account;
  // The chat screen on view and its conversation (partner none: a class group's).
  const void* viewer = nullptr;
  std::optional<std::string> viewedPartner;
};
// Kept for the life of the process: the queue writes what it was given at the exit,
// after the statics made before it are gone.
PendingFiles& pendingFiles() {
  static PendingFiles* pending = new PendingFiles;
  return *pending;
}

// Writes (or removes) the file as it is to be now; forgets it once nothing newer came
// meanwhile. On the queue.
void writePending(const std::filesystem::path& path) {
  std::optional<PlistDictionary> entries;
  uint64_t version = 0;
  PendingFiles& pending = pendingFiles();
  {
    std::lock_guard lock(pending.mutex);
    auto it = pending.files.find(path);
    if (it == pending.files.end()) return;
    it->second.queued = false;
    entries = it->second.entries;
    version = it->second.version;
  }
  if (entries)
    writeIndex(path, *entries);
  else
    removeIndex(path);
  std::lock_guard lock(pending.mutex);
  if (auto it = pending.files.find(path);
      it != pending.files.end() && it->second.version == version && !it->second.queued)
    pending.files.erase(it);
}

// The file is to hold `entries` (none: to be removed). Under the pending files' mutex.
// True when its write is to be queued (queueWrite), once the mutex is let go.
[[nodiscard]] bool setPendingLocked(const std::filesystem::path& path, std::optional<PlistDictionary> entries) {
  Pending& p = pendingFiles().files[path];
  p.entries = std::move(entries);
  ++p.version;
  if (p.queued) return false;
  p.queued = true;
  return true;
}

// Never under the pending files' mutex: once the queues have ended (the process exits),
// the write runs here, on the caller's thread, and takes it.
void queueWrite(const std::filesystem::path& path) {
  writeQueue().async([path] { writePending(path); });
}

// What the file holds, or is to hold once written; none for a missing, unreadable or
// removed file. Under the pending files' mutex (the file is read under it when nothing is
// pending).
std::optional<PlistDictionary> currentLocked(const std::filesystem::path& path) {
  PendingFiles& pending = pendingFiles();
  if (auto it = pending.files.find(path); it != pending.files.end()) return it->second.entries;
  return readIndex(path);
}

// The same for a query on any thread: a file is read outside the lock, so a writer on
// the main thread never waits for another thread's reading.
std::optional<PlistDictionary> current(const std::filesystem::path& path) {
  {
    PendingFiles& pending = pendingFiles();
    std::lock_guard lock(pending.mutex);
    if (auto it = pending.files.find(path); it != pending.files.end()) return it->second.entries;
  }
  return readIndex(path);
}

// The integer an unread count holds: a number, or the leading integer of a text ("3"),
// as the platform reads one; 0 for anything else. A real beyond the integers counts as
// the nearest one, a NaN (no number at all) as 0.
int64_t countOf(const PlistValue* value) {
  if (!value) return 0;
  if (auto i = value->integer()) return *i;
  if (auto r = value->real()) {
    if (std::isnan(*r)) return 0;
    if (*r >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
    if (*r <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*r);
  }
  if (auto b = value->boolean()) return *b ? 1 : 0;
  const std::string* text = value->string();
  return text ? integerValue(*text) : 0;
}

model::Text textOf(const PlistDictionary& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  const std::string* text = it->second.string();
  return text ? model::Text(*text) : model::Text(std::string());
}

// Steps 2-4 of an update, on the index read: find or start the entry, count, fill.
void apply(PlistDictionary& entries, bool group, const std::string& key, const model::Text& message,
           const std::string& dateTime, const model::Text& name, const model::Text& avatarUrl, bool read) {
  PlistDictionary entry;
  int64_t n = 0;
  if (auto it = entries.find(key); it != entries.end() && it->second.dictionary()) {
    entry = *it->second.dictionary();
    auto count = entry.find(kUnReadCount);
    n = countOf(count == entry.end() ? nullptr : &count->second);
  }
  if (!read && n < std::numeric_limits<int64_t>::max()) ++n;
  entry[kUnReadCount] = PlistValue(n);
  entry[kNewsMsg] = PlistValue(message.value_or(""));
  entry[kMsgTime] = PlistValue(dateTime);
  if (!group) entry[kAvatarUrl] = PlistValue(avatarUrl.value_or(""));
  entry[kHistoryName] = PlistValue(name.value_or(""));
  entries[key] = PlistValue(std::move(entry));
}

// Steps 1-5 of an update: read, apply, write back (on the queue).
void update(bool group, const std::string& key, const model::Text& message, const std::string& dateTime,
            const model::Text& name, const model::Text& avatarUrl, bool read) {
  const std::filesystem::path path = HistoryContacts::filePath(group);
  bool write = false;
  {
    std::lock_guard lock(pendingFiles().mutex);
    PlistDictionary entries = currentLocked(path).value_or(PlistDictionary{});
    apply(entries, group, key, message, dateTime, name, avatarUrl, read);
    write = setPendingLocked(path, std::move(entries));
  }
  if (write) queueWrite(path);
}

// A class-group message: a group index that is not empty and reads as 0 or more ("-1"
// marks a message between two people).
bool isGroupMessage(const model::ChatMessage& message) {
  const std::string group = message.groupIndex.value_or("");
  return !group.empty() && integerValue(group) >= 0;
}

}  // namespace

std::filesystem::path HistoryContacts::filePath(bool group) {
  return std::filesystem::path(documentPath()) / (group ? kGroupHistoryMsgFile : kHistoryContactsFile);
}

void HistoryContacts::updateHistoryContact(const model::Text& message, const std::string& dateTime,
                                           const model::PersonInfo& person, bool read) {
  if (!person.index) {
    platform::logWarning(kHistoryContactsTag, "a conversation without a partner index is not filed");
    return;
  }
  update(false, *person.index, message, dateTime, person.name, person.avatarUrl, read);
}

void HistoryContacts::updateGroupMsg(const model::Text& message, const std::string& dateTime, const model::Text& name,
                                     const std::string& groupIndex, bool read) {
  update(true, groupIndex, message, dateTime, name, std::nullopt, read);
}

void HistoryContacts::fileMessages(const std::vector<Filing>& filings) {
  // Each index read once, the filings applied to it in order, and written once: the
  // file that one update after another would leave, without reading and rewriting it
  // for every message.
  for (bool group : {false, true}) {
    const std::filesystem::path path = filePath(group);
    bool write = false;
    {
      std::lock_guard lock(pendingFiles().mutex);
      std::optional<PlistDictionary> entries;
      for (const Filing& f : filings) {
        if (f.groupIndex.has_value() != group) continue;
        if (!group && !f.person.index) {
          platform::logWarning(kHistoryContactsTag, "a conversation without a partner index is not filed");
          continue;
        }
        if (!entries) entries = currentLocked(path).value_or(PlistDictionary{});
        apply(*entries, group, group ? *f.groupIndex : *f.person.index, f.message, f.dateTime, f.person.name,
              group ? std::nullopt : f.person.avatarUrl, f.read);
      }
      if (entries) write = setPendingLocked(path, std::move(entries));
    }
    if (write) queueWrite(path);
  }
}

void HistoryContacts::filePolled(const std::vector<model::ChatMessage>& messages, const std::string& userIndex,
                                 const std::string& account) {
  // On the queue, where the files are removed for another account: a filing either comes
  // before such a removal or finds the index taken.
  writeQueue().sync([&] {
    // Only this queue writes the files: a file read here, outside the lock so that no
    // writer on the main thread waits for it, is what the file holds while nothing is
    // pending for it.
    std::optional<PlistDictionary> read[2];
    PendingFiles& pending = pendingFiles();
    for (bool group : {false, true}) {
      const std::filesystem::path path = filePath(group);
      bool isPending = false;
      {
        std::lock_guard lock(pending.mutex);
        isPending = pending.files.count(path) > 0;
      }
      if (!isPending) read[group] = readIndex(path);
    }
    bool write[2] = {false, false};
    {
      std::lock_guard lock(pending.mutex);
      if (pending.account && *pending.account != account) {
        platform::logInfo(kHistoryContactsTag, "a poll of an account signed out since is not filed");
        return;
      }
      std::vector<Filing> filings;
      for (const model::ChatMessage& message : messages) {
        if (message.senderIndex != userIndex && message.receiverIndex != userIndex) continue;
        Filing f;
        f.message = message.content;
        f.dateTime = message.sendTime.value_or("");
        f.person.name = message.senderName;
        if (isGroupMessage(message)) {
          f.groupIndex = *message.groupIndex;
          f.read = pending.viewer && !pending.viewedPartner;
        } else {
          f.person.index = message.senderIndex;
          f.person.avatarUrl = message.avatorUrl;
          f.read = pending.viewer && pending.viewedPartner && message.senderIndex == pending.viewedPartner;
        }
        filings.push_back(std::move(f));
      }
      for (bool group : {false, true}) {
        const std::filesystem::path path = filePath(group);
        std::optional<PlistDictionary> entries;
        for (const Filing& f : filings) {
          if (f.groupIndex.has_value() != group) continue;
          if (!group && !f.person.index) continue;
          if (!entries) {
            auto it = pending.files.find(path);
            entries = (it != pending.files.end() ? it->second.entries : read[group]).value_or(PlistDictionary{});
          }
          apply(*entries, group, group ? *f.groupIndex : *f.person.index, f.message, f.dateTime, f.person.name,
                group ? std::nullopt : f.person.avatarUrl, f.read);
        }
        if (entries) write[group] = setPendingLocked(path, std::move(entries));
      }
    }
    for (bool group : {false, true}) {
      if (write[group]) queueWrite(filePath(group));
    }
  });
}

void HistoryContacts::setConversationOnView(const void* screen, const std::optional<std::string>& partner) {
  PendingFiles& pending = pendingFiles();
  std::lock_guard lock(pending.mutex);
  pending.viewer = screen;
  pending.viewedPartner = partner;
}

void HistoryContacts::clearConversationOnView(const void* screen) {
  PendingFiles& pending = pendingFiles();
  std::lock_guard lock(pending.mutex);
  if (pending.viewer != screen) return;
  pending.viewer = nullptr;
  pending.viewedPartner.reset();
}

void HistoryContacts::setMsgReadAboutPerson(const model::PersonInfo& person, bool group) {
  const std::filesystem::path path = filePath(group);
  bool write = false;
  {
    std::lock_guard lock(pendingFiles().mutex);
    std::optional<PlistDictionary> entries = currentLocked(path);
    if (!entries) return;
    const std::string key = person.index.value_or("");
    if (auto it = entries->find(key); person.index && it != entries->end()) {
      if (PlistDictionary* entry = it->second.dictionary()) (*entry)[kUnReadCount] = PlistValue(int64_t{0});
    }
    write = setPendingLocked(path, std::move(entries));
  }
  if (write) queueWrite(path);
}

std::vector<model::PersonInfo> HistoryContacts::QueryHistoryContacts(bool group) {
  std::vector<model::PersonInfo> out;
  std::optional<PlistDictionary> entries = current(filePath(group));
  if (!entries) return out;
  for (const auto& [key, value] : *entries) {
    const PlistDictionary* entry = value.dictionary();
    if (!entry) {
      platform::logWarning(kHistoryContactsTag, "conversation entry " + key + " is no dictionary; left out");
      continue;
    }
    model::PersonInfo person;
    person.index = key;
    person.lastMessage = textOf(*entry, kNewsMsg);
    if (!group) person.avatarUrl = textOf(*entry, kAvatarUrl);
    person.name = textOf(*entry, kHistoryName);
    auto count = entry->find(kUnReadCount);
    person.unReadMsgCount = countOf(count == entry->end() ? nullptr : &count->second);
    person.dateTime = textOf(*entry, kMsgTime);
    out.push_back(std::move(person));
  }
  return out;
}

bool HistoryContacts::getUnReadMsgCunt() {
  for (bool group : {false, true}) {
    for (const model::PersonInfo& p : QueryHistoryContacts(group)) {
      if (p.unReadMsgCount > 0) return true;
    }
  }
  return false;
}

bool HistoryContacts::removeHistoryFiles(const std::optional<std::string>& account) {
  // After the writes handed to the queue before: none of them brings a file back.
  bool ok = true;
  writeQueue().sync([&] {
    {
      PendingFiles& pending = pendingFiles();
      std::lock_guard lock(pending.mutex);
      pending.account = account;
    }
    for (bool group : {false, true}) {
      const std::filesystem::path path = filePath(group);
      PendingFiles& pending = pendingFiles();
      uint64_t version = 0;
      {
        std::lock_guard lock(pending.mutex);
        Pending& p = pending.files[path];
        p.entries.reset();  // read as missing from now on
        version = ++p.version;
      }
      ok = removeIndex(path) && ok;
      std::lock_guard lock(pending.mutex);
      if (auto it = pending.files.find(path);
          it != pending.files.end() && it->second.version == version && !it->second.queued)
        pending.files.erase(it);
    }
  });
  return ok;
}

void HistoryContacts::waitForWrites() {
  writeQueue().sync([] {});
}

}  // namespace kv::model
