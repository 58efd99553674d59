// What the teacher wrote outlives the session it was written in: the kept file of an
// account (written whole, for its owner alone, read back bounded, a bad one set aside),
// a sign-out or another account's sign-in keeping the leaving account's writes for its
// next sign-in and for no other account, a like cut on the wire never sent twice, and the
// end's turn over the live session.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>

#include "Classes/session/ImageCodec.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/SerialQueue.h"
#include "SchoolFixture.h"
#include "Tests/Support/HeldQueue.h"

namespace {

using namespace std::chrono_literals;
using kv::KeptWrite;
using nlohmann::json;
using sessiontest::GatedHttp;
using sessiontest::kOtherPhone;
using sessiontest::kPhone;
using sessiontest::picture;
using standin::Reply;
namespace fs = std::filesystem;
namespace outbox = kv::outbox;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

KeptWrite chatWrite(const std::string& phone, const std::string& text) {
  return {
      "user_send_chat",
      kv::web::JsonAction("user_send_chat", {{"mobilephone", phone}, {"sessionId", "S-old"}, {"content", text}}).text(),
      std::nullopt};
}

KeptWrite momentWrite(std::vector<std::string> jpegs) {
  return {"send_topic", "", KeptWrite::Moment{"两张", "0", "5", "3", std::move(jpegs)}};
}

// Runs what was handed to the kept files so far.
void outboxRan() {
  outbox::queue().sync([] {});
}

// --- The kept file ------------------------------------------------------------------

class NothingLostOutbox : public ::testing::Test {
 protected:
  void SetUp() override {
    root = kvtest::runFolder(KV_TEST_RUN_DIR,
                             "outbox-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    platform::Paths::setDataRoot(root);
  }
  void TearDown() override {
    kv::outbox::queue().sync([] {});  // nothing still writes in the folder
    platform::Paths::setDataRoot({});
    kvtest::removeRunFolder(root);
  }
  fs::path root;
};

TEST_F(NothingLostOutbox, AKeptFileIsWrittenWholeForItsOwnerAloneAndTakenBackInOrder) {
  const std::vector<KeptWrite> first = {chatWrite(kPhone, "早上好"), momentWrite({"JPEG-1", std::string(3, '\0')})};
  const std::vector<KeptWrite> second = {chatWrite(kPhone, "\xff not UTF-8 \"quoted\"")};
  ASSERT_TRUE(outbox::keep(kPhone, first));
  ASSERT_TRUE(outbox::keep(kPhone, second));
  ASSERT_TRUE(outbox::keep(kOtherPhone, {chatWrite(kOtherPhone, "别人的")}));

  const fs::path file = outbox::fileFor(kPhone);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the owner's alone";
  ASSERT_EQ(::stat(outbox::folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // Written whole: the folder holds the two accounts' files (and their locks) and nothing
  // half written.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(outbox::folder())) {
    if (entry.path().extension() == ".lock") continue;
    ++files;
    EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
  }
  EXPECT_EQ(files, 2u);

  std::vector<KeptWrite> all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(outbox::take(kPhone), all) << "in the order they were kept, bytes as they were";
  EXPECT_FALSE(fs::exists(file)) << "taken, the file goes";
  EXPECT_TRUE(outbox::take(kPhone).empty());
  EXPECT_EQ(outbox::take(kOtherPhone), std::vector<KeptWrite>{chatWrite(kOtherPhone, "别人的")});
}

TEST_F(NothingLostOutbox, ABadFileIsSetAsideAsItIsAndNothingElseIsLost) {
  const std::string good = outbox::encode(kPhone, {chatWrite(kPhone, "一")});
  json tooMany = json::parse(good);
  for (size_t i = 0; i < outbox::kMaxWrites; ++i) tooMany["writes"].push_back(tooMany["writes"][0]);
  json otherAction = json::parse(good);
  otherAction["writes"][0]["action"] = "modify_user_pwd";
  otherAction["writes"][0]["text"] =
      platform::base64Encode(kv::web::JsonAction("modify_user_pwd", {{"sessionId", "S"}}).text());
  json textOfAnother = json::parse(good);
  textOfAnother["writes"][0]["text"] =
      platform::base64Encode(kv::web::JsonAction("modify_user_pwd", {{"sessionId", "S"}}).text());
  json longText = json::parse(good);
  longText["writes"][0]["text"] =
      platform::base64Encode("{\"action\":\"user_send_chat\"" + std::string(outbox::kMaxTextBytes, 'x'));
  const std::string withPictures = outbox::encode(kPhone, {momentWrite({"JPEG"})});
  json notBase64 = json::parse(withPictures);
  notBase64["writes"][0]["pictures"][0] = "*** not Base64 ***";
  json bigPicture = json::parse(withPictures);
  bigPicture["writes"][0]["pictures"][0] = platform::base64Encode(std::string(outbox::kMaxPictureBytes + 1, 'j'));
  json manyPictures = json::parse(withPictures);
  for (size_t i = 0; i < outbox::kMaxPictures; ++i) manyPictures["writes"][0]["pictures"].push_back("SlBFRw==");
  json newer = json::parse(good);
  newer["version"] = 2;
  json noWrites = json::parse(good);
  noWrites.erase("writes");

  const struct {
    const char* what;
    std::string bytes;
    size_t size = 0;  // a file of this size instead (its bytes all zero)
  } cases[] = {
      {"not JSON", "not a kept file"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"a newer version", newer.dump()},
      {"no list of writes", noWrites.dump()},
      {"another number's file", outbox::encode(kOtherPhone, {chatWrite(kOtherPhone, "一")})},
      {"more writes than a file holds", tooMany.dump()},
      {"an action that is no write", otherAction.dump()},
      {"a write's text of another action", textOfAnother.dump()},
      {"a text longer than a file holds", longText.dump()},
      {"a picture that is not Base64", notBase64.dump()},
      {"a picture larger than a file holds", bigPicture.dump()},
      {"more pictures than a file holds", manyPictures.dump()},
      {"larger than a file may be", "", outbox::kMaxFileBytes + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outbox::folder());
    ASSERT_TRUE(outbox::keep(kOtherPhone, {chatWrite(kOtherPhone, "别人的")}));
    const fs::path file = outbox::fileFor(kPhone);
    if (c.size) {
      { std::ofstream(file) << ""; }
      fs::resize_file(file, c.size);
    } else {
      std::ofstream(file, std::ios::binary) << c.bytes;
    }
    const std::string before = c.size ? std::string() : readAll(file);

    EXPECT_TRUE(outbox::take(kPhone).empty());
    EXPECT_FALSE(fs::exists(file));
    const fs::path aside = outbox::folder() / (file.stem().string() + ".bad");
    ASSERT_TRUE(fs::exists(aside)) << "set aside";
    if (c.size) {
      EXPECT_EQ(fs::file_size(aside), c.size) << "as it was";
    } else {
      EXPECT_TRUE(readAll(aside) == before) << "as it was";
    }
    // A write kept after it starts a file of its own; the other account keeps its own.
    ASSERT_TRUE(outbox::keep(kPhone, {chatWrite(kPhone, "二")}));
    EXPECT_EQ(outbox::take(kPhone), std::vector<KeptWrite>{chatWrite(kPhone, "二")});
    EXPECT_EQ(outbox::take(kOtherPhone), std::vector<KeptWrite>{chatWrite(kOtherPhone, "别人的")});
    EXPECT_TRUE(fs::exists(aside)) << "never thrown away";
  }
  EXPECT_TRUE(outbox::decode(good, kPhone).has_value()) << "the file the cases were made from is sound";
}

// --- Sign-out and another account's sign-in ---------------------------------------------

class NothingLostSignOut : public sessiontest::SchoolFixture {
 protected:
  void TearDown() override {
    if (gate) gate->open();
    SchoolFixture::TearDown();
  }

  // The worker's passes until `done` holds (or half a minute of virtual time).
  void passesUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 30 && !done(); ++i) {
      ASSERT_TRUE(clock.waitForSleepers(1));
      clock.advance(1s);
      ASSERT_TRUE(clock.waitForSleepers(1));
      writesSettle();
      platform::MainQueue::runUntilIdle();
    }
  }
  // A few passes of the worker, enough for anything queued to go out.
  void somePasses() {
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(clock.waitForSleepers(1));
      writesSettle();
      clock.advance(1s);
    }
    ASSERT_TRUE(clock.waitForSleepers(1));
    platform::MainQueue::runUntilIdle();
  }
  // Signs `phone` in again once the threads of the account signed out have ended.
  void signIn(kv::MyCameraUser& u, const std::string& phone, const std::string& password) {
    u.waitForSignOut();
    u.setPhoneNum(phone);
    u.setLocalPwd(password);
    ASSERT_EQ(u.login(), 0);
    ASSERT_TRUE(clock.waitForSleepers(1));
  }

  // The actions of the writes the stand-in took, in the order it took them.
  std::vector<std::string> writesTaken() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (kv::isKeptAction(r.action) || r.action == "send_topic") out.push_back(r.action);
    }
    return out;
  }

  // The four writes a teacher makes while the worker sleeps.
  void fourWrites(kv::MyCameraUser& u) {
    ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
    ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
    ASSERT_EQ(u.sendSupport("3"), 0);
    ASSERT_EQ(u.deleteNiceMoment("4"), 0);
    ASSERT_EQ(u.queuedRequestCount(), 4u);
  }
  // Signed in with the chat poll held by the service, and the four writes behind it.
  kv::MyCameraUser& fourWritesBehindAHeldPoll() {
    server.setActionReply("get_chat_record", Reply::slow(60s));
    auto& u = signedIn();
    clock.advance(2s);
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return server.heldCount() == 1; }, 60s)) << "the poll held";
    fourWrites(u);
    return u;
  }
  // The four writes, each taken once and in order, under `session`.
  static inline const std::vector<std::string> kFour = {"user_send_chat", "user_discuss_topic", "user_support_topic",
                                                        "del_topic"};
  void expectFourTakenUnder(const std::string& session) {
    EXPECT_EQ(writesTaken(), kFour);
    for (const auto& r : server.requests()) {
      if (kv::isKeptAction(r.action)) {
        EXPECT_EQ(r.content.value("sessionId", ""), session) << r.action;
      }
    }
  }

  std::shared_ptr<GatedHttp> gate;
};

// The session had dropped (a lost network): the sign-out has no session to give the
// writes a turn over, and keeps them.
TEST_F(NothingLostSignOut, ASignOutKeepsTheAccountsWritesForItsNextSignInAndNoOther) {
  addOtherAccount();
  auto& u = signedIn();
  fourWrites(u);
  u.cancelConnection();
  ASSERT_EQ(u.queuedRequestCount(), 4u);

  u.logout();
  u.waitForSignOut();
  outboxRan();
  ASSERT_TRUE(fs::exists(kv::outbox::fileFor(kPhone))) << "kept in the account's file";

  signIn(u, kOtherPhone, sessiontest::kOtherPassword);
  somePasses();
  EXPECT_TRUE(writesTaken().empty()) << "nothing of it under another account";

  u.logout();
  signIn(u, kPhone, sessiontest::kPassword);
  const std::string session = u.sessionID();
  ASSERT_EQ(u.sendChat("再见", "18", "17", "-1"), 0) << "written after the sign-in";
  passesUntil([&] { return writesTaken().size() == 5; });
  somePasses();
  EXPECT_EQ(writesTaken(), (std::vector<std::string>{"user_send_chat", "user_discuss_topic", "user_support_topic",
                                                     "del_topic", "user_send_chat"}))
      << "each once, the kept ones first, in the order they were made";
  const auto chats = server.requestsFor("user_send_chat");
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_NE(chats[0].content.value("content", "").find(platform::base64Encode("你好")), std::string::npos);
  EXPECT_NE(chats[1].content.value("content", "").find(platform::base64Encode("再见")), std::string::npos);
  for (const auto& r : server.requests()) {
    if (!kv::isKeptAction(r.action)) continue;
    EXPECT_EQ(r.content.value("mobilephone", ""), kPhone) << r.action;
    EXPECT_EQ(r.content.value("sessionId", ""), session) << r.action << " goes with the session it has now";
  }
  EXPECT_FALSE(fs::exists(kv::outbox::fileFor(kPhone)));
}

TEST_F(NothingLostSignOut, AnotherAccountsSignInKeepsTheWritesOfTheOneThatLeft) {
  addOtherAccount();
  auto& u = signedIn();
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  // The session drops (a time-out, a lost network): what nobody waits for stays queued
  // for the next sign-in; the one that comes is another account's.
  u.cancelConnection();
  ASSERT_EQ(u.queuedRequestCount(), 1u);
  u.setPhoneNum(kOtherPhone);
  u.setLocalPwd(sessiontest::kOtherPassword);
  ASSERT_EQ(u.login(), 0);
  somePasses();
  EXPECT_TRUE(server.requestsFor("user_send_chat").empty()) << "not under the account that signed in";
  outboxRan();
  EXPECT_TRUE(fs::exists(kv::outbox::fileFor(kPhone)));

  u.logout();
  signIn(u, kPhone, sessiontest::kPassword);
  passesUntil([&] { return !server.requestsFor("user_send_chat").empty(); });
  somePasses();
  const auto chats = server.requestsFor("user_send_chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].content.value("mobilephone", ""), kPhone);
  EXPECT_EQ(chats[0].content.value("sessionId", ""), u.sessionID());
}

// Its uploads are under way when the teacher signs out: the moment goes in the sign-out's
// turn over the session she leaves (or, were the turn too short, at her next sign-in),
// published once with both its pictures.
TEST_F(NothingLostSignOut, AMomentBeingPublishedAtSignOutIsPublishedOnceWithItsPictures) {
  gate = std::make_shared<GatedHttp>("get_uploadfile_token");
  http = gate;
  auto& u = signedIn();
  const std::string session = u.sessionID();
  const std::vector<kv::model::Image> pictures = {picture(24, 1), picture(32, 2)};
  u.sendNiceMoment("两张", "0", "", pictures, "5", "3");
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return gate->waiting() == 2; }, 60s)) << "its uploads under way";

  u.logout();
  gate->open();
  u.waitForSignOut();
  u.waitForUploadQueue();
  platform::MainQueue::runUntilIdle();
  outboxRan();

  signIn(u, kPhone, sessiontest::kPassword);
  u.waitForUploadQueue();
  platform::MainQueue::runUntilIdle();
  const auto published = server.requestsFor("send_topic");
  ASSERT_EQ(published.size(), 1u) << "published once";
  EXPECT_EQ(published[0].content.value("theme", ""), platform::base64Encode("两张"));
  EXPECT_EQ(published[0].content.value("mobilephone", ""), kPhone);
  const std::string sentWith = published[0].content.value("sessionId", "");
  EXPECT_TRUE(sentWith == session || sentWith == u.sessionID()) << sentWith;
  ASSERT_EQ(published[0].content.value("images", json::array()).size(), 2u) << "with both its pictures";
  // The pictures uploaded are the ones picked, as they would have been uploaded at once.
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string url = published[0].content["images"][i].value("fileurl", "");
    const size_t at = url.find("upload-");
    const std::string token = url.substr(at + 7, url.rfind('.') - at - 7);
    EXPECT_EQ(server.uploadedBytes(token), kv::encodeJpeg(pictures[i], 0.5)) << "picture " << i + 1;
  }
}

// A write on the wire when its account signs out may have reached the service: sent again
// (in the sign-out's turn), except a like, which a second time could take it back.
TEST_F(NothingLostSignOut, AWriteCutOnTheWireGoesAgainButALikeNever) {
  const struct {
    const char* action;
    size_t taken;  // times the service takes it in all
  } cases[] = {{"user_discuss_topic", 2}, {"user_support_topic", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    server.setActionReply(c.action, Reply::slow(60s));
    auto& u = signedIn();
    if (std::string(c.action) == "user_support_topic") {
      ASSERT_EQ(u.sendSupport("3"), 0);
    } else {
      ASSERT_EQ(u.sendComment("3", "好的", std::nullopt), 0);
    }
    clock.advance(1s);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return server.heldCount() == 1; }, 60s)) << "on the wire";

    // From now on the service answers at once: the cut comment goes again in the
    // sign-out's turn.
    server.setActionReply(c.action, Reply::ok(json::object()));
    u.logout();
    u.waitForSignOut();
    outboxRan();
    server.releaseHeld();
    signIn(u, kPhone, sessiontest::kPassword);
    somePasses();
    EXPECT_EQ(server.requestsFor(c.action).size(), c.taken);
    user.reset();
    server.clearRequests();
  }
}

// The teacher signs out while the chat poll ahead of her writes is held: they get their
// turn over the session she leaves, each taken once, and nothing is kept or sent again.
TEST_F(NothingLostSignOut, ASignOutGivesTheWritesOneTurnOverTheSessionItLeaves) {
  auto& u = fourWritesBehindAHeldPoll();
  const std::string session = u.sessionID();

  u.logout();
  u.waitForSignOut();
  outboxRan();
  expectFourTakenUnder(session);
  EXPECT_FALSE(fs::exists(kv::outbox::fileFor(kPhone)));

  server.releaseHeld();
  server.setActionReply("get_chat_record", Reply::ok(json::object()));
  signIn(u, kPhone, sessiontest::kPassword);
  somePasses();
  EXPECT_EQ(writesTaken(), kFour) << "none of them again";
}

// --- The end's turn -------------------------------------------------------------------

class NothingLostEnd : public NothingLostSignOut {};

// The chat poll ahead of the teacher's writes is held by the service; at the end they get
// their turn over the live session, and the service answers them: the chat message
// accepted, the others refused (the stand-in has no moment 3 or 4), which are done too.
TEST_F(NothingLostEnd, TheEndsTurnSendsWhatIsQueuedOverTheLiveSession) {
  auto& u = fourWritesBehindAHeldPoll();
  const std::string session = u.sessionID();

  u.endApplication();
  // The session's queue hands them over, then the kept files' queue runs the turn.
  u.waitForSignOut();
  outboxRan();
  expectFourTakenUnder(session);
  EXPECT_FALSE(fs::exists(kv::outbox::fileFor(kPhone))) << "all answered, none kept: a refusal is not repeated";
}


// --- Only an answer takes a write out ---------------------------------------------------

// A table: the first time the service is asked for the write it does not answer it (an
// HTTP 502 page from a proxy, or 72: the session is gone), or the write is asked while the
// session reconnects; the service takes it exactly once in the end.
class NothingLostAnswer : public NothingLostSignOut {
 protected:
  // Answers the first request of `action` with `first` (when set), the others as the
  // stand-in does; counts those it took (code 0).
  void answerFirstWith(const std::string& action, std::optional<Reply> first) {
    if (!stock_.count(action)) stock_[action] = server.action(action);
    auto inner = stock_[action];
    ASSERT_TRUE(inner) << action;
    server.setAction(action, [inner, first, calls = calls_, taken = taken_](const standin::RecordedRequest& r) {
      if ((*calls)++ == 0 && first) return *first;
      Reply reply = inner(r);
      if (reply.httpStatus == 200 && reply.errorcode == 0 && !reply.rawBody && !reply.fault) ++*taken;
      return reply;
    });
  }
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> taken_ = std::make_shared<std::atomic<int>>(0);
  std::map<std::string, standin::ActionHandler> stock_;  // the stand-in's own handlers
};

TEST_F(NothingLostAnswer, AWriteTheServiceDidNotAnswerIsTakenExactlyOnce) {
  enum class Then { SessionLives, SignOutAndIn, AskedDuringReconnect };
  const struct {
    const char* name;
    const char* action;
    std::optional<Reply> first;
    Then then;
  } rows[] = {
      {"HTTP 502 once", "user_send_chat", Reply::http(502, "text/html", "<html>502 Bad Gateway</html>"),
       Then::SessionLives},
      {"72, then sign-out and sign-in", "user_send_chat", Reply::code(kv::web::kWebErrorSessionExpired),
       Then::SignOutAndIn},
      {"72 to send_topic, then sign-out and sign-in", "send_topic", Reply::code(kv::web::kWebErrorSessionExpired),
       Then::SignOutAndIn},
      {"asked while the session reconnects", "user_send_chat", std::nullopt, Then::AskedDuringReconnect},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    *calls_ = 0;
    *taken_ = 0;
    auto& u = signedIn();
    answerFirstWith(row.action, row.first);
    const auto write = [&] {
      if (std::string(row.action) == "send_topic") {
        u.sendNiceMoment("一张", "0", "", {picture(24, 1)}, "5", "3");
      } else {
        EXPECT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
      }
    };
    if (row.then == Then::AskedDuringReconnect) {
      // The session dropped (a time-out): the write is asked before the reconnect is done.
      u.setSessionStatus(kv::kSessionReconnecting);
      write();
      reconnectWithNewSession(u, "S-4712");
    } else {
      write();
    }
    // One pass sends it (a 72 ends the worker there).
    clock.advance(1s);
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
          u.waitForUploadQueue();
          return *calls_ >= 1;
        },
        60s));
    if (row.then == Then::SignOutAndIn) {
      u.logout();
      signIn(u, kPhone, sessiontest::kPassword);
      u.waitForUploadQueue();
    }
    // Passes enough for a write sent again after its pause.
    passesUntil([&] {
      u.waitForUploadQueue();
      return *taken_ >= 1;
    });
    somePasses();
    u.waitForUploadQueue();
    EXPECT_EQ(taken_->load(), 1) << "taken exactly once";
    user.reset();
    server.clearRequests();
    server.addAccount({kPhone, sessiontest::kPassword});
  }
}

// The answer is in the worker's hands when the application ends: the end's turn does not
// send it again. A moment whose "send_topic" was answered before the main queue ran its
// finish is not published again either.
TEST_F(NothingLostEnd, AWriteAnsweredJustBeforeTheEndIsNotSentAgain) {
  gate = std::make_shared<GatedHttp>("user_send_chat", GatedHttp::Hold::AnswerReturned);
  http = gate;
  auto& u = signedIn();
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  clock.advance(1s);
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return gate->waiting() == 1; }, 60s)) << "answered, in hand";

  u.endApplication();
  u.queuedRequestCount();  // the end's leave has looked at what is on the wire
  gate->open();
  u.waitForSignOut();
  outboxRan();
  EXPECT_EQ(sent("user_send_chat"), 1u) << "taken once";
  EXPECT_FALSE(fs::exists(kv::outbox::fileFor(kPhone))) << "answered, out of the outbox";
}

TEST_F(NothingLostEnd, AMomentAnsweredBeforeItsFinishRanIsPublishedOnce) {
  auto& u = signedIn();
  u.sendNiceMoment("一张", "0", "", {picture(24, 1)}, "5", "3");
  u.waitForUploadQueue();  // answered; its finish waits for the main queue, which never runs it
  ASSERT_EQ(sent("send_topic"), 1u);

  u.endApplication();
  u.waitForSignOut();
  outboxRan();
  EXPECT_EQ(sent("send_topic"), 1u) << "published once";
  EXPECT_FALSE(fs::exists(kv::outbox::fileFor(kPhone)));
}

// A like that never went on the wire stays in the outbox and goes once later: one whose
// turn had no time left, one whose connection was refused.
TEST_F(NothingLostSignOut, ALikeThatNeverWentOnTheWireIsKeptThenSentOnce) {
  const struct {
    const char* name;
    bool refused;  // the connection refused while the session lives; else no time left in the turn
  } rows[] = {{"no time left in the sign-out's turn", false}, {"the connection refused", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.refused) {
      auto& u = signedIn();
      const uint16_t port = server.port();
      server.stop();
      ASSERT_EQ(u.sendSupport("3"), 0);
      advance(1s);
      advance(1s);
      ASSERT_TRUE(server.start(port));
      EXPECT_EQ(sent("user_support_topic"), 0u);
      passesUntil([&] { return sent("user_support_topic") >= 1; });
      somePasses();
    } else {
      server.setActionReply("get_chat_record", Reply::slow(60s));
      auto& u = signedIn();
      clock.advance(2s);
      ASSERT_TRUE(platform::MainQueue::runUntil([&] { return server.heldCount() == 1; }, 60s)) << "the poll held";
      ASSERT_EQ(u.sendSupport("3"), 0);
      {
        // The turn begins after its second is over.
        kvtest::HeldQueue held(kv::outbox::queue());
        u.logout();
        u.waitForSignOut();
        clock.advance(2s);
      }
      outboxRan();
      EXPECT_EQ(sent("user_support_topic"), 0u) << "no time: never on the wire";
      server.releaseHeld();
      server.setActionReply("get_chat_record", Reply::ok(json::object()));
      signIn(u, kPhone, sessiontest::kPassword);
      somePasses();
    }
    EXPECT_EQ(sent("user_support_topic"), 1u) << "kept, then sent once";
    user.reset();
    server.clearRequests();
  }
}

// A FIFO where the account's outbox file goes: the sign-in never waits on it, and it is set
// aside.
TEST_F(NothingLostSignOut, AFifoAtTheOutboxsNameHoldsNoSignIn) {
  std::error_code ec;
  ASSERT_TRUE(platform::createPrivateDirectories(kv::outbox::folder(), ec)) << ec.message();
  const fs::path fifo = kv::outbox::fileFor(kPhone);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  auto signingIn = std::async(std::launch::async, [&] { return u.login(); });
  const bool inTime = signingIn.wait_for(1s) == std::future_status::ready;
  if (!inTime) {
    // Lets a reader that waits on it go: a writer opens it and leaves.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(inTime) << "the sign-in goes on within a second";
  EXPECT_EQ(signingIn.get(), 0);
  EXPECT_TRUE(fs::exists(kv::outbox::folder() / (fifo.stem().string() + ".bad"))) << "set aside";
  ASSERT_TRUE(clock.waitForSleepers(1));
  ASSERT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
  passesUntil([&] { return sent("user_send_chat") == 1; });
  EXPECT_EQ(sent("user_send_chat"), 1u) << "the outbox works on";
}

// Two processes on one data folder keep writes in one account's outbox and take them
// back, 400 rounds each at the same time: every write is taken once, none is lost.
TEST_F(NothingLostOutbox, TwoProcessesKeepingAndTakingOneOutboxLoseAndDoubleNothing) {
  constexpr int kRounds = 400;
  const fs::path takenByChild = root / "taken-by-child";
  const auto rounds = [&](const std::string& who, std::vector<std::string>& taken) {
    for (int i = 0; i < kRounds; ++i) {
      if (!outbox::keep(kPhone, {chatWrite(kPhone, who + "-" + std::to_string(i))})) return false;
      if (i % 3 == 2) {
        for (const auto& w : outbox::take(kPhone)) taken.push_back(w.text);
      }
    }
    for (const auto& w : outbox::take(kPhone)) taken.push_back(w.text);
    return true;
  };
  std::error_code ec;
  ASSERT_TRUE(platform::createPrivateDirectories(outbox::folder(), ec));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::string> taken;
    const bool ok = rounds("child", taken);
    std::ofstream out(takenByChild, std::ios::binary);
    for (const auto& t : taken) out << t << '\n';
    out.close();
    ::_exit(ok && out ? 0 : 3);
  }
  std::vector<std::string> taken;
  const bool ok = rounds("parent", taken);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(ok);
  // What the child left behind (none, once it has taken its own), and what it took.
  for (const auto& w : outbox::take(kPhone)) taken.push_back(w.text);
  std::ifstream in(takenByChild, std::ios::binary);
  for (std::string line; std::getline(in, line);) taken.push_back(line);
  std::multiset<std::string> all(taken.begin(), taken.end());
  std::set<std::string> expected;
  for (const char* who : {"parent", "child"}) {
    for (int i = 0; i < kRounds; ++i) expected.insert(chatWrite(kPhone, who + std::string("-") + std::to_string(i)).text);
  }
  EXPECT_EQ(all.size(), expected.size()) << "none doubled";
  EXPECT_TRUE(std::set<std::string>(all.begin(), all.end()) == expected) << "none lost";
}

}  // namespace
