// Chat: sending messages and leave requests, the poll with its store and
// acknowledgement, and the message history.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Web/JsonAction.h"
#include "Classes/Web/WebResult.h"
#include "Classes/model/ChatInfo.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/ReplyReader.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/ObjectStore.h"

namespace kv {
namespace {

constexpr const char* kMyCameraUserChatTag = "MyCameraUser";

using Members = std::vector<std::pair<std::string, std::string>>;

// A chat content text: {"type":TYPE,"value":{MEMBERS}}, the members joined by
// `separator` (", " in leave values, as they have always been written). Every value is
// written as a JSON text, so a quote in it cannot end it; the content itself then goes
// into the request as a JSON text, which backslashes its quotes.
std::string chatContent(const char* type, const Members& members, const char* separator) {
  std::string value;
  for (const auto& [key, text] : members) {
    if (!value.empty()) value += separator;
    value += web::jsonQuoted(key) + ":" + web::jsonQuoted(text);
  }
  return "{\"type\":" + web::jsonQuoted(type) + ",\"value\":{" + value + "}}";
}

// The "user_send_chat" request of a chat or leave content.
std::string userSendChat(const std::string& phone, const std::string& session, const std::string& content,
                         const std::string& sender, const std::string& receiver, const std::string& group) {
  return web::JsonAction("user_send_chat", {{"mobilephone", phone},
                                            {"sessionId", session},
                                            {"content", content},
                                            {"send_user_index", sender},
                                            {"receiver_user_index", receiver},
                                            {"group_index", group}})
      .text();
}

std::string secondsNowText() {
  const double seconds = std::chrono::duration<double>(platform::Clock::current().wallNow().time_since_epoch()).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", seconds);
  return buf;
}

// The local time followed by a number below 1000.
std::string leaveRequestId() {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  unsigned number = 0;
  {
    std::lock_guard lock(mutex);
    number = static_cast<unsigned>(generator() % 1000);
  }
  return stringFromDateFormat(platform::Clock::current().wallNow(), "yyyyMMddHHmmss") + std::to_string(number);
}

}  // namespace

int64_t MyCameraUser::sendChat(const std::string& text, const std::string& recvIndex, const std::string& senderIndex,
                               const std::string& groupIndex, const std::optional<std::string>& /*attach*/,
                               const std::optional<std::string>& /*attachType*/) {
  const std::string content = chatContent("chat", {{"message", platform::base64Encode(text)}}, ",");
  const std::string request = userSendChat(phoneNum(), sessionID(), content, senderIndex, recvIndex, groupIndex);
  return queueRequest(request, "user_send_chat");
}

int64_t MyCameraUser::askForLeaveMsg(const std::string& /*text*/, const std::string& recvIndex,
                                     const std::string& senderIndex, const std::string& babyIndex,
                                     const std::string& name, const std::string& reason, const std::string& begintime,
                                     const std::string& endTime) {
  const std::string content = chatContent("askforleave",
                                          {{"id", leaveRequestId()},
                                           {"action", "request"},
                                           {"baby_index", babyIndex},
                                           {"babyname", name},
                                           {"reason", platform::base64Encode(reason)},
                                           {"begintime", begintime},
                                           {"endtime", endTime}},
                                          ", ");
  const std::string request = userSendChat(phoneNum(), sessionID(), content, senderIndex, recvIndex, "-1");
  return queueRequest(request, "user_send_chat");
}

int64_t MyCameraUser::approveLeaveMsg(const std::string& requestId, bool approve, const std::string& recvIndex,
                                      const std::string& senderIndex) {
  const std::string content =
      chatContent("askforleave", {{"id", requestId}, {"action", "response"}, {"agree", approve ? "yes" : "no"}}, ", ");
  const std::string request = userSendChat(phoneNum(), sessionID(), content, senderIndex, recvIndex, "-1");
  return queueRequest(request, "user_send_chat");
}

ServiceAnswer MyCameraUser::ownBindingCall(const std::string& text, bool log) {
  ServiceAnswer none;
  none.what = "not sent";
  if (closing_.load()) return none;
  const std::string url = webServiceUrl();
  if (!web::isHttpAddress(url)) return none;
  auto binding = std::make_shared<web::XQVServiceSoapBinding>(url, http_);
  binding->logXMLInOut = log;
  ServiceAnswer answer = answerOf(binding->getRequestJSONUsingParameters(web::XQVService_getRequestJSON{text}));
  othersAnswered(answer.answered() || answer.reply.has_value());
  return answer;
}

std::optional<std::vector<model::ChatMessage>> MyCameraUser::getChatMessage(const std::string& userIndex,
                                                                            const std::string& classIndex,
                                                                            const std::string& /*from*/,
                                                                            const std::string& state, int64_t& error) {
  error = web::kWebErrorNoReply;
  // Whose messages the reply holds: the account the text is written for.
  const SessionInfo me = info();
  const std::string text = web::JsonAction("get_chat_record", {{"mobilephone", me.phoneNum},
                                                               {"sessionId", me.sessionID},
                                                               {"userindex", userIndex},
                                                               {"classindex", classIndex},
                                                               {"count", "-1"},
                                                               {"state", state}})
                               .text();
  if (sessionStatus_.load() != kSessionOnline) return std::nullopt;
  const ServiceAnswer answer = ownBindingCall(text, false);
  error = answer.code();
  if (!answer.taken()) return std::nullopt;
  const std::optional<nlohmann::json>& content = answer.reply->content;
  if (!content) return std::nullopt;

  const auto now = platform::Clock::current().wallNow();
  std::vector<model::ChatMessage> read;
  for (const model::Json* entry : model::listEntries(*content, "chat")) {
    // An entry whose content cannot be read, or of another type, is dropped unacknowledged.
    if (auto message = model::chatMessageFromPollEntry(*entry, now)) read.push_back(std::move(*message));
  }
  if (read.empty()) return std::vector<model::ChatMessage>{};

  // Stored first: a message acknowledged is never sent again, so it must be in the
  // file before the server hears of it.
  auto stored = updateChatInfoContext(read);
  if (!stored) {
    platform::logError(kMyCameraUserChatTag,
                       "chat poll: " + std::to_string(read.size()) +
                           " message(s) not stored; not acknowledged, the server sends them again");
    return std::nullopt;
  }
  // Filed as they are stored, in the order they are handed on, before the
  // acknowledgement: the end of the application may come at any wire wait, and a message
  // stored is never stored, nor filed, again.
  std::reverse(stored->begin(), stored->end());
  if (!stored->empty()) model::HistoryContacts::filePolled(*stored, me.userIndex, me.phoneNum);
  std::vector<std::string> indexes;
  for (const auto& m : read) indexes.push_back(m.index.value_or(""));
  reportChatState(indexes);
  return stored;
}

int64_t MyCameraUser::reportChatState(const std::vector<std::string>& indexes) {
  std::string joined;
  for (const auto& index : indexes) {
    if (!joined.empty()) joined += ",";
    joined += index;
  }
  const std::string text =
      web::JsonAction("report_chat_state",
                      {{"sessionId", sessionID()}, {"mobilephone", phoneNum()}, {"index", joined}, {"state", "1"}})
          .text();
  int64_t error = web::kWebErrorNoReply;
  sendSoapRequest(text, error);
  return error;
}

std::optional<std::vector<model::ChatMessage>> MyCameraUser::updateChatInfoContext(
    const std::vector<model::ChatMessage>& messages) {
  std::vector<model::ChatMessage> stored;
  if (messages.empty()) return stored;
  auto store = chatStore();
  if (!store) {
    platform::logError(kMyCameraUserChatTag,
                       "chat: no object store; " + std::to_string(messages.size()) + " message(s) not stored");
    return std::nullopt;
  }
  const std::string now = secondsNowText();
  const auto status = store->saveAndWait([&](platform::ObjectContext& ctx) {
    stored.clear();
    for (const auto& m : messages) {
      if (m.index && !m.index->empty()) {
        // Stored by an earlier poll whose acknowledgement was lost: acknowledged again,
        // never stored twice.
        if (ctx.first(model::ChatInfo::kEntity, "remoteIndex", *m.index)) continue;
        if (ctx.failed()) return false;
      }
      auto row = model::ChatInfo::insertNumbered(ctx);
      if (!row) return false;
      row->setRemoteIndex(m.index);
      row->setSenderIndex(m.senderIndex);
      row->setReceiverIndex(m.receiverIndex);
      row->setContent(m.content);
      row->setStatus(m.status);
      row->setGroupIndex(m.groupIndex);
      row->setSendTime(now);
      stored.push_back(m);
    }
    return !ctx.failed();
  });
  if (!status.ok()) return std::nullopt;
  return stored;
}

int64_t MyCameraUser::sendMessage(const std::string& text, const std::string& type, const std::string& typeIndex) {
  const std::string request = web::JsonAction("send_message", {{"mobilephone", phoneNum()},
                                                               {"sessionId", sessionID()},
                                                               {"content", platform::base64Encode(text)},
                                                               {"type", type},
                                                               {"type_index", typeIndex}})
                                  .text();
  return queueRequest(request, "send_message");
}

std::vector<model::HistoryMessage> MyCameraUser::getHistoryMessage() {
  const std::string text =
      web::JsonAction("query_history_message", {{"mobilephone", phoneNum()}, {"sessionId", sessionID()}}).text();
  int64_t error = web::kWebErrorNoReply;
  const auto content = sendSoapRequest(text, error);
  if (error != 0 || !content) return {};
  return model::recordsFromList(*content, "message", model::historyMessageFromEntry);
}

bool MyCameraUser::pollChat(uint64_t generation) {
  int64_t error = web::kWebErrorNoReply;
  auto messages = getChatMessage("-1", "-1", "", "0", error);
  // Stopped while the exchange ran: its answer is about a session that is gone.
  if (workerShouldStop(generation)) return false;
  if (error == web::kWebErrorSessionExpired) {
    expireSession();
    return false;
  }
  if (error == 0 && messages && !messages->empty()) {
    {
      std::lock_guard lock(mutex_);
      realChatMsgs_.insert(realChatMsgs_.end(), messages->begin(), messages->end());
    }
    // The rows are in the store and the conversation index already; the main queue
    // tells the screens and empties the list. The worker never waits for it.
    postSelfOnMain([messages = std::move(*messages)](MyCameraUser& user) {
      user.env_.center->post(kQueryIssueMessagesSuccess, messages);
      std::lock_guard lock(user.mutex_);
      user.realChatMsgs_.clear();
    });
  }
  return true;
}

}  // namespace kv
