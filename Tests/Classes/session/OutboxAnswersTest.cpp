// What the web service said decides a write, and nothing waits behind one it has not
// answered: a refusal leaves the outbox at once and is never repeated, a write the
// service keeps refusing while it answers the rest is set aside (an outage sets nothing
// aside), a question goes ahead of writes waiting out a pause, and a sign-out waits for
// the answer of a write on its way instead of sending it beside itself.
#include <atomic>
#include <future>

#include "Classes/session/Outbox.h"
#include "Classes/session/ServiceAnswer.h"
#include "SchoolFixture.h"
#include "Tests/Support/OutageHttp.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sessiontest::kPhone;
using standin::Reply;
namespace fs = std::filesystem;
namespace outbox = kv::outbox;

// --- The reader of what the service said -------------------------------------------------

kv::web::XQVServiceSoapBindingResponse replyOf(std::vector<kv::web::XQVServiceBodyPart> parts, int status = 200,
                                               bool transportError = false) {
  kv::web::XQVServiceSoapBindingResponse r;
  r.bodyParts = std::move(parts);
  r.httpStatus = status;
  r.mayHaveReached = true;
  if (transportError) r.error = kv::web::SoapError{"HTTP", status, "error"};
  return r;
}

kv::web::XQVService_getResponseJSON reply(const std::string& resultJSON) {
  return kv::web::XQVService_getResponseJSON{resultJSON};
}

kv::web::SoapFault fault(const std::string& code) {
  return kv::web::SoapFault{code, "reason", ""};
}

TEST(OutboxAnswersReader, WhatTheServiceSaidIsReadByOneTable) {
  using kv::Said;
  const struct {
    const char* what;
    kv::web::XQVServiceSoapBindingResponse response;
    Said said;
  } rows[] = {
      {"code 0", replyOf({reply(R"({"response":{"errorcode":"0"}})")}), Said::Taken},
      {"code 5", replyOf({reply(R"({"response":{"errorcode":"5"}})")}), Said::Refused},
      {"code 72: the session, not the request", replyOf({reply(R"({"response":{"errorcode":"48"}})")}),
       Said::NotAnswered},
      {"the last readable part decides", replyOf({reply(R"({"response":{"errorcode":"5"}})"), reply("not JSON")}),
       Said::Refused},
      {"a SOAP 1.2 Sender fault", replyOf({fault("env:Sender")}, 400), Said::Refused},
      {"a SOAP 1.1 Client fault, sent with 500", replyOf({fault("soap:Client")}, 500), Said::Refused},
      {"a Receiver fault", replyOf({fault("env:Receiver")}, 500), Said::NotAnswered},
      {"an HTTP 400 page", replyOf({}, 400, true), Said::Refused},
      {"an HTTP 413 page", replyOf({}, 413, true), Said::Refused},
      {"an HTTP 414 page", replyOf({}, 414, true), Said::Refused},
      {"an HTTP 415 page", replyOf({}, 415, true), Said::Refused},
      {"an HTTP 422 page", replyOf({}, 422, true), Said::Refused},
      {"an HTTP 401 page", replyOf({}, 401, true), Said::NotAnswered},
      {"a filtering proxy's 403 page", replyOf({}, 403, true), Said::NotAnswered},
      {"a load balancer's 404 page", replyOf({}, 404, true), Said::NotAnswered},
      {"a proxy's 407 page", replyOf({}, 407, true), Said::NotAnswered},
      {"an HTTP 405 page", replyOf({}, 405, true), Said::NotAnswered},
      {"an HTTP 410 page", replyOf({}, 410, true), Said::NotAnswered},
      {"an HTTP 408 page", replyOf({}, 408, true), Said::NotAnswered},
      {"an HTTP 429 page", replyOf({}, 429, true), Said::NotAnswered},
      {"a proxy's 502 page", replyOf({}, 502, true), Said::NotAnswered},
      {"an HTTP 500 page", replyOf({}, 500, true), Said::NotAnswered},
      {"no connection", replyOf({}, 0, true), Said::NotAnswered},
      {"an unreadable reply with 200", replyOf({reply("not JSON")}), Said::NotAnswered},
      {"no reply element", replyOf({}), Said::NotAnswered},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(kv::answerOf(row.response).said, row.said) << row.what;
  }
}

// --- The worker against the stand-in ---------------------------------------------------

using kvtest::OutageHttp;

class OutboxAnswers : public sessiontest::SchoolFixture {
 protected:
  // One second of virtual time and the worker's pass in it.
  void second() {
    clock.advance(1s);
    platform::MainQueue::runUntilIdle();
    // The worker's pass, while there is a worker (a reconnect's sign-in has none).
    if (user && user->sessionStatus() == kv::kSessionOnline) clock.waitForSleepers(1, sessiontest::kPassLimit);
    writesSettle(2s);
    platform::MainQueue::runUntilIdle();
  }
  // Seconds until `done` holds, at most `limit`; how many it took.
  int secondsUntil(const std::function<bool()>& done, int limit) {
    int n = 0;
    while (!done() && n < limit) {
      second();
      ++n;
    }
    return n;
  }
  std::vector<std::string> chatsTaken() {
    std::vector<std::string> out;
    for (const auto& r : server.requestsFor("user_send_chat")) out.push_back(r.content.value("content", ""));
    return out;
  }
  static void outboxRan() { outbox::queue().sync([] {}); }
};

// A write the service refuses (its own SOAP fault, a client error page) leaves the outbox
// at once, is asked once, and the message behind it goes at the next pass.
TEST_F(OutboxAnswers, ARefusedWriteIsAskedOnceAndTheChatBehindItGoes) {
  const struct {
    const char* what;
    Reply reply;
  } rows[] = {
      {"a SOAP Sender fault", Reply::soapFault("env:Sender", 400)},
      {"HTTP 400", Reply::http(400, "text/html", "<html><body>400 Bad Request</body></html>")},
      {"HTTP 413", Reply::http(413, "text/html", "<html><body>413 Request Entity Too Large</body></html>")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.setActionReply("user_discuss_topic", row.reply);
    auto& u = signedIn();
    ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
    ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
    const int took = secondsUntil([&] { return !chatsTaken().empty(); }, 30);
    EXPECT_LE(took, 3) << "the chat message behind it within three seconds";
    for (int i = 0; i < 70; ++i) second();
    EXPECT_EQ(sent("user_discuss_topic"), 1u) << "asked once, never again";
    EXPECT_EQ(chatsTaken().size(), 1u);
    outboxRan();
    EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "not kept";
    user.reset();
    server.clearRequests();
  }
}

// HTTP 500 for one write, every time, while the chat poll is answered: the service cannot
// take it. Ten tries or more over ten minutes, then it is set aside beside the outbox, not
// sent again in this session, and the message behind it goes.
TEST_F(OutboxAnswers, AWriteTheServiceKeepsRefusingIsSetAsideAfterTenTries) {
  server.setActionReply("user_discuss_topic", Reply::http(500, "text/html", "<html>500</html>"));
  auto& u = signedIn();
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  secondsUntil([&] { return !chatsTaken().empty(); }, 1000);
  const size_t tries = sent("user_discuss_topic");
  for (int i = 0; i < 70; ++i) second();
  EXPECT_GE(tries, 10u) << "ten tries at least";
  EXPECT_EQ(sent("user_discuss_topic"), tries) << "then never again";
  EXPECT_EQ(chatsTaken().size(), 1u) << "the message behind it taken";
  EXPECT_GT(sent("get_chat_record"), 10u) << "the poll was answered all along";
  outboxRan();
  EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone)));
  std::ifstream aside(outbox::asideFileFor(kPhone), std::ios::binary);
  ASSERT_TRUE(aside) << "set aside beside the outbox";
  const std::string bytes((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
  const auto kept = outbox::decode(bytes, kPhone);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].action, "user_discuss_topic");
}

// Ten minutes in which nothing at all is answered, the network gone (the session drops at
// its keep-alive, and signs in again when the network is back): nothing is set aside,
// and every write is taken once after.
TEST_F(OutboxAnswers, AnOutageSetsNothingAsideAndEveryWriteIsTakenOnceAfter) {
  auto outage = std::make_shared<OutageHttp>();
  http = outage;
  auto& u = signedIn();
  outage->down = true;
  platform::Reachability::setFakeStatus(platform::Reachability::Status::NotReachable);
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  for (int i = 0; i < 600; ++i) second();
  EXPECT_TRUE(server.requestsFor("user_send_chat").empty());
  EXPECT_EQ(u.sessionStatus(), kv::kSessionNoNetwork) << "the session dropped at its keep-alive";
  outage->down = false;
  platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
  u.startReconnect();  // as the main screen does when the network is back
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  ASSERT_EQ(u.sessionStatus(), kv::kSessionOnline);
  secondsUntil([&] { return sent("user_discuss_topic") == 1 && chatsTaken().size() == 1; }, 60);
  for (int i = 0; i < 10; ++i) second();
  EXPECT_EQ(sent("user_discuss_topic"), 1u);
  EXPECT_EQ(chatsTaken().size(), 1u);
  outboxRan();
  EXPECT_FALSE(fs::exists(outbox::asideFileFor(kPhone))) << "nothing set aside";
  EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "nothing left";
}

// The service was gone for a minute, long enough for a chat message to wait out a pause
// of a minute. A prize issued when it is back is answered at once: a question goes ahead
// of writes waiting out a pause, and the service's answer to the poll ends the pause.
TEST_F(OutboxAnswers, APrizeIsAnsweredWithinASecondOfTheServicesReturn) {
  auto outage = std::make_shared<OutageHttp>();
  http = outage;
  auto& u = signedIn();
  outage->down = true;
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  // Pauses of 2, 4, 8, 16 and 32 s: the next is a minute long.
  for (int i = 0; i < 64; ++i) second();
  ASSERT_EQ(u.sessionStatus(), kv::kSessionOnline) << "no keep-alive was due";
  outage->down = false;
  auto prize = std::async(std::launch::async, [&] { return u.issueBabyPrize("7", "2", "2027-01-01"); });
  ASSERT_TRUE(clock.waitForSleepers(2)) << "the worker and the prize's caller";
  second();
  const bool answered = prize.wait_for(10s) == std::future_status::ready;
  if (!answered) u.logout();  // releases its caller: a failure does not hold the suite
  ASSERT_TRUE(answered) << "answered within a second";
  EXPECT_NE(prize.get(), kv::web::kWebErrorNoReply);
  EXPECT_EQ(sent("issued_baby_prize"), 1u);
  secondsUntil([&] { return !chatsTaken().empty(); }, 5);
  EXPECT_EQ(chatsTaken().size(), 1u) << "the answered poll ended the chat's pause too";
}

// The teacher signs out while the service takes 0.8 s to answer her message: the sign-out
// waits for that answer, and the message is taken once, counting her next sign-in.
TEST_F(OutboxAnswers, ASignOutWhileAWritesAnswerIsOnItsWayTakesItOnce) {
  server.setActionReply("user_send_chat", Reply::slow(800ms));
  auto& u = signedIn();
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  clock.advance(1s);
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return server.heldCount() == 1; }, 60s)) << "on the wire";
  u.logout();
  u.waitForSignOut();
  outboxRan();
  EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "answered within the turn: out of the outbox";

  server.setActionReply("user_send_chat", Reply::ok(json::object()));
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  ASSERT_EQ(u.login(), 0);
  for (int i = 0; i < 6; ++i) second();
  EXPECT_EQ(chatsTaken().size(), 1u) << "taken exactly once";
}

}  // namespace
