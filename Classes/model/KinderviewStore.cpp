/*
 * Describes the application's object store and holds the process's open store. kinderviewModel
 * builds the four-entity schema on its first call and gives every caller that same unchangeable
 * model. The attribute helpers below fix each column's type, default and index flag. The open
 * store lives in one mutex-guarded shared pointer: setSharedStore replaces it, and sharedStore
 * hands out a copy, so a caller keeps its store alive even if the pointer is replaced meanwhile.
 */
#include "Classes/model/KinderviewStore.h"

#include <mutex>

#include "Classes/model/ChatInfo.h"
#include "Classes/model/TopicInfo.h"

namespace kv::model {
namespace {

using platform::AttributeType;
using platform::DeleteRule;
using platform::StoreValue;

std::mutex g_storeMutex;  // guards g_store
std::shared_ptr<platform::ObjectStore> g_store;

// Only flag sets a default value; the other helpers leave it empty. List columns are never
// indexed.
platform::AttributeDescription text(const char* name, bool indexed = false) {
  return {name, AttributeType::Text, {}, indexed};
}
platform::AttributeDescription integer(const char* name, bool indexed = false) {
  return {name, AttributeType::Integer, {}, indexed};
}
platform::AttributeDescription list(const char* name) {
  return {name, AttributeType::ArchivedList, {}, false};
}
platform::AttributeDescription flag(const char* name, bool initial) {
  return {name, AttributeType::Boolean, StoreValue(initial), false};
}

}  // namespace

std::shared_ptr<const platform::ObjectModel> kinderviewModel() {
  // A function-local static is initialized once, even when first calls race, so every caller
  // shares this one model and later calls only return it.
  static const std::shared_ptr<const platform::ObjectModel> model = [] {
    auto m = std::make_shared<platform::ObjectModel>();
    m->version = 1;
    platform::EntityDescription chat{ChatInfo::kEntity, {}, {}};
    chat.attributes = {integer("localIndex", true),
                       text("remoteIndex", true),
                       text("type"),
                       text("content"),
                       text("attach"),
                       text("senderIndex"),
                       text("receiverIndex"),
                       text("status"),
                       text("groupIndex", true),
                       text("sendTime")};
    platform::EntityDescription topic{TopicInfo::kEntity, {}, {}};
    topic.attributes = {integer("index", true),  text("title"),
                        text("creatTime"),       list("photoArray"),
                        list("supportArray"),    flag("selfSupport", false),
                        flag("available", true), list("localUploadImages")};
    // A topic's comments go with it: a comment whose topic is gone is shown nowhere.
    topic.relationships = {{"sender", UserInfo::kEntity, false, "", DeleteRule::Nullify},
                           {"comments", Comment::kEntity, true, "topic", DeleteRule::Cascade}};
    platform::EntityDescription user{UserInfo::kEntity, {}, {}};
    user.attributes = {integer("index", true), text("name"),      text("avatarUrl"),
                       text("mobilePhone"),    integer("regest"), integer("type")};
    platform::EntityDescription comment{Comment::kEntity, {}, {}};
    comment.attributes = {integer("index", true), text("content"), text("recvName"), text("sendTime")};
    // The two relationships name each other: a topic's "comments" and a comment's "topic".
    // Removing a comment or a user only clears the link, while removing a topic removes its
    // comments as well.
    comment.relationships = {{"sender", UserInfo::kEntity, false, "", DeleteRule::Nullify},
                             {"topic", TopicInfo::kEntity, false, "comments", DeleteRule::Nullify}};
    m->entities = {chat, topic, user, comment};
    return m;
  }();
  return model;
}

std::shared_ptr<platform::ObjectStore> sharedStore() {
  std::lock_guard lock(g_storeMutex);
  return g_store;
}

void setSharedStore(std::shared_ptr<platform::ObjectStore> store) {
  std::lock_guard lock(g_storeMutex);
  g_store = std::move(store);
}

}  // namespace kv::model
