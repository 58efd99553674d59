/*
 * Merges the topics of a reply into the object store, trims and deletes stored topics and
 * comments, and keeps two in-memory topic lists. Each store change runs as one unit: unit() waits
 * for it and logs a failure, while cacheTopicLater hands the same cacheInto merge to the store's
 * queue. Topics, users and comments are found by their index and inserted only when absent, so
 * merging the same reply again updates records instead of duplicating them. The read list and the
 * pending list are shared with other threads under mutex_.
 */
#include "Classes/model/TopicInfoManager.h"

#include <algorithm>

#include "Classes/Categories/PercentEscape.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/ReplyReader.h"
#include "Platform/Core/Log.h"

namespace kv::model {
namespace {

constexpr const char* kTopicInfoManagerTag = "TopicInfoManager";

using platform::ObjectContext;
using platform::Predicate;

// An address of a reply, percent-decoded. One whose escapes do not decode as UTF-8
// keeps its raw text: the address is still the server's, and a list cannot hold a
// missing entry.
std::string decodedAddress(const std::string& raw) {
  return decodeFromPercentEscapeString(raw).value_or(raw);
}

// A reply value read as text: a text as it is, a whole number in decimal.
Text valueText(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // dump() writes an integer in decimal, so a user_index of 12 becomes "12" and can be compared
  // with ownIndex.
  if (v->is_number_integer()) return v->dump();
  return std::nullopt;
}

// A person is looked up by index and made only when absent, so the topics and comments of one
// sender share one record. If the insert gives no object, the returned record is none and later
// writes to it do nothing.
UserInfo userWithIndex(ObjectContext& ctx, int32_t index) {
  UserInfo user(ctx.first(UserInfo::kEntity, "index", index));
  if (!user) {
    user = UserInfo(ctx.insert(UserInfo::kEntity));
    user.setIndex(index);
  }
  return user;
}

}  // namespace

TopicInfoManager& TopicInfoManager::sharedManager() {
  // A function-local static is built once, on first use. Its store_ stays null, so store() falls
  // back to sharedStore() at each call.
  static TopicInfoManager manager;
  return manager;
}

TopicInfoManager::TopicInfoManager(std::shared_ptr<platform::ObjectStore> store) : store_(std::move(store)) {}

std::shared_ptr<platform::ObjectStore> TopicInfoManager::store() const {
  return store_ ? store_ : sharedStore();
}

bool TopicInfoManager::unit(const char* what, const std::function<bool(ObjectContext&)>& work) {
  auto s = store();
  if (!s) {
    platform::logWarning(kTopicInfoManagerTag, std::string(what) + ": no object store; nothing kept");
    return false;
  }
  // Blocks until the store has run `work`; the returned status alone decides the result.
  const auto status = s->saveAndWait(work);
  if (!status.ok()) {
    platform::logError(kTopicInfoManagerTag, std::string(what) + " failed (" + platform::storeErrorName(status.error) +
                                                 "): " + status.message + "; the store keeps what it held");
  }
  return status.ok();
}

bool TopicInfoManager::cacheTopic(const nlohmann::json& topics, const std::string& ownIndex) {
  if (!topics.is_array()) {
    platform::logWarning(kTopicInfoManagerTag, "cacheTopic: the topics are not a list; nothing cached");
    return false;
  }
  // The shape is checked before a unit is opened, so a value that is not a list never reaches the
  // store.
  return unit("caching topics", [&](ObjectContext& ctx) { return cacheInto(ctx, topics, ownIndex); });
}

void TopicInfoManager::cacheTopicLater(nlohmann::json topics, std::string ownIndex, std::function<void(bool)> done) {
  if (!topics.is_array()) {
    platform::logWarning(kTopicInfoManagerTag, "cacheTopic: the topics are not a list; nothing cached");
    if (done) done(false);
    return;
  }
  auto s = store();
  if (!s) {
    platform::logWarning(kTopicInfoManagerTag, "caching topics: no object store; nothing kept");
    if (done) done(false);
    return;
  }
  // Topics and ownIndex are moved into the work by value because it runs after this call returns.
  // cacheInto is static, so the manager itself is not captured.
  s->save([topics = std::move(topics),
           ownIndex = std::move(ownIndex)](ObjectContext& ctx) { return cacheInto(ctx, topics, ownIndex); },
          [done = std::move(done)](const platform::StoreStatus& status) {
            if (!status.ok()) {
              platform::logError(kTopicInfoManagerTag, std::string("caching topics failed (") +
                                                           platform::storeErrorName(status.error) +
                                                           "): " + status.message + "; the store keeps what it held");
            }
            if (done) done(status.ok());
          });
}

bool TopicInfoManager::cacheInto(ObjectContext& ctx, const nlohmann::json& topics, const std::string& ownIndex) {
  for (const auto& entry : topics) {
    if (!entry.is_object()) continue;
    // int32FromValue accepts "37" or 37 alike as 37, and reads a missing index as 0. localTopics
    // never lists a topic with index 0.
    const int32_t index = int32FromValue(entryMember(entry, "index"));
    TopicInfo topic(ctx.first(TopicInfo::kEntity, "index", index));
    if (!topic) topic = TopicInfo(ctx.insert(TopicInfo::kEntity));
    // A failed insert ends the whole merge with false, and nothing of it is kept.
    if (!topic) return false;
    topic.setIndex(index);
    // An empty or undecodable theme leaves the stored title as it was instead of clearing it.
    if (Text theme = entryText(entry, "theme"); theme && !theme->empty()) {
      if (Text title = textFromBase64(*theme)) topic.setTitle(title);
    }
    // The photo list is always replaced, so an entry without "photourl" leaves the topic with no
    // photos.
    std::vector<std::string> photos;
    if (const Json* list = entryMember(entry, "photourl"); list && list->is_array()) {
      for (const auto& p : *list) {
        if (p.is_string()) photos.push_back(decodedAddress(p.get<std::string>()));
      }
    }
    topic.setPhotoArray(std::move(photos));
    topic.setAvailable(true);
    UserInfo sender = userWithIndex(ctx, int32FromValue(entryMember(entry, "sender_user_index")));
    // Unlike the avatar below, the name is written even when the entry has no such key.
    sender.setName(entryText(entry, "sender_user_name"));
    if (Text photo = entryText(entry, "sender_user_photo"); photo && !photo->empty()) {
      sender.setAvatarUrl(decodedAddress(*photo));
    }
    topic.setSender(sender);
    topic.setCreatTime(entryText(entry, "sendtime"));
    const Json* support = entryMember(entry, "support");
    // A missing "support" still resets supportArray to empty; selfSupport keeps whatever it had.
    addSupoort(support ? *support : Json::array(), topic, ctx, ownIndex);
    // Comments only grow: addComments adds links but never removes a comment the reply no longer
    // lists.
    if (const Json* discuss = entryMember(entry, "discuss")) addComments(*discuss, topic, ctx);
    // Checked after each entry, so a store failure stops the merge at that entry.
    if (ctx.failed()) return false;
  }
  return true;
}

void TopicInfoManager::addSupoort(const nlohmann::json& supports, TopicInfo& topic, ObjectContext&,
                                  const std::string& ownIndex) {
  std::vector<std::string> names;
  bool mine = false;
  if (supports.is_array()) {
    for (const auto& like : supports) {
      if (Text name = entryText(like, "user_name")) names.push_back(*name);
      // The empty check stops an empty ownIndex from matching a like whose user_index is the empty
      // text.
      if (!ownIndex.empty() && valueText(entryMember(like, "user_index")) == ownIndex) mine = true;
    }
  }
  topic.setSupportArray(std::move(names));
  if (mine) topic.setSelfSupport(true);
}

void TopicInfoManager::addComments(const nlohmann::json& discuss, TopicInfo& topic, ObjectContext& ctx) {
  if (!discuss.is_array()) return;
  for (const auto& entry : discuss) {
    if (!entry.is_object()) continue;
    const int32_t index = int32FromValue(entryMember(entry, "index"));
    // The lookup spans the whole store, so a comment already linked to another topic is relinked
    // here.
    Comment comment(ctx.first(Comment::kEntity, "index", index));
    if (!comment) {
      comment = Comment(ctx.insert(Comment::kEntity));
      comment.setIndex(index);
    }
    // A failed insert drops the remaining comments; cacheInto's ctx.failed() check then decides
    // the unit's result.
    if (!comment) return;
    topic.addCommentsObject(comment);
    if (Text content = entryText(entry, "discuss_content"); content && !content->empty()) {
      if (Text decoded = textFromBase64(*content)) comment.setContent(decoded);
    }
    UserInfo sender = userWithIndex(ctx, int32FromValue(entryMember(entry, "discuss_senduser_index")));
    sender.setName(entryText(entry, "discuss_senduser_name"));
    sender.setAvatarUrl(entryText(entry, "discuss_senduser_photourl"));
    comment.setSender(sender);
    comment.setRecvName(entryText(entry, "discuss_receiver_name"));
    comment.setSendTime(entryText(entry, "sendtime"));
  }
}

bool TopicInfoManager::deleteAllComments(const Predicate& predicate) {
  return unit("deleting comments",
              [&](ObjectContext& ctx) { return ctx.deleteWhere(Comment::kEntity, predicate).has_value(); });
}

bool TopicInfoManager::reserveCount(int64_t n) {
  if (n < 0) {
    platform::logError(kTopicInfoManagerTag,
                       "reserveCount: a negative count (" + std::to_string(n) + "); nothing deleted");
    return false;
  }
  return unit("trimming topics", [&](ObjectContext& ctx) {
    // Sorted by index, highest first, the single row at offset n is the first one past the n to
    // keep.
    auto at = ctx.fetch({TopicInfo::kEntity, Predicate(), {{"index", false}}, n, 1});
    if (!at) return false;
    if (at->empty()) return true;  // n or fewer stored
    const int64_t last = at->front()->integer("index");
    // With indexes 9, 7, 5, 3 and n = 2, the row found holds 5, so 5 and 3 go. With 9, 5, 5 and n
    // = 2, both 5s go, leaving one topic.
    return ctx.deleteWhere(TopicInfo::kEntity, Predicate::lessOrEqual("index", last)).has_value();
  });
}

bool TopicInfoManager::deleteTopic(int32_t index) {
  return unit("deleting a topic", [&](ObjectContext& ctx) {
    return ctx.deleteWhere(TopicInfo::kEntity, Predicate::equal("index", index)).has_value();
  });
}

std::vector<TopicInfo> TopicInfoManager::localTopics() {
  std::vector<TopicInfo> list;
  if (auto s = store()) {
    // Index above 0 leaves out topics being published (index -1) and entries that had no index
    // (0).
    auto rows = s->mainContext().fetch({TopicInfo::kEntity, Predicate::greater("index", 0), {{"index", false}}});
    if (rows) {
      for (auto& r : *rows) list.emplace_back(r);
    }
  }
  // The lock is taken only after the fetch, so the store read never holds the mutex.
  std::lock_guard lock(mutex_);
  topicArray_ = list;
  return list;
}

void TopicInfoManager::reload() {
  std::lock_guard lock(mutex_);
  topicArray_.clear();
}

std::vector<TopicInfo> TopicInfoManager::memCacheArray() const {
  std::lock_guard lock(mutex_);
  return memCacheArray_;
}

void TopicInfoManager::setMemCacheArray(std::vector<TopicInfo> topics) {
  std::lock_guard lock(mutex_);
  memCacheArray_ = std::move(topics);
}

void TopicInfoManager::memCacheTopic(const TopicInfo& topic, size_t /*atIndex*/) {
  std::lock_guard lock(mutex_);
  memCacheArray_.push_back(topic);
}

bool TopicInfoManager::removeMemCacheTopic(const TopicInfo& topic) {
  std::lock_guard lock(mutex_);
  // std::find uses StoredRecord's ==, which matches the same object, not a record with equal
  // values.
  auto it = std::find(memCacheArray_.begin(), memCacheArray_.end(), topic);
  if (it == memCacheArray_.end()) return false;
  memCacheArray_.erase(it);
  return true;
}

}  // namespace kv::model
