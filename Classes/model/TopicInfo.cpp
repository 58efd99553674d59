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

std::vector<Image> TopicInfo::localUploadImages() const {
  std::vector<Image> out;
  for (const auto& png : listOf("localUploadImages")) {
    if (auto picture = decodeImage(png)) out.push_back(std::move(*picture));
  }
  return out;
}

void TopicInfo::setLocalUploadImages(const std::vector<Image>& pictures) {
  std::vector<std::string> pngs;
  for (const auto& p : pictures) {
    if (auto png = encodePng(p)) pngs.push_back(std::move(*png));
  }
  setListOf("localUploadImages", std::move(pngs));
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
  if (object_ && comment) object_->addObject("comments", comment.object());
}

std::vector<Comment> TopicInfo::sortedComments() const {
  auto out = comments();
  std::stable_sort(out.begin(), out.end(),
                   [](const Comment& a, const Comment& b) { return a.sendTime() < b.sendTime(); });
  return out;
}

}  // namespace kv::model
