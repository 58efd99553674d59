// The worker in virtual time against the stand-in web service: keep-alive, time-out,
// expiry, reconnect and its retries, the request queue and the chat poll.
#include <condition_variable>
#include <future>
#include <mutex>

#include "Classes/model/ChatInfo.h"
#include "Classes/session/Notifications.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Log.h"
#include "SessionFixture.h"

namespace {

using namespace std::chrono_literals;
using kv::MyCameraUser;
using nlohmann::json;
using sessiontest::kPhone;
using standin::Reply;

// Drives the session worker through virtual time against a scripted test server and checks what it
// sends, what it posts and which state it ends in. Each test signs a user in or prepares one
// through the fixture, scripts the server's reply per action, moves the clock and pumps the main
// queue until an expected notification has been posted. Waiting callers run on threads of their
// own and sleep on the same clock as the worker, so tests wait for a count of sleepers before each
// step to fix the order of wake-ups. Two HTTP clients near the end take the place of the fixture's
// client, one to watch exchanges and one to hold them while a sign-out cuts them.
class SessionWorkerTest : public sessiontest::SessionFixture {
 protected:
  // An action that answers `code` with {"who": <its "who">}, so every caller can tell
  // whose reply it got.
  void echoAction(const std::string& action, int code) {
    // The code is copied into the lambda, so the action keeps working after this helper returns.
    server.setAction(action, [code](const standin::RecordedRequest& req) {
      // A request without "who" echoes an empty string rather than failing.
      Reply r = Reply::ok({{"who", req.content.value("who", std::string())}});
      // The echo body is built first and the code is set afterwards, so a nonzero code still
      // carries a body; the tests then check that callers get no content for it.
      r.errorcode = code;
      return r;
    });
  }
  // Builds the JSON text by hand, so `who` must not contain quotes or backslashes.
  static std::string requestText(const std::string& action, const std::string& who) {
    return "{\"action\":\"" + action + "\",\"content\":{\"who\":\"" + who + "\"}}";
  }
  // What a waiting caller got: the return code and, when the session filled it, the reply content.
  struct Outcome {
    int64_t code = 0;
    std::optional<json> content;
  };
  // A waiting caller on a thread of its own; returns once its request is queued.
  std::future<Outcome> waitingCaller(const std::string& action, const std::string& who) {
    // Taken before the thread starts, so the wait below sees this caller's request and not an
    // earlier one.
    const size_t before = user->queuedRequestCount();
    // std::launch::async forces a real thread, since sendQueuedRequest blocks until the worker
    // answers or releases it.
    auto f = std::async(std::launch::async, [this, action, who] {
      Outcome o;
      o.code = user->sendQueuedRequest(requestText(action, who), action, &o.content);
      return o;
    });
    // Returns once the count changes; the check after it makes sure exactly one request went in,
    // so no other request raced in alongside.
    kvtest::eventually([&] { return user->queuedRequestCount() != before; });
    EXPECT_EQ(user->queuedRequestCount(), before + 1);
    return f;
  }
  // A zero wait only polls the future and never blocks the test.
  static bool ready(std::future<Outcome>& f) { return f.wait_for(0s) == std::future_status::ready; }
};

// One keep-alive is due at each 120 s mark: none at 119 s, one at 120 s, none at 239 s and the
// second at 240 s.
TEST_F(SessionWorkerTest, KeepAliveEvery120SecondsOfVirtualTime) {
  auto& u = signedIn();
  advance(119s);
  EXPECT_EQ(sent("keepalive"), 0u);
  advance(1s);
  ASSERT_EQ(sent("keepalive"), 1u);
  // The keep-alive carries the session id handed out by the fixture's sign-in.
  EXPECT_EQ(server.requestsFor("keepalive")[0].content.value("sessionId", ""), "S-4711");
  advance(119s);
  EXPECT_EQ(sent("keepalive"), 1u);
  advance(1s);
  EXPECT_EQ(sent("keepalive"), 2u);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
}

TEST_F(SessionWorkerTest, PassAfter180SecondsTimesOutAndReconnects) {
  auto& u = signedIn();
  platform::ScopedLogCapture log;
  // A single jump of 180 s, past the keep-alive interval, is taken as a time-out and not as a
  // keep-alive that is due.
  clock.advance(180s);
  // The worker ends without a keep-alive; the reconnect signs in again and a new
  // worker sleeps.
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  EXPECT_TRUE(log.contains("--------- time out"));
  EXPECT_EQ(sent("keepalive"), 0u);
  EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 1);
  EXPECT_EQ(std::any_cast<int32_t>(postedNamed(kv::kClientDidCompleteReconnect)[0].object), 0);
  EXPECT_EQ(sent("login"), 1u);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
  // The new worker must be asleep on the clock before time moves, or the 120 s step could pass
  // before it waits.
  EXPECT_TRUE(clock.waitForSleepers(1));
  advance(120s);
  EXPECT_EQ(sent("keepalive"), 1u);  // the new worker keeps the session alive
}

TEST_F(SessionWorkerTest, WallClockSetBackCountsAsATimeOut) {
  auto& u = signedIn();
  // The wall clock goes 10 s back while virtual time then moves only 1 s; the worker treats this
  // backward step as a time-out too.
  clock.setWallTime(clock.wallNow() - 10s);
  clock.advance(1s);
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  EXPECT_EQ(sent("keepalive"), 0u);
  EXPECT_EQ(sent("login"), 1u);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
}

// Each case signs in afresh, answers the first keep-alive with one failure and expects either
// expiry (only 0x48) or a reconnect.
TEST_F(SessionWorkerTest, KeepAliveFailuresExpireOrReconnect) {
  struct Case {
    const char* name;
    Reply reply;
    bool expires;
  };
  const Case cases[] = {
      {"expired", Reply::code(0x48), true},
      {"refused", Reply::code(1), false},
      {"fault", Reply::soapFault(), false},
      {"not XML", Reply::raw("garbage"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.addAccount({kPhone, sessiontest::kPassword});  // restores the default answers
    auto& u = signedIn();
    // Set after the sign-in, so only the keep-alive gets the failing reply.
    server.setActionReply("keepalive", c.reply);
    clock.advance(120s);
    if (c.expires) {
      ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kConnectSessionExpire) == 1; }));
      EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
      EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 0);
      EXPECT_EQ(sent("login"), 0u);
    } else {
      ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
      EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
      EXPECT_EQ(sent("login"), 1u);
      EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
    }
    // Exactly one keep-alive in every case: the one that failed, with none sent after it.
    EXPECT_EQ(sent("keepalive"), 1u);
    // Dropping the user ends this round's session; clearing the posts resets the counts for the
    // next case.
    user.reset();
    clearPosted();
  }
}

// A login answered with 5 is retried 10 s later; 0x40, 0x41 and 0x42 end the attempt with no
// retry.
TEST_F(SessionWorkerTest, FailedReconnectRetriesEvery10SecondsUnlessTheSignInIsRefused) {
  struct Case {
    int loginCode;
    bool retries;
  };
  for (const Case c : {Case{5, true}, Case{0x40, false}, Case{0x41, false}, Case{0x42, false}}) {
    SCOPED_TRACE(c.loginCode);
    auto& u = makeUser();
    u.setPhoneNum(kPhone);
    u.setLocalPwd(sessiontest::kPassword);
    server.setActionReply("login", Reply::code(c.loginCode));
    server.clearRequests();
    clearPosted();

    // The user has credentials but never signed in, so this reconnect is its first sign-in
    // attempt.
    u.startReconnect();
    EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 1);  // on the calling thread
    ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
    // The completion notification carries the login code as an int32 object.
    EXPECT_EQ(std::any_cast<int32_t>(postedNamed(kv::kClientDidCompleteReconnect)[0].object), c.loginCode);
    EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
    // How many logins the first round sent, so the retry check does not depend on that count.
    const size_t firstRound = sent("login");

    // At 9 s no second attempt may have begun; running the main queue makes any early retry show
    // up.
    clock.advance(9s);
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 1);
    clock.advance(1s);
    if (c.retries) {
      ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 2; }));
      EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 2);
      EXPECT_GT(sent("login"), firstRound);
    } else {
      // Another 60 s with no retry shows that a refused sign-in stops the loop for good.
      clock.advance(60s);
      platform::MainQueue::runUntilIdle();
      EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 1);
      EXPECT_EQ(sent("login"), firstRound);
    }
    user.reset();
    // Restores the default login reply before the next case.
    server.addAccount({kPhone, sessiontest::kPassword});
  }
}

TEST_F(SessionWorkerTest, SignOutCancelsThePendingRetry) {
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  server.setActionReply("login", Reply::code(5));
  u.startReconnect();
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  // Signing out after the failed attempt must cancel the retry planned for 10 s later, so 30 s on
  // there is still only one begin.
  u.logout();
  clock.advance(30s);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 1);
}

TEST_F(SessionWorkerTest, ReconnectDoesNothingWhileConnectingOrOnlineAndWaitsForTheNetwork) {
  auto& u = signedIn();
  // With the session online or already reconnecting, startReconnect leaves the status as it is.
  u.startReconnect();
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
  u.setSessionStatus(kv::kSessionReconnecting);
  u.startReconnect();
  EXPECT_EQ(u.sessionStatus(), kv::kSessionReconnecting);

  u.setSessionStatus(kv::kSessionDisconnected);
  // With no network the status moves to no-network at once, and neither a notification nor a login
  // follows.
  platform::Reachability::setFakeStatus(platform::Reachability::Status::NotReachable);
  u.startReconnect();
  EXPECT_EQ(u.sessionStatus(), kv::kSessionNoNetwork);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect) + postedCount(kv::kClientDidCompleteReconnect), 0);
  EXPECT_EQ(sent("login"), 0u);

  // The network is back: the main screen asks again and the session signs in.
  platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWWAN);
  u.startReconnect();
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
}

// Two waiting callers with different reply codes: each 1 s wake-up sends one request, oldest
// first.
TEST_F(SessionWorkerTest, QueuedRequestsGoOnePerWakeUpOldestFirstEachCallerWithItsOwnReply) {
  signedIn();
  echoAction("act_a", 5);
  echoAction("act_b", 7);
  auto a = waitingCaller("act_a", "a");
  auto b = waitingCaller("act_b", "b");
  // Waiting until all three sleep before moving time makes the 1 s step wake them in a known
  // order.
  ASSERT_TRUE(clock.waitForSleepers(3));  // the worker and two waiting callers

  clock.advance(1s);
  const Outcome first = a.get();
  EXPECT_EQ(first.code, 5);
  EXPECT_FALSE(first.content.has_value());  // content only for code 0
  EXPECT_EQ(sent("act_a"), 1u);
  EXPECT_EQ(sent("act_b"), 0u);  // one request per wake-up
  EXPECT_FALSE(ready(b));
  EXPECT_EQ(user->handledRequest(), "act_a");

  // The second wake-up needs the worker and the remaining caller asleep again.
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(1s);
  EXPECT_EQ(b.get().code, 7);
  EXPECT_EQ(user->handledRequest(), "act_b");
  EXPECT_FALSE(user->popFirstResponse().has_value());  // nothing left for another caller
}

// A reply the session cannot read (a SOAP fault) gives -1 to the caller whose request it was; the
// next caller still gets its own code 0 and content.
TEST_F(SessionWorkerTest, UnansweredRequestGivesMinusOneToItsOwnCallerOnly) {
  signedIn();
  server.setActionReply("lost", Reply::soapFault());
  server.setActionReply("answered", Reply::ok({{"who", "b"}}));
  auto a = waitingCaller("lost", "a");
  auto b = waitingCaller("answered", "b");
  ASSERT_TRUE(clock.waitForSleepers(3));
  clock.advance(1s);
  EXPECT_EQ(a.get().code, -1);
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(1s);
  const Outcome second = b.get();
  EXPECT_EQ(second.code, 0);
  ASSERT_TRUE(second.content.has_value());
  EXPECT_EQ(second.content->value("who", ""), "b");
}

// queueRequest returns 0 when the request was queued; the callback then runs on the worker's
// thread and not on the test's.
TEST_F(SessionWorkerTest, NonWaitingRequestReportsThroughItsCallbackOnTheWorkerThread) {
  auto& u = signedIn();
  echoAction("act_c", 0);
  // A promise carries the code and the thread id across threads; it can be set only once.
  std::promise<std::pair<int64_t, std::thread::id>> called;
  EXPECT_EQ(u.queueRequest(requestText("act_c", "c"), "act_c",
                           [&](int64_t code) { called.set_value({code, std::this_thread::get_id()}); }),
            0);
  clock.advance(1s);
  const auto [code, thread] = called.get_future().get();
  EXPECT_EQ(code, 0);
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_FALSE(u.popFirstResponse().has_value());
  // A callback request leaves no recorded handled request and no response for popFirstResponse.
  EXPECT_EQ(u.handledRequest(), "");  // only waiting requests are recorded
}

// A user that never signed in rejects both kinds of request with -1, queues nothing and never runs
// the callback.
TEST_F(SessionWorkerTest, RequestsOutsideTheSignedInStateAreDroppedWithMinusOne) {
  auto& u = makeUser();
  bool called = false;
  EXPECT_EQ(u.queueRequest(requestText("act_d", "d"), "act_d", [&](int64_t) { called = true; }), -1);
  EXPECT_EQ(u.sendQueuedRequest(requestText("act_d", "d"), "act_d"), -1);
  EXPECT_EQ(u.queuedRequestCount(), 0u);
  EXPECT_FALSE(called);
}

// Expiry answered to a waiting request gives its caller -1, ends the session and drops the queued
// request behind it without sending it.
TEST_F(SessionWorkerTest, ExpiryOnAQueuedRequestEndsTheSessionWithoutReconnecting) {
  auto& u = signedIn();
  echoAction("act_e", 0x48);
  bool called = false;
  auto a = waitingCaller("act_e", "a");
  u.queueRequest(requestText("act_f", "f"), "act_f", [&](int64_t) { called = true; });
  clock.advance(1s);
  EXPECT_EQ(a.get().code, -1);
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kConnectSessionExpire) == 1; }));
  EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
  clock.advance(30s);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 0);
  // Thirty seconds later still no reconnect and no send of the dropped request.
  EXPECT_EQ(sent("act_f"), 0u);
  EXPECT_FALSE(called);
}

// Sign-out releases the waiting caller with -1 at once and empties the queue of both kinds of
// request.
TEST_F(SessionWorkerTest, LogoutReleasesWaitingCallersAndEmptiesTheQueue) {
  auto& u = signedIn();
  echoAction("act_g", 0);
  auto a = waitingCaller("act_g", "a");
  u.queueRequest(requestText("act_h", "h"), "act_h");
  ASSERT_EQ(u.queuedRequestCount(), 2u);

  EXPECT_EQ(u.logout(), -1);
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);  // no virtual time passed
  EXPECT_EQ(a.get().code, -1);
  EXPECT_EQ(u.queuedRequestCount(), 0u);

  // The next sign-in sends nothing that was queued under the last one.
  EXPECT_EQ(u.login(), 0);
  ASSERT_TRUE(clock.waitForSleepers(1));
  // Two wake-ups after the new sign-in send neither request that was queued before the sign-out.
  advance(1s);
  advance(1s);
  EXPECT_EQ(sent("act_g"), 0u);
  EXPECT_EQ(sent("act_h"), 0u);
}

// Once the sign-out has finished, the clock holds no sleeper of the session.
TEST_F(SessionWorkerTest, ASignOutEndedLeavesTheWorkerOutOfTheClock) {
  auto& u = signedIn();
  ASSERT_EQ(clock.sleeperCount(), 1u);
  u.logout();
  u.waitForSignOut();
  // The caller may drop its clock now: nothing of the session still waits in it.
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

// A caller waiting for a query whose exchange a sign-out cuts gets "no reply" at once, not
// never: the screen that asked hands its work off and waits for it to end.
TEST_F(SessionWorkerTest, ASignOutReleasesTheCallerOfAQueryOnTheWire) {
  // The held reply keeps the query's exchange open for 30 s, so the sign-out lands while it is on
  // the wire.
  auto& u = signedIn();
  Reply held = Reply::ok({{"who", "late"}});
  held.delay = 30s;
  server.setActionReply("act_q", held);
  auto caller = waitingCaller("act_q", "q");
  clock.advance(1s);
  // One held request at the server shows the query has been sent and is awaiting its answer.
  ASSERT_TRUE(kvtest::eventually([&] { return server.heldCount() == 1; })) << "the query on the wire";
  u.logout();
  ASSERT_TRUE(kvtest::eventually([&] { return ready(caller); })) << "the caller is still waiting";
  EXPECT_EQ(caller.get().code, -1);
  // Only after the caller is known to be released is the held reply let go; then the test waits
  // for the sign-out to finish.
  server.releaseHeld();
  u.waitForSignOut();
}

// A time-out releases the waiting caller with -1 without sending it, while the callback request
// stays queued and goes out on the new worker's first pass.
TEST_F(SessionWorkerTest, TimeOutReleasesWaitingCallersAndKeepsTheRestForTheNextWorker) {
  auto& u = signedIn();
  echoAction("act_i", 0);
  echoAction("act_j", 0);
  auto a = waitingCaller("act_i", "a");
  u.queueRequest(requestText("act_j", "j"), "act_j");
  clock.advance(180s);
  // The 180 s jump alone releases the caller; get() blocks until it does.
  EXPECT_EQ(a.get().code, -1);
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_EQ(sent("act_i"), 0u);
  EXPECT_EQ(sent("act_j"), 1u);  // the first pass of the new worker
  EXPECT_EQ(u.queuedRequestCount(), 0u);
}

// cancelConnection releases only the waiting caller and leaves the other request queued for the
// next sign-in.
TEST_F(SessionWorkerTest, CancelConnectionReleasesWaitingCallersAndKeepsTheRest) {
  auto& u = signedIn();
  echoAction("act_m", 0);
  echoAction("act_n", 0);
  auto a = waitingCaller("act_m", "a");
  u.queueRequest(requestText("act_n", "n"), "act_n");
  u.cancelConnection();
  ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(a.get().code, -1);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
  // One request is left: the callback request, since the waiting one went with its caller.
  EXPECT_EQ(u.queuedRequestCount(), 1u);
  // The same account signs in again: the request nobody waited for goes out.
  EXPECT_EQ(u.login(), 0);
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_EQ(sent("act_n"), 1u);
  EXPECT_EQ(sent("act_m"), 0u);
}

// A request marked sync makes addJsonRequest block; cancelling it from another thread releases it
// and takes it out of the queue.
TEST_F(SessionWorkerTest, CancelledCallerStopsWaitingAndItsRequestIsNeverSent) {
  auto& u = signedIn();
  auto request = std::make_shared<kv::Request>();
  request->json = requestText("act_k", "k");
  request->action = "act_k";
  request->sync = true;
  // Runs on its own thread because addJsonRequest blocks for a sync request.
  auto f = std::async(std::launch::async, [&] { return u.addJsonRequest(request); });
  kvtest::eventually([&] { return u.queuedRequestCount() != 0; });
  // The cancel comes from the test thread while the call is still blocked.
  request->setCancel();
  // The call returns true even though it was cancelled and got no response.
  EXPECT_TRUE(f.get());
  EXPECT_FALSE(request->response().has_value());
  EXPECT_EQ(u.queuedRequestCount(), 0u);
  advance(1s);
  EXPECT_EQ(sent("act_k"), 0u);
}

TEST_F(SessionWorkerTest, ChatPollEveryTwoSecondsPostsNewMessagesAndExpiresOn72) {
  // A chat record entry whose content is a JSON string holding the message base64-encoded inside
  // it.
  const auto chat = [](const std::string& text) {
    return json{{"sender_user_index", "3"},
                {"content", "{\"type\":\"chat\",\"value\":{\"message\":\"" + platform::base64Encode(text) + "\"}}"}};
  };
  server.addChatEntry("17", chat("m1"));
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  ASSERT_EQ(u.login(), 0);
  ASSERT_TRUE(clock.waitForSleepers(1));
  clearPosted();

  // The first poll is due at 2 s, so nothing is sent at 1 s.
  advance(1s);
  EXPECT_EQ(sent("get_chat_record"), 0u);
  advance(1s);
  EXPECT_EQ(sent("get_chat_record"), 1u);
  // Added after the first poll, so the second poll finds only this new message.
  server.addChatEntry("17", chat("m2"));
  advance(2s);
  EXPECT_EQ(sent("get_chat_record"), 2u);
  // One posting per poll that found new messages: the first holds m1, the second only m2.
  const auto news = postedNamed(kv::kQueryIssueMessagesSuccess);
  ASSERT_EQ(news.size(), 2u);
  const auto& second = std::any_cast<const std::vector<kv::model::ChatMessage>&>(news[1].object);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].content, "m2");
  EXPECT_TRUE(u.realChatMsgs().empty()) << "emptied on the main queue once posted";
  // Both messages are stored as ChatInfo rows in the main context.
  EXPECT_EQ(store->mainContext().count(kv::model::ChatInfo::kEntity), 2);

  // An 0x48 answer to a poll ends the session the same way an expired keep-alive does.
  server.setActionReply("get_chat_record", Reply::code(0x48));
  clock.advance(2s);
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kConnectSessionExpire) == 1; }));
  EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
}

TEST_F(SessionWorkerTest, ChatPollFailureOtherThan72IsIgnored) {
  auto& u = makeUser();
  // Set before the sign-in, so the first poll already fails.
  server.setActionReply("get_chat_record", Reply::soapFault());  // no reply part: -1
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  ASSERT_EQ(u.login(), 0);
  ASSERT_TRUE(clock.waitForSleepers(1));
  advance(2s);
  server.setActionReply("get_chat_record", Reply::code(5));
  advance(2s);
  EXPECT_EQ(sent("get_chat_record"), 2u);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
  EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
}

// A reconnect whose sign-in reply arrives after the sign-out completes, but leaves the user signed
// out with no session id.
TEST_F(SessionWorkerTest, ReconnectThatFinishesAfterSignOutDoesNotBringTheSessionBack) {
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  // The sign-out lands while the sign-in is on the wire: the reply waits for it.
  struct Gate {
    // The once flag sets onWire just once even if login is called again, since a second set_value
    // would throw.
    std::once_flag first;
    std::promise<void> onWire;
    std::promise<void> signedOut;
  };
  auto gate = std::make_shared<Gate>();
  auto onWire = gate->onWire.get_future();
  auto release = gate->signedOut.get_future().share();
  server.setAction("login", [gate, release](const standin::RecordedRequest&) {
    std::call_once(gate->first, [&] { gate->onWire.set_value(); });
    // Bounded at 20 s, so a test that fails elsewhere cannot hang the server's thread.
    release.wait_for(20s);
    return Reply::ok({{"sessionId", "S-9"}, {"index", "1"}});
  });
  u.startReconnect();
  ASSERT_EQ(onWire.wait_for(20s), std::future_status::ready);
  u.logout();
  // Let go only after logout has returned, so the reply always comes after the sign-out.
  gate->signedOut.set_value();
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
  EXPECT_EQ(u.sessionID(), "");
}

// The first account's reconnect is held on the wire while it signs out and a second account signs
// in; the late reply must change nothing.
TEST_F(SessionWorkerTest, ReconnectThatFinishesAfterSignOutLeavesTheNextAccountSignedIn) {
  constexpr const char* kOther = "13900000000";
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  std::promise<void> reconnectOnWire;
  std::promise<void> releaseReconnect;
  auto release = releaseReconnect.get_future().share();
  // The reply depends on the phone in the request: the first account's login blocks until
  // released, any other is answered at once.
  server.setAction("login", [&, release](const standin::RecordedRequest& req) {
    const std::string phone = req.content.value("mobilephone", std::string());
    if (phone == kPhone) {
      reconnectOnWire.set_value();
      release.wait();  // the first account's reconnect stays on the wire
      return Reply::ok({{"sessionId", "S-OLD"}, {"index", "1"}, {"mobilephone", phone}});
    }
    return Reply::ok({{"sessionId", "S-NEW"}, {"index", "2"}, {"mobilephone", phone}});
  });
  u.startReconnect();
  ASSERT_EQ(reconnectOnWire.get_future().wait_for(10s), std::future_status::ready);

  u.logout();
  u.setPhoneNum(kOther);
  u.setLocalPwd("other-pw");
  // The new sign-in runs on its own thread so the held reconnect can be released while it is under
  // way.
  auto next = std::async(std::launch::async, [&] { return u.login(); });
  releaseReconnect.set_value();
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), 0);
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  platform::MainQueue::runUntilIdle();

  // The stale reconnect neither signs the old account back in nor ends the new session.
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
  EXPECT_EQ(u.sessionID(), "S-NEW");
  EXPECT_EQ(u.phoneNum(), kOther);
  u.logout();
}

// Each case makes the worker ask the main queue for a reconnect, then signs out before the queue
// runs it; running it afterwards starts nothing.
TEST_F(SessionWorkerTest, SignOutBeforeTheWorkersReconnectRunsKeepsTheUserSignedOut) {
  struct Case {
    const char* name;
    std::chrono::seconds advance;
  };
  const Case cases[] = {
      {"keep-alive refused", 120s},
      {"time-out", 180s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.addAccount({kPhone, sessiontest::kPassword});
    auto& u = signedIn();
    server.setActionReply("keepalive", Reply::code(1));
    clock.advance(c.advance);
    // The worker has asked the main queue for a reconnect; the user signs out first.
    kvtest::eventually([] { return platform::MainQueue::hasReadyWork(); });
    ASSERT_TRUE(platform::MainQueue::hasReadyWork());
    u.logout();
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 0);
    EXPECT_EQ(sent("login"), 0u);
    EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
    user.reset();
    clearPosted();
  }
}

// The old worker's keep-alive is answered with 0x48 only after a sign-out and a new sign-in; that
// late expiry must not end the new session.
TEST_F(SessionWorkerTest, ExpiryAnsweredToAStoppedWorkerDoesNotReachTheNextSession) {
  auto& u = signedIn();
  std::promise<void> keepAliveOnWire;
  std::promise<void> releaseKeepAlive;
  auto release = releaseKeepAlive.get_future().share();
  // Blocks the keep-alive on the server side until the test releases it.
  server.setAction("keepalive", [&, release](const standin::RecordedRequest&) {
    keepAliveOnWire.set_value();
    release.wait();
    return Reply::code(0x48);  // the old session's expiry, answered late
  });
  clock.advance(120s);
  ASSERT_EQ(keepAliveOnWire.get_future().wait_for(10s), std::future_status::ready);

  // Sign-out and a new sign-in while the old worker's keep-alive is on the wire.
  u.logout();
  auto next = std::async(std::launch::async, [&] { return u.login(); });
  releaseKeepAlive.set_value();
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), 0);
  EXPECT_TRUE(clock.waitForSleepers(1));
  platform::MainQueue::runUntilIdle();

  // No expiry posted and the new session still online.
  EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
  u.logout();
}

// The session's HTTP client with a record of its exchanges: how many run now, and how
// each ended.
class WatchedHttp : public platform::HttpClient {
 public:
  // Counts the exchange as running around the base send and records its error string once it ends.
  platform::HttpResponse send(const platform::HttpRequest& request) const override {
    ++running;
    platform::HttpResponse r = platform::HttpClient::send(request);
    {
      std::lock_guard lock(mutex);
      errors.push_back(r.error);
    }
    --running;
    return r;
  }
  std::vector<std::string> endings() const {
    std::lock_guard lock(mutex);
    return errors;
  }
  // Atomic, so the test thread can read the count while a worker's exchange runs; mutable because
  // send is const.
  mutable std::atomic<int> running{0};
  // Guards errors, which exchanges on other threads append to.
  mutable std::mutex mutex;
  mutable std::vector<std::string> errors;
};

TEST_F(SessionWorkerTest, SignOutDuringAHeldExchangeReturnsAtOnceWithTheExchangeEnded) {
  auto watched = std::make_shared<WatchedHttp>();
  // Put in place before the sign-in, so every exchange of the session goes through it.
  http = watched;
  auto& u = signedIn();
  // A slow reply holds the keep-alive's exchange open for 30 s.
  server.setActionReply("keepalive", Reply::slow(30s));
  clock.advance(120s);
  kvtest::eventually([&] { return sent("keepalive") != 0; });
  ASSERT_EQ(sent("keepalive"), 1u);
  ASSERT_EQ(watched->running.load(), 1);  // the worker waits for the held reply

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(u.logout(), -1);
  u.waitForSignOut();
  // Far below the 10 s the exchange would otherwise wait for its time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(watched->running.load(), 0);
  // The last exchange ended as cancelled, not by its own time-out.
  EXPECT_EQ(watched->endings().back(), platform::kHttpCancelled);
  EXPECT_EQ(clock.sleeperCount(), 0u);
  // The worker has ended: no time later does it send or reconnect.
  clock.advance(300s);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(sent("keepalive"), 1u);
  EXPECT_EQ(sent("login"), 0u);
  EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 0);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
}

// The expected counts show one poll per advance, however long it is: 5 + 1 + 2 = 8, and
// keep-alives at 120, 240 and 360 s make 3; all run over one connection.
TEST_F(SessionWorkerTest, KeepAlivesAndChatPollsReuseOneConnection) {
  signedIn();
  const size_t before = server.connectionCount();
  for (int i = 0; i < 5; ++i) advance(2s);  // a poll at each
  advance(110s);                             // a poll and the first keep-alive
  for (int i = 0; i < 2; ++i) advance(120s);
  EXPECT_EQ(sent("keepalive"), 3u);
  EXPECT_EQ(sent("get_chat_record"), 8u);
  EXPECT_EQ(server.connectionCount() - before, 1u);
}

// Exchanges that a cancel does not end at once, as a name lookup that the transfer cannot
// break off: once armed, each is held until the test lets them go, whatever its flag says.
class StubbornHttp : public platform::HttpClient {
 public:
  // While armed and not yet let go, each exchange waits here up to 20 s before the real send,
  // whatever its cancel flag says.
  platform::HttpResponse send(const platform::HttpRequest& request) const override {
    std::unique_lock lock(mutex);
    if (armed && !let) {
      ++held;
      // Wakes waitHeld as soon as the count rises.
      changed.notify_all();
      changed.wait_for(lock, 20s, [&] { return let; });
      --held;
      changed.notify_all();
    }
    // The lock is dropped before the real send, so other exchanges and letGo are not blocked by
    // it.
    lock.unlock();
    return platform::HttpClient::send(request);
  }
  // True once some exchange is held; false after 10 s without one.
  bool waitHeld() const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return held > 0; });
  }
  // Letting go is permanent: later exchanges are no longer held.
  void letGo() const {
    std::lock_guard lock(mutex);
    let = true;
    changed.notify_all();
  }
  int heldNow() const {
    std::lock_guard lock(mutex);
    return held;
  }
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable int held = 0;
  // Armed and let are read under the mutex; the test sets armed through it too.
  mutable bool armed = false;
  mutable bool let = false;
};

// The reconnect's exchange is held past the sign-out: logout returns without waiting, and the late
// answer neither signs the user in nor plans a retry.
TEST_F(SessionWorkerTest, SignOutWaitsForNoReconnectAndTheLateSignInTakesNothing) {
  auto stubborn = std::make_shared<StubbornHttp>();
  http = stubborn;
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  {
    std::lock_guard lock(stubborn->mutex);
    // Armed before the reconnect, so its first exchange is held.
    stubborn->armed = true;
  }
  u.startReconnect();
  ASSERT_TRUE(stubborn->waitHeld());

  u.logout();
  // Returned while the reconnect's exchange is still held: nothing waited for it.
  EXPECT_EQ(stubborn->heldNow(), 1);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);

  stubborn->letGo();
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) == 1; }));
  u.waitForSignOut();
  platform::MainQueue::runUntilIdle();
  // The answer came after the sign-out: not taken, and no retry is planned.
  EXPECT_EQ(u.sessionStatus(), kv::kSessionDisconnected);
  EXPECT_EQ(u.sessionID(), "");
  clock.advance(30s);
  platform::MainQueue::runUntilIdle();
  // Still one begin 30 s on: no retry followed the late answer.
  EXPECT_EQ(postedCount(kv::kClientWillBeginReconnect), 1);

  // The next sign-in works as usual.
  EXPECT_EQ(u.login(), 0);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
  u.logout();
}

}  // namespace
