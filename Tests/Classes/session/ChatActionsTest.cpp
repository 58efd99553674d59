// Chat against the stand-in's mailbox in virtual time: the sent texts, the poll every
// 2 s with its store and acknowledgement, and what happens when either fails.
#include <sqlite3.h>

#include <future>

#include "Classes/Categories/DateAdditions.h"
#include "Classes/model/ChatInfo.h"
#include "Classes/model/HistoryContacts.h"
#include "Classes/session/Notifications.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/PropertyList.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;

// A chat content as the server holds it: the escaped form a sender writes.
std::string chatContent(const std::string& text) {
  // The content is written with backslash-escaped quotes, as it sits inside a JSON string in the
  // mailbox, and the text is base64 encoded. For example, chatContent("A") gives
  // {\"type\":\"chat\",\"value\":{\"message\":\"<base64 of A>\"}}.
  return R"({\"type\":\"chat\",\"value\":{\"message\":\")" + platform::base64Encode(text) + R"(\"}})";
}

class ChatActionsTest : public sessiontest::SchoolFixture {
 protected:
  // Each entry goes from sender 3 to receiver 17, the signed-in user, with group -1 and status 0.
  // An empty sendtime leaves the field out entirely, so the "" case below has no sendtime at all
  // rather than an empty one.
  json entry(const std::string& content, const std::string& sendtime = "") {
    json e = {{"sender_user_index", "3"}, {"sender_user_name", "Wang"}, {"receiver_user_index", "17"}, {"status", "0"},
              {"group_index", "-1"},      {"content", content}};
    if (!sendtime.empty()) e["sendtime"] = sendtime;
    return e;
  }
  // One pass of the worker that polls (every 2 s).
  void poll() { advance(2s); }
  // Returns the object of the latest kQueryIssueMessagesSuccess post, or an empty list when
  // nothing was posted. std::any_cast throws if that object holds another type.
  std::vector<kv::model::ChatMessage> lastPosted() {
    const auto posted = postedNamed(kv::kQueryIssueMessagesSuccess);
    if (posted.empty()) return {};
    return std::any_cast<std::vector<kv::model::ChatMessage>>(posted.back().object);
  }
  // Rows come back ordered by localIndex, so a test can expect 1, 2, 3 in storing order. A failed
  // fetch yields an empty list.
  std::vector<kv::model::ChatInfo> rows() {
    std::vector<kv::model::ChatInfo> out;
    auto found = store->mainContext().fetch({kv::model::ChatInfo::kEntity, {}, {{"localIndex", true}}});
    if (found) {
      for (auto& r : *found) out.emplace_back(r);
    }
    return out;
  }
  // The same "yyyy-MM-dd HH:mm:ss" form that a mailbox sendtime uses, shifted from the virtual
  // wall clock.
  std::string timeText(std::chrono::seconds offset) {
    return kv::stringFromDateFormat(clock.wallNow() + offset, "yyyy-MM-dd HH:mm:ss");
  }
  // Whole epoch seconds of the virtual wall clock as decimal text, the form a stored sendTime
  // takes.
  std::string nowSeconds() {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count());
  }
};

TEST_F(ChatActionsTest, HiIsQueuedWithTheEscapedChatContent) {
  auto& u = signedIn();
  // The expected text shows the argument roles: "7" becomes receiver_user_index, "3"
  // send_user_index and "-1" group_index.
  EXPECT_EQ(u.sendChat("Hi", "7", "3", "-1"), 0);
  sendQueued();
  EXPECT_EQ(
      sentText("user_send_chat"),
      R"({"action":"user_send_chat","content":{"mobilephone":"13800000000","sessionId":"S-4711","content":"{\"type\":\"chat\",\"value\":{\"message\":\"SGk=\"}}","send_user_index":"3","receiver_user_index":"7","group_index":"-1"}})");

  // Signed out: nothing queued, and the caller is told.
  u.logout();
  EXPECT_EQ(u.sendChat("Hi", "7", "3", "-1"), -1);
  EXPECT_EQ(u.sendMessage("x", "1", "2"), -1);
}

TEST_F(ChatActionsTest, LeaveValuesKeepTheirBlanksAndQuotesStayInside) {
  auto& u = signedIn();
  // Taken before the call, with no clock advance in between, so the id's first 14 digits must
  // equal it.
  const std::string made = kv::stringFromDateFormat(clock.wallNow(), "yyyyMMddHHmmss");
  EXPECT_EQ(u.askForLeaveMsg("", "7", "3", "5", "Xiao \"Ming\"", "发烧", "2026-03-01", "2026-03-02"), 0);
  sendQueued();
  const auto request = server.requestsFor("user_send_chat").at(0);
  ASSERT_TRUE(request.jsonValid) << request.requestJSON;
  const std::string content = request.content.value("content", "");
  // With exceptions off, invalid text parses to a discarded value, so the is_object check reports
  // the content instead of throwing.
  const json inner = json::parse(content, nullptr, false);
  ASSERT_TRUE(inner.is_object()) << content;
  EXPECT_EQ(inner["type"], "askforleave");
  EXPECT_EQ(inner["value"]["babyname"], "Xiao \"Ming\"");
  EXPECT_EQ(inner["value"]["reason"], platform::base64Encode("发烧"));
  const std::string id = inner["value"]["id"];
  // Besides the 14-digit timestamp, the id carries one to three more characters.
  EXPECT_GE(id.size(), 15u);
  EXPECT_LE(id.size(), 17u);
  EXPECT_EQ(id.substr(0, 14), made);
  // This is matched against the raw text, because the blank after each comma would be lost in a
  // parsed comparison.
  EXPECT_NE(content.find(R"("action":"request", "baby_index":"5", "babyname":)"), std::string::npos) << content;
  EXPECT_EQ(request.content.value("group_index", ""), "-1");

  server.clearRequests();
  // Passing false produces agree "no".
  EXPECT_EQ(u.approveLeaveMsg("20260301101010123", false, "3", "7"), 0);
  sendQueued();
  EXPECT_EQ(sentContent("user_send_chat").value("content", ""),
            R"({"type":"askforleave","value":{"id":"20260301101010123", "action":"response", "agree":"no"}})");
}

// Checked at poll time, two seconds after the entries are made: "-60" is 62 s old and keeps its
// time. "-3" (5 s old), "+30" (28 s ahead), unparseable text and a missing field all take the poll
// time.
TEST_F(ChatActionsTest, EightSecondRuleWithAnUnreadableTime) {
  struct Case {
    std::string sendtime;
    bool keepsItsTime;
  };
  const std::vector<Case> cases = {{"-60", true}, {"-3", false}, {"+30", false}, {"garbage", false}, {"", false}};
  signedIn();
  std::vector<std::string> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string text = c.sendtime;
    std::string seconds = "now";
    // Only the numeric cases become real times. "garbage" and "" reach the server exactly as
    // written.
    if (c.sendtime == "-60" || c.sendtime == "-3" || c.sendtime == "+30") {
      const std::chrono::seconds offset(std::stoi(c.sendtime));
      text = timeText(offset);
      // Computed before the poll. If now is T, "-60" expects T-60, the same instant that
      // timeText(offset) wrote.
      if (c.keepsItsTime) seconds = std::to_string(std::stoll(nowSeconds()) + offset.count());
    }
    server.addChatEntry("17", entry(chatContent("m" + std::to_string(i)), text));
    expected.push_back(seconds);
  }
  poll();  // 2 s later
  auto got = lastPosted();
  ASSERT_EQ(got.size(), cases.size());
  // The poll posts entries newest first, so reversing restores insertion order.
  std::reverse(got.begin(), got.end());  // the last entry comes first
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got[i].content, "m" + std::to_string(i)) << i;
    // "now" is read at comparison time, after the 2 s advance, so it equals the poll's time.
    EXPECT_EQ(got[i].sendTime, expected[i] == "now" ? nowSeconds() : expected[i]) << cases[i].sendtime;
  }
}

// The notice entry is dropped: it is not posted, stored or acknowledged. The leave entry is posted
// without chat content. Both kept entries are acknowledged in a single request.
TEST_F(ChatActionsTest, OnlyChatAndLeaveEntriesAreKeptAndAcknowledged) {
  auto& u = signedIn();
  const std::string a = server.addChatEntry("17", entry(chatContent("A")));
  const std::string b = server.addChatEntry("17", entry(R"({\"type\":\"notice\",\"value\":{}})"));
  const std::string c = server.addChatEntry(
      "17", entry(R"({\"type\":\"askforleave\",\"value\":{\"id\":\"1\", \"action\":\"request\"}})"));
  poll();
  const auto got = lastPosted();
  ASSERT_EQ(got.size(), 2u);
  // Posted order is newest first, so c comes before a.
  EXPECT_EQ(got[0].index, c);
  EXPECT_EQ(got[1].index, a);
  EXPECT_EQ(got[1].content, "A");
  EXPECT_FALSE(got[0].content.has_value());
  ASSERT_EQ(server.requestsFor("report_chat_state").size(), 1u);
  // The acknowledgement lists the indexes comma-joined in mailbox order, a before c, even though
  // the post order is reversed.
  EXPECT_EQ(sentContent("report_chat_state").value("index", ""), a + "," + c);
  EXPECT_EQ(sentContent("report_chat_state").value("state", ""), "1");
  // B is lost: never acknowledged, never stored.
  const auto left = server.chatMailbox("17");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].value("index", ""), b);
  EXPECT_EQ(rows().size(), 2u);
  // Dropping an unknown type does not disturb the session.
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
}

TEST_F(ChatActionsTest, EscapedQuotesAndLineBreaksAreRead) {
  signedIn();
  // In this ordinary literal, \\\" yields backslash-quote, as chatContent's raw string does. \n is
  // a real line break placed between JSON tokens.
  server.addChatEntry("17", entry("{\\\"type\\\":\n\\\"chat\\\",\\\"value\\\":\n{\\\"message\\\":\\\"" +
                                  platform::base64Encode("多行\n文字") + "\\\"}}"));
  poll();
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].content(), "多行\n文字");
}

// The listener runs when the acknowledgement arrives and opens the database file separately,
// read-only. It counts the ChatInfo rows whose remoteIndex is in the acknowledged list. Wrapping
// both sides in commas stops "1" matching inside "11": the list "4,5,6" becomes ",4,5,6," and row
// 5 is searched as ",5,".
TEST_F(ChatActionsTest, ThreeMessagesBecomeRowsOneTwoThreeCommittedBeforeTheAcknowledgement) {
  signedIn();
  const std::string file = store->path().string();
  std::vector<int> committedAtAck;
  server.setChatAckListener([&](const std::string&, const std::string& indexes) {
    // Read as another process would: the rows must be in the file already.
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    // n stays -1 if prepare or step fails, so an unreadable file shows up as -1 rather than 0.
    int n = -1;
    if (sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM ChatInfo WHERE instr(',' || ?1 || ',', ',' || remoteIndex || ',') > 0",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, indexes.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    committedAtAck.push_back(n);
  });
  for (const char* t : {"one", "two", "three"}) server.addChatEntry("17", entry(chatContent(t)));
  poll();
  // Exactly one acknowledgement is sent, and at that moment all three rows are already visible in
  // the file.
  EXPECT_EQ(committedAtAck, std::vector<int>{3});
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored[i].localIndex(), static_cast<int32_t>(i + 1));
    EXPECT_EQ(stored[i].sendTime(), nowSeconds());
    EXPECT_EQ(stored[i].senderIndex(), "3");
    EXPECT_EQ(stored[i].groupIndex(), "-1");
    // Chat rows leave type unset, and every sendTime is the poll time because the entries carry
    // none.
    EXPECT_FALSE(stored[i].type().has_value());
  }
  EXPECT_EQ(stored[0].content(), "one");
  EXPECT_TRUE(server.chatMailbox("17").empty());
}

// The first acknowledgement fails, so the mailbox keeps both entries. The second poll sees them
// again but neither stores nor posts them. It only acknowledges them again, which succeeds and
// empties the mailbox.
TEST_F(ChatActionsTest, FailedAcknowledgementThenTheSameMessagesStoresAndPostsNothingTwice) {
  signedIn();
  server.addChatEntry("17", entry(chatContent("x")));
  server.addChatEntry("17", entry(chatContent("y")));
  server.failChatAcknowledgements(1);
  poll();
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(postedCount(kv::kQueryIssueMessagesSuccess), 1);
  EXPECT_EQ(server.chatMailbox("17").size(), 2u) << "the acknowledgement failed";
  poll();
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(postedCount(kv::kQueryIssueMessagesSuccess), 1);
  EXPECT_EQ(server.requestsFor("report_chat_state").size(), 2u) << "acknowledged again";
  EXPECT_TRUE(server.chatMailbox("17").empty());
}

// With the store closed, the fetched record is neither acknowledged nor posted. The entry stays in
// the mailbox for a later poll, and the session remains online.
TEST_F(ChatActionsTest, FailedStoreAcknowledgesNothing) {
  signedIn();
  server.addChatEntry("17", entry(chatContent("kept for later")));
  store->close();
  poll();
  EXPECT_EQ(server.requestsFor("get_chat_record").size(), 1u);
  EXPECT_TRUE(server.requestsFor("report_chat_state").empty());
  EXPECT_EQ(postedCount(kv::kQueryIssueMessagesSuccess), 0);
  EXPECT_EQ(server.chatMailbox("17").size(), 1u);
  EXPECT_EQ(user->sessionStatus(), kv::kSessionOnline);
}

TEST_F(ChatActionsTest, SignOutOnTheMainThreadDuringAPollReturns) {
  auto& u = signedIn();
  // The server holds its reply for 30 s, so the poll is still waiting when logout is called.
  server.setActionReply("get_chat_record", Reply::slow(30s));
  clock.advance(2s);
  // Waits in real time until the poll's request reaches the server.
  kvtest::eventually([&] { return !server.requestsFor("get_chat_record").empty(); });
  ASSERT_EQ(server.requestsFor("get_chat_record").size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(u.logout(), -1);
  // logout returns -1 well within the 30 s reply. Draining the main queue afterwards shows the
  // held poll posts and acknowledges nothing.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(postedCount(kv::kQueryIssueMessagesSuccess), 0);
  EXPECT_TRUE(server.requestsFor("report_chat_state").empty());
}

// Exists only to give the next test its own suite name.
class NothingLostConversation : public ChatActionsTest {};

// A message the poll stored just before the application's end, which cut its
// acknowledgement, is in its conversation, unread, at the next start; sent again then, it
// is neither stored nor counted twice.
TEST_F(NothingLostConversation, AMessageStoredJustBeforeTheEndHasItsRowAndUnreadCountAtTheNextStart) {
  auto& u = signedIn();
  server.addChatEntry("17", entry(chatContent("就在结束前")));
  // The acknowledgement is held for 60 s and never completes before the application ends.
  server.setActionReply("report_chat_state", Reply::slow(60s));  // nothing acknowledged
  clock.advance(2s);
  // A held count of one means the acknowledgement was sent after the row was stored.
  ASSERT_TRUE(kvtest::eventually([&] { return server.heldCount() == 1; })) << "the acknowledgement on the wire";
  ASSERT_EQ(rows().size(), 1u);
  u.endApplication();
  // The held reply is released only after endApplication, and then the session is dropped.
  server.releaseHeld();
  user.reset();

  // The next start reads the file as the last process left it.
  const auto unreadOnDisk = [] {
    kv::model::HistoryContacts::waitForWrites();
    const platform::PlistFileResult file = platform::readPropertyListFile(kv::model::HistoryContacts::filePath(false));
    const platform::PlistDictionary* entries = file.value.dictionary();
    const platform::PlistValue* entry = nullptr;
    if (entries && entries->count("3")) entry = &entries->at("3");
    const platform::PlistDictionary* fields = entry ? entry->dictionary() : nullptr;
    // Returns nullopt unless sender "3"'s conversation shows this exact text, so a missing or
    // stale entry fails the comparison with 1.
    if (!fields || fields->at("kNewsMsg") != platform::PlistValue("就在结束前")) return std::optional<int64_t>();
    return fields->at("kUnReadCount").integer();
  };
  EXPECT_EQ(unreadOnDisk(), 1);
  server.setActionReply("report_chat_state", Reply::ok(json::object()));
  // The next sign-in answers acknowledgements normally, and the poll fetches the same entry again.
  signedIn();
  poll();
  EXPECT_EQ(server.requestsFor("get_chat_record").size(), 1u);
  EXPECT_EQ(rows().size(), 1u) << "stored already";
  EXPECT_EQ(postedCount(kv::kQueryIssueMessagesSuccess), 0);
  // The unread count stays at one, because the entry was neither stored nor posted again.
  EXPECT_EQ(unreadOnDisk(), 1) << "counted once";
}

TEST_F(ChatActionsTest, AcknowledgementAndHistoryTexts) {
  auto& u = signedIn();
  EXPECT_EQ(u.reportChatState({"5", "6", "9"}), 0);
  EXPECT_EQ(
      sentText("report_chat_state"),
      R"({"action":"report_chat_state","content":{"sessionId":"S-4711","mobilephone":"13800000000","index":"5,6,9","state":"1"}})");

  server.setActionReply(
      "query_history_message",
      Reply::ok(
          {{"message",
            {{{"index", "1"}, {"content", platform::base64Encode("旧")}, {"sendtime", "2026-01-01 08:00:00"}}}}}));
  const auto history = u.getHistoryMessage();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].content, "旧");
  EXPECT_EQ(sentText("query_history_message"),
            R"({"action":"query_history_message","content":{"mobilephone":"13800000000","sessionId":"S-4711"}})");
  server.setActionReply("query_history_message", Reply::code(3));
  // An error code yields an empty history.
  EXPECT_TRUE(u.getHistoryMessage().empty());

  EXPECT_EQ(u.sendMessage("好", "1", "9"), 0);
  sendQueued();
  EXPECT_EQ(
      sentText("send_message"),
      R"({"action":"send_message","content":{"mobilephone":"13800000000","sessionId":"S-4711","content":"5aW9","type":"1","type_index":"9"}})");
}

TEST_F(ChatActionsTest, GroupMessageReachesEveryClassMemberButTheSender) {
  // Accounts 21 and 22 are added beside the signed-in user, 17. Only 22 is moved to class 9.
  for (const auto& [phone, index] : {std::pair{"13900000001", "21"}, std::pair{"13900000002", "22"}}) {
    standin::Account other;
    other.phone = phone;
    other.password = "pw";
    other.sessionId = std::string("S-") + index;
    other.index = index;
    server.addAccount(other);
  }
  server.setAccountData("13900000002", {{"profile", {{"classindex", "9"}}}});
  auto& u = signedIn();
  // An empty receiver with group "5" sends to the group.
  EXPECT_EQ(u.sendChat("all", "", "17", "5"), 0);
  sendQueued();
  // Account 21, which has no class set here, receives the message. Account 22 in class 9 does not,
  // and neither does sender 17.
  EXPECT_EQ(server.chatMailbox("21").size(), 1u);
  EXPECT_TRUE(server.chatMailbox("22").empty()) << "another class";
  EXPECT_TRUE(server.chatMailbox("17").empty()) << "not the sender";
}

}  // namespace
