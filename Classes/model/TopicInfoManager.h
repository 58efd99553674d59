#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Classes/model/TopicInfo.h"
#include "Platform/Core/ObjectStore.h"

namespace kv::model {

// The moments cache: the topics the web service returned, kept in the object store,
// and the topics being published that the server does not have yet (in memory only).
//
// Each operation that changes the store is one unit of work, committed before it
// returns (true), or nothing of it is kept (false, logged). Without a store (it could
// not be opened) the changes answer false and the reads are empty.
class TopicInfoManager {
 public:
  // The process's manager, over the process's store (sharedStore(), read at each call).
  static TopicInfoManager& sharedManager();
  // A manager over `store`; none: the process's store.
  explicit TopicInfoManager(std::shared_ptr<platform::ObjectStore> store = nullptr);

  // Merges the reply topics (the "topic" list of "get_topic", "send_topic" and
  // "get_notify") into the store. `ownIndex` is the signed-in user's index: a like of
  // theirs sets selfSupport. An entry that is no object is passed over; a value that is
  // not a list changes nothing.
  bool cacheTopic(const nlohmann::json& topics, const std::string& ownIndex);
  // The same merge as one unit given to the store's queue without waiting for it (the
  // main thread's way: it never waits on the store). `done`, when given, is called on the
  // main queue with whether it was kept, once the store's observers have heard of it; at
  // once with false when there is nothing to merge or no store.
  void cacheTopicLater(nlohmann::json topics, std::string ownIndex, std::function<void(bool)> done = {});
  // The likes of a reply topic into `topic` (of the unit of work `ctx`): supportArray
  // becomes their names in order (a like without "user_name" adds none), selfSupport
  // becomes true when one is `ownIndex`'s, and is never set back to false here.
  static void addSupoort(const nlohmann::json& supports, TopicInfo& topic, platform::ObjectContext& ctx,
                         const std::string& ownIndex);
  // The comments of a reply topic into `topic`: each found by its index anywhere in the
  // store (or made), moved to this topic.
  static void addComments(const nlohmann::json& discuss, TopicInfo& topic, platform::ObjectContext& ctx);
  // Deletes every stored comment that matches.
  bool deleteAllComments(const platform::Predicate& predicate);
  // Keeps the n stored topics with the highest index: with more than n stored, every
  // topic whose index is at most that of the one at position n (highest first) goes. A
  // negative n is refused (false) and deletes nothing.
  bool reserveCount(int64_t n);
  // Deletes every stored topic with this index.
  bool deleteTopic(int32_t index);

  // The stored topics with an index above 0, highest first, read afresh; the manager
  // keeps the list until reload(). A copy: the caller may keep it.
  std::vector<TopicInfo> localTopics();
  void reload();

  // The pending topics, in the order they were added (copies of the list).
  std::vector<TopicInfo> memCacheArray() const;
  void setMemCacheArray(std::vector<TopicInfo> topics);
  // Appends `topic`; the position has no effect.
  void memCacheTopic(const TopicInfo& topic, size_t atIndex);
  // Takes `topic` (the same record) out of the pending list; false when it was not there.
  bool removeMemCacheTopic(const TopicInfo& topic);

  std::shared_ptr<platform::ObjectStore> store() const;

 private:
  bool unit(const char* what, const std::function<bool(platform::ObjectContext&)>& work);
  // The merge of cacheTopic in the unit of work `ctx`.
  static bool cacheInto(platform::ObjectContext& ctx, const nlohmann::json& topics, const std::string& ownIndex);

  std::shared_ptr<platform::ObjectStore> store_;
  // Guards the two lists: the session's queues and the main thread both use them.
  mutable std::mutex mutex_;
  std::vector<TopicInfo> topicArray_;
  std::vector<TopicInfo> memCacheArray_;
};

}  // namespace kv::model
