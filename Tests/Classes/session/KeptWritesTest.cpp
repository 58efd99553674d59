// What the teacher writes is hers from the first second after a start: written before the
// automatic sign-in goes through it is kept for the account the last sign-in kept and goes
// once after it; the tries of a write the service keeps failing add up across short
// sessions and restarts; a moment's uploads wait for a slow service; a moment deleted is
// deleted wherever it is kept; and two session objects on one data root ask a write set
// aside once. All in virtual time against the stand-in web service.
#include "Classes/session/ImageCodec.h"
#include "OutboxScheduleFixture.h"

namespace outboxschedule {
namespace {

using sessiontest::kOtherPassword;
using sessiontest::kOtherPhone;
using sessiontest::kPassword;

// The actions of the writes as the service received them, in order (a moment's uploads
// and "send_topic" among them).
std::vector<std::string> writesReceived(const standin::WebService& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    for (const char* write : {"user_send_chat", "user_discuss_topic", "user_support_topic", "get_uploadfile_token",
                              "uploadfile", "send_topic"}) {
      if (r.action == write) out.push_back(r.action);
    }
  }
  return out;
}

const std::vector<std::string> kWrittenInOrder = {"user_send_chat", "user_discuss_topic", "get_uploadfile_token",
                                                  "uploadfile",     "send_topic",         "user_support_topic"};

class KeptWritesFixture : public OutboxScheduleFixture {
 protected:
  // The teacher signed in on this phone once (the sign-in screen kept her number and
  // account) and closed the window without signing out.
  void signedInOnceBefore() {
    auto& u = signedIn();
    u.saveUserInfo();
    defaults->synchronize();
    user.reset();
    server.clearRequests();
  }
  // The application starts with the service down: the session knows the account, and its
  // automatic sign-in does not go through.
  kv::MyCameraUser& startWithTheServiceDown(const std::shared_ptr<OutageHttp>& outage) {
    outage->down = true;
    http = outage;
    auto& u = makeUser();
    clearPosted();
    u.startReconnect();  // as the main screen does at the start
    EXPECT_TRUE(runMainUntil([&] { return postedCount(kv::kClientDidCompleteReconnect) >= 1; }));
    EXPECT_NE(u.sessionStatus(), kv::kSessionOnline);
    return u;
  }
  // A chat message, a comment, a moment with a picture and a like, in that order.
  void writeFour(kv::MyCameraUser& u) {
    ASSERT_EQ(u.sendChat("你好", "18", u.info().userIndex, "-1"), 0);
    ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
    ASSERT_EQ(u.sendNiceMoment("春游", "0", "", {picture(16, 1)}, "5", "3"), 0);
    ASSERT_EQ(u.sendSupport("3"), 0);
  }
  // The service is back: the session signs in (with a new session id).
  void serviceBack(kv::MyCameraUser& u, const std::shared_ptr<OutageHttp>& outage) {
    server.addAccount({sessiontest::kPhone, kPassword, "S-NEW"});
    outage->down = false;
    // As the main screen does when the network is back, or the retry 10 s after a failure.
    for (int i = 0; i < 30 && u.sessionStatus() != kv::kSessionOnline; ++i) {
      u.startReconnect();
      runMainUntil([&] { return u.sessionStatus() != kv::kSessionReconnecting; });
      if (u.sessionStatus() == kv::kSessionOnline) break;
      clock.advance(1s);
      platform::MainQueue::runUntilIdle();
    }
    ASSERT_EQ(u.sessionStatus(), kv::kSessionOnline);
    ASSERT_TRUE(clock.waitForSleepers(1));
    platform::MainQueue::runUntilIdle();
  }
  // Each of the four taken exactly once, in the order written, with the new session id.
  void takenOnceInOrder() {
    secondsUntil([&] { return sent("user_support_topic") >= 1; }, 30);
    for (int i = 0; i < 10; ++i) second();
    EXPECT_EQ(writesReceived(server), kWrittenInOrder) << "each once, in the order written";
    for (const auto& r : server.requests()) {
      if (r.action == "login" || r.content.is_null()) continue;
      EXPECT_EQ(r.content.value("sessionId", ""), "S-NEW") << r.action;
    }
    const auto chats = server.requestsFor("user_send_chat");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].content.value("send_user_index", ""), "17") << "written as the account kept";
    outboxRan();
    EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  }
};

// --- Known from the first second ------------------------------------------------------------

class KeptWritesFirstSecond : public KeptWritesFixture {};

// The teacher signed in once; at the next start the service is down, so the automatic
// sign-in has not gone through, and she writes a message, a comment, a moment and a like
// (with a restart before the service is back, or not): each is kept in her outbox at once,
// and goes exactly once after the sign-in, in the order written, with the new session id.
TEST_F(KeptWritesFirstSecond, WritesBeforeTheAutomaticSignInGoOnceAfterItInOrder) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "a restart before the service is back" : "the same run");
    signedInOnceBefore();
    auto outage = std::make_shared<OutageHttp>();
    auto* u = &startWithTheServiceDown(outage);
    EXPECT_EQ(u->info().userIndex, "17") << "the account kept by the last sign-in";
    writeFour(*u);
    EXPECT_EQ(topics->memCacheArray().size(), 1u) << "the moment shows as pending";
    outboxRan();
    EXPECT_EQ(keptActions(outbox::fileFor(kPhone)),
              (std::vector<std::string>{"user_send_chat", "user_discuss_topic", "moment 春游", "user_support_topic"}))
        << "kept at once";
    for (int i = 0; i < 4; ++i) second();  // the service still down
    if (restart) {
      user.reset();
      u = &startWithTheServiceDown(outage);
    }
    EXPECT_TRUE(writesReceived(server).empty());
    serviceBack(*u, outage);
    takenOnceInOrder();
    user.reset();
    server.clearRequests();
    server.addAccount({kPhone, kPassword});
  }
}

// Written for the account kept by the last sign-in, then another account signs in first:
// nothing of it goes under that one; it stays in its own account's outbox and goes at that
// account's next sign-in.
TEST_F(KeptWritesFirstSecond, WritesBeforeAnotherAccountsSignInStayWithTheirOwn) {
  addOtherAccount();
  signedInOnceBefore();
  auto outage = std::make_shared<OutageHttp>();
  auto& u = startWithTheServiceDown(outage);
  writeFour(u);
  outage->down = false;
  u.setPhoneNum(kOtherPhone);
  u.setLocalPwd(kOtherPassword);
  ASSERT_EQ(u.login(), 0);
  ASSERT_TRUE(clock.waitForSleepers(1));
  for (int i = 0; i < 10; ++i) second();
  EXPECT_TRUE(writesReceived(server).empty()) << "nothing under the other account";
  EXPECT_TRUE(topics->memCacheArray().empty()) << "nor its pending row";
  outboxRan();
  EXPECT_EQ(keptActions(outbox::fileFor(kPhone)),
            (std::vector<std::string>{"user_send_chat", "user_discuss_topic", "moment 春游", "user_support_topic"}));

  u.logout();
  u.waitForSignOut();
  server.clearRequests();
  server.addAccount({kPhone, kPassword, "S-NEW"});
  signIn(u);
  takenOnceInOrder();
}

// No account was ever signed in on this phone (or only an older version kept a number): a
// write has nobody to go out for, so nothing of it is kept or shown, and every operation
// says it was not taken.
TEST_F(KeptWritesFirstSecond, AWriteWithNoAccountEverSignedInIsNotTaken) {
  const struct {
    const char* what;
    bool numberSaved;
  } rows[] = {
      {"nothing saved", false},
      {"a number and password saved by an older version, no account kept", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.numberSaved) {
      defaults->setString(kv::kDefaultsUserID, kPhone);
      credentials.set(kv::kCredentialSignInPassword, kPassword);
    }
    auto& u = makeUser();
    EXPECT_EQ(u.sendChat("你好", "18", u.info().userIndex, "-1"), kv::web::kWebErrorNoReply);
    EXPECT_EQ(u.sendComment("3", "好的", std::nullopt), kv::web::kWebErrorNoReply);
    EXPECT_EQ(u.sendSupport("3"), kv::web::kWebErrorNoReply);
    EXPECT_EQ(u.sendNiceMoment("春游", "0", "", {picture(16, 1)}, "5", "3"), kv::web::kWebErrorNoReply);
    EXPECT_TRUE(topics->memCacheArray().empty()) << "no pending row";
    outboxRan();
    EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "nothing kept";
    user.reset();
  }
}

// --- Tries add up -------------------------------------------------------------------------------

class KeptWritesTries : public KeptWritesFixture {};

// HTTP 500 to one comment every time, a message behind it, and sessions of five minutes
// with a sign-out and a sign-in (or a restart) between: the comment's counted tries add up
// across them, so it is set aside once they span ten minutes and the message goes.
TEST_F(KeptWritesTries, ACommentAlwaysFailingIsSetAsideAcrossFiveMinuteSessions) {
  const standin::ActionHandler comment = server.action("user_discuss_topic");
  const standin::ActionHandler chat = server.action("user_send_chat");
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "a restart between the sessions" : "a sign-out and a sign-in between");
    server.setAction("user_discuss_topic", comment);
    server.setAction("user_send_chat", chat);
    auto* u = &signedIn();
    watch("user_discuss_topic", [] { return std::optional<Reply>(Reply::http(500, "text/html", "<html>500</html>")); });
    watch("user_send_chat");
    const double written = now();
    ASSERT_EQ(u->sendComment("3", "好的", std::nullopt), 0);
    ASSERT_EQ(u->sendChat("你好", "18", "17", "-1"), 0);
    int sessions = 1;
    for (;; ++sessions) {
      for (int i = 0; i < 300 && takenOf("user_send_chat") == 0; ++i) second();
      if (takenOf("user_send_chat") != 0 || sessions == 6) break;
      u->logout();
      if (restart) {
        u->waitForSignOut();
        outboxRan();
        user.reset();
        u = &makeUser();
      }
      signIn(*u);
    }
    ASSERT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken";
    EXPECT_LE(sessions, 3) << "set aside in the session its tries first spanned ten minutes in";
    EXPECT_GE(timesOf("user_send_chat").front() - written, 600) << "not before ten minutes";
    outboxRan();
    EXPECT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"user_discuss_topic"});
    EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
    user.reset();
    fs::remove(outbox::asideFileFor(kPhone));
    server.clearRequests();
    std::lock_guard lock(timesMutex);
    times.clear();
    taken.clear();
  }
}

// --- A slow service -----------------------------------------------------------------------------

class KeptWritesSlowUpload : public KeptWritesFixture {};

// The upload token is answered after 12 s (the stand-in takes each): the pictures wait for
// it with the longer time-out the first miss taught, so the moment is published and the
// message behind it taken within two minutes.
TEST_F(KeptWritesSlowUpload, ATwelveSecondUploadTokenHoldsNothingForGood) {
  http = std::make_shared<SlowHttp>("get_uploadfile_token", clock, 12s);
  auto& u = signedIn();
  watch("send_topic");
  watch("user_send_chat");
  const double began = now();
  ASSERT_EQ(u.sendNiceMoment("慢", "0", "", {picture(16, 5)}, "5", "3"), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  for (int i = 0; i < 150 && takenOf("user_send_chat") == 0; ++i) slowSeconds(1);
  ASSERT_EQ(takenOf("send_topic"), 1) << "the moment published";
  ASSERT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken";
  EXPECT_LE(timesOf("user_send_chat").front() - began, 120);
  EXPECT_EQ(sent("uploadfile"), 1u);
  EXPECT_LE(sent("get_uploadfile_token"), 2u) << "one token met the time-out, the next waited for it";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
}

// --- Deleted means deleted -------------------------------------------------------------------

class KeptWritesDeleted : public KeptWritesFixture {};

// A moment the service would not take is set aside, its row still pending; the teacher
// deletes the row: it leaves the writes set aside, and her next sign-in, with the service
// answering, publishes nothing.
TEST_F(KeptWritesDeleted, AMomentSetAsideAndDeletedIsNeverPublished) {
  std::atomic<bool> failing{true};
  auto& u = signedIn();
  watchFailingWhile("send_topic", failing);
  ASSERT_EQ(u.sendNiceMoment("删掉", "0", "", {}, "5", "3"), 0);
  secondsUntil([&] { return fs::exists(outbox::asideFileFor(kPhone)); }, 1000);
  outboxRan();
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment 删掉"});
  ASSERT_EQ(topics->memCacheArray().size(), 1u) << "its row still pending";
  const size_t asked = timesOf("send_topic").size();
  EXPECT_TRUE(u.cancelNiceMoment(topics->memCacheArray().front()));
  outboxRan();
  EXPECT_TRUE(topics->memCacheArray().empty());
  EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty()) << "out of the writes set aside";
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());

  failing = false;
  u.logout();
  signIn(u);
  for (int i = 0; i < 10; ++i) second();
  EXPECT_EQ(timesOf("send_topic").size(), asked) << "nothing of it goes";
  EXPECT_EQ(takenOf("send_topic"), 0);
}

// A moment of three pictures: the third's upload fails until it is set aside with two
// uploaded. The next sign-in asks it once more: the third is uploaded, "send_topic" fails,
// and it stays aside with the third's address kept there. The sign-in after that publishes
// it: each picture was uploaded once in all.
TEST_F(KeptWritesDeleted, AMomentAskedAgainKeepsItsPicturesAnswersWhereItIsKept) {
  const std::vector<kv::model::Image> photos = {picture(16, 1), picture(16, 2), picture(40, 3)};
  const auto third = kv::encodeJpeg(photos[2], 0.5);
  ASSERT_TRUE(third);
  std::atomic<int> phase{1};
  const standin::ActionHandler token = server.action("get_uploadfile_token");
  server.setAction("get_uploadfile_token", [&, token](const standin::RecordedRequest& r) {
    if (phase.load() == 1 && r.content.value("filesize", "") == std::to_string(third->size())) {
      return Reply::http(500, "text/html", "<html>500</html>");
    }
    return token(r);
  });
  watch("send_topic", [&]() -> std::optional<Reply> {
    if (phase.load() < 3) return Reply::http(500, "text/html", "<html>500</html>");
    return std::nullopt;
  });
  auto& u = signedIn();
  ASSERT_EQ(u.sendNiceMoment("三张", "0", "", photos, "5", "3"), 0);
  secondsUntil([&] { return fs::exists(outbox::asideFileFor(kPhone)); }, 1000);
  outboxRan();
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment 三张"});
  EXPECT_EQ(sent("uploadfile"), 2u) << "two of three uploaded";

  for (const int next : {2, 3}) {
    SCOPED_TRACE(next == 2 ? "asked once more: its third picture goes, send_topic fails" : "published");
    phase = next;
    u.logout();
    signIn(u);
    for (int i = 0; i < 10; ++i) second();
    outboxRan();
  }
  EXPECT_EQ(takenOf("send_topic"), 1);
  EXPECT_EQ(sent("uploadfile"), 3u) << "each picture uploaded once in all";
  const auto published = server.requestsFor("send_topic").back().content;
  EXPECT_EQ(published.value("images", json::array()).size(), 3u);
  EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty());
}

// --- What was set aside ---------------------------------------------------------------------

class KeptWritesAside : public KeptWritesFixture {};

// A comment set aside after ten minutes: the message behind it, not answered at its first
// try, waits the first pause, 2 s, not the 60 s the comment's pause had grown to.
TEST_F(KeptWritesAside, AfterAWriteIsSetAsideTheNextWritesFirstMissWaitsTwoSeconds) {
  auto& u = signedIn();
  watch("user_discuss_topic", [] { return std::optional<Reply>(Reply::http(500, "text/html", "<html>500</html>")); });
  std::atomic<int> chatTries{0};
  watch("user_send_chat", [&]() -> std::optional<Reply> {
    if (chatTries++ == 0) return Reply::http(503, "text/html", "<html>503</html>");
    return std::nullopt;
  });
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  secondsUntil([&] { return takenOf("user_send_chat") == 1; }, 1000);
  const std::vector<double> tries = timesOf("user_send_chat");
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_GE(tries[1] - tries[0], 2);
  EXPECT_LE(tries[1] - tries[0], 3) << "the first pause, not the grown one";
}

// Two session objects (two windows) on one data root sign the same account in: the write
// set aside is asked once, by the first; the second passes it by.
TEST_F(KeptWritesAside, TwoSessionsOnOneDataRootAskAWriteSetAsideOnce) {
  const kv::KeptWrite comment = keptComment();
  ASSERT_TRUE(outbox::keep(kPhone, {comment}));
  ASSERT_TRUE(outbox::putAside(kPhone, comment.id));

  hold = std::make_shared<HoldHttp>("user_discuss_topic");
  http = hold;
  paceLane = false;
  auto& first = makeUser();
  signIn(first);
  ASSERT_TRUE(runMainUntil([&] { return hold->waiting() == 1; })) << "the first asks it";
  auto second = std::make_unique<kv::MyCameraUser>(environment());
  second->setPhoneNum(kPhone);
  second->setLocalPwd(kPassword);
  ASSERT_EQ(second->login(), 0);
  ASSERT_TRUE(clock.waitForSleepers(2)) << "both workers";
  for (int i = 0; i < 5; ++i) {
    clock.advance(1s);
    clock.waitForSleepers(2, 2s);
    platform::MainQueue::runUntilIdle();
  }
  EXPECT_EQ(hold->waiting(), 1) << "the second passed it by";
  hold->open();
  ASSERT_TRUE(runMainUntil([&] { return sent("user_discuss_topic") >= 1 && !first.writeLaneBusy(); }));
  for (int i = 0; i < 5; ++i) {
    clock.advance(1s);
    clock.waitForSleepers(2, 2s);
    first.waitForWriteLane();
    second->waitForWriteLane();
  }
  EXPECT_EQ(sent("user_discuss_topic"), 1u) << "asked once in all";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty()) << "taken: it left";
  second.reset();
}

}  // namespace
}  // namespace outboxschedule
