/*
 * Reads and appends the notice and news property-list files. A manager object holds one loaded
 * list: the constructor makes it empty and fills it, reload empties it and refills it, and
 * loadLocalNotice only appends, so calling it twice without reload doubles the records. Saving is
 * static and works on the file alone: it reads the whole array, adds one dictionary and writes the
 * file back. A loaded list does not see the new record until it is reloaded.
 */
#include "Classes/model/NoticeManager.h"

#include "Classes/Categories/DocumentPath.h"
#include "Classes/Categories/NumberValue.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/PropertyList.h"

namespace kv::model {

namespace {

constexpr const char* kNoticeManagerTag = "NoticeManager";

// Unset when the key is missing or holds anything but a string, so a number stored under "type"
// reads as unset.
Text textOf(const platform::PlistValue& entry, const char* key) {
  const platform::PlistValue* v = entry.get(key);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

}  // namespace

NoticeManager::NoticeManager(int64_t msgType) : msgType_(msgType), noticeArray_(std::vector<NoticeInfo>{}) {
  loadLocalNotice(msgType);
}

std::filesystem::path NoticeManager::pathForMessageType(int64_t msgType) {
  // Only 2 picks the news file; 0, 1 and any other type read the notices.
  return std::filesystem::path(documentPath()) / (msgType == 2 ? kNewsFile : kNoticeFile);
}

std::filesystem::path NoticeManager::pathForRecordType(const Text& type) {
  // Any nonzero value, "1" as well as "2", selects news; an unset type counts as 0 and selects
  // notices.
  const int64_t value = type ? integerValue(*type) : 0;
  return std::filesystem::path(documentPath()) / (value != 0 ? kNewsFile : kNoticeFile);
}

void NoticeManager::reload(int64_t msgType) {
  if (!noticeArray_) noticeArray_.emplace();
  noticeArray_->clear();
  loadLocalNotice(msgType);
}

void NoticeManager::loadLocalNotice(int64_t msgType) {
  const std::filesystem::path path = pathForMessageType(msgType);
  const platform::PlistFileResult file = platform::readPropertyListFile(path);
  if (file.status == platform::PlistFileStatus::Unreadable)
    platform::logWarning(kNoticeManagerTag,
                         path.filename().string() + " unreadable (" + file.error + "), read as empty");
  const platform::PlistArray* entries = file.value.array();
  // A default-constructed manager has no list, so nothing is read into it until reload makes one.
  if (!entries || !noticeArray_) return;
  for (const platform::PlistValue& entry : *entries) {
    NoticeInfo n;
    n.content = textOf(entry, "Content");
    n.imgurl = textOf(entry, "imageUrl");
    n.type = textOf(entry, "type");
    n.detailUrl = textOf(entry, "url");
    n.notifytime = textOf(entry, "utc");
    noticeArray_->push_back(std::move(n));
  }
}

bool NoticeManager::save(NoticeInfo& notice) {
  if (!notice.content || notice.content->empty()) notice.content = "";
  if (!notice.imgurl || notice.imgurl->empty()) notice.imgurl = "";
  if (!notice.type) notice.type = "";
  if (!notice.detailUrl) notice.detailUrl = "";
  if (!notice.notifytime) notice.notifytime = "";

  const std::filesystem::path path = pathForRecordType(notice.type);
  platform::PlistFileResult file = platform::readPropertyListFile(path);
  platform::PlistArray entries;
  // Earlier entries are carried over only when the file holds an array; otherwise the written file
  // starts from this record alone.
  if (const platform::PlistArray* old = file.value.array()) entries = *old;

  platform::PlistDictionary d;
  d["imageUrl"] = *notice.imgurl;
  d["Content"] = *notice.content;
  d["type"] = *notice.type;
  d["url"] = *notice.detailUrl;
  d["utc"] = *notice.notifytime;
  entries.emplace_back(std::move(d));
  if (!platform::writePropertyListFile(path, platform::PlistValue(std::move(entries)))) {
    platform::logWarning(kNoticeManagerTag, path.filename().string() + " not written; the previous file stays");
    return false;
  }
  return true;
}

}  // namespace kv::model
