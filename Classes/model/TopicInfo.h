#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Classes/model/Image.h"
#include "Classes/model/StoredRecord.h"

// The moments cache's entities of the object store: a topic (one moment), the people
// of the feed and the comments. Each wraps one object of a context: read it in the
// main context, change it in a unit of work.
namespace kv::model {

// A person of the feed; one record per person, shared by topics and comments.
class UserInfo : public StoredRecord {
 public:
  static constexpr const char* kEntity = "UserInfo";
  using StoredRecord::StoredRecord;

  int32_t index() const { return int32Of("index"); }
  void setIndex(int32_t v) { setIntegerOf("index", v); }
  Text name() const { return textOf("name"); }
  void setName(Text v) { setTextOf("name", std::move(v)); }
  Text avatarUrl() const { return textOf("avatarUrl"); }
  void setAvatarUrl(Text v) { setTextOf("avatarUrl", std::move(v)); }
  Text mobilePhone() const { return textOf("mobilePhone"); }
  void setMobilePhone(Text v) { setTextOf("mobilePhone", std::move(v)); }
  int64_t regest() const { return integerOf("regest"); }
  void setRegest(int64_t v) { setIntegerOf("regest", v); }
  int64_t type() const { return integerOf("type"); }
  void setType(int64_t v) { setIntegerOf("type", v); }
};

class TopicInfo;

// One comment of a topic; -1 as index for a comment added on this phone.
class Comment : public StoredRecord {
 public:
  static constexpr const char* kEntity = "Comment";
  using StoredRecord::StoredRecord;

  int32_t index() const { return int32Of("index"); }
  void setIndex(int32_t v) { setIntegerOf("index", v); }
  Text content() const { return textOf("content"); }
  void setContent(Text v) { setTextOf("content", std::move(v)); }
  Text recvName() const { return textOf("recvName"); }
  void setRecvName(Text v) { setTextOf("recvName", std::move(v)); }
  // "yyyy-MM-dd HH:mm:ss".
  Text sendTime() const { return textOf("sendTime"); }
  void setSendTime(Text v) { setTextOf("sendTime", std::move(v)); }
  UserInfo sender() const;
  void setSender(const UserInfo& user);
  TopicInfo topic() const;
  void setTopic(const TopicInfo& topic);
};

// One moment: -1 as index while it is being published from this phone.
class TopicInfo : public StoredRecord {
 public:
  static constexpr const char* kEntity = "TopicInfo";
  using StoredRecord::StoredRecord;

  int32_t index() const { return int32Of("index"); }
  void setIndex(int32_t v) { setIntegerOf("index", v); }
  Text title() const { return textOf("title"); }
  void setTitle(Text v) { setTextOf("title", std::move(v)); }
  // "yyyy-MM-dd HH:mm:ss" as the server sends it, or the local time of publishing.
  Text creatTime() const { return textOf("creatTime"); }
  void setCreatTime(Text v) { setTextOf("creatTime", std::move(v)); }
  std::vector<std::string> photoArray() const { return listOf("photoArray"); }
  void setPhotoArray(std::vector<std::string> v) { setListOf("photoArray", std::move(v)); }
  // Names of the users who liked it, in the server's order.
  std::vector<std::string> supportArray() const { return listOf("supportArray"); }
  void setSupportArray(std::vector<std::string> v) { setListOf("supportArray", std::move(v)); }
  bool selfSupport() const { return booleanOf("selfSupport"); }
  void setSelfSupport(bool v) { setBooleanOf("selfSupport", v); }
  // The server has it; false while it is being published.
  bool available() const { return booleanOf("available"); }
  void setAvailable(bool v) { setBooleanOf("available", v); }
  // The pictures of a pending topic as the teacher picked them, decoded: held in memory
  // by this record and its copies, shared and never changed, so a row counts and shows
  // them without decoding or encoding anything. They are never stored (a pending topic is
  // never saved; the entity keeps its "localUploadImages" attribute for the store's
  // files, and nothing reads it). Never null: an empty list when there are none.
  using Pictures = std::shared_ptr<const std::vector<Image>>;
  const Pictures& localUploadImages() const;
  void setLocalUploadImages(Pictures pictures);
  void setLocalUploadImages(std::vector<Image> pictures);

  UserInfo sender() const;
  void setSender(const UserInfo& user);
  // The comments, in the order they were stored.
  std::vector<Comment> comments() const;
  void addCommentsObject(const Comment& comment);
  // The comments by their sendTime text, earliest first (the "yyyy-MM-dd HH:mm:ss"
  // form sorts by time); comments with the same time keep their stored order.
  std::vector<Comment> sortedComments() const;
  TopicInfo creatNewRecord() const { return *this; }

 private:
  Pictures localUploadImages_;
};

}  // namespace kv::model
