// No write holds its account's line for good. A moment's picture the service answers late, or
// whose body goes out slowly, either waits long enough at its next try or counts toward the
// set-aside, and the message behind it goes; a like answered "not now" goes again; a moment
// set aside and asked again at a reconnect keeps its one row; a write in both kept files goes
// once; a 72 counts nothing; a deleted moment's pictures hold nothing. In virtual time, over a
// link to the stand-in web service whose delays run on the same clock.
#include "NoWriteWaitsFixture.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/TestTimeouts.h"

namespace outboxschedule {
namespace {

// --- A picture the service is slow with ------------------------------------------------------

class NoWriteWaitsUploads : public NoWriteWaitsFixture {};

// A moment of one picture, a message behind it. Whatever its picture's upload meets, the
// moment is published once within two minutes where the service can take it, or set aside as
// soon as the line's rule allows where it cannot (ten counted tries spanning ten minutes,
// never later than twenty), and the message behind it is taken exactly once.
TEST_F(NoWriteWaitsUploads, WhateverAPictureMeetsTheMessageBehindItGoes) {
  UploadFault chunkLate;
  chunkLate.chunkLag = 12s;
  UploadFault bothLate;
  bothLate.lag = 12s;
  UploadFault slowUplink;
  slowUplink.chunkRead = 15s;
  UploadFault neverAnswered;
  neverAnswered.chunkLag = std::chrono::hours(1);
  const struct {
    const char* what;
    UploadFault fault;
    bool restart;    // the application starts again between two tries
    bool published;  // else set aside
  } rows[] = {
      {"the chunk answered after 12 s", chunkLate, false, true},
      {"the token and the chunk each answered after 12 s", bothLate, false, true},
      {"a chunk body that needs 15 s to go out", slowUplink, false, true},
      {"a chunk never answered within 60 s", neverAnswered, false, false},
      {"the chunk answered after 12 s, a restart between two tries", chunkLate, true, true},
  };
  watch("send_topic");
  watch("user_send_chat");
  uint8_t shade = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    lessons = std::make_shared<kv::WriteLine::Lessons>();  // each row a process of its own
    const kv::model::Image photo = faultyPicture(++shade, row.fault);
    const std::string title = "慢" + std::to_string(shade);
    auto* u = &signedIn();
    const double written = now();
    ASSERT_EQ(u->sendNiceMoment(title, "0", "", {photo}, "5", "3"), 0);
    ASSERT_EQ(u->sendChat("你好", "18", "17", "-1"), 0);
    bool restarted = !row.restart;
    for (int i = 0; i < 1500 && takenOf("user_send_chat") == 0; ++i) {
      linkSecond();
      if (!restarted && sent("uploadfile") >= 1 && !user->writeLaneBusy()) {
        // Between its first try and the next: the window closes, the application starts again.
        restarted = true;
        user.reset();
        lessons = std::make_shared<kv::WriteLine::Lessons>();  // a new process learns anew
        u = &makeUser();
        signIn(*u);
      }
    }
    ASSERT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken";
    const double behind = timesOf("user_send_chat").front() - written;
    if (row.published) {
      EXPECT_EQ(takenOf("send_topic"), 1) << "published";
      EXPECT_LE(behind, 120) << "within two minutes";
    } else {
      EXPECT_EQ(takenOf("send_topic"), 0);
      EXPECT_GE(behind, 600) << "its tries span ten minutes first";
      EXPECT_LE(behind, 1200) << "set aside as soon as the rule allows";
      outboxRan();
      EXPECT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment " + title});
    }
    for (int i = 0; i < 5; ++i) linkSecond();
    EXPECT_EQ(takenOf("user_send_chat"), 1) << "once";
    EXPECT_EQ(publishedTitled(title), row.published ? 1u : 0u) << "published exactly once";
    outboxRan();
    EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
    user.reset();
    fs::remove(outbox::asideFileFor(kPhone));
    server.clearRequests();
    forgetTries();
  }
}

// --- "Not now" ----------------------------------------------------------------------------------

class NoWriteWaitsLike : public NoWriteWaitsFixture {};

// A like answered by a page that says the service did not act on it (503, 429, 408) for 20 s
// is kept and goes again as any write not answered, and is taken once; a comment beside it is
// taken after it. A 502 (something between got no answer) is a like that may have landed, as
// ever: asked once, never again.
TEST_F(NoWriteWaitsLike, ALikeAnsweredNotNowGoesAgainUntilItIsTaken) {
  const struct {
    int status;
    bool goesAgain;
  } rows[] = {{503, true}, {429, true}, {408, true}, {502, false}};
  std::atomic<int> status{503};
  std::atomic<double> until{0};
  watch("user_support_topic", [&]() -> std::optional<Reply> {
    if (now() < until.load()) return Reply::http(status.load(), "text/html", "<html>not now</html>");
    return std::nullopt;
  });
  watch("user_discuss_topic");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    status = row.status;
    auto& u = signedIn();
    until = now() + 20;
    ASSERT_EQ(u.sendSupport("3"), 0);
    ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
    linkSecondsUntil([&] { return takenOf("user_discuss_topic") == 1; }, 120);
    for (int i = 0; i < 10; ++i) linkSecond();
    ASSERT_EQ(takenOf("user_discuss_topic"), 1) << "the comment beside it taken";
    const std::vector<double> likes = timesOf("user_support_topic");
    if (row.goesAgain) {
      EXPECT_EQ(takenOf("user_support_topic"), 1) << "taken once";
      ASSERT_GE(likes.size(), 2u);
      EXPECT_GE(likes.back(), until.load());
      EXPECT_GT(timesOf("user_discuss_topic").front(), likes.back()) << "the comment behind it";
    } else {
      EXPECT_EQ(takenOf("user_support_topic"), 0);
      EXPECT_EQ(likes.size(), 1u) << "asked once: it may have landed";
    }
    outboxRan();
    EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
    user.reset();
    server.clearRequests();
    forgetTries();
  }
}

// --- A reconnect after a set-aside -------------------------------------------------------------

class NoWriteWaitsReconnect : public NoWriteWaitsFixture {};

// A moment the service would not take is set aside, its row still pending. The session
// reconnects (the keep-alive lost, a network change) without a sign-out, and the service
// answers again: the re-ask goes through the moment's own publication and row. Taken, the
// published moment replaces the row, and no row is left "being sent"; its row deleted while
// the re-ask's "send_topic" is held, no moment stays published.
TEST_F(NoWriteWaitsReconnect, AMomentSetAsideAndAskedAgainAtAReconnectKeepsItsOneRow) {
  for (const bool deleteWhileHeld : {false, true}) {
    SCOPED_TRACE(deleteWhileHeld ? "its row deleted while the re-ask is held" : "taken");
    const std::string title = deleteWhileHeld ? "删掉重来" : "重来";
    std::atomic<bool> failing{true};
    std::atomic<bool> holding{false};
    const standin::ActionHandler topic = server.action("send_topic");
    server.setAction("send_topic", [&, topic](const standin::RecordedRequest& r) {
      if (failing.load()) return Reply::http(500, "text/html", "<html>500</html>");
      Reply reply = topic(r);
      if (holding.load()) reply.delay = std::chrono::hours(1);
      return reply;
    });
    auto& u = signedIn();
    const std::optional<kv::model::TopicInfo> aside = momentSetAside(u, title);
    ASSERT_TRUE(aside);
    const kv::model::TopicInfo row = *aside;

    failing = false;
    holding = deleteWhileHeld;
    const size_t asked = sent("send_topic");
    reconnectWithNewSession(u, deleteWhileHeld ? "S-3" : "S-2");
    if (deleteWhileHeld) {
      linkSecondsUntil([&] { return server.heldCount() == 1; }, 10);
      ASSERT_EQ(server.heldCount(), 1u) << "the re-ask's send_topic held";
      EXPECT_TRUE(u.cancelNiceMoment(row));
      server.releaseHeld();
    }
    linkSecondsUntil([&] { return sent("send_topic") > asked && !u.writeLaneBusy(); }, 10);
    for (int i = 0; i < 10; ++i) linkSecond();
    ASSERT_TRUE(runMainUntil([&] { return topics->memCacheArray().empty(); })) << "no row left being sent";
    EXPECT_EQ(publishedTitled(title), deleteWhileHeld ? 0u : 1u);
    if (!deleteWhileHeld) {
      EXPECT_TRUE(runMainUntil([&] { return storedTopics().size() == 1u; })) << "the published moment in its place";
    }
    outboxRan();
    EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty());
    EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
    user.reset();
    server.setAction("send_topic", topic);
    server.clearRequests();
    forgetTries();
  }
}

// --- Smaller ------------------------------------------------------------------------------------

class NoWriteWaitsKept : public NoWriteWaitsFixture {};

// A crash between the two writes of a set-aside left a comment in both files: the claim goes
// by the outbox's copy and drops the other, so a later sign-in does not ask it again.
TEST_F(NoWriteWaitsKept, AWriteInBothFilesAtAClaimIsTakenOnce) {
  const kv::KeptWrite comment = keptComment();
  ASSERT_TRUE(outbox::keep(kPhone, {comment}));
  ASSERT_TRUE(outbox::putAside(kPhone, comment.id));
  ASSERT_TRUE(outbox::keep(kPhone, {comment}));
  ASSERT_EQ(keptActions(outbox::fileFor(kPhone)), std::vector<std::string>{"user_discuss_topic"});
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"user_discuss_topic"});
  watch("user_discuss_topic");
  auto& u = makeUser();
  for (int signIns = 0; signIns < 2; ++signIns) {
    signIn(u);
    for (int i = 0; i < 10; ++i) linkSecond();
    u.logout();
  }
  EXPECT_EQ(timesOf("user_discuss_topic").size(), 1u) << "asked once in all";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty());
}

// A comment the service fails counts its tries; answered 72 (the session is gone), the try
// says nothing of the comment and counts nothing, as a moment's does.
TEST_F(NoWriteWaitsKept, AQueuedWriteAnswered72CountsNothing) {
  std::atomic<bool> expire{false};
  watch("user_discuss_topic", [&]() -> std::optional<Reply> {
    if (expire.load()) return Reply::code(kv::web::kWebErrorSessionExpired);
    return Reply::http(500, "text/html", "<html>500</html>");
  });
  auto& u = signedIn();
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  const auto counted = [&] {
    outboxRan();
    const auto kept = outbox::decode(readAll(outbox::fileFor(kPhone)), kPhone);
    return kept && kept->size() == 1 ? kept->front().tries.counted : -1;
  };
  linkSecondsUntil([&] { return counted() >= 2; }, 60);
  const int before = counted();
  ASSERT_GE(before, 2) << "the misses count";
  const size_t asked = timesOf("user_discuss_topic").size();
  expire = true;
  linkSecondsUntil([&] { return timesOf("user_discuss_topic").size() > asked; }, 120);
  ASSERT_GT(timesOf("user_discuss_topic").size(), asked);
  ASSERT_TRUE(runMainUntil([&] { return postedCount(kv::kConnectSessionExpire) >= 1; })) << "the session is gone";
  u.waitForWriteLane();
  EXPECT_EQ(counted(), before) << "the 72 counted nothing";
}

// --- A moment deleted while its pictures are on the wire ----------------------------------------

class NoWriteWaitsDeleted : public NoWriteWaitsFixture {};

// Its picture's chunk held by the service, the teacher deletes the pending moment: the
// picture's exchange ends at once, and the message behind it goes within two seconds.
TEST_F(NoWriteWaitsDeleted, AMomentDeletedDuringItsUploadHoldsTheWritesBehindItNoLonger) {
  UploadFault neverAnswered;
  neverAnswered.chunkLag = std::chrono::hours(1);
  const kv::model::Image photo = faultyPicture(1, neverAnswered);
  auto& u = signedIn();
  watch("user_send_chat");
  ASSERT_EQ(u.sendNiceMoment("删掉", "0", "", {photo}, "5", "3"), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  linkSecondsUntil([&] { return sent("uploadfile") == 1 && server.heldCount() == 1; }, 10);
  ASSERT_EQ(server.heldCount(), 1u) << "its chunk on the wire";
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  const double deleted = now();
  EXPECT_TRUE(u.cancelNiceMoment(topics->memCacheArray().front()));
  // The deletion ends the picture's exchange at once, in real time: the clock stays where it
  // is until the stand-in has seen its client go (while it still holds the chunk the link
  // looks quiet, and a loaded machine would let seconds pass that the client never took).
  ASSERT_TRUE(kvtest::eventually([&] { return server.heldCount() == 0; }, kvtest::forBuild(std::chrono::seconds(10))))
      << "the picture's exchange ended";
  linkSecondsUntil([&] { return takenOf("user_send_chat") == 1; }, 10);
  ASSERT_EQ(takenOf("user_send_chat"), 1);
  EXPECT_LE(timesOf("user_send_chat").front() - deleted, 2) << "within two seconds";
  EXPECT_EQ(sent("send_topic"), 0u);
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
}

}  // namespace
}  // namespace outboxschedule
