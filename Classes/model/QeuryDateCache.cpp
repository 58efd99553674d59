/*
 * Keeps one date per event name in a single property-list dictionary. Both calls take the same
 * process-wide mutex, so within this process a read never interleaves with an update.
 */
#include "Classes/model/QeuryDateCache.h"

#include <filesystem>
#include <mutex>

#include "Classes/Categories/DocumentPath.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/PropertyList.h"

namespace kv::model {
namespace {

// Guards the read-change-write of the file, so two updates from different threads do
// not drop each other's event.
std::mutex& fileMutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path filePath() {
  return std::filesystem::path(documentPath()) / "LastQueryDate";
}

}  // namespace

bool QeuryDateCache::updateQeryDateForEvent(const std::string& event, Date date) {
  std::lock_guard lock(fileMutex());
  const auto path = filePath();
  platform::PlistFileResult file = platform::readPropertyListFile(path);
  platform::PlistValue root = file.value;
  // Content that is not a dictionary is discarded, and the event is set on a fresh root.
  if (!root.isDictionary()) root = platform::PlistValue();
  // Fractions of a second are cut, so a query at 10.9 s past a minute is stored as 10 s past it.
  root.set(event, platform::PlistDate{std::chrono::time_point_cast<std::chrono::seconds>(date)});
  if (!platform::writePropertyListFile(path, root)) {
    platform::logWarning("QeuryDateCache", "LastQueryDate not written for " + event);
    return false;
  }
  return true;
}

std::optional<QeuryDateCache::Date> QeuryDateCache::lastQeuryDateForEvent(const std::string& event) {
  std::lock_guard lock(fileMutex());
  const platform::PlistFileResult file = platform::readPropertyListFile(filePath());
  const platform::PlistValue* v = file.value.get(event);
  if (v == nullptr) return std::nullopt;
  return v->date();
}

}  // namespace kv::model
