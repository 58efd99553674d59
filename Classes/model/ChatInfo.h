#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Classes/model/StoredRecord.h"

namespace kv::model {

// One stored chat message. Every attribute but localIndex is a text. Rows are only
// ever inserted; the chat screen lists a conversation by localIndex.
class ChatInfo : public StoredRecord {
 public:
  static constexpr const char* kEntity = "ChatInfo";
  using StoredRecord::StoredRecord;

  // A new row in the unit of work `ctx`, numbered with the count of rows this one
  // included. The count is taken inside the unit's transaction, which holds the store's
  // write lock, so rows stored by the chat poll and by the chat screen, each through
  // here, never share a number. None when the row cannot be made (the unit then fails).
  static std::optional<ChatInfo> insertNumbered(platform::ObjectContext& ctx);

  int32_t localIndex() const { return int32Of("localIndex"); }
  void setLocalIndex(int32_t v) { setIntegerOf("localIndex", v); }
  // The server's message index (polled rows only).
  Text remoteIndex() const { return textOf("remoteIndex"); }
  void setRemoteIndex(Text v) { setTextOf("remoteIndex", std::move(v)); }
  // "0" between two people, "1" class group (sent rows only).
  Text type() const { return textOf("type"); }
  void setType(Text v) { setTextOf("type", std::move(v)); }
  Text content() const { return textOf("content"); }
  void setContent(Text v) { setTextOf("content", std::move(v)); }
  Text attach() const { return textOf("attach"); }
  void setAttach(Text v) { setTextOf("attach", std::move(v)); }
  Text senderIndex() const { return textOf("senderIndex"); }
  void setSenderIndex(Text v) { setTextOf("senderIndex", std::move(v)); }
  Text receiverIndex() const { return textOf("receiverIndex"); }
  void setReceiverIndex(Text v) { setTextOf("receiverIndex", std::move(v)); }
  Text status() const { return textOf("status"); }
  void setStatus(Text v) { setTextOf("status", std::move(v)); }
  Text groupIndex() const { return textOf("groupIndex"); }
  void setGroupIndex(Text v) { setTextOf("groupIndex", std::move(v)); }
  // Seconds since 1970, no decimals.
  Text sendTime() const { return textOf("sendTime"); }
  void setSendTime(Text v) { setTextOf("sendTime", std::move(v)); }
};

}  // namespace kv::model
