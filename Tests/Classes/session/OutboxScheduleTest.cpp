// When the teacher's writes go: on a lane of their own, so the poll and the questions a
// screen waits for never wait behind one; after a try the service did not answer, a pause
// that runs its length (2, 4, 8, 16 s ...) unless it began in an outage, whose first
// answer ends it; set aside only after ten tries the service plainly could have taken,
// over ten minutes, and then asked once more at each sign-in for seven days; a slow
// service waited for with a longer time-out the writes keep; the end's turn waiting for a
// "send_topic" a sign-out left on the wire. All in virtual time against the stand-in.
#include "OutboxScheduleFixture.h"

namespace outboxschedule {

// --- The pause runs its length ------------------------------------------------------------

class OutboxSchedulePause : public OutboxScheduleFixture {};

// "user_send_chat" is not answered for half a minute (a fail-over, a push step timing out, a
// rate limit) while the chat poll is: the message waits its pauses in full, 2, 4, 8 and
// 16 s, and is taken once, nothing set aside.
TEST_F(OutboxSchedulePause, HalfAMinuteOfTroubleIsWaitedOutAndTheMessageTakenOnce) {
  const struct {
    const char* what;
    Reply reply;
  } rows[] = {
      {"HTTP 500", Reply::http(500, "text/html", "<html>500 Internal Server Error</html>")},
      {"HTTP 503", Reply::http(503, "text/html", "<html>503 Service Unavailable</html>")},
      {"HTTP 429", Reply::http(429, "text/html", "<html>429 Too Many Requests</html>")},
      {"a SOAP Receiver fault", Reply::soapFault("env:Receiver", 500)},
  };
  const standin::ActionHandler chat = server.action("user_send_chat");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.setAction("user_send_chat", chat);
    auto& u = signedIn();
    const double troubleEnds = now() + 30;
    watch("user_send_chat", [this, troubleEnds, reply = row.reply]() -> std::optional<Reply> {
      if (now() < troubleEnds) return reply;
      return std::nullopt;
    });
    ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
    secondsUntil([&] { return takenOf("user_send_chat") == 1; }, 60);
    for (int i = 0; i < 70; ++i) second();
    EXPECT_EQ(takenOf("user_send_chat"), 1) << "taken exactly once";
    const std::vector<double> tries = timesOf("user_send_chat");
    ASSERT_EQ(tries.size(), 5u) << "four tries in the trouble, then the one taken";
    const double steps[] = {2, 4, 8, 16};
    for (size_t i = 0; i + 1 < tries.size(); ++i) {
      const double gap = tries[i + 1] - tries[i];
      EXPECT_GE(gap, steps[i]) << "pause " << i + 1 << " ran its length";
      EXPECT_LE(gap, steps[i] + 1) << "pause " << i + 1;
    }
    EXPECT_GT(sent("get_chat_record"), 10u) << "the poll was answered all along";
    outboxRan();
    EXPECT_FALSE(fs::exists(outbox::asideFileFor(kPhone))) << "nothing set aside";
    EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "nothing left";
    user.reset();
    server.clearRequests();
    server.addAccount({kPhone, sessiontest::kPassword});
    std::lock_guard lock(timesMutex);
    times.clear();
    taken.clear();
  }
}

// --- Set aside, and what becomes of it ------------------------------------------------------

class OutboxScheduleAside : public OutboxScheduleFixture {};

// HTTP 500 for one comment, every time, while the poll is answered: not set aside before
// ten minutes, then set aside and the message behind it taken; the next sign-in asks once
// more; seven days after it was written it leaves, and is asked no more.
TEST_F(OutboxScheduleAside, AWriteTheServiceNeverTakesIsSetAsideAfterTenMinutesAndLeavesAfterSevenDays) {
  auto& u = signedIn();
  watch("user_discuss_topic", [] { return std::optional<Reply>(Reply::http(500, "text/html", "<html>500</html>")); });
  watch("user_send_chat");
  const double written = now();
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  secondsUntil([&] { return takenOf("user_send_chat") == 1; }, 1000);
  ASSERT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken in the end";
  const double chatTaken = timesOf("user_send_chat").front();
  EXPECT_GE(chatTaken - written, 600) << "the comment was not set aside before ten minutes";
  const std::vector<double> tries = timesOf("user_discuss_topic");
  EXPECT_GE(tries.size(), 10u);
  EXPECT_GE(tries.back() - tries.front(), 600);
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  EXPECT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"user_discuss_topic"});

  // The next sign-in asks once more; still not answered, it stays aside.
  u.logout();
  signIn(u);
  const size_t before = tries.size();
  for (int i = 0; i < 130; ++i) second();
  EXPECT_EQ(timesOf("user_discuss_topic").size(), before + 1) << "asked once more at the sign-in";
  outboxRan();
  EXPECT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"user_discuss_topic"});
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty()) << "not back in line";

  // Seven days later it leaves.
  u.logout();
  u.waitForSignOut();
  clock.advance(std::chrono::hours(24 * 7));
  signIn(u);
  for (int i = 0; i < 10; ++i) second();
  EXPECT_EQ(timesOf("user_discuss_topic").size(), before + 1) << "not asked after seven days";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty()) << "it left";
}

// The same comment, answered at the sign-in that asks it once more: it leaves.
TEST_F(OutboxScheduleAside, AWriteSetAsideThatIsTakenAtALaterSignInLeaves) {
  std::atomic<bool> refusing{true};
  auto& u = signedIn();
  watchFailingWhile("user_discuss_topic", refusing);
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  secondsUntil([&] { return fs::exists(outbox::asideFileFor(kPhone)); }, 1000);
  outboxRan();
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"user_discuss_topic"});
  takenAtTheNextSignIn(u, "user_discuss_topic", refusing);
}

// A moment the service never answers (HTTP 500 to its "send_topic", the poll answered) is
// set aside after ten minutes as a write is, and the message behind it goes; each later
// sign-in asks it once more, after the writes in line: not answered, it stays aside;
// taken, it leaves, published once.
TEST_F(OutboxScheduleAside, AMomentSetAsideIsAskedOnceMoreAtEachLaterSignIn) {
  std::atomic<bool> refusing{true};
  auto& u = signedIn();
  watchFailingWhile("send_topic", refusing);
  watch("user_send_chat");
  u.sendNiceMoment("搁置", "0", "", {picture(16, 3)}, "5", "3");
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  secondsUntil([&] { return takenOf("user_send_chat") == 1; }, 1000);
  ASSERT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken in the end";
  const std::vector<double> tries = timesOf("send_topic");
  ASSERT_GE(tries.size(), 10u) << "the message waited behind it";
  EXPECT_GE(timesOf("user_send_chat").front() - tries.front(), 600) << "not set aside before ten minutes";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment 搁置"});

  // The next sign-in asks it once more, after a comment in line; not answered, it stays.
  u.logout();
  u.waitForSignOut();
  const kv::KeptWrite comment = keptComment();
  ASSERT_TRUE(outbox::keep(kPhone, {comment}));
  watch("user_discuss_topic");
  signIn(u);
  for (int i = 0; i < 130; ++i) second();
  EXPECT_EQ(timesOf("send_topic").size(), tries.size() + 1) << "asked once more at the sign-in";
  ASSERT_EQ(takenOf("user_discuss_topic"), 1);
  EXPECT_LT(timesOf("user_discuss_topic").front(), timesOf("send_topic").back()) << "after the writes in line";
  outboxRan();
  EXPECT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment 搁置"});
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty()) << "not back in line";

  // Answered at the next: it leaves, published once, with its picture uploaded once.
  takenAtTheNextSignIn(u, "send_topic", refusing);
  EXPECT_EQ(sent("uploadfile"), 1u) << "its picture kept its address";
}

// A moment set aside and never taken leaves seven days after it was written, and is asked
// no more.
TEST_F(OutboxScheduleAside, AMomentSetAsideLeavesAfterSevenDays) {
  auto& u = signedIn();
  watch("send_topic", [] { return std::optional<Reply>(Reply::http(500, "text/html", "<html>500</html>")); });
  u.sendNiceMoment("一周", "0", "", {}, "5", "3");
  secondsUntil([&] { return fs::exists(outbox::asideFileFor(kPhone)); }, 1000);
  outboxRan();
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment 一周"});
  const size_t asked = timesOf("send_topic").size();
  u.logout();
  u.waitForSignOut();
  clock.advance(std::chrono::hours(24 * 7));
  signIn(u);
  for (int i = 0; i < 10; ++i) second();
  EXPECT_EQ(timesOf("send_topic").size(), asked) << "not asked after seven days";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty()) << "it left";
}

// --- An outage ------------------------------------------------------------------------------

class OutboxScheduleOutage : public OutboxScheduleFixture {};

// Ten minutes in which nothing at all is answered (the session drops and its reconnects
// fail): nothing is set aside, and each write, and a moment composed during the outage,
// is taken within 2 s of the service's first answer.
TEST_F(OutboxScheduleOutage, AfterTenMinutesOfNothingEverythingGoesWithinTwoSecondsOfTheFirstAnswer) {
  auto outage = std::make_shared<OutageHttp>();
  http = outage;
  auto& u = signedIn();
  watch("login");
  watch("user_discuss_topic");
  watch("user_send_chat");
  watch("send_topic");
  outage->down = true;
  platform::Reachability::setFakeStatus(platform::Reachability::Status::NotReachable);
  clearPosted();
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  for (int i = 0; i < 5; ++i) second();
  u.sendNiceMoment("停电", "0", "", {}, "5", "3");
  for (int i = 0; i < 600; ++i) second();
  EXPECT_TRUE(timesOf("user_send_chat").empty());
  EXPECT_TRUE(timesOf("send_topic").empty());
  EXPECT_EQ(u.sessionStatus(), kv::kSessionNoNetwork) << "the session dropped at its keep-alive";
  outage->down = false;
  platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
  u.startReconnect();  // as the main screen does when the network is back
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) >= 1; }));
  ASSERT_EQ(u.sessionStatus(), kv::kSessionOnline);
  // Each second, the worker's pass sleeps again before the next, and what it handed to the
  // writes' lane (the moment among the writes) has settled.
  const auto settled = [&] {
    clock.waitForSleepers(1, sessiontest::kPassLimit);
    writesSettle();
    platform::MainQueue::runUntilIdle();
  };
  settled();
  for (int i = 0; i < 120 && !(takenOf("send_topic") == 1 && takenOf("user_send_chat") == 1); ++i) {
    clock.advance(1s);
    settled();
  }
  ASSERT_FALSE(timesOf("login").empty()) << "signed in again";
  const double firstAnswer = timesOf("login").front();
  for (const char* action : {"user_discuss_topic", "user_send_chat", "send_topic"}) {
    SCOPED_TRACE(action);
    ASSERT_EQ(takenOf(action), 1);
    EXPECT_LE(timesOf(action).front() - firstAnswer, 2.0) << "within 2 s of the first answer";
  }
  for (int i = 0; i < 10; ++i) second();
  EXPECT_EQ(timesOf("user_send_chat").size(), 1u);
  EXPECT_EQ(timesOf("send_topic").size(), 1u);
  outboxRan();
  EXPECT_FALSE(fs::exists(outbox::asideFileFor(kPhone))) << "nothing set aside";
}

// --- No worker --------------------------------------------------------------------------------

class OutboxScheduleNoWorker : public OutboxScheduleFixture {};

// A moment is pending when the network goes and the laptop sleeps for more than three
// minutes: the worker has ended, and no session runs for half an hour. Its failing tries
// tell nothing of what the service can take: it is not set aside.
TEST_F(OutboxScheduleNoWorker, AMomentPendingWhileNoWorkerRunsIsNotSetAsideAfterHalfAnHour) {
  auto outage = std::make_shared<OutageHttp>();
  http = outage;
  auto& u = signedIn();
  for (int i = 0; i < 4; ++i) second();  // polls answered
  outage->down = true;
  platform::Reachability::setFakeStatus(platform::Reachability::Status::NotReachable);
  u.sendNiceMoment("睡眠", "0", "", {}, "5", "3");
  // Its first try, on the pass the moment woke, was not answered; then that pass ended (a
  // pass still running when the clock moves on would sleep past the sleep below).
  ASSERT_TRUE(runMainUntil([&] { return writesWaitOutAPause(); })) << "its first try";
  ASSERT_TRUE(clock.waitForSleepers(1)) << "the worker's pass ended";
  clock.advance(181s);  // the sleep
  ASSERT_TRUE(runMainUntil([&] { return u.sessionStatus() == kv::kSessionNoNetwork; })) << "no worker runs";
  for (int minute = 0; minute < 30; ++minute) {
    platform::MainQueue::runUntilIdle();
    clock.advance(60s);
  }
  platform::MainQueue::runUntilIdle();
  outboxRan();
  EXPECT_FALSE(fs::exists(outbox::asideFileFor(kPhone))) << "not set aside";
  EXPECT_EQ(keptActions(outbox::fileFor(kPhone)), std::vector<std::string>{"moment 睡眠"}) << "still in the outbox";
}

// --- A slow service -----------------------------------------------------------------------------

class OutboxScheduleSlow : public OutboxScheduleFixture {};

// The service answers "send_topic" after 12 s and takes each: the moment is published at
// most twice (the first try meets the 10 s time-out, the next waits 20 s), and not set aside.
TEST_F(OutboxScheduleSlow, AMomentOnATwelveSecondServiceIsPublishedAtMostTwice) {
  http = std::make_shared<SlowHttp>("send_topic", clock, 12s);
  auto& u = signedIn();
  u.sendNiceMoment("慢", "0", "", {}, "5", "3");
  for (int i = 0; i < 240 && !topics->memCacheArray().empty(); ++i) slowSeconds(1);
  slowSeconds(120);
  EXPECT_GE(sent("send_topic"), 1u);
  EXPECT_LE(sent("send_topic"), 2u) << "published at most twice";
  EXPECT_TRUE(topics->memCacheArray().empty()) << "no longer pending";
  outboxRan();
  EXPECT_FALSE(fs::exists(outbox::asideFileFor(kPhone))) << "not set aside";
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
}

// Two messages in a row on a service that answers "user_send_chat" after 12 s: the first may
// be taken twice, the second is taken once: the session keeps the longer time-out.
TEST_F(OutboxScheduleSlow, TheSecondOfTwoChatsOnATwelveSecondServiceIsTakenOnce) {
  http = std::make_shared<SlowHttp>("user_send_chat", clock, 12s);
  auto& u = signedIn();
  ASSERT_EQ(u.sendChat("一", "18", "17", "-1"), 0);
  for (int i = 0; i < 120; ++i) slowSeconds(1);
  ASSERT_EQ(u.sendChat("二", "18", "17", "-1"), 0);
  for (int i = 0; i < 120; ++i) slowSeconds(1);
  std::map<std::string, int> count;
  for (const auto& r : server.requestsFor("user_send_chat")) ++count[r.content.value("content", "")];
  ASSERT_EQ(count.size(), 2u);
  int second = 0;
  for (const auto& [content, n] : count) {
    if (content.find(platform::base64Encode("二")) != std::string::npos) second = n;
  }
  EXPECT_EQ(second, 1) << "the second message taken once";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  EXPECT_FALSE(fs::exists(outbox::asideFileFor(kPhone)));
}

// --- Two lanes ----------------------------------------------------------------------------------

class OutboxScheduleLanes : public OutboxScheduleFixture {};

// The service holds a message's send for a minute. A prize, a notice, a password change and
// a family change asked meanwhile are each answered within 2 s, and the chat poll keeps its
// beat of 2 s.
TEST_F(OutboxScheduleLanes, QuestionsAreAnsweredWhileAMessagesSendIsHeld) {
  hold = std::make_shared<HoldHttp>("user_send_chat");
  http = hold;
  paceLane = false;
  auto& u = signedIn();
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  for (int i = 0; i < 5 && hold->waiting() == 0; ++i) {
    second();
    runMainUntil([&] { return hold->waiting() == 1; });
  }
  ASSERT_EQ(hold->waiting(), 1) << "the message's send is held";
  const size_t pollsBefore = sent("get_chat_record");
  const struct {
    const char* what;
    std::function<int64_t()> ask;
  } rows[] = {
      {"a prize", [&] { return u.issueBabyPrize("7", "2", "2027-01-01"); }},
      {"a notice", [&] { return u.sendNotice("Trip", "7", nullptr); }},
      {"a password change", [&] { return u.modifyPassword("pw-2"); }},
      {"a family change",
       [&] { return u.addFamilyMember({{"babyindex", "301"}, {"name", "外婆"}, {"familymobilephone", "13900000031"}}); }},
  };
  int seconds = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::optional<int> took = answerWithinTwoSeconds(u, row.ask);
    ASSERT_TRUE(took) << "answered within 2 s";
    seconds += *took;
  }
  while (seconds < 60) {
    second();
    ++seconds;
  }
  EXPECT_EQ(hold->waiting(), 1) << "the message still held";
  const size_t polls = sent("get_chat_record") - pollsBefore;
  EXPECT_GE(polls, 28u) << "a poll every 2 s";
  EXPECT_LE(polls, 31u);
  hold->open();
  paceLane = true;
  secondsUntil([&] { return sent("user_send_chat") == 1; }, 10);
  EXPECT_EQ(sent("user_send_chat"), 1u);
}

// A message, a moment and a comment, written in that order: they leave one at a time in
// that order on the writes' lane, the comment waiting behind the moment's "send_topic"
// while the service holds it, and a prize asked meanwhile is answered within 2 s.
TEST_F(OutboxScheduleLanes, AMomentGoesInItsPlaceAmongTheWritesAndHoldsNoQuestion) {
  hold = std::make_shared<HoldHttp>("send_topic");
  http = hold;
  paceLane = false;
  auto& u = signedIn();
  watch("user_send_chat");
  watch("send_topic");
  watch("user_discuss_topic");
  ASSERT_EQ(u.sendChat("先", "18", "17", "-1"), 0);
  u.sendNiceMoment("中间", "0", "", {picture(16, 4)}, "5", "3");
  ASSERT_EQ(u.sendComment("3", "后", std::nullopt), 0);
  for (int i = 0; i < 10 && hold->waiting() == 0; ++i) {
    second();
    runMainUntil([&] { return hold->waiting() == 1 || !u.writeLaneBusy(); });
  }
  ASSERT_EQ(hold->waiting(), 1) << "the moment's send_topic is held";
  EXPECT_EQ(sent("uploadfile"), 1u) << "its picture went before its send_topic";

  ASSERT_TRUE(answerWithinTwoSeconds(u, [&] { return u.issueBabyPrize("7", "2", "2027-01-01"); }))
      << "a prize answered within 2 s";
  for (int i = 0; i < 5; ++i) second();
  EXPECT_TRUE(timesOf("user_discuss_topic").empty()) << "the comment waits behind the moment";

  hold->open();
  paceLane = true;
  secondsUntil([&] { return takenOf("user_discuss_topic") == 1; }, 10);
  std::vector<std::string> order;
  for (const auto& r : server.requests()) {
    for (const char* write : {"user_send_chat", "get_uploadfile_token", "uploadfile", "send_topic", "user_discuss_topic"}) {
      if (r.action == write) order.push_back(r.action);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"user_send_chat", "get_uploadfile_token", "uploadfile", "send_topic",
                                             "user_discuss_topic"}))
      << "one at a time, in the order written";
}

// --- The end after a sign-out ------------------------------------------------------------------

class OutboxScheduleEnd : public OutboxScheduleFixture {};

// The teacher signs out while a moment's "send_topic" is on the wire, the sign-out's turn
// ends without its answer, and the application ends a moment before that answer comes: the end's turn waits for it, and the moment is published once, counting her next
// sign-in.
TEST_F(OutboxScheduleEnd, ASignOutThenTheEndWhileSendTopicIsOnItsWayPublishesOnce) {
  auto gate = std::make_shared<GatedHttp>("send_topic", GatedHttp::Hold::AnswerInHand);
  http = gate;
  auto& u = signedIn();
  u.sendNiceMoment("最后", "0", "", {}, "5", "3");
  ASSERT_TRUE(runMainUntil([&] { return gate->waiting() == 1; })) << "its answer on its way";
  u.logout();
  outboxRan();  // the sign-out's turn has ended, without the answer
  ASSERT_EQ(gate->waiting(), 1) << "still on its way";
  u.endApplication();
  auto answer = std::async(std::launch::async, [gate] {
    std::this_thread::sleep_for(300ms);
    gate->open();
  });
  outboxRan();  // the end's turn
  answer.get();
  // The exit waits for the turns begun, up to their deadline: the answer that came within
  // it settles the moment (the end cut nothing), and only then does the process end.
  ASSERT_TRUE(runMainUntil([&] {
    outboxRan();
    return keptActions(outbox::fileFor(kPhone)).empty();
  })) << "the answer, which came within the end's second, settles the moment";
  user.reset();
  EXPECT_EQ(sent("send_topic"), 1u);

  http = nullptr;
  auto& again = makeUser();
  signIn(again);
  again.waitForUploadQueue();
  for (int i = 0; i < 5; ++i) second();
  again.waitForUploadQueue();
  EXPECT_EQ(sent("send_topic"), 1u) << "published exactly once, counting the next sign-in";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
}

}  // namespace outboxschedule
