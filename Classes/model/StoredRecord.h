#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Classes/model/Text.h"
#include "Platform/Core/ObjectStore.h"

namespace kv::model {

// The base of the typed records of the object store: one stored (or detached) object,
// read and written by attribute. A record made with no object is "none" (false); its
// reads give empty values and its writes do nothing.
class StoredRecord {
 public:
  StoredRecord() = default;
  explicit StoredRecord(platform::ObjectRef object) : object_(std::move(object)) {}

  explicit operator bool() const { return object_ != nullptr; }
  const platform::ObjectRef& object() const { return object_; }
  // The same object (not merely equal values).
  bool operator==(const StoredRecord& other) const { return object_ == other.object_; }

 protected:
  Text textOf(const std::string& key) const { return object_ ? object_->text(key) : std::nullopt; }
  bool setTextOf(const std::string& key, Text value) { return object_ && object_->setText(key, std::move(value)); }
  // A 32-bit field; a stored value outside the range reads as the nearest end.
  int32_t int32Of(const std::string& key) const {
    const int64_t v = object_ ? object_->integer(key) : 0;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
  }
  int64_t integerOf(const std::string& key) const { return object_ ? object_->integer(key) : 0; }
  bool setIntegerOf(const std::string& key, int64_t v) { return object_ && object_->setInteger(key, v); }
  bool booleanOf(const std::string& key) const { return object_ && object_->boolean(key); }
  bool setBooleanOf(const std::string& key, bool v) { return object_ && object_->setBoolean(key, v); }
  std::vector<std::string> listOf(const std::string& key) const {
    return object_ ? object_->list(key) : std::vector<std::string>{};
  }
  bool setListOf(const std::string& key, std::vector<std::string> v) {
    return object_ && object_->setList(key, std::move(v));
  }

  platform::ObjectRef object_;
};

}  // namespace kv::model
