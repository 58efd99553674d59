/*
 * Turns the JSON entries of web-service and comment-server replies into the record structs. Every
 * reader takes one entry object and reads each field through entryMember and entryText, so a
 * missing key, a non-object entry or a value of the wrong JSON type leaves that field unset
 * instead of failing. Numbers go through integerFromValue, which accepts numbers and numeric texts
 * alike. Some fields are then percent-decoded or Base64-decoded, and the chat reader parses a
 * second JSON document nested inside a text field.
 */
#include "Classes/model/ReplyReader.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Categories/PercentEscape.h"

namespace kv::model {

// Null for a non-object entry as well as for a missing key, so readers can be handed array or
// scalar elements without checking them first.
const Json* entryMember(const Json& entry, std::string_view key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

// Only JSON strings count: a number such as 5 under the key gives unset, not "5".
Text entryText(const Json& entry, std::string_view key) {
  const Json* v = entryMember(entry, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Clamped rather than wrapped: 3000000000 gives 2147483647, and -3000000000 gives -2147483648.
int32_t int32FromValue(const Json* value) {
  const int64_t v = integerFromValue(value);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

namespace {

const Json* member(const Json& entry, std::string_view key) { return entryMember(entry, key); }
Text text(const Json& entry, std::string_view key) { return entryText(entry, key); }

// The text under `key`, percent-decoded; an empty text stays the empty text.
Text decodedText(const Json& entry, std::string_view key) {
  Text raw = text(entry, key);
  if (!raw) return std::nullopt;
  if (raw->empty()) return raw;
  return decodeFromPercentEscapeString(*raw);
}

// The text under `key`, percent-decoded; set only when the text is not empty.
Text decodedNonEmptyText(const Json& entry, std::string_view key) {
  Text raw = text(entry, key);
  if (!raw || raw->empty()) return std::nullopt;
  return decodeFromPercentEscapeString(*raw);
}

// The Base64 text under `key`, decoded; set only when the text is not empty.
Text base64NonEmptyText(const Json& entry, std::string_view key) {
  Text raw = text(entry, key);
  if (!raw || raw->empty()) return std::nullopt;
  return textFromBase64(*raw);
}

// Only the standard alphabet is accepted; '-', '_' and any whitespace give -1 and make the whole
// decode fail.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Decoding is strict. The length must be a multiple of 4, so a text missing its '=' padding is
// refused. Each group of four characters gives three bytes, minus one for each '='.
std::optional<std::string> base64Bytes(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    const bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = in[i + k];
      // '=' is accepted only in the third and fourth place of the last group; anywhere else it
      // reaches base64Value and fails. For example, "TWE=" gives 19, 22, 4 and one pad, so two
      // bytes, "Ma"; "TQ==" gives one byte.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // The four 6-bit values join into one 24-bit word. Its top, middle and low bytes are the
    // output, with the padded ones dropped.
    const uint32_t word = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) |
                          (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(char((word >> 16) & 0xFF));
    if (pad < 2) out.push_back(char((word >> 8) & 0xFF));
    if (pad < 1) out.push_back(char(word & 0xFF));
  }
  return out;
}

// These are the fields shared by every person entry; only the key of the index differs between
// lists.
PersonInfo personOfClass(const Json& entry, std::string_view indexKey) {
  PersonInfo p;
  p.index = text(entry, indexKey);
  p.name = text(entry, "name");
  p.mobilephone = text(entry, "mobilephone");
  p.sex = text(entry, "sex");
  p.avatarUrl = decodedText(entry, "photourl");
  return p;
}

PersonInfo personWithCommonFields(const Json& entry) {
  PersonInfo p = personOfClass(entry, "index");
  p.actorType = text(entry, "type");
  p.relation = text(entry, "relation");
  // The status is read through integerFromValue, so 1, "1" and 1.5 all mark a signed-up user,
  // while "yes" or a missing status do not.
  p.regeistUser = integerFromValue(member(entry, "status")) == 1;
  return p;
}

// The fields every baby entry carries; the index sits under `indexKey`.
void fillBabyOfClass(BabyInfo& b, const Json& entry, std::string_view indexKey) {
  b.index = text(entry, indexKey);
  b.name = text(entry, "name");
  b.sexuality = text(entry, "sex");
  b.hobby = text(entry, "hobby");
  b.avatarUrl = decodedText(entry, "photourl");
}

std::string secondsText(double seconds) {
  char buf[64];
  // "%.0f" rounds to a whole number, so 1234.6 seconds becomes "1235", with no decimal point.
  std::snprintf(buf, sizeof buf, "%.0f", seconds);
  return buf;
}

double secondsSince1970(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

// Elements that are not objects are skipped, so a list mixing objects and numbers yields only the
// objects, in order. A missing key or a non-array value yields an empty list.
std::vector<const Json*> listEntries(const Json& parent, std::string_view key) {
  std::vector<const Json*> out;
  const Json* list = member(parent, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& e : *list) {
    if (e.is_object()) out.push_back(&e);
  }
  return out;
}

// Decoded bytes that do not pass isValidUtf8 give unset rather than a text.
Text textFromBase64(std::string_view base64) {
  std::optional<std::string> bytes = base64Bytes(base64);
  if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
  return bytes;
}

// Every JSON kind gives a number: a null pointer, booleans, arrays and objects give 0, and none of
// the cases below throws.
int64_t integerFromValue(const Json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const auto u = value->get<uint64_t>();
      return u > uint64_t(std::numeric_limits<int64_t>::max())
                 ? std::numeric_limits<int64_t>::max()
                 : int64_t(u);
    }
    return value->get<int64_t>();
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Non-finite numbers give 0. The 9.2e18 bounds stay just inside the int64 range, so the cast
    // below cannot overflow; the cast cuts toward zero, so -2.7 gives -2.
    if (!std::isfinite(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return int64_t(d);
  }
  if (!value->is_string()) return 0;
  const std::string& s = value->get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  // A text is read as a leading number: whitespace, one optional sign, then digits up to the first
  // other character. So " -42abc" gives -42, and "abc" or "" gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t result = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int d = s[i] - '0';
    // A negative number is built downward from 0 so that -9223372036854775808, whose magnitude has
    // no positive int64, is reached exactly. Each check stops one step before overflow and returns
    // the bound instead.
    if (negative) {
      if (result < (std::numeric_limits<int64_t>::min() + d) / 10)
        return std::numeric_limits<int64_t>::min();
      result = result * 10 - d;
    } else {
      if (result > (std::numeric_limits<int64_t>::max() - d) / 10)
        return std::numeric_limits<int64_t>::max();
      result = result * 10 + d;
    }
  }
  return result;
}

Camera cameraFromListEntry(const Json& entry) {
  Camera c;
  c.name = text(entry, "name");
  c.puid = text(entry, "puid");
  c.idx = text(entry, "idx");
  c.index = text(entry, "index");
  // An absent or non-array "enabletime" leaves the windows unset, which is distinct from an empty
  // array.
  if (const Json* list = member(entry, "enabletime"); list != nullptr && list->is_array()) {
    std::vector<ViewingWindow> windows;
    // A window that is not an object is kept with both ends unset rather than left
    // out: leaving it out could turn a list of one broken window into "open all day".
    for (const Json& w : *list) windows.push_back({text(w, "begintime"), text(w, "endtime")});
    c.enableTimes = std::move(windows);
  }
  c.playedTimes = text(entry, "played_times");
  // The "0" default applies only when the key is absent; a present value that is not a string
  // still leaves the count unset.
  if (member(entry, "played_times") == nullptr) c.playedTimes = "0";
  c.likedTimes = text(entry, "liked_times");
  return c;
}

// Lectures carry their own video-platform login and start and end times, but no viewing windows or
// counters; those stay unset.
Camera cameraFromLectureEntry(const Json& entry) {
  Camera c;
  c.name = text(entry, "title");
  c.index = text(entry, "index");
  c.desc = text(entry, "description");
  c.host = text(entry, "omtx2_host");
  c.port = text(entry, "omtx2_port");
  c.epid = text(entry, "omtx2_epid");
  c.userID = text(entry, "omtx2_id");
  c.pwd = text(entry, "omtx2_password");
  c.puid = text(entry, "puid");
  c.idx = text(entry, "idx");
  c.startTime = text(entry, "starttime");
  c.endTime = text(entry, "endtime");
  return c;
}

PersonInfo personFromContactEntry(const Json& entry) {
  PersonInfo p = personWithCommonFields(entry);
  // Baby indexes that are not strings are skipped. An array with none still sets an empty list,
  // while a missing key leaves the list unset.
  if (const Json* list = member(entry, "babyindex"); list != nullptr && list->is_array()) {
    std::vector<std::string> indexes;
    for (const Json& v : *list) {
      if (v.is_string()) indexes.push_back(v.get<std::string>());
    }
    p.babyIndexs = std::move(indexes);
  }
  return p;
}

PersonInfo personFromFamilyEntry(const Json& entry) { return personWithCommonFields(entry); }

PersonInfo personFromClassTeacherEntry(const Json& entry) {
  return personOfClass(entry, "teacher_index");
}

PersonInfo personFromClassUserEntry(const Json& entry) {
  return personOfClass(entry, "user_index");
}

BabyInfo babyFromClassEntry(const Json& entry) {
  BabyInfo b;
  fillBabyOfClass(b, entry, "baby_index");
  return b;
}

BabyInfo babyFromClassMemberEntry(const Json& entry) {
  BabyInfo b;
  fillBabyOfClass(b, entry, "index");
  b.birthday = text(entry, "birthdate");
  return b;
}

void fillBabyFromAccountEntry(BabyInfo& baby, const Json& entry) {
  fillBabyOfClass(baby, entry, "index");
  baby.birthday = text(entry, "birthdate");
  baby.className = text(entry, "classname");
  baby.schoolName = text(entry, "schoolname");
  baby.classIndex = text(entry, "class_index");
  baby.schoolIndex = text(entry, "school_index");
}

ClassListTeacherBaby classFromEntry(const Json& entry) {
  ClassListTeacherBaby c;
  c.classIndex = text(entry, "class_index");
  c.className = text(entry, "name");
  // Each list is read under its own key, with the reader that knows that list's index key.
  c.teacherArray = recordsFromList(entry, "teacher", personFromClassTeacherEntry);
  c.babyArray = recordsFromList(entry, "baby", babyFromClassEntry);
  c.userArray = recordsFromList(entry, "user", personFromClassUserEntry);
  return c;
}

std::optional<ChatMessage> chatMessageFromPollEntry(const Json& entry,
                                                    std::chrono::system_clock::time_point now) {
  // The content first: an entry whose content cannot be read makes no record at all.
  Text raw = text(entry, "content");
  if (!raw) return std::nullopt;
  std::string cleaned;
  cleaned.reserve(raw->size());
  for (char ch : *raw) {
    // Every backslash and newline is removed before parsing, so escaped quotes such as \"type\"
    // become plain quotes.
    if (ch != '\\' && ch != '\n') cleaned.push_back(ch);
  }
  // With exceptions off, text that is not JSON parses to a discarded value. That value is not an
  // object, so the entry is dropped.
  Json inner = Json::parse(cleaned, nullptr, /*allow_exceptions=*/false);
  if (!inner.is_object()) return std::nullopt;
  const Text type = text(inner, "type");
  // An unset type compares unequal to both, so only "chat" and "askforleave" entries make a
  // record.
  if (type != "chat" && type != "askforleave") return std::nullopt;

  ChatMessage m;
  m.index = text(entry, "index");
  m.senderIndex = text(entry, "sender_user_index");
  m.senderName = text(entry, "sender_user_name");
  m.avatorUrl = text(entry, "sender_user_photo");
  m.receiverIndex = text(entry, "receiver_user_index");
  m.receiverName = text(entry, "receiver_user_name");
  m.status = text(entry, "status");
  m.groupIndex = text(entry, "group_index");

  // A message at most 8 s old, dated ahead of the phone's clock or without a readable
  // time takes the phone's time, so a fresh message never sorts before older ones when
  // the server's clock runs ahead.
  const double nowSeconds = secondsSince1970(now);
  double chosen = nowSeconds;
  if (Text sent = text(entry, "sendtime")) {
    if (auto date = dateFromStr("yyyy-MM-dd HH:mm:ss", *sent)) {
      const double sentSeconds = secondsSince1970(*date);
      // With now at 1000 s, a sendtime of 995 s is 5 s old and gives "1000"; 990 s is 10 s old and
      // keeps "990"; 1005 s, ahead of the phone, gives "1000".
      if (nowSeconds - sentSeconds > 8.0) chosen = sentSeconds;
    }
  }
  m.sendTime = secondsText(chosen);

  if (type == "chat") {
    // Only chat messages carry content, Base64 under value.message. A leave request, a non-object
    // value or an empty message leaves the content unset.
    if (const Json* value = member(inner, "value")) m.content = base64NonEmptyText(*value, "message");
  }
  return m;
}

VideoComment videoCommentFromEntry(const Json& entry) {
  VideoComment v;
  v.content = base64NonEmptyText(entry, "discuss_content");
  v.index = text(entry, "index");
  v.sendTime = text(entry, "sendtime");
  v.senderName = text(entry, "user_name");
  return v;
}

HistoryMessage historyMessageFromEntry(const Json& entry) {
  HistoryMessage h;
  h.index = text(entry, "index");
  h.content = base64NonEmptyText(entry, "content");
  h.sendtime = text(entry, "sendtime");
  return h;
}

LiveCameraDiscuss liveCameraDiscussFromEntry(const Json& entry) {
  LiveCameraDiscuss d;
  d.cameraIndex = text(entry, "camera_index");
  d.index = text(entry, "index");
  d.content = text(entry, "content");
  d.sendTime = text(entry, "sendtime");
  d.replayIndex = text(entry, "replay_index");
  d.userIndex = text(entry, "user_index");
  d.name = text(entry, "name");
  d.photoUrl = text(entry, "photourl");
  // Entries read from a reply are already on the server, so they count as sent.
  d.isSendOK = true;
  return d;
}

CookbookInfo cookbookFromEntry(const Json& entry) {
  CookbookInfo c;
  c.index = text(entry, "index");
  c.type = text(entry, "type");
  c.date = text(entry, "date");
  c.name = text(entry, "name");
  c.photourl = decodedText(entry, "photourl");
  c.ingredients = text(entry, "ingredients");
  c.cookDesc = text(entry, "description");
  c.url = decodedNonEmptyText(entry, "url");
  return c;
}

NoticeInfo noticeFromNotifyEntry(const Json& entry) {
  NoticeInfo n;
  n.title = text(entry, "title");
  // The picture address and the content sit in the nested summary object. Without it, or when it
  // is not an object, both stay unset.
  if (const Json* summary = member(entry, "summary")) {
    n.imgurl = decodedText(*summary, "imgurl");
    n.content = text(*summary, "content");
  }
  n.type = text(entry, "type");
  n.detailUrl = decodedText(entry, "url");
  n.notifytime = text(entry, "sendtime");
  n.notifyID = text(entry, "index");
  return n;
}

// Content and type come from the caller, and the reply supplies only the address, time and index;
// title and picture stay unset.
NoticeInfo noticeFromSentEntry(const Json& entry, const Text& content, const Text& type) {
  NoticeInfo n;
  n.content = content;
  n.type = type;
  n.detailUrl = decodedText(entry, "url");
  n.notifytime = text(entry, "sendtime");
  n.notifyID = text(entry, "index");
  return n;
}

Prize prizeFromEntry(const Json& entry) {
  Prize p;
  p.prizename = text(entry, "name");
  p.expiretime = text(entry, "expiretime");
  p.prizetime = text(entry, "prizetime");
  p.babyIndex = text(entry, "baby_index");
  return p;
}

PrizeCategory prizeCategoryFromEntry(const Json& entry) {
  PrizeCategory c;
  c.name = text(entry, "name");
  c.index = text(entry, "index");
  c.prizeDesc = text(entry, "description");
  return c;
}

DutyInfo dutyFromEntry(const Json& entry, const std::string& ownIndex) {
  DutyInfo d;
  d.index = text(entry, "index");
  // direct is read through integerFromValue, so 1 and "1" give the same value.
  d.direct = integerFromValue(member(entry, "direct"));
  d.punchedtime = text(entry, "punchedtime");
  d.punchPersonIndex = text(entry, "attendance_user_index");
  // A missing or empty punching person falls back to ownIndex.
  if (!d.punchPersonIndex || d.punchPersonIndex->empty()) d.punchPersonIndex = ownIndex;
  return d;
}

}  // namespace kv::model
