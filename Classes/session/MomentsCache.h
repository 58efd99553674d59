#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

// What the notice query hands to the moments cache: the notices reply carries the
// latest moments ("notifications"."topic"), and a moments query ("type" 2) asks the
// cache to drop what it has loaded. The session calls these on the caller's thread,
// outside its own lock.
class MomentsCache {
 public:
  virtual ~MomentsCache() = default;

  // Drops the topics loaded into memory; the next read goes to the store.
  virtual void reload() = 0;
  // Deletes the stored comments whose index equals `index` ("-1": added on this phone
  // and not confirmed; "0").
  virtual void deleteAllComments(const std::string& index) = 0;
  // Keeps only the `n` newest stored topics.
  virtual void reserveCount(int64_t n) = 0;
  // Stores the reply's topic list; none when the reply had no "topic".
  virtual void cacheTopic(const std::optional<nlohmann::json>& topics) = 0;
};

}  // namespace kv
