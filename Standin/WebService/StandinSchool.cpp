// The stand-in's school actions over per-account data, and its comment server.
//
// Keys of an account's data (each optional):
//   "profile"          fields of the sign-in reply ("name", "schoolname", "classname"...);
//                      "modify_user_info" changes them
//   "babies"           "baby" entries of "get_baby_info"; "modify_baby_info" changes one
//   "contacts"         {TYPE: ["user" entries]} for "get_user_info"
//   "family"           {BABY_INDEX: ["user" entries]}; "add_family_info" and
//                      "del_user_info" change them
//   "cameras"          "cameras" entries of the three camera lists
//   "lectures"         "expertforums" entries (one whose "omtx2_host" is "${platform}"
//                      gets the stand-in platform's login); "lecture_comments" {INDEX: ["discuss"]},
//                      to which "user_discuss_expert" adds
//   "classes"          "class" entries of "query_school_class"
//   "class_babies"     {CLASS_INDEX: ["baby" entries]} for "get_class_baby"
//   "notices"          "notify" entries with their "notifytype" ("0" notices, else news)
//                      and "sendtime"; paged by "get_notify"; sent notices are added
//   "topics"           the "topic" list of every "get_notify" reply
//   "cookbook"         "cookbook" entries, chosen by "date" ("${today}": the day asked on)
//   "prizes"           "prize" entries with "baby_index" and "prizetime";
//                      "issued_baby_prize" adds; "prize_types" the kinds
//   "attendance"       {BABY_INDEX: [punches]}; "add_baby_attendance" adds
//   "version"          content of "get_mcu_version"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <openssl/evp.h>

#include "Standin/Common/QueryText.h"
#include "Standin/WebService/StandinData.h"
#include "Standin/WebService/StandinWebService.h"

namespace standin {
namespace {

using json = nlohmann::json;

// answerComments clamps the requested count to 0 through this value.
constexpr size_t kMaxCommentCount = 100;

}  // namespace

namespace data {

// Numbers come back as their JSON text: 7 gives "7", 1.5 gives "1.5". Booleans, null, arrays,
// objects and a non-object input all give an empty string.
std::string field(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// strtoll skips leading whitespace and accepts a sign: "12abc" gives 12, "abc" gives 0, and a
// value out of range is clamped to the long long limits.
long long number(const std::string& text) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : v;
}

// operator[] creates the key when it is missing. Any existing value that is not an array is
// replaced by an empty array, and its contents are lost.
json& listOf(json& object, const std::string& key) {
  json& list = object[key];
  if (!list.is_array()) list = json::array();
  return list;
}

// The outer value is replaced by an empty object when it is not one, then the list is found or
// made inside it.
json& listIn(json& data, const char* outer, const std::string& inner) {
  json& map = data[outer];
  if (!map.is_object()) map = json::object();
  return listOf(map, inner);
}

// Compares indexes as numbers, so "3" and "10" give "11". Null pointers and non-arrays are
// skipped, and entries without a numeric index count as 0, so no entries at all give "1".
std::string nextIndex(std::initializer_list<const json*> lists) {
  long long top = 0;
  for (const json* list : lists) {
    if (!list || !list->is_array()) continue;
    for (const auto& e : *list) top = std::max(top, number(field(e, "index")));
  }
  return std::to_string(top + 1);
}

// localtime_r fills the caller's tm rather than shared storage. The 19 characters of the result
// fit in the buffer.
std::string nowText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Compares as text, which matches time order only for zero-padded texts of the same layout. Both
// bounds are inclusive.
bool within(const std::string& value, const std::string& from, const std::string& to) {
  return (from.empty() || value >= from) && (to.empty() || value <= to);
}

}  // namespace data

using namespace data;

// Replaces the account's whole data under accountsMutex_, the same lock withAccount takes.
void WebService::setAccountData(const std::string& phone, nlohmann::json data) {
  std::lock_guard lock(accountsMutex_);
  data_[phone] = std::move(data);
}

// Returns a copy, or a null value for an unknown phone.
nlohmann::json WebService::accountData(const std::string& phone) const {
  std::lock_guard lock(accountsMutex_);
  auto it = data_.find(phone);
  return it == data_.end() ? json() : it->second;
}

// Stops at the first problem. Whatever was added before it stays added. A missing "accounts"
// counts as an empty list.
bool WebService::loadData(const nlohmann::json& document, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!document.is_object()) return fail("the document is not an object");
  const json accounts = document.value("accounts", json::array());
  if (!accounts.is_array()) return fail("\"accounts\" is not a list");
  for (const auto& a : accounts) {
    if (!a.is_object() || field(a, "phone").empty()) return fail("an account without \"phone\"");
    Account account;
    account.phone = field(a, "phone");
    account.password = field(a, "password");
    if (a.contains("sessionId")) account.sessionId = field(a, "sessionId");
    if (a.contains("index")) account.index = field(a, "index");
    // Going through number() makes "4" and 4 both give type 4.
    if (a.contains("type")) account.type = static_cast<int>(number(field(a, "type")));
    json data = a;
    // Removing the login fields leaves only the data keys listed at the top of this file as the
    // account's data.
    for (const char* k : {"phone", "password", "sessionId", "index", "type"}) data.erase(k);
    addAccount(account);
    setAccountData(account.phone, std::move(data));
  }
  if (auto it = document.find("live_comments"); it != document.end()) {
    if (!it->is_object()) return fail("\"live_comments\" is not an object");
    for (auto c = it->begin(); c != it->end(); ++c) setLiveComments(c.key(), c.value());
  }
  if (auto it = document.find("files"); it != document.end()) {
    if (!it->is_object()) return fail("\"files\" is not an object");
    for (auto f = it->begin(); f != it->end(); ++f) {
      auto bytes = base64Bytes(field(f.value(), "base64"));
      if (!bytes) return fail("file " + f.key() + " is not Base64");
      setFile(f.key(), field(f.value(), "type"), std::move(*bytes));
    }
  }
  if (auto it = document.find("chat"); it != document.end()) {
    if (!it->is_object()) return fail("\"chat\" is not an object");
    for (auto box = it->begin(); box != it->end(); ++box) {
      if (!box.value().is_array()) return fail("chat box " + box.key() + " is not a list");
      for (const auto& entry : box.value()) addChatEntry(box.key(), entry);
    }
  }
  return true;
}

void WebService::setPlatform(std::optional<PlatformLogin> platform) {
  std::lock_guard lock(mutex_);
  platform_ = std::move(platform);
}

void WebService::setNodeServerUrl(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  nodeServerUrl_ = std::move(url);
}

void WebService::setLiveComments(const std::string& cameraIndex, nlohmann::json comments) {
  std::lock_guard lock(mutex_);
  liveComments_[cameraIndex] = std::move(comments);
}

void WebService::setLiveCommentsBody(std::optional<std::string> body,
                                     std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  liveCommentsBody_ = std::move(body);
  liveCommentsDelay_ = delay;
}

std::vector<RecordedRequest> WebService::commentQueries() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.method == "GET" && r.path.find("live_camera_discuss") != std::string::npos)
      out.push_back(r);
  }
  return out;
}

// Replaces every "${base}" in string values, recursing through arrays and objects; object keys are
// not changed. The search continues after the inserted text, so a base URL that itself contains
// "${base}" is not expanded again.
nlohmann::json WebService::expandBase(const nlohmann::json& value) const {
  if (value.is_string()) {
    std::string s = value.get<std::string>();
    const std::string base = baseUrl();
    for (size_t pos = 0; (pos = s.find("${base}", pos)) != std::string::npos; pos += base.size()) {
      s.replace(pos, 7, base);
    }
    return s;
  }
  if (value.is_array() || value.is_object()) {
    json out = value;
    for (auto it = out.begin(); it != out.end(); ++it) *it = expandBase(*it);
    return out;
  }
  return value;
}

// Content must be an object, or the answer is kRefused. An unknown phone, an empty session or a
// session different from the stored one gets kSessionGone. fn runs under accountsMutex_ with a
// reference into data_, so its changes are kept. "${base}" is expanded only after the lock is
// released.
Reply WebService::withAccount(
    const RecordedRequest& req, const char* sessionKey,
    const std::function<Reply(nlohmann::json& data, const Account& account)>& fn) {
  if (!req.content.is_object()) return Reply::code(kRefused);
  const std::string phone = field(req.content, "mobilephone");
  const std::string session = field(req.content, sessionKey);
  Reply reply;
  {
    std::lock_guard lock(accountsMutex_);
    auto it = accounts_.find(phone);
    if (it == accounts_.end() || session.empty() || it->second.sessionId != session) {
      return Reply::code(kSessionGone);
    }
    json& data = data_[phone];
    if (!data.is_object()) data = json::object();
    reply = fn(data, it->second);
  }
  reply.content = expandBase(reply.content);
  return reply;
}

void WebService::installSchoolActions() {
  // Wraps fn as an action that first passes withAccount. sessionKey names the request field that
  // holds the session: "sessionId" for most actions, "sessionid" for the attendance ones.
  const auto plain = [this](
                         const char* action, const char* sessionKey,
                         std::function<Reply(const RecordedRequest&, json&, const Account&)> fn) {
    setAction(action, [this, sessionKey, fn](const RecordedRequest& req) {
      return withAccount(req, sessionKey, [&](json& data, const Account& account) {
        return fn(req, data, account);
      });
    });
  };
  // Returns a copy, and an empty array when the key is missing, without adding the key the way
  // listOf does.
  const auto list = [](const json& data, const char* key) {
    return data.value(key, json::array());
  };

  // People, babies and classes.
  plain("get_baby_info", "sessionId", [list](const RecordedRequest&, json& data, const Account&) {
    return Reply::ok({{"baby", list(data, "babies")}});
  });
  // Copies every request field except the three identifying ones into the first baby whose index
  // matches, including fields the baby did not have before. No match gives kRefused.
  plain("modify_baby_info", "sessionId",
        [](const RecordedRequest& req, json& data, const Account&) {
          const std::string baby = field(req.content, "babyindex");
          for (auto& entry : listOf(data, "babies")) {
            if (field(entry, "index") != baby) continue;
            for (auto it = req.content.begin(); it != req.content.end(); ++it) {
              if (it.key() == "mobilephone" || it.key() == "sessionId" || it.key() == "babyindex")
                continue;
              entry[it.key()] = it.value();
            }
            return Reply::ok(json::object());
          }
          return Reply::code(kRefused);
        });
  plain("modify_user_info", "sessionId",
        [](const RecordedRequest& req, json& data, const Account&) {
          json& profile = data["profile"];
          if (!profile.is_object()) profile = json::object();
          for (auto it = req.content.begin(); it != req.content.end(); ++it) {
            if (it.key() == "mobilephone" || it.key() == "sessionId") continue;
            profile[it.key()] = it.value();
          }
          return Reply::ok(json::object());
        });
  // The presence of a "family" field chooses the family list by babyindex; otherwise contacts are
  // chosen by type. listIn creates the empty map and list in the stored data if they are missing.
  plain("get_user_info", "sessionId", [](const RecordedRequest& req, json& data, const Account&) {
    const bool family = req.content.contains("family");
    json users = family ? listIn(data, "family", field(req.content, "babyindex"))
                        : listIn(data, "contacts", field(req.content, "type"));
    // An empty answer carries no content at all, as the service does.
    if (users.empty()) return Reply::ok(json::object());
    return Reply::ok({{"user", users}});
  });
  plain("add_family_info", "sessionId", [](const RecordedRequest& req, json& data, const Account&) {
    std::string baby = field(req.content, "babyindex");
    // Without a babyindex, the member goes under the first baby's index. With no babies either,
    // the key is the empty string.
    if (baby.empty() && !listOf(data, "babies").empty()) baby = field(data["babies"][0], "index");
    json member = json::object();
    for (auto it = req.content.begin(); it != req.content.end(); ++it) {
      if (it.key() == "mobilephone" || it.key() == "sessionId" || it.key() == "photo" ||
          it.key() == "phototype") {
        continue;
      }
      member[it.key()] = it.value();
    }
    // The request's own mobilephone is skipped above, so the family member's number is copied in
    // under that name.
    if (member.contains("familymobilephone")) member["mobilephone"] = member["familymobilephone"];
    json& family = data["family"];
    if (!family.is_object()) family = json::object();
    // The new index is one above the largest across every baby's family, and at least 1000: a top
    // of 1003 gives 1004, no members gives 1000.
    long long top = 0;
    for (auto it = family.begin(); it != family.end(); ++it) {
      if (!it->is_array()) continue;
      for (const auto& e : *it) top = std::max(top, number(field(e, "index")));
    }
    member["index"] = std::to_string(std::max(top + 1, 1000LL));
    member["type"] = "6";
    member["status"] = "0";
    listIn(data, "family", baby).push_back(member);
    return Reply::ok(json::object());
  });
  plain("del_user_info", "sessionId", [](const RecordedRequest& req, json& data, const Account&) {
    const std::string index = field(req.content, "index");
    json& family = data["family"];
    if (family.is_object()) {
      for (auto it = family.begin(); it != family.end(); ++it) {
        if (!it->is_array()) continue;
        auto& members = *it;
        for (auto m = members.begin(); m != members.end(); ++m) {
          if (field(*m, "index") == index) {
            // Returns straight after the erase, so the now-invalid iterator m is never advanced.
            members.erase(m);
            return Reply::ok(json::object());
          }
        }
      }
    }
    return Reply::code(kRefused);
  });
  plain("query_school_class", "sessionId",
        [list](const RecordedRequest&, json& data, const Account&) {
          return Reply::ok({{"class", list(data, "classes")}});
        });
  plain("get_class_baby", "sessionId", [](const RecordedRequest& req, json& data, const Account&) {
    return Reply::ok({{"baby", listIn(data, "class_babies", field(req.content, "classindex"))}});
  });
  setAction("get_mcu_version", [this](const RecordedRequest&) {
    // No session: any account's version answer, or a fixed one.
    std::lock_guard lock(accountsMutex_);
    // The first account, in data_'s iteration order, whose data holds a "version" answers for all
    // callers.
    for (const auto& [phone, data] : data_) {
      if (data.is_object() && data.contains("version")) return Reply::ok(data["version"]);
    }
    return Reply::ok({{"leastVersion", "1.0"}, {"lastVersion", "1.0"}, {"url", ""}});
  });

  // Cameras and lectures.
  for (const char* action : {"get_headmaster_camera", "get_teacher_camera", "get_user_camera"}) {
    setAction(action, [this, list](const RecordedRequest& req) {
      // platform_ is copied under mutex_ before withAccount takes accountsMutex_, so the two locks
      // are never held together here.
      std::optional<PlatformLogin> platform;
      {
        std::lock_guard lock(mutex_);
        platform = platform_;
      }
      return withAccount(req, "sessionId", [&](json& data, const Account&) {
        json content = {{"cameras", list(data, "cameras")}};
        if (platform) {
          const json profile = data.value("profile", json::object());
          // The school block appears only when a platform is set. Missing profile names fall back
          // to fixed texts.
          content["school"] = {{"omtx2_host", platform->host},
                               {"omtx2_port", std::to_string(platform->port)},
                               {"omtx2_epid", platform->epid},
                               {"omtx2_id", platform->user},
                               {"omtx2_password", platform->password},
                               {"name", profile.value("schoolname", std::string("Sunshine"))},
                               {"className", profile.value("classname", std::string("Class 1"))}};
        }
        return Reply::ok(content);
      });
    });
  }
  setAction("query_expert_forum", [this, list](const RecordedRequest& req) {
    std::optional<PlatformLogin> platform;
    {
      std::lock_guard lock(mutex_);
      platform = platform_;
    }
    return withAccount(req, "sessionId", [&](json& data, const Account&) {
      // lectures is a copy, so the platform details are filled in for this reply only, and the
      // stored "${platform}" marker stays for later calls.
      json lectures = list(data, "lectures");
      // A lecture whose host is "${platform}" is broadcast on the stand-in platform.
      for (json& l : lectures) {
        if (!platform || !l.is_object() || l.value("omtx2_host", json()) != "${platform}") continue;
        l["omtx2_host"] = platform->host;
        l["omtx2_port"] = std::to_string(platform->port);
        l["omtx2_epid"] = platform->epid;
        l["omtx2_id"] = platform->user;
        l["omtx2_password"] = platform->password;
      }
      return Reply::ok({{"expertforums", lectures}});
    });
  });
  plain("get_expert_discuss", "sessionId",
        [](const RecordedRequest& req, json& data, const Account&) {
          return Reply::ok(
              {{"discuss", listIn(data, "lecture_comments", field(req.content, "expert_index"))}});
        });
  plain("user_discuss_expert", "sessionId",
        [](const RecordedRequest& req, json& data, const Account&) {
          // The new comment's index is counted only among this lecture's comments.
          json& comments = listIn(data, "lecture_comments", field(req.content, "expert_index"));
          comments.push_back({{"index", nextIndex({&comments})},
                              {"user_name", field(req.content, "user_name")},
                              {"sendtime", nowText()},
                              {"discuss_content", field(req.content, "discuss_content")}});
          return Reply::ok(json::object());
        });

  // Notices, cookbook and rewards.
  plain("get_notify", "sessionId", [list](const RecordedRequest& req, json& data, const Account&) {
    const bool news = number(field(req.content, "notifytype")) != 0;
    const std::string from = field(req.content, "from_time");
    const std::string to = field(req.content, "end_time");
    // The count is clamped to 0 through 100, so 250 gives 100.
    const long long count = std::clamp<long long>(number(field(req.content, "count")), 0, 100);
    std::vector<json> chosen;
    for (const auto& n : list(data, "notices")) {
      if ((number(field(n, "notifytype")) != 0) != news) continue;
      const std::string sent = field(n, "sendtime");
      // Pages go back in time: newer than "from_time", older than "end_time".
      if ((!from.empty() && sent <= from) || (!to.empty() && sent >= to)) continue;
      chosen.push_back(n);
    }
    // Newest first, comparing sendtime as text. Notices with equal times keep their stored order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const json& a, const json& b) {
      return field(a, "sendtime") > field(b, "sendtime");
    });
    if (chosen.size() > static_cast<size_t>(count)) chosen.resize(static_cast<size_t>(count));
    return Reply::ok({{"notifications", {{"notify", chosen}, {"topic", list(data, "topics")}}}});
  });
  plain("report_notify_state", "sessionId",
        [](const RecordedRequest&, json&, const Account&) { return Reply::ok(json::object()); });
  // A non-empty decoded photo is stored as a PNG file, and its URL is kept with "${base}".
  // withAccount expands that marker on every reply, while the stored notice keeps it. Sent notices
  // always get notifytype "0".
  const auto sendNotice = [this](const RecordedRequest& req, json& data, const Account&) {
    json& notices = listOf(data, "notices");
    const std::string index = nextIndex({&notices});
    std::string imgurl;
    if (auto png = base64Bytes(field(req.content, "photo")); png && !png->empty()) {
      const std::string path = "/files/notice-" + index + ".png";
      setFile(path, "image/png", *png);
      imgurl = "${base}" + path;
    }
    const json sent = {
        {"index", index},
        {"title", ""},
        {"type", field(req.content, "type")},
        {"notifytype", "0"},
        {"sendtime", nowText()},
        {"url", "${base}/Kinderview/extra/notice.php?id=" + index},
        {"summary", {{"content", field(req.content, "content")}, {"imgurl", imgurl}}}};
    notices.push_back(sent);
    return Reply::ok({{"notify", json::array({{{"url", sent["url"]},
                                               {"sendtime", sent["sendtime"]},
                                               {"index", index}}})}});
  };
  plain("teacher_send_notify", "sessionId",
        [sendNotice](const RecordedRequest& req, json& data, const Account& a) {
          // Only account type 4 may send here, and only type 2 through the headmaster action; any
          // other type gets kRefused.
          if (a.type != 4) return Reply::code(kRefused);
          return sendNotice(req, data, a);
        });
  plain("headmaster_send_notify", "sessionId",
        [sendNotice](const RecordedRequest& req, json& data, const Account& a) {
          if (a.type != 2) return Reply::code(kRefused);
          return sendNotice(req, data, a);
        });
  plain("query_school_cookbook", "sessionId",
        [list](const RecordedRequest& req, json& data, const Account&) {
          json dishes = json::array();
          // The first 10 characters give the date as "yyyy-MM-dd". "${today}" is replaced in the
          // copy d, so the stored entry matches whatever day it is asked on.
          const std::string today = nowText().substr(0, 10);
          for (auto d : list(data, "cookbook")) {
            if (d.is_object() && field(d, "date") == "${today}") d["date"] = today;
            if (within(field(d, "date"), field(req.content, "from_time"),
                       field(req.content, "end_time"))) {
              dishes.push_back(d);
            }
          }
          return Reply::ok({{"cookbook", dishes}});
        });
  plain("get_baby_prize", "sessionId",
        [list](const RecordedRequest& req, json& data, const Account&) {
          const std::string baby = field(req.content, "babyindex");
          json prizes = json::array();
          for (const auto& p : list(data, "prizes")) {
            // A babyindex of "0" selects every baby. Only a lower date bound applies, compared on
            // the date part of prizetime.
            if (baby != "0" && field(p, "baby_index") != baby) continue;
            if (!within(field(p, "prizetime").substr(0, 10), field(req.content, "from_time"), ""))
              continue;
            prizes.push_back(p);
          }
          return Reply::ok({{"prize", prizes}});
        });
  plain("get_prize_type", "sessionId", [list](const RecordedRequest&, json& data, const Account&) {
    return Reply::ok({{"prize", list(data, "prize_types")}});
  });
  plain("issued_baby_prize", "sessionId",
        [list](const RecordedRequest& req, json& data, const Account&) {
          // The prize's name comes from the matching prize type. An unknown prizeindex gives
          // kRefused, and added prizes carry no index.
          const std::string kind = field(req.content, "prizeindex");
          for (const auto& t : list(data, "prize_types")) {
            if (field(t, "index") != kind) continue;
            listOf(data, "prizes")
                .push_back({{"baby_index", field(req.content, "babyindex")},
                            {"name", field(t, "name")},
                            {"prizetime", nowText()},
                            {"expiretime", field(req.content, "expiretime")}});
            return Reply::ok(json::object());
          }
          return Reply::code(kRefused);
        });

  // Attendance.
  plain("query_baby_attendance", "sessionid",
        [](const RecordedRequest& req, json& data, const Account&) {
          json punches = json::array();
          for (const auto& p : listIn(data, "attendance", field(req.content, "babyindex"))) {
            if (within(field(p, "punchedtime").substr(0, 10), field(req.content, "from_time"),
                       field(req.content, "end_time"))) {
              punches.push_back(p);
            }
          }
          return Reply::ok({{"attendance", punches}});
        });
  plain(
      "add_baby_attendance", "sessionid",
      [](const RecordedRequest& req, json& data, const Account&) {
        const std::string direct = field(req.content, "direct");
        // Only "0" and "1" are accepted; anything else, including an empty value, gives kRefused.
        if (direct != "0" && direct != "1") return Reply::code(kRefused);
        json& punches = listIn(data, "attendance", field(req.content, "babyindex"));
        punches.push_back({{"index", nextIndex({&punches})},
                           {"direct", direct},
                           {"punchedtime", nowText()},
                           {"attendance_user_index", field(req.content, "attendance_user_index")}});
        return Reply::ok(json::object());
      });
}

// A fixed body, when set, replaces the computed answer. The optional delay waits on stopCv_, which
// releases mutex_ while waiting, and ends early when stopping begins or releases_ changes. held_
// counts the answers currently waiting.
std::string WebService::answerComments(const RecordedRequest& req, int& status,
                                       std::string& contentType) {
  contentType = "application/json; charset=utf-8";
  std::unique_lock lock(mutex_);
  if (liveCommentsBody_) {
    // The body as it is now: a test may change it while this answer is held.
    std::string body = *liveCommentsBody_;
    if (liveCommentsDelay_.count() > 0) {
      // Held like any delayed reply: releaseHeld() answers it at once.
      const uint64_t seen = releases_;
      ++held_;
      stopCv_.wait_for(lock, liveCommentsDelay_, [&] { return stopping_ || releases_ != seen; });
      --held_;
    }
    return body;
  }
  auto get = [&](const char* key) {
    auto it = req.query.find(key);
    return it == req.query.end() ? std::string() : it->second;
  };
  const std::string camera = get("camera_index");
  const bool paged = req.query.count("to_index") > 0;
  // Without to_index there is no upper bound; with it, only comments whose index is at most
  // to_index are kept. count defaults to 10 and is clamped to 0 through 100.
  const long long toIndex = paged ? number(get("to_index")) : std::numeric_limits<long long>::max();
  long long count = req.query.count("count") ? number(get("count")) : 10;
  count = std::clamp<long long>(count, 0, static_cast<long long>(kMaxCommentCount));
  std::vector<json> chosen;
  if (auto it = liveComments_.find(camera); it != liveComments_.end() && it->second.is_array()) {
    for (const auto& c : it->second) {
      if (number(field(c, "index")) <= toIndex) chosen.push_back(c);
    }
  }
  // Highest index first. For indexes 5, 9 and 7 with to_index 8 and count 1, 9 is left out, the
  // sort gives 7 then 5, and the reply is [7].
  std::stable_sort(chosen.begin(), chosen.end(), [](const json& a, const json& b) {
    return number(field(a, "index")) > number(field(b, "index"));
  });
  if (chosen.size() > static_cast<size_t>(count)) chosen.resize(static_cast<size_t>(count));
  status = 200;
  return expandBase(json(chosen)).dump();
}

// Query values of a request path, percent-decoded.
std::map<std::string, std::string> parseQuery(const std::string& path) {
  // A path with no '?' gives an empty map. Otherwise everything after the first '?' is handed to
  // queryValues.
  const size_t q = path.find('?');
  return q == std::string::npos ? std::map<std::string, std::string>() : queryValues(path.substr(q + 1));
}

}  // namespace standin
