// The last edges of the line of writes: a moment set aside whose row the teacher deletes while a
// sign-in claims it is never published; a write the service answers 72 right after every new
// sign-in is set aside as any write it cannot take; a connection that never comes counts and
// teaches no longer wait; what a kind of exchange learned outlives a reconnect and a session made
// again in the same process. In virtual time over the stand-in web service, and on loopback for
// the connection that never comes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>

#include "Classes/session/ServiceAnswer.h"
#include "NoWriteWaitsFixture.h"
#include "Platform/Core/Log.h"
#include "Tests/Support/Loopback.h"
#include "Tests/Support/TestTimeouts.h"

namespace outboxschedule {
namespace {

class NoWriteWaitsEdgesFixture : public NoWriteWaitsFixture {};

// --- A row deleted while a sign-in claims its moment --------------------------------------------

// Holds the thread that logs a line containing `fragment` (the first time) until open(), and
// tells the test it is there: a point inside the code under test where the test acts. Other
// lines are dropped while it is installed.
class LogGate {
 public:
  explicit LogGate(std::string fragment) : state_(std::make_shared<State>()) {
    state_->fragment = std::move(fragment);
    previous_ = platform::setLogSink([state = state_](platform::LogLevel, std::string_view, std::string_view message) {
      std::unique_lock lock(state->mutex);
      if (state->reached || message.find(state->fragment) == std::string_view::npos) return;
      state->reached = true;
      state->changed.notify_all();
      // Bounded: a test that never opens does not hold the thread for ever.
      state->changed.wait_for(lock, 30s, [&] { return state->open; });
    });
  }
  ~LogGate() {
    open();
    platform::setLogSink(previous_);
  }
  LogGate(const LogGate&) = delete;
  LogGate& operator=(const LogGate&) = delete;
  bool waitReached() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 30s, [&] { return state_->reached; });
  }
  void open() {
    std::lock_guard lock(state_->mutex);
    state_->open = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::string fragment;
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
  };
  std::shared_ptr<State> state_;
  platform::LogSink previous_;
};

class NoWriteWaitsAside : public NoWriteWaitsEdgesFixture {};

// A moment the service would not take is set aside, its row still pending. The session
// reconnects, and the teacher deletes the row just as the reconnect's sign-in has claimed the
// moment from the writes set aside (before the deletion reaches the file): the moment is
// dropped, never published, and no later sign-in asks it again.
TEST_F(NoWriteWaitsAside, AMomentWhoseRowIsDeletedAsASignInClaimsItIsNeverPublished) {
  const std::string title = "删了就别发";
  std::atomic<bool> failing{true};
  watchFailingWhile("send_topic", failing);
  auto& u = signedIn();
  const std::optional<kv::model::TopicInfo> aside = momentSetAside(u, title);
  ASSERT_TRUE(aside);
  const kv::model::TopicInfo row = *aside;
  failing = false;
  const size_t asked = sent("send_topic");
  {
    LogGate claimed("set aside are asked once more");
    server.addAccount({kPhone, sessiontest::kPassword, "S-2"});
    u.setSessionStatus(kv::kSessionDisconnected);
    u.startReconnect();
    ASSERT_TRUE(claimed.waitReached()) << "the reconnect's sign-in claims it";
    EXPECT_TRUE(u.cancelNiceMoment(row)) << "the teacher deletes its row";
    claimed.open();
    ASSERT_TRUE(runMainUntil([&] { return u.sessionStatus() == kv::kSessionOnline; }));
  }
  ASSERT_TRUE(clock.waitForSleepers(1)) << "the new worker";
  for (int i = 0; i < 20; ++i) linkSecond();
  EXPECT_EQ(publishedTitled(title), 0u) << "never published without its row";
  EXPECT_EQ(sent("send_topic"), asked);
  EXPECT_TRUE(topics->memCacheArray().empty());
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty()) << "not on disk to come back";
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  // Nor at the next sign-in.
  u.logout();
  signIn(u);
  for (int i = 0; i < 10; ++i) linkSecond();
  EXPECT_EQ(sent("send_topic"), asked);
  EXPECT_EQ(publishedTitled(title), 0u);
}

// --- 72 every time ----------------------------------------------------------------------------

class NoWriteWaitsExpired : public NoWriteWaitsEdgesFixture {
 protected:
  // `action` is asked after each new sign-in, a minute apart, until it is set aside (or 16
  // sign-ins): the times it was asked.
  std::vector<double> signInUntilSetAside(kv::MyCameraUser& u, const std::string& action) {
    // Counted from before each sign-in: its try may be over before the sign-in returns.
    size_t asked = timesOf(action).size();
    for (int signIns = 1; signIns < 16; ++signIns) {
      linkSecondsUntil([&] { return timesOf(action).size() > asked && !u.writeLaneBusy(); }, 30);
      EXPECT_GT(timesOf(action).size(), asked) << "asked at sign-in " << signIns;
      asked = timesOf(action).size();
      outboxRan();
      if (fs::exists(outbox::asideFileFor(kPhone))) break;
      // The teacher signs in again a minute later; the service gives a new session.
      linkSecond(65s);
      signInAgain(u, "S-" + std::to_string(signIns + 1));
    }
    return timesOf(action);
  }
  // A sign-in through the session's reconnect with a new session id. The write first in line
  // may end that session again at once (72), so the sign-in is known by its session id, not
  // by the session being online.
  void signInAgain(kv::MyCameraUser& u, const std::string& session) {
    server.addAccount({kPhone, sessiontest::kPassword, session});
    u.setSessionStatus(kv::kSessionDisconnected);
    u.startReconnect();
    ASSERT_TRUE(runMainUntil([&] { return u.sessionID() == session; })) << "signed in as " << session;
    platform::MainQueue::runUntilIdle();
  }
};

// The service answers a comment 72 (the session is gone) every time, and everything else it
// answers, after each new sign-in. The comment is the first write after every sign-in, so the
// 72 is its own: its tries count, it is set aside by the line's rule (ten counted tries over ten
// minutes), and the message behind it goes, once.
TEST_F(NoWriteWaitsExpired, AWriteAnswered72RightAfterEverySignInIsSetAside) {
  watch("user_discuss_topic", [] { return std::optional<Reply>(Reply::code(kv::web::kWebErrorSessionExpired)); });
  watch("user_send_chat");
  auto& u = signedIn();
  const double written = now();
  ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  const std::vector<double> tries = signInUntilSetAside(u, "user_discuss_topic");
  outboxRan();
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"user_discuss_topic"})
      << "set aside after " << tries.size() << " tries";
  EXPECT_GE(tries.back() - tries.front(), 600) << "its counted tries span ten minutes";
  EXPECT_LE(tries.size(), 12u) << "set aside as soon as the rule allows; tried at " << ::testing::PrintToString(tries);
  signInAgain(u, "S-last");
  linkSecondsUntil([&] { return takenOf("user_send_chat") == 1; }, 30);
  for (int i = 0; i < 5; ++i) linkSecond();
  EXPECT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken, once";
  EXPECT_GT(timesOf("user_send_chat").front() - written, 600);
}

// The same for a moment whose "send_topic" the service answers 72 after each new sign-in: it
// leaves the line for that session (the message behind it goes), and its tries count toward
// the set-aside across the sign-ins.
TEST_F(NoWriteWaitsExpired, AMomentAnswered72RightAfterEverySignInIsSetAside) {
  const std::string title = "总是72";
  watch("send_topic", [] { return std::optional<Reply>(Reply::code(kv::web::kWebErrorSessionExpired)); });
  watch("user_send_chat");
  auto& u = signedIn();
  ASSERT_EQ(u.sendNiceMoment(title, "0", "", {}, "5", "3"), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  const std::vector<double> tries = signInUntilSetAside(u, "send_topic");
  outboxRan();
  ASSERT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment " + title})
      << "set aside after " << tries.size() << " tries";
  EXPECT_GE(tries.back() - tries.front(), 600) << "its counted tries span ten minutes";
  EXPECT_LE(tries.size(), 12u) << "set aside as soon as the rule allows; tried at " << ::testing::PrintToString(tries);
  EXPECT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken, once";
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
}

// A picture whose upload the service answers 72 every time, while the session stands (a
// picture's 72 does not end it, and the service answers the chat poll): its moment's tries
// count from the first after the sign-in on, it is set aside by the line's rule without another
// sign-in, and the message behind it goes.
TEST_F(NoWriteWaitsExpired, APictureAnswered72WhileTheSessionStandsIsSetAside) {
  watch("uploadfile", [] { return std::optional<Reply>(Reply::code(kv::web::kWebErrorSessionExpired)); });
  watch("user_send_chat");
  auto& u = signedIn();
  const double written = now();
  ASSERT_EQ(u.sendNiceMoment("图总是72", "0", "", {picture(16, 7)}, "5", "3"), 0);
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  linkPausesUntil([&] { return takenOf("user_send_chat") == 1; }, 1500);
  ASSERT_EQ(takenOf("user_send_chat"), 1) << "the message behind it taken";
  const double behind = timesOf("user_send_chat").front() - written;
  EXPECT_GE(behind, 600) << "its tries span ten minutes first";
  EXPECT_LE(behind, 1200) << "set aside as soon as the rule allows";
  outboxRan();
  EXPECT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment 图总是72"});
  EXPECT_EQ(sent("send_topic"), 0u);
}

// --- A connection that never comes ---------------------------------------------------------------

// A port on 127.0.0.1 whose one-place accept queue a connection nobody accepts fills: the
// system drops the next connection's SYN, so that connection never comes.
class FullListener {
 public:
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (filler_ >= 0 && ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ok_ = true;
  }
  ~FullListener() {
    if (filler_ >= 0) ::close(filler_);
    if (fd_ >= 0) ::close(fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  bool ok() const { return ok_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/XQVService"; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// Accepts a connection and reads what comes, and never answers.
class SilentServer {
 public:
  SilentServer() {
    if (!listener_.ok()) return;
    thread_ = std::thread([this] {
      const int fd = listener_.accept(10000);
      if (fd < 0) return;
      std::string got;
      while (!stop_.load()) kvtest::readExact(fd, got, 1u << 20, 50);
      ::close(fd);
    });
  }
  ~SilentServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/XQVService"; }

 private:
  kvtest::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A write's exchange whose connection never comes is not answered, and counts: a longer wait
// for an answer would not bring the connection, so it teaches its kind nothing (a queued
// write's time-out, and a picture's, cut for silence). One whose answer does not come once it is
// out teaches its kind to wait longer, as ever.
TEST(NoWriteWaitsConnect, AConnectionThatNeverComesCountsAndTeachesNothing) {
  using Met = kv::WriteLine::Met;
  const auto timeout = std::chrono::duration<double>(kvtest::forBuild(std::chrono::milliseconds(300))).count();
  const struct {
    const char* what;
    bool connects;
    bool upload;  // cut for its silence
    Met met;
  } rows[] = {
      {"a queued write whose connection never comes", false, false, Met::Missed},
      {"a picture's chunk whose connection never comes", false, true, Met::Missed},
      {"a queued write out whole, its answer not coming", true, false, Met::Learned},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<FullListener> full;
    std::optional<SilentServer> silent;
    if (row.connects) {
      silent.emplace();
    } else {
      full.emplace();
      ASSERT_TRUE(full->ok());
    }
    kv::web::XQVServiceSoapBinding binding(row.connects ? silent->url() : full->url(),
                                           std::make_shared<platform::HttpClient>());
    if (row.upload) {
      binding.silenceTimeout = timeout;
      binding.defaultTimeout = timeout * 20;
    } else {
      binding.defaultTimeout = timeout;
    }
    const auto response = binding.getRequestJSONUsingParameters(
        kv::web::XQVService_getRequestJSON{R"({"action":"user_discuss_topic","content":{}})"});
    const kv::ServiceAnswer answer = kv::answerOf(response);
    EXPECT_FALSE(answer.answered());
    EXPECT_EQ(answer.reached, row.connects);
    kv::WriteLine line;
    const auto used = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
    EXPECT_EQ(line.noteExchange("user_discuss_topic", {.answered = answer.answered(),
                                                       .timedOut = answer.timedOut,
                                                       .unclear = answer.cut,
                                                       .elapsed = used,
                                                       .used = used}),
              row.met);
    EXPECT_EQ(line.learnedTimeout("user_discuss_topic").count() > 0, row.met == Met::Learned);
  }
}

// --- What a kind learned ---------------------------------------------------------------------------

class NoWriteWaitsLessons : public NoWriteWaitsEdgesFixture {};

// The service answers comments after 15 s. The first comment meets the binding's 10 s once and
// teaches comments 20 s; it is taken at its second try. A comment after a reconnect, and one
// after the session object is made again in the same process, each go once: what the kind
// learned is still there.
TEST_F(NoWriteWaitsLessons, WhatAKindLearnedOutlivesAReconnectAndANewSession) {
  std::atomic<int> asks{0};
  const standin::ActionHandler inner = server.action("user_discuss_topic");
  server.setAction("user_discuss_topic", [&, inner](const standin::RecordedRequest& r) {
    ++asks;
    Reply reply = inner(r);
    reply.delay = 15s;
    return reply;
  });
  const struct {
    const char* what;
    int asks;
  } rows[] = {
      {"the first comment: it learns", 2},
      {"after a reconnect", 1},
      {"after the session is made again", 1},
  };
  auto* u = &signedIn();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (&row == &rows[1]) reconnectWithNewSession(*u, "S-2");
    if (&row == &rows[2]) {
      user.reset();
      u = &makeUser();
      signIn(*u);
    }
    asks = 0;
    ASSERT_EQ(u->sendComment("3", row.what, std::nullopt), 0);
    linkSecondsUntil(
        [&] {
          outboxRan();
          return asks.load() >= 1 && !u->writeLaneBusy() && keptActions(outbox::fileFor(kPhone)).empty();
        },
        120);
    for (int i = 0; i < 5; ++i) linkSecond();
    EXPECT_EQ(asks.load(), row.asks);
    outboxRan();
    EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty()) << "taken";
  }
}

}  // namespace
}  // namespace outboxschedule
