// A small local store of notices and news in two property-list files of the documents
// folder, "HBZ_News.plist" and "HBZ_Notice.plist": each an array of dictionaries with
// the five texts "Content", "imageUrl", "type", "url" and "utc", oldest first. Reading
// chooses the file by the caller's message type (2 news, anything else notices);
// writing chooses it by the record's own type text (integer value 0 notices, else news).
// No lock: one thread at a time (the main thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Classes/model/Records.h"

namespace kv::model {

class NoticeManager {
 public:
  static constexpr const char* kNewsFile = "HBZ_News.plist";
  static constexpr const char* kNoticeFile = "HBZ_Notice.plist";

  // msgType 0 and no list yet.
  NoticeManager() = default;
  // Sets msgType, makes an empty list and loads the file of that type into it.
  explicit NoticeManager(int64_t msgType);

  // Makes the list when there is none, empties it and loads the file of `msgType`
  // (msgType itself stays).
  void reload(int64_t msgType);
  // Appends the records of the file of `msgType`; dropped while there is no list. A
  // missing or unreadable file gives no records; a key left out leaves its field unset.
  void loadLocalNotice(int64_t msgType);

  // Completes the record in place (absent texts, and an empty content or picture
  // address, become "") and appends it to the file its type selects, written whole
  // through a temporary file. False when the file could not be written (it keeps its
  // earlier contents).
  static bool save(NoticeInfo& notice);

  // The file read for a message type and the one written for a type text.
  static std::filesystem::path pathForMessageType(int64_t msgType);
  static std::filesystem::path pathForRecordType(const Text& type);

  int64_t msgType() const { return msgType_; }
  void setMsgType(int64_t type) { msgType_ = type; }
  const std::optional<std::vector<NoticeInfo>>& noticeArray() const { return noticeArray_; }
  void setNoticeArray(std::optional<std::vector<NoticeInfo>> list) { noticeArray_ = std::move(list); }

 private:
  int64_t msgType_ = 0;
  std::optional<std::vector<NoticeInfo>> noticeArray_;
};

}  // namespace kv::model
