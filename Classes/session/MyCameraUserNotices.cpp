// Notices and news, sent notices, the cookbook, a baby's rewards and giving one.
#include "Classes/Web/JsonAction.h"
#include "Classes/model/ReplyReader.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"

namespace kv {
namespace {

constexpr const char* kMyCameraUserNoticesTag = "MyCameraUser";

// Kept when a moments query refreshes.
constexpr int64_t kReservedTopics = 8;

// Wraps the text as a JSON string so that `model::integerFromValue` reads it the same way it reads
// a reply value; `getNotify` reads its `type` and `notifytype` arguments through it.
int64_t integerOf(const std::string& text) {
  const nlohmann::json value = text;
  return model::integerFromValue(&value);
}

// Returns a pointer into `object`, which is valid only while `object` lives. It gives null both
// when `object` is not an object and when the key is absent, so callers need not check the type
// first.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::optional<NotifyResult> MyCameraUser::getNotify(const std::string& phone, const std::string& fromTime,
                                                    const std::string& toTime, const std::string& count,
                                                    const std::string& type, const std::string& notifytype,
                                                    bool refresh, int64_t& error) {
  // An empty phone gives `nullopt`. A failed exchange further down instead gives an empty
  // `NotifyResult`, with the code in `error`.
  if (phone.empty()) {
    error = web::kWebErrorNoReply;
    return std::nullopt;
  }
  // `kind` picks the cache rule below, and `news` picks which list a notice kind touches. For
  // example, type "0", notifytype "1" and `refresh` set clear only `inNewsArray`.
  const int64_t kind = integerOf(type);
  const bool news = integerOf(notifytype) != 0;
  // The cache rules: the first that matches.
  if (kind == -1) {
    // Type -1 empties both notice lists, whatever `refresh` is.
    std::lock_guard lock(mutex_);
    caches_.inNoticeArray.clear();
    caches_.inNewsArray.clear();
  } else if (kind == 0 && refresh) {
    std::lock_guard lock(mutex_);
    (news ? caches_.inNewsArray : caches_.inNoticeArray).clear();
  } else if (kind == 4) {
    // Type 4 empties the chat history. Nothing in this method fills it again.
    std::lock_guard lock(mutex_);
    caches_.inchatHistoryArray.clear();
  } else if (kind == 2) {
    // Type 2 always reloads the moments. A refresh also deletes the comments whose index is "-1"
    // or "0" and keeps `kReservedTopics` (8) topics.
    auto& moments = topics();
    moments.reload();
    if (refresh) {
      moments.deleteAllComments(platform::Predicate::equal("index", "-1") || platform::Predicate::equal("index", "0"));
      moments.reserveCount(kReservedTopics);
    }
  }

  // Made before the account is read: a sign-out after it ends this exchange, and what
  // a reply in hand then brings is dropped below.
  platform::CancellableHttpClient::Scope scope(*http_);
  // Read after the scope exists, so that the generation check below covers any sign-out that could
  // have cut this exchange.
  const uint64_t account = currentAccount();
  const std::string text = web::JsonAction("get_notify", {{"sessionId", sessionID()},
                                                          {"mobilephone", phone},
                                                          {"from_time", fromTime},
                                                          {"end_time", toTime},
                                                          {"type", type},
                                                          {"notifytype", notifytype},
                                                          {"count", count}})
                               .text();
  const auto content = sendSoapRequest(text, error);
  NotifyResult result;
  // On failure the result is empty and `error` holds the code that `sendSoapRequest` set.
  if (!content || error != 0) return result;
  const nlohmann::json* notifications = member(*content, "notifications");
  std::vector<model::NoticeInfo> notices;
  std::optional<nlohmann::json> replyTopics;
  if (notifications) {
    // With no "notifications" member, the call succeeds but both the notices and the topics stay
    // empty.
    notices = model::recordsFromList(*notifications, "notify", model::noticeFromNotifyEntry);
    if (const nlohmann::json* topic = member(*notifications, "topic")) replyTopics = *topic;
  }
  {
    std::lock_guard lock(mutex_);
    // Compared under the same lock that guards the caches, so a sign-out cannot slip between the
    // check and the append.
    if (accountGeneration_ != account) {
      // The notices of an account that signed out meanwhile: neither the next account's
      // cache nor its screens get them.
      error = web::kWebErrorNoReply;
      platform::logInfo(kMyCameraUserNoticesTag, "get_notify: answered after a sign-out; dropped");
      return result;
    }
    // Appended, not replaced: successive pages build up in the cache until one of the clearing
    // rules above empties it.
    if (!notices.empty()) {
      auto& cache = news ? caches_.inNewsArray : caches_.inNoticeArray;
      cache.insert(cache.end(), notices.begin(), notices.end());
    }
  }
  if (!notices.empty()) result.notify = std::move(notices);
  // Cached outside the mutex, so the account is checked again through `accountChanged` right
  // before `topics()` is touched.
  if (replyTopics && !accountChanged(account)) topics().cacheTopic(*replyTopics, info().index);
  return result;
}

// Only the error code comes back; any content of the reply is discarded.
int64_t MyCameraUser::reportNoticeStatus(const std::string& phone, const std::string& msgID, const std::string& state) {
  if (phone.empty()) return web::kWebErrorNoReply;
  const std::string text =
      web::JsonAction("report_notify_state",
                      {{"sessionId", sessionID()}, {"mobilephone", phone}, {"notify_id", msgID}, {"state", state}})
          .text();
  // Starts as "no reply", the value returned if `sendSoapRequest` never sets it.
  int64_t error = web::kWebErrorNoReply;
  sendSoapRequest(text, error);
  return error;
}

int64_t MyCameraUser::sendNotice(const std::string& text, const std::string& type, const model::Image* photo) {
  std::string picture, pictureType;
  if (photo) {
    // A picture that cannot be encoded stops the notice before any request is built. Without a
    // photo, "photo" and "phototype" go as empty strings.
    const auto png = model::encodePng(*photo);
    if (!png) {
      platform::logWarning(kMyCameraUserNoticesTag, "notice: the picture cannot be encoded; not sent");
      return web::kWebErrorNoReply;
    }
    picture = platform::base64Encode(*png);
    pictureType = "png";
  }
  std::string request, action;
  // Which action is sent, and whether a "type" field goes with it, depends only on the client
  // kind, never on the caller.
  switch (Clientkind::kindClient()) {
    case kClientKindTeacher:
      action = "teacher_send_notify";
      // The teacher's notice always goes as type "2"; `type` only lands in the cache.
      request = web::JsonAction(action, {{"mobilephone", phoneNum()},
                                         {"sessionId", sessionID()},
                                         {"content", text},
                                         {"type", "2"},
                                         {"photo", picture},
                                         {"phototype", pictureType}})
                    .text();
      break;
    case kClientKindHeadMaster:
      // The headmaster's request carries no "type" field at all.
      action = "headmaster_send_notify";
      request = web::JsonAction(action, {{"mobilephone", phoneNum()},
                                         {"sessionId", sessionID()},
                                         {"content", text},
                                         {"photo", picture},
                                         {"phototype", pictureType}})
                    .text();
      break;
    default:
      // No notice exists for a parent: nothing is sent.
      platform::logWarning(kMyCameraUserNoticesTag, "notice: not sent by this client kind");
      return web::kWebErrorNoReply;
  }
  std::optional<nlohmann::json> content;
  // Read before the queued send, so the generation check below can tell whether a sign-out
  // happened while the write was in line.
  const uint64_t account = currentAccount();
  // A nonzero code or a missing content returns at once, leaving the cache untouched.
  const int64_t code = sendQueuedRequest(request, action, &content);
  if (code != 0 || !content) return code;
  // The cached notices carry the caller's text and type. For a teacher, the cached type can
  // therefore differ from the "2" that was sent.
  const model::Text sentText = text, sentType = type;
  auto notices = model::recordsFromList(*content, "notify", [&](const model::Json& entry) {
    return model::noticeFromSentEntry(entry, sentText, sentType);
  });
  std::lock_guard lock(mutex_);
  // Sent under the account that signed out since: not the next account's notice.
  if (accountGeneration_ != account) return code;
  // Sent notices join the notice list only, never the news list.
  caches_.inNoticeArray.insert(caches_.inNoticeArray.end(), notices.begin(), notices.end());
  return code;
}

std::optional<CookbookDic> MyCameraUser::getCookbookBabyIndex(const std::string& babyIndex,
                                                              const std::string& schoolIndex, const std::string& from,
                                                              const std::string& to, bool /*refresh*/, int64_t& error) {
  // The cache is cleared and the generation read under one lock before the request. While the
  // query runs, `cacheCookbooks` sees an empty cookbook.
  uint64_t account = 0;
  {
    std::lock_guard lock(mutex_);
    caches_.inCookbookDic.clear();
    account = accountGeneration_;
  }
  const std::string text = web::JsonAction("query_school_cookbook", {{"mobilephone", phoneNum()},
                                                                     {"sessionId", sessionID()},
                                                                     {"babyindex", babyIndex},
                                                                     {"school_index", schoolIndex},
                                                                     {"from_time", from},
                                                                     {"end_time", to}})
                               .text();
  const auto content = sendSoapRequest(text, error);
  // A reply that is missing, not an object, or empty gives `nullopt`, with `error` as the exchange
  // left it.
  if (!content || !content->is_object() || content->empty()) return std::nullopt;
  CookbookDic dishes;
  for (const model::Json* entry : model::listEntries(*content, "cookbook")) {
    model::CookbookInfo dish = model::cookbookFromEntry(*entry);
    // Dishes are grouped by date, then by type, and a missing value files under "". For example,
    // two lunches and one untyped dish on date "d" give `dishes["d"]["lunch"]` with 2 entries and
    // `dishes["d"][""]` with 1.
    dishes[dish.date.value_or("")][dish.type.value_or("")].push_back(std::move(dish));
  }
  std::lock_guard lock(mutex_);
  if (accountGeneration_ != account) {
    // Asked by an account that has left since: another school's meals are not the cache
    // of the account signed in now, whose cookbook shows the cache without asking.
    platform::logInfo(kMyCameraUserNoticesTag, "query_school_cookbook: answered after a sign-out; dropped");
    error = web::kWebErrorNoReply;
    return std::nullopt;
  }
  // Merged into the cache rather than assigned, so a second query that finished meanwhile keeps
  // its dishes alongside these.
  for (auto& [day, kinds] : dishes) {
    for (auto& [kind, list] : kinds) {
      auto& cached = caches_.inCookbookDic[day][kind];
      cached.insert(cached.end(), list.begin(), list.end());
    }
  }
  // Returns a copy of the whole cache, which can hold more than this reply brought.
  return caches_.inCookbookDic;
}

// `refresh` is ignored and "end_time" is always sent empty.
std::vector<model::Prize> MyCameraUser::getBabyPrize(const std::string& babyIndex, const std::string& from,
                                                     bool /*refresh*/, int64_t& error) {
  const std::string text = web::JsonAction("get_baby_prize", {{"sessionId", sessionID()},
                                                              {"mobilephone", phoneNum()},
                                                              {"babyindex", babyIndex},
                                                              {"from_time", from},
                                                              {"end_time", ""}})
                               .text();
  const auto content = sendSoapRequest(text, error);
  // Without content, the result is an empty list; only `error` tells a failure apart from no
  // prizes.
  if (!content) return {};
  return model::recordsFromList(*content, "prize", model::prizeFromEntry);
}

std::vector<model::PrizeCategory> MyCameraUser::getSupportPrize(int64_t& error) {
  const std::string text =
      web::JsonAction("get_prize_type", {{"sessionId", sessionID()}, {"mobilephone", phoneNum()}}).text();
  // Built by hand as a synchronous queued request instead of going through `sendSoapRequest`.
  auto request = std::make_shared<Request>();
  request->json = text;
  request->action = "get_prize_type";
  request->sync = true;
  // Stays "no reply" if the request cannot be queued or brings back nothing.
  error = web::kWebErrorNoReply;
  if (!addJsonRequest(request)) return {};
  const auto reply = request->response();
  if (!reply) return {};
  // The error is the reply's "errorcode" text converted by `web::hexFromString`.
  error = static_cast<int64_t>(web::hexFromString(replyText(*reply, "errorcode")));
  // Read whatever the code: a refusal normally carries no content.
  const nlohmann::json* content = member(*reply, "content");
  if (!content) return {};
  return model::recordsFromList(*content, "prize", model::prizeCategoryFromEntry);
}

int64_t MyCameraUser::issueBabyPrize(const std::string& babyIndex, const std::string& prizeIndex,
                                     const std::string& expireTime) {
  // The blank after the first comma is the action's own.
  const std::string text = web::JsonAction("issued_baby_prize", {{"sessionId", sessionID()},
                                                                 {"mobilephone", phoneNum()},
                                                                 {"babyindex", babyIndex},
                                                                 {"prizeindex", prizeIndex},
                                                                 {"expiretime", expireTime}})
                               .blankBefore("mobilephone")
                               .text();
  // Goes through the write queue, and its code is returned as is.
  return sendQueuedRequest(text, "issued_baby_prize");
}

// This accessor and the ones after it copy under the mutex, so a caller holds a snapshot that
// later fetches do not change.
std::vector<model::NoticeInfo> MyCameraUser::noticeArray() const {
  std::lock_guard lock(mutex_);
  return caches_.inNoticeArray;
}

std::vector<model::NoticeInfo> MyCameraUser::newsArray() const {
  std::lock_guard lock(mutex_);
  return caches_.inNewsArray;
}

std::vector<model::HistoryMessage> MyCameraUser::chatHistoryArray() const {
  std::lock_guard lock(mutex_);
  return caches_.inchatHistoryArray;
}

// Can be empty while `getCookbookBabyIndex` is in flight, since that method clears the cache
// before it asks.
CookbookDic MyCameraUser::cacheCookbooks() const {
  std::lock_guard lock(mutex_);
  return caches_.inCookbookDic;
}

}  // namespace kv
