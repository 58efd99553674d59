/*
 * Implements the links between comments, topics and their senders, and the in-memory pictures of a
 * pending topic. Each link is read by wrapping the related object of the store, so a none record
 * gives a none record back and its writes do nothing. Comments are read in stored order, and can
 * be sorted by their sendTime text.
 */
#include "Classes/model/TopicInfo.h"

#include <algorithm>

namespace kv::model {

UserInfo Comment::sender() const {
  return UserInfo(object_ ? object_->object("sender") : nullptr);
}
void Comment::setSender(const UserInfo& user) {
  if (object_) object_->setObject("sender", user.object());
}
TopicInfo Comment::topic() const {
  return TopicInfo(object_ ? object_->object("topic") : nullptr);
}
void Comment::setTopic(const TopicInfo& topic) {
  if (object_) object_->setObject("topic", topic.object());
}

const TopicInfo::Pictures& TopicInfo::localUploadImages() const {
  // One shared empty list, made once, lets the getter return a reference that is never null even
  // when no pictures were set.
  static const Pictures kNone = std::make_shared<const std::vector<Image>>();
  return localUploadImages_ ? localUploadImages_ : kNone;
}

void TopicInfo::setLocalUploadImages(Pictures pictures) {
  localUploadImages_ = std::move(pictures);
}

// Wrapped once in a shared, unchangeable list, so copies of this record share the images instead
// of copying them.
void TopicInfo::setLocalUploadImages(std::vector<Image> pictures) {
  localUploadImages_ = std::make_shared<const std::vector<Image>>(std::move(pictures));
}

UserInfo TopicInfo::sender() const {
  return UserInfo(object_ ? object_->object("sender") : nullptr);
}
void TopicInfo::setSender(const UserInfo& user) {
  if (object_) object_->setObject("sender", user.object());
}

std::vector<Comment> TopicInfo::comments() const {
  std::vector<Comment> out;
  if (!object_) return out;
  for (auto& o : object_->objects("comments")) out.emplace_back(o);
  return out;
}

void TopicInfo::addCommentsObject(const Comment& comment) {
  // A none comment has no object to link, so it is passed over.
  if (object_ && comment) object_->addObject("comments", comment.object());
}

std::vector<Comment> TopicInfo::sortedComments() const {
  auto out = comments();
  std::stable_sort(out.begin(), out.end(),
                   [](const Comment& a, const Comment& b) { return a.sendTime() < b.sendTime(); });
  return out;
}

}  // namespace kv::model
