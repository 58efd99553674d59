// What the teacher wrote outlives the session it was written in: the kept file of an
// account (written whole, for its owner alone, read back bounded, a bad one set aside),
// a sign-out or another account's sign-in keeping the leaving account's writes for its
// next sign-in and for no other account, a like cut on the wire never sent twice, and the
// end's turn over the live session.
#include <sys/stat.h>

#include <fstream>

#include "Classes/session/ImageCodec.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/SerialQueue.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using kv::KeptWrite;
using nlohmann::json;
using sessiontest::GatedHttp;
using sessiontest::kOtherPhone;
using sessiontest::kPhone;
using standin::Reply;
namespace fs = std::filesystem;
namespace outbox = kv::outbox;

kv::model::Image picture(uint32_t side, uint8_t shade) {
  kv::model::Image image;
  image.width = side;
  image.height = side;
  image.rgba.resize(size_t{side} * side * 4);
  for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>((i * 7 + shade) & 0xFF);
  return image;
}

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
    root = kvtest::runFolder(KV_TEST_BINARY_DIR,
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
  // Written whole: the folder holds the two accounts' files and nothing half written.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(outbox::folder())) {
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
      platform::MainQueue::runUntilIdle();
    }
  }
  // A few passes of the worker, enough for anything queued to go out.
  void somePasses() {
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(clock.waitForSleepers(1));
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

}  // namespace
