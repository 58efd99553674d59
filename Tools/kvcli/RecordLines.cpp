/*
 * Turns model records into ordered JSON objects for kvcli's record lines. Each `fieldsOf` chains
 * `Builder` calls, and every call writes its key only when the value counts as set. Keys therefore
 * appear in call order, not alphabetically. Nested records (camera time windows, a person's
 * babies, a prize's baby) are built by sub-builders or by calling the matching `fieldsOf`.
 * `recordLine` then puts the kind before the compact dump.
 */
#include "Tools/kvcli/RecordLines.h"

namespace kvcli {
namespace {

using kv::model::ImageRef;
using kv::model::Text;

// Builds one record's fields in declaration order.
class Builder {
 public:
  Builder& text(const char* key, const Text& value) {
    // Only an unset value is skipped. A set but empty text still appears as "".
    if (value) fields_[key] = *value;
    return *this;
  }
  Builder& secret(const char* key, const Text& value) {
    // Hides the content. For example, "abc" shows as "(set)" and "" shows as "".
    if (value) fields_[key] = value->empty() ? "" : "(set)";
    return *this;
  }
  Builder& flag(const char* key, bool value, bool initial) {
    // Written only when it differs from `initial`. For example, `regeistUser` true shows `true`,
    // and false is left out.
    if (value != initial) fields_[key] = value;
    return *this;
  }
  Builder& number(const char* key, int64_t value) {
    // A zero is left out, so a count of 0 looks the same as one never filled.
    if (value != 0) fields_[key] = value;
    return *this;
  }
  Builder& picture(const char* key, const ImageRef& image) {
    // An image 640 wide and 480 high shows as "640x480"; an empty ImageRef is left out.
    if (image) fields_[key] = std::to_string(image->width) + "x" + std::to_string(image->height);
    return *this;
  }
  Builder& texts(const char* key, const std::optional<std::vector<std::string>>& values) {
    // A set but empty list still shows as [].
    if (values) fields_[key] = *values;
    return *this;
  }
  Builder& always(const char* key, Fields value) {
    fields_[key] = std::move(value);
    return *this;
  }
  // The object is moved out, so `done` is the last call of a chain.
  Fields done() { return std::move(fields_); }

 private:
  // Starts as an empty object, so a record with no set fields dumps as {} rather than null.
  Fields fields_ = Fields::object();
};

}  // namespace

Fields fieldsOf(const kv::model::Camera& c) {
  Builder b;
  b.text("index", c.index).text("name", c.name).text("desc", c.desc).text("puid", c.puid);
  // A set but empty list of windows still writes "enableTimes": [].
  if (c.enableTimes) {
    Fields windows = Fields::array();
    for (const auto& w : *c.enableTimes) {
      // Each window gets its own builder, so it holds only its set times.
      windows.push_back(Builder().text("begintime", w.begintime).text("endtime", w.endtime).done());
    }
    // Placed between the "puid" and "idx" calls, which fixes its position in the output.
    b.always("enableTimes", windows);
  }
  return b.text("idx", c.idx)
      .text("host", c.host)
      .text("port", c.port)
      .text("epid", c.epid)
      .text("userID", c.userID)
      .secret("pwd", c.pwd)
      .text("playedTimes", c.playedTimes)
      .text("likedTimes", c.likedTimes)
      .text("startTime", c.startTime)
      .text("endTime", c.endTime)
      .done();
}

Fields fieldsOf(const kv::model::PersonInfo& p) {
  Builder b;
  b.text("index", p.index)
      .text("name", p.name)
      .text("actorType", p.actorType)
      .text("mobilephone", p.mobilephone)
      .text("sex", p.sex)
      .text("relation", p.relation)
      .text("avatarUrl", p.avatarUrl)
      .picture("avatar", p.avatar)
      .flag("regeistUser", p.regeistUser, false)
      .texts("babyIndexs", p.babyIndexs);
  // An empty `babys` list is left out, unlike an empty "enableTimes", which is kept.
  if (!p.babys.empty()) {
    Fields babies = Fields::array();
    // Each baby gets the full BabyInfo form, including its always-present "active".
    for (const auto& baby : p.babys) babies.push_back(fieldsOf(baby));
    b.always("babys", babies);
  }
  return b.text("relationDesc", p.relationDesc)
      .number("unReadMsgCount", p.unReadMsgCount)
      .text("lastMessage", p.lastMessage)
      .text("dateTime", p.dateTime)
      .done();
}

Fields fieldsOf(const kv::model::BabyInfo& baby) {
  return Builder()
      .text("index", baby.index)
      .text("name", baby.name)
      .text("className", baby.className)
      .text("schoolName", baby.schoolName)
      .text("classIndex", baby.classIndex)
      .text("schoolIndex", baby.schoolIndex)
      .text("birthday", baby.birthday)
      .text("duty", baby.duty)
      .text("award", baby.award)
      .picture("avatar", baby.avatar)
      .text("avatarUrl", baby.avatarUrl)
      .text("sexuality", baby.sexuality)
      .text("aliaName", baby.aliaName)
      .text("old", baby.old)
      .text("hobby", baby.hobby)
      .always("active", baby.active)
      .done();
}

Fields fieldsOf(const kv::model::ClassListTeacherBaby& c) {
  return Builder().text("classIndex", c.classIndex).text("className", c.className).done();
}

Fields fieldsOf(const kv::model::LiveCameraDiscuss& d) {
  return Builder()
      .text("index", d.index)
      .text("cameraIndex", d.cameraIndex)
      .text("content", d.content)
      .text("name", d.name)
      .text("photoUrl", d.photoUrl)
      .text("replayIndex", d.replayIndex)
      .text("sendTime", d.sendTime)
      .text("userIndex", d.userIndex)
      .flag("isSendOK", d.isSendOK, false)
      .done();
}

Fields fieldsOf(const kv::model::NoticeInfo& n) {
  return Builder()
      .text("msg", n.msg)
      .text("imgurl", n.imgurl)
      .text("content", n.content)
      .text("title", n.title)
      .text("detailUrl", n.detailUrl)
      .text("type", n.type)
      .text("notifytime", n.notifytime)
      .text("notifyID", n.notifyID)
      .done();
}

Fields fieldsOf(const kv::model::CookbookInfo& c) {
  return Builder()
      .text("index", c.index)
      .text("date", c.date)
      .text("type", c.type)
      .text("name", c.name)
      .text("photourl", c.photourl)
      .text("ingredients", c.ingredients)
      .text("cookDesc", c.cookDesc)
      .text("url", c.url)
      .done();
}

Fields fieldsOf(const kv::model::Prize& p) {
  Builder b;
  b.text("babyIndex", p.babyIndex);
  // The nested baby object appears only when the prize carries one, between "babyIndex" and
  // "prizetime".
  if (p.baby) b.always("baby", fieldsOf(*p.baby));
  return b.text("prizetime", p.prizetime).text("prizename", p.prizename).text("expiretime", p.expiretime).done();
}

Fields fieldsOf(const kv::model::PrizeCategory& c) {
  return Builder().text("index", c.index).text("name", c.name).text("prizeDesc", c.prizeDesc).done();
}

Fields fieldsOf(const kv::model::DutyInfo& d) {
  // The direction is always read (a missing one is an arrival), so it always shows.
  return Builder()
      .text("index", d.index)
      .always("direct", d.direct)
      .text("punchedtime", d.punchedtime)
      .text("punchPersonIndex", d.punchPersonIndex)
      .done();
}

std::string recordLine(const std::string& kind, const Fields& fields) {
  // Indent -1 gives JSON with no newlines, so each record stays on one line. Non-ASCII UTF-8 is
  // left unescaped, and the replace handler stops invalid bytes from throwing during the dump.
  return kind + " " + fields.dump(-1, ' ', false, Fields::error_handler_t::replace);
}

}  // namespace kvcli
