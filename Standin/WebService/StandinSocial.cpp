// The stand-in's chat mailbox, moments ("topics" of an account's data) and uploads.
//
// A topic of "topics": {"index", "theme", "photourl", "sender_user_index",
// "sender_user_name", "sender_user_photo", "sendtime", "support", "discuss",
// "school_index", "class_index", "range"}; "get_topic" filters on the last two when the
// request names them and pages back in time by "sendtime" like "get_notify".
#include <algorithm>

#include "Standin/WebService/StandinData.h"
#include "Standin/WebService/StandinWebService.h"

namespace standin {
namespace {

using json = nlohmann::json;
using namespace data;

// Upper bound on the topics one get_topic reply returns; the requested count is clamped into
// 0..100.
constexpr size_t kMaxTopicCount = 100;
// A filesize above 64 MiB is refused when a token is asked for, so no upload can ever grow past
// this.
constexpr uint64_t kMaxUploadSize = 64ull * 1024 * 1024;

// A value of the account's profile, or what the sign-in reply says without one.
std::string profileValue(const json& accountData, const char* key, const std::string& fallback) {
  // A non-object account value or a missing "profile" both read as an empty profile, so every key
  // then yields the fallback; an empty profile value also yields the fallback.
  const json profile =
      accountData.is_object() ? accountData.value("profile", json::object()) : json::object();
  const std::string v = field(profile, key);
  return v.empty() ? fallback : v;
}

// Splits a comma-joined list and drops empty pieces: "3,,5," traces to "3" at pos 0, skips the
// empty piece at pos 2, takes "5" at pos 3, then ends with pos 6 past size 5, giving {"3","5"}; an
// empty string gives an empty list.
std::vector<std::string> splitIndexes(const std::string& joined) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Looping while pos equals the size lets the text after the last comma be taken when the string
  // has no trailing comma.
  while (pos <= joined.size()) {
    size_t comma = joined.find(',', pos);
    if (comma == std::string::npos) comma = joined.size();
    if (comma > pos) out.push_back(joined.substr(pos, comma - pos));
    pos = comma + 1;
  }
  return out;
}

// Returns the first topic whose index matches, as a pointer into the account's topics array; it
// stays usable only while that array is not resized or erased from.
json* topicWithIndex(json& data, const std::string& index) {
  for (auto& t : listOf(data, "topics")) {
    if (field(t, "index") == index) return &t;
  }
  return nullptr;
}

// Takes the bare file type as sent with the token request; any type other than png, jpg or jpeg is
// served as raw bytes.
std::string contentTypeOf(const std::string& type) {
  if (type == "png") return "image/png";
  if (type == "jpg" || type == "jpeg") return "image/jpeg";
  return "application/octet-stream";
}

}  // namespace

// An entry that is not an object becomes an empty object, and a new number from the shared chat
// counter is given only when the entry has no "index", so a caller's own index is kept even if it
// repeats. The entry starts unacknowledged, and its index is returned.
std::string WebService::addChatEntry(const std::string& userIndex, nlohmann::json entry) {
  std::lock_guard lock(accountsMutex_);
  if (!entry.is_object()) entry = json::object();
  if (!entry.contains("index")) entry["index"] = std::to_string(nextChatIndex_++);
  const std::string index = field(entry, "index");
  mailboxes_[userIndex].push_back({std::move(entry), false});
  return index;
}

// Copies, in arrival order, the entries not yet acknowledged by report_chat_state; an unknown user
// gives an empty list.
std::vector<nlohmann::json> WebService::chatMailbox(const std::string& userIndex) const {
  std::lock_guard lock(accountsMutex_);
  std::vector<json> out;
  if (auto it = mailboxes_.find(userIndex); it != mailboxes_.end()) {
    for (const auto& e : it->second) {
      if (!e.acknowledged) out.push_back(e.entry);
    }
  }
  return out;
}

// Arms the next count report_chat_state calls to answer with errorcode; each of those calls uses
// up one.
void WebService::failChatAcknowledgements(int count, int errorcode) {
  std::lock_guard lock(accountsMutex_);
  failingAcks_ = count;
  failingAckCode_ = errorcode;
}

void WebService::setChatAckListener(
    std::function<void(const std::string&, const std::string&)> listener) {
  std::lock_guard lock(accountsMutex_);
  ackListener_ = std::move(listener);
}

// Faults are keyed by the exact declared file size, so only uploads of that size see them; setting
// the same size again replaces the earlier fault.
void WebService::setUploadFault(uint64_t fileSize, UploadFault fault) {
  std::lock_guard lock(accountsMutex_);
  uploadFaults_[fileSize] = fault;
}

// Gives the bytes received so far for a token, also when the upload is still partial; an unknown
// token gives nullopt.
std::optional<std::string> WebService::uploadedBytes(const std::string& token) const {
  std::lock_guard lock(accountsMutex_);
  auto it = uploads_.find(token);
  if (it == uploads_.end()) return std::nullopt;
  return it->second.bytes;
}

void WebService::installSocialActions() {
  // Wraps a handler so it runs inside withAccount on the request's "sessionId", receiving that
  // account's data and record; fn is captured by value because the action outlives this call.
  const auto plain = [this](
                         const char* action,
                         std::function<Reply(const RecordedRequest&, json&, const Account&)> fn) {
    setAction(action, [this, fn](const RecordedRequest& req) {
      return withAccount(req, "sessionId", [&](json& data, const Account& account) {
        return fn(req, data, account);
      });
    });
  };

  // --- Chat (under accountsMutex_, which withAccount holds) ---------------------------
  plain("user_send_chat", [this](const RecordedRequest& req, json& data, const Account& account) {
    const std::string sender = field(req.content, "send_user_index");
    const std::string receiver = field(req.content, "receiver_user_index");
    const std::string group = field(req.content, "group_index");
    // Only the signed-in account may send as itself.
    if (sender != account.index) return Reply::code(kRefused);
    std::vector<std::pair<std::string, std::string>> boxes;  // user index, receiver name
    // With a receiver, only the account whose index matches gets a copy; without one, every other
    // account whose profile classindex equals group_index does, and an account with no classindex
    // counts as class "5".
    for (const auto& [phone, other] : accounts_) {
      const std::string name = profileValue(data_[phone], "name", "Demo Teacher");
      if (!receiver.empty()) {
        if (other.index == receiver) boxes.emplace_back(other.index, name);
      } else if (other.index != sender && profileValue(data_[phone], "classindex", "5") == group) {
        boxes.emplace_back(other.index, name);
      }
    }
    // A direct message to an index no account has is still stored under that index, with an empty
    // receiver name.
    if (!receiver.empty() && boxes.empty()) boxes.emplace_back(receiver, "");  // nobody reads it
    const std::string senderName = profileValue(data, "name", "Demo Teacher");
    // Each mailbox gets its own entry with its own chat index; for group messages
    // receiver_user_index stays empty and receiver_user_name is the reader's name.
    for (const auto& [box, receiverName] : boxes) {
      json entry = {{"index", std::to_string(nextChatIndex_++)},
                    {"sender_user_index", sender},
                    {"sender_user_name", senderName},
                    {"sender_user_photo", ""},
                    {"receiver_user_index", receiver},
                    {"receiver_user_name", receiverName},
                    {"status", "0"},
                    {"group_index", group},
                    {"sendtime", nowText()},
                    {"content", field(req.content, "content")}};
      mailboxes_[box].push_back({std::move(entry), false});
    }
    return Reply::ok(json::object());
  });
  plain("get_chat_record", [this](const RecordedRequest&, json&, const Account& account) {
    json chat = json::array();
    for (const auto& e : mailboxes_[account.index]) {
      if (!e.acknowledged) chat.push_back(e.entry);
    }
    return Reply::ok({{"chat", chat}});
  });
  // Not built with plain, because the listener must run before withAccount takes the lock;
  // ackListener_ is copied under the lock so it can then be called unlocked.
  setAction("report_chat_state", [this](const RecordedRequest& req) {
    std::function<void(const std::string&, const std::string&)> listener;
    {
      std::lock_guard lock(accountsMutex_);
      listener = ackListener_;
    }
    // Outside the stand-in's locks: a listener may take its time (read a file).
    if (listener) listener(field(req.content, "mobilephone"), field(req.content, "index"));
    return withAccount(req, "sessionId", [&](json&, const Account& account) {
      // Injected failures are checked before the state, so they fire even for a report that would
      // be refused.
      if (failingAcks_ > 0) {
        --failingAcks_;
        return Reply::code(failingAckCode_);
      }
      // Only state "1" acknowledges anything.
      if (field(req.content, "state") != "1") return Reply::code(kRefused);
      const auto indexes = splitIndexes(field(req.content, "index"));
      // Acknowledged entries stay in the mailbox but are no longer returned by get_chat_record or
      // chatMailbox; indexes that match nothing are ignored.
      for (auto& e : mailboxes_[account.index]) {
        if (std::find(indexes.begin(), indexes.end(), field(e.entry, "index")) != indexes.end())
          e.acknowledged = true;
      }
      return Reply::ok(json::object());
    });
  });

  // --- Moments ------------------------------------------------------------------------
  plain("get_topic", [](const RecordedRequest& req, json& data, const Account&) {
    const std::string school = field(req.content, "school_index");
    const std::string klass = field(req.content, "class_index");
    const std::string from = field(req.content, "from_time");
    const std::string to = field(req.content, "end_time");
    // A count of "250" becomes 100 and "-3" becomes 0, which returns an empty topic list.
    const long long count =
        std::clamp<long long>(number(field(req.content, "count")), 0, kMaxTopicCount);
    std::vector<json> chosen;
    for (const auto& t : listOf(data, "topics")) {
      if (!school.empty() && field(t, "school_index") != school) continue;
      if (!klass.empty() && field(t, "class_index") != klass) continue;
      const std::string sent = field(t, "sendtime");
      // Both bounds are exclusive and compare the sendtime text as strings, so a topic sent
      // exactly at from_time or end_time is left out.
      if ((!from.empty() && sent <= from) || (!to.empty() && sent >= to)) continue;
      chosen.push_back(t);
    }
    // Newest first; equal sendtimes put the larger numeric index first, so topics 3 and 7 sent at
    // the same time come out as 7, 3.
    std::stable_sort(chosen.begin(), chosen.end(), [](const json& a, const json& b) {
      const std::string ta = field(a, "sendtime"), tb = field(b, "sendtime");
      return ta != tb ? ta > tb : number(field(a, "index")) > number(field(b, "index"));
    });
    // Trimming after the sort keeps the newest count topics.
    if (chosen.size() > static_cast<size_t>(count)) chosen.resize(static_cast<size_t>(count));
    return Reply::ok({{"topic", chosen}});
  });
  plain("send_topic", [](const RecordedRequest& req, json& data, const Account& account) {
    json& topics = listOf(data, "topics");
    json photos = json::array();
    // Only an array of images is read; each contributes its fileurl text, so a missing or
    // non-array "images" yields no photos.
    if (auto it = req.content.find("images"); it != req.content.end() && it->is_array()) {
      for (const auto& image : *it) photos.push_back(field(image, "fileurl"));
    }
    json topic = {{"index", nextIndex({&topics})},
                  {"theme", field(req.content, "theme")},
                  {"photourl", photos},
                  {"sender_user_index", account.index},
                  {"sender_user_name", profileValue(data, "name", "Demo Teacher")},
                  {"sender_user_photo", ""},
                  {"sendtime", nowText()},
                  {"support", json::array()},
                  {"discuss", json::array()},
                  {"school_index", field(req.content, "school_index")},
                  {"class_index", field(req.content, "class_index")},
                  {"range", field(req.content, "range")}};
    topics.push_back(topic);
    // The new topic is echoed back as a one-element array, the same shape get_topic uses.
    return Reply::ok({{"topic", json::array({topic})}});
  });
  // Only the caller's own topics are searched; an unknown topic_index is refused.
  plain("del_topic", [](const RecordedRequest& req, json& data, const Account&) {
    json& topics = listOf(data, "topics");
    const std::string index = field(req.content, "topic_index");
    for (auto it = topics.begin(); it != topics.end(); ++it) {
      if (field(*it, "index") == index) {
        // Returning right after erase avoids touching the invalidated iterator, and removes only
        // the first match.
        topics.erase(it);
        return Reply::ok(json::object());
      }
    }
    return Reply::code(kRefused);
  });
  plain("user_support_topic", [](const RecordedRequest& req, json& data, const Account& account) {
    json* topic = topicWithIndex(data, field(req.content, "topic_index"));
    if (!topic) return Reply::code(kRefused);
    json& likes = listOf(*topic, "support");
    for (const auto& like : likes) {
      // Liking twice succeeds without adding a second like.
      if (field(like, "user_index") == account.index) return Reply::ok(json::object());
    }
    likes.push_back(
        {{"user_index", account.index}, {"user_name", profileValue(data, "name", "Demo Teacher")}});
    return Reply::ok(json::object());
  });
  plain("user_discuss_topic",
        [this](const RecordedRequest& req, json& data, const Account& account) {
          json* topic = topicWithIndex(data, field(req.content, "topic_index"));
          if (!topic) return Reply::code(kRefused);
          // Comment indexes are one above the largest across all of the account's topics, so they
          // are unique within the account: a highest index of 4 gives "5", and no comments at all
          // gives "1".
          long long top = 0;
          for (const auto& t : listOf(data, "topics")) {
            for (const auto& c : t.value("discuss", json::array()))
              top = std::max(top, number(field(c, "index")));
          }
          std::string receiverName;
          const std::string receiver = field(req.content, "receiver_user_index");
          // The receiver name stays empty when no receiver is named or no account has that index.
          for (const auto& [phone, other] : accounts_) {
            if (!receiver.empty() && other.index == receiver)
              receiverName = profileValue(data_[phone], "name", "Demo Teacher");
          }
          listOf(*topic, "discuss")
              .push_back({{"index", std::to_string(top + 1)},
                          {"discuss_content", field(req.content, "content")},
                          {"discuss_senduser_index", account.index},
                          {"discuss_senduser_name", profileValue(data, "name", "Demo Teacher")},
                          {"discuss_senduser_photourl", ""},
                          {"discuss_receiver_name", receiverName},
                          {"sendtime", nowText()}});
          return Reply::ok(json::object());
        });

  // --- Uploads ------------------------------------------------------------------------
  plain("get_uploadfile_token", [this](const RecordedRequest& req, json&, const Account&) {
    const std::string sizeText = field(req.content, "filesize");
    const uint64_t size = static_cast<uint64_t>(std::max(0LL, number(sizeText)));
    // The filesize must be plain digits, so "", "12a" and "-5" are refused even though number()
    // was already applied.
    if (sizeText.empty() || sizeText.find_first_not_of("0123456789") != std::string::npos ||
        size > kMaxUploadSize)
      return Reply::code(kRefused);
    UploadFault fault;
    if (auto it = uploadFaults_.find(size); it != uploadFaults_.end()) fault = it->second;
    Reply reply;
    if (fault.failToken) {
      reply = Reply::code(fault.errorcode);
    } else {
      // Tokens run T1, T2 and so on; an upload starts with no bytes and zero chunks seen.
      const std::string token = "T" + std::to_string(++nextUploadToken_);
      uploads_[token] = Upload{size, field(req.content, "filetype"), {}, 0};
      reply = Reply::ok({{"token", token}});
    }
    // The fault's lag delays the token reply whether it failed or succeeded.
    reply.delay = fault.lag;
    return reply;
  });
  plain("uploadfile", [this](const RecordedRequest& req, json&, const Account&) {
    auto it = uploads_.find(field(req.content, "token"));
    if (it == uploads_.end()) return Reply::code(kRefused);
    Upload& up = it->second;
    UploadFault fault;
    if (auto f = uploadFaults_.find(up.size); f != uploadFaults_.end()) fault = f->second;
    // The chunk counter advances on every call, refused ones included, so with failChunk 1 the
    // second call fails and a retry of that chunk, being call three, goes through.
    const int chunk = up.chunks++;
    const auto refuse = [&](int code) {
      Reply r = Reply::code(code);
      r.delay = fault.lag;
      return r;
    };
    if (chunk == fault.failChunk) return refuse(fault.errorcode);
    const auto bytes = base64Bytes(field(req.content, "data"));
    const std::string offset = field(req.content, "offset");
    const std::string datasize = field(req.content, "datasize");
    // A chunk must start exactly at the bytes held so far, state its decoded length, and not pass
    // the declared size; with size 10 and 6 bytes held, a 5-byte chunk is refused.
    if (!bytes || offset != std::to_string(up.bytes.size()) ||
        datasize != std::to_string(bytes->size()) || up.bytes.size() + bytes->size() > up.size) {
      return refuse(kRefused);
    }
    up.bytes += *bytes;
    Reply reply = Reply::ok(json::object());
    // Once the declared size is reached the file is published, e.g. /files/upload-T3.png, and its
    // URL is returned with a literal ${base} prefix.
    if (up.bytes.size() == up.size) {
      const std::string path =
          "/files/upload-" + it->first + "." + (up.type.empty() ? "bin" : up.type);
      setFile(path, contentTypeOf(up.type), up.bytes);
      reply = Reply::ok({{"fileurl", "${base}" + path}});
    }
    // Stored now, answered late.
    reply.delay = fault.lag + fault.chunkLag;
    return reply;
  });
}

}  // namespace standin
