#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kv::model {

// The last time each kind of query ran, kept by event name in the property-list
// dictionary "LastQueryDate" of the documents folder. Dates are kept in whole seconds.
class QeuryDateCache {
 public:
  using Date = std::chrono::system_clock::time_point;

  // Stores `date` under `event`; the file is rewritten atomically. False when it could
  // not be written (the previous file stays).
  static bool updateQeryDateForEvent(const std::string& event, Date date);
  // The date stored under `event`; none when there is none or the file is unreadable.
  static std::optional<Date> lastQeuryDateForEvent(const std::string& event);
};

}  // namespace kv::model
