// What the web service said decides a moment, as it decides a queued write: a picture
// whose upload is not answered keeps the whole moment for another try, which uploads only
// what is missing (after its pause, in a leave's turn, at the next sign-in); a refusal
// takes it out of the outbox and lets the next moment go; one the service cannot take is
// set aside; a moment the teacher deletes leaves the outbox at once; the end's turn waits
// for a "send_topic" on the wire; a moment's finish never waits on the store on the main
// thread. And the outbox's lock, taken whatever error code the thread last had.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <future>
#include <thread>

#include "Classes/session/ImageCodec.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/SerialQueue.h"
#include "SchoolFixture.h"

namespace outboxanswersmoments {

using namespace std::chrono_literals;
using kv::KeptWrite;
using nlohmann::json;
using sessiontest::GatedHttp;
using sessiontest::kPhone;
using sessiontest::picture;
using standin::Reply;
namespace fs = std::filesystem;
namespace outbox = kv::outbox;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A proxy's answer when the service behind it does not answer.
Reply badGateway() {
  return Reply::http(502, "text/html", "<html>502 Bad Gateway</html>");
}

// Runs what was handed to the kept files so far.
void outboxRan() {
  outbox::queue().sync([] {});
}

class OutboxAnswersMoments : public sessiontest::SchoolFixture {
 protected:
  void TearDown() override {
    if (gate) gate->open();
    server.releaseHeld();
    SchoolFixture::TearDown();
  }

  // Answers the first `n` requests of `action` with `first`, the others as it did.
  void answerFirst(const std::string& action, const Reply& first, int n = 1) {
    const standin::ActionHandler inner = server.action(action);
    ASSERT_TRUE(inner) << action;
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.setAction(action, [inner, first, n, calls](const standin::RecordedRequest& r) {
      return (*calls)++ < n ? first : inner(r);
    });
  }
  // Answers "send_topic" of the moment titled `title` with `reply`, every time; the others
  // as the stand-in does.
  void answerMoment(const std::string& title, const Reply& reply) {
    const standin::ActionHandler inner = server.action("send_topic");
    ASSERT_TRUE(inner);
    const std::string theme = platform::base64Encode(title);
    server.setAction("send_topic", [inner, reply, theme](const standin::RecordedRequest& r) {
      return r.content.value("theme", "") == theme ? reply : inner(r);
    });
  }

  // The moments run until `done` holds: a minute passes at a time (the longest pause there
  // is), each with the worker's pass and the try it handed to the writes' lane. At most
  // `pauses`.
  bool pausesUntil(const std::function<bool()>& done, int pauses = 20) {
    for (int i = 0; i <= pauses; ++i) {
      platform::MainQueue::runUntilIdle();
      if (done()) return true;
      advance(60s);
    }
    return platform::MainQueue::runUntil(done, 5s);
  }
  // A few minutes more of passes and pauses, for what should not come.
  void someMinutes() {
    for (int i = 0; i < 3; ++i) {
      advance(60s);
      platform::MainQueue::runUntilIdle();
    }
  }
  // The next row begins afresh: no session, nothing asked, nothing kept.
  void nextRow() {
    user.reset();
    server.clearRequests();
    server.addAccount({kPhone, sessiontest::kPassword});
    outboxRan();
    fs::remove_all(outbox::folder());
  }
  // The worker's passes until `done` holds (or a minute of virtual time).
  bool passesUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 60 && !done(); ++i) {
      if (!clock.waitForSleepers(1)) return false;
      clock.advance(1s);
      if (!clock.waitForSleepers(1)) return false;
      writesSettle();
      platform::MainQueue::runUntilIdle();
    }
    return done();
  }
  void signIn(kv::MyCameraUser& u) {
    u.waitForSignOut();
    u.setPhoneNum(kPhone);
    u.setLocalPwd(sessiontest::kPassword);
    ASSERT_EQ(u.login(), 0);
    ASSERT_TRUE(clock.waitForSleepers(1));
  }

  // The titles of the moments the service was asked to publish, in order.
  std::vector<std::string> titlesAsked() {
    std::vector<std::string> out;
    for (const auto& r : server.requestsFor("send_topic")) {
      out.push_back(platform::base64Decode(r.content.value("theme", "")).value_or("?"));
    }
    return out;
  }
  // The actions of the writes in `path` (an outbox, or the writes set aside beside it).
  static std::vector<std::string> keptActions(const fs::path& path) {
    std::vector<std::string> out;
    if (!fs::exists(path)) return out;
    const auto writes = outbox::decode(readAll(path), kPhone);
    if (!writes) return {"(unreadable)"};
    for (const auto& w : *writes) out.push_back(w.moment ? "moment " + w.moment->title : w.action);
    return out;
  }

  std::shared_ptr<GatedHttp> gate;
};

// --- A moment keeps every picture ---------------------------------------------------------

// The first token request of a two-picture moment gets a proxy's 502. The moment is not
// published without that picture: it goes again (after its pause, in the sign-out's turn,
// or at the next sign-in), and only the missing picture is uploaded then.
TEST_F(OutboxAnswersMoments, APictureNotAnsweredKeepsTheMomentAndEachPictureIsUploadedOnce) {
  enum class Again { AfterItsPause, InTheSignOutsTurn, AtTheNextSignIn };
  const struct {
    const char* name;
    Again again;
  } rows[] = {
      {"sent again after its pause", Again::AfterItsPause},
      {"sent again in the sign-out's turn", Again::InTheSignOutsTurn},
      {"sent again at the next sign-in", Again::AtTheNextSignIn},
  };
  const std::vector<kv::model::Image> pictures = {picture(24, 1), picture(32, 2)};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& u = signedIn();
    answerFirst("get_uploadfile_token", badGateway());
    u.sendNiceMoment("两张", "0", "", pictures, "5", "3");
    // The first try: one picture uploaded, the other's token not answered.
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return sent("send_topic") > 0 || writesWaitOutAPause(); }, 30s));
    EXPECT_EQ(sent("send_topic"), 0u) << "not published without a picture the service did not answer";
    switch (row.again) {
      case Again::AfterItsPause:
        EXPECT_TRUE(pausesUntil([&] { return sent("send_topic") > 0 && topics->memCacheArray().empty(); }));
        break;
      case Again::InTheSignOutsTurn:
        u.logout();
        u.waitForSignOut();
        u.waitForUploadQueue();
        outboxRan();
        break;
      case Again::AtTheNextSignIn:
        // The session dropped: the sign-out has no turn to give it.
        u.cancelConnection();
        u.logout();
        u.waitForUploadQueue();
        outboxRan();
        EXPECT_EQ(sent("send_topic"), 0u);
        signIn(u);
        u.waitForUploadQueue();
        platform::MainQueue::runUntilIdle();
        break;
    }
    const auto published = server.requestsFor("send_topic");
    EXPECT_EQ(published.size(), 1u) << "published once";
    const json images = published.empty() ? json::array() : published[0].content.value("images", json::array());
    EXPECT_EQ(images.size(), 2u) << "with both its pictures";
    for (size_t i = 0; i < pictures.size() && i < images.size(); ++i) {
      const std::string url = images[i].value("fileurl", "");
      const size_t at = url.find("upload-");
      ASSERT_NE(at, std::string::npos) << url;
      EXPECT_EQ(server.uploadedBytes(url.substr(at + 7, url.rfind('.') - at - 7)), kv::encodeJpeg(pictures[i], 0.5))
          << "picture " << i + 1 << ", in the teacher's order";
    }
    EXPECT_EQ(sent("get_uploadfile_token"), 3u) << "the token not answered, then one for each picture";
    EXPECT_EQ(sent("uploadfile"), 2u) << "each picture uploaded once";
    outboxRan();
    EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "published, out of the outbox";
    nextRow();
  }
}

// --- What the service said of "send_topic" -------------------------------------------------

// The service refuses a moment: it is asked once, leaves the outbox, and the moment
// written after it is published.
TEST_F(OutboxAnswersMoments, ARefusedMomentIsAskedOnceAndTheNextIsPublished) {
  const struct {
    const char* name;
    Reply reply;
  } rows[] = {
      {"a SOAP Sender fault", Reply::soapFault("env:Sender", 500)},
      {"HTTP 400", Reply::http(400, "text/html", "<html>400 Bad Request</html>")},
      {"HTTP 413", Reply::http(413, "text/html", "<html>413 Request Entity Too Large</html>")},
      {"the code 5", Reply::code(5)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& u = signedIn();
    answerMoment("第一", row.reply);
    u.sendNiceMoment("第一", "0", "", {}, "5", "3");
    u.sendNiceMoment("第二", "0", "", {}, "5", "3");
    EXPECT_TRUE(pausesUntil([&] { return titlesAsked().size() >= 2; }, 5));
    someMinutes();
    EXPECT_EQ(titlesAsked(), (std::vector<std::string>{"第一", "第二"})) << "each asked once, in order";
    outboxRan();
    EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty()) << "both answered";
    nextRow();
  }
}

// The service answers the chat poll and the keep-alive but never the moment (HTTP 500
// each time): after ten tries or more over ten minutes it is set aside beside the outbox,
// and the next is published.
TEST_F(OutboxAnswersMoments, AMomentTheServiceNeverAnswersIsSetAsideAfterTenTries) {
  auto& u = signedIn();
  answerMoment("第一", Reply::http(500, "text/html", "<html>500 Internal Server Error</html>"));
  u.sendNiceMoment("第一", "0", "", {picture(16, 3)}, "5", "3");
  u.sendNiceMoment("第二", "0", "", {}, "5", "3");
  EXPECT_TRUE(pausesUntil(
      [&] {
        const auto asked = titlesAsked();
        return std::find(asked.begin(), asked.end(), "第二") != asked.end();
      },
      40));
  someMinutes();
  const std::vector<std::string> asked = titlesAsked();
  ASSERT_FALSE(asked.empty());
  EXPECT_GE(std::count(asked.begin(), asked.end(), "第一"), 10) << "ten tries at least, over ten minutes";
  EXPECT_EQ(asked.back(), "第二") << "the next one published after it";
  EXPECT_EQ(sent("get_uploadfile_token"), 1u) << "its picture uploaded once for all its tries";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  EXPECT_EQ(keptActions(outbox::asideFileFor(kPhone)), std::vector<std::string>{"moment 第一"}) << "set aside";
}

// --- A deleted moment is gone at once ---------------------------------------------------------

// The teacher deletes a moment whose picture is being uploaded, and the process is killed
// (SIGKILL: what is in memory is lost, what is on disk stays). The next sign-in publishes
// nothing of it.
TEST_F(OutboxAnswersMoments, APendingMomentDeletedThenAKillIsNotPublishedAtTheNextSignIn) {
  gate = std::make_shared<GatedHttp>("get_uploadfile_token");
  http = gate;
  auto& u = signedIn();
  u.sendNiceMoment("撤回", "0", "", {picture(24, 1)}, "5", "3");
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return gate->waiting() == 1; }, 30s)) << "its upload under way";
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  EXPECT_TRUE(u.cancelNiceMoment(topics->memCacheArray()[0]));
  // A kill now: the outbox's queue ran what it was given, and that is all that is left.
  outboxRan();
  const fs::path file = outbox::fileFor(kPhone);
  const bool fileLeft = fs::exists(file);
  const std::string left = fileLeft ? readAll(file) : std::string();
  EXPECT_TRUE(keptActions(file).empty()) << "deleted, out of the outbox at once";

  gate->open();
  user.reset();
  if (fileLeft) {
    std::ofstream(file, std::ios::binary) << left;
  } else {
    fs::remove(file);
  }
  auto& again = makeUser();
  signIn(again);
  again.waitForUploadQueue();
  passesUntil([] { return false; });
  EXPECT_EQ(sent("send_topic"), 0u) << "not published";
}

// A moment waits out the writes' pause (the service did not answer it) when the teacher
// deletes it: it leaves its line at once (its waiter goes on), and the outbox.
TEST_F(OutboxAnswersMoments, DeletingAMomentWaitingOutItsPauseEndsItAtOnce) {
  auto& u = signedIn();
  answerMoment("等待", badGateway());
  u.sendNiceMoment("等待", "0", "", {}, "5", "3");
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return sent("send_topic") == 1 && writesWaitOutAPause(); }, 30s))
      << "in its pause";
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  EXPECT_TRUE(u.cancelNiceMoment(topics->memCacheArray()[0]));
  auto publishing = std::async(std::launch::async, [&] { u.waitForUploadQueue(); });
  EXPECT_EQ(publishing.wait_for(10s), std::future_status::ready) << "out of its line when it is deleted";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
  clock.advance(60s);  // an old pause that did not end lets the test's wait go
  publishing.get();
  EXPECT_EQ(sent("send_topic"), 1u) << "not asked again";
}

// The teacher deletes a moment whose "send_topic" is on the wire; the service publishes it,
// and the deletion goes as one of her kept writes: a 502 to its first try does not leave
// the moment published.
TEST_F(OutboxAnswersMoments, AMomentDeletedWhileItGoesOutIsDeletedByAKeptWrite) {
  auto& u = signedIn();
  {
    // The service takes the moment at once and holds its answer.
    const standin::ActionHandler inner = server.action("send_topic");
    server.setAction("send_topic", [inner](const standin::RecordedRequest& r) {
      Reply reply = inner(r);
      reply.delay = 60s;
      return reply;
    });
  }
  answerFirst("del_topic", badGateway());
  u.sendNiceMoment("删掉", "0", "", {}, "5", "3");
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return server.heldCount() == 1; }, 30s)) << "on the wire";
  ASSERT_EQ(server.accountData(kPhone).value("topics", json::array()).size(), 1u);
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  EXPECT_TRUE(u.cancelNiceMoment(topics->memCacheArray()[0]));
  server.releaseHeld();
  u.waitForUploadQueue();
  EXPECT_TRUE(passesUntil([&] { return server.accountData(kPhone).value("topics", json::array()).empty(); }))
      << "deleted in the end";
  EXPECT_EQ(sent("del_topic"), 2u) << "the 502, then taken";
  outboxRan();
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty());
}

// --- The end --------------------------------------------------------------------------------

// The application ends while a moment's "send_topic" is on the wire and its answer comes
// a moment later: the end's turn waits for that answer rather than cut it, and the
// answered moment leaves the outbox before the process ends.
TEST_F(OutboxAnswersMoments, TheEndsTurnLetsASendTopicOnTheWireHaveItsAnswer) {
  gate = std::make_shared<GatedHttp>("send_topic", GatedHttp::Hold::AnswerInHand);
  http = gate;
  auto& u = signedIn();
  u.sendNiceMoment("最后", "0", "", {}, "5", "3");
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return gate->waiting() == 1; }, 30s)) << "its answer on its way";

  u.endApplication();
  gate->open();
  u.waitForSignOut();
  outboxRan();  // the end's turn has ended
  EXPECT_EQ(sent("send_topic"), 1u) << "not sent beside itself";
  EXPECT_TRUE(keptActions(outbox::fileFor(kPhone)).empty()) << "answered within the turn: out of the outbox";
  u.waitForUploadQueue();
}

// --- A moment's finish ------------------------------------------------------------------------

// The service published the moment; its finish on the main thread caches the topic while
// the store's queue is busy with another unit: the main thread goes on at once, and the
// pending row gives way to the stored one once the store has it.
TEST_F(OutboxAnswersMoments, AMomentsFinishNeverWaitsOnTheStoreOnTheMainThread) {
  auto& u = signedIn();
  u.sendNiceMoment("完成", "0", "", {}, "5", "3");
  u.waitForUploadQueue();  // answered; its finish waits on the main queue
  ASSERT_EQ(sent("send_topic"), 1u);

  std::atomic<bool> holding{false};
  std::atomic<bool> letGo{false};
  std::atomic<bool> gaveUp{false};  // nobody let the unit go: it ended by itself
  std::thread busy([&] {
    store->saveAndWait([&](platform::ObjectContext&) {
      holding = true;
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (!letGo.load()) {
        if (std::chrono::steady_clock::now() >= until) {
          gaveUp = true;
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      return true;
    });
  });
  ASSERT_TRUE(kvtest::eventually([&] { return holding.load(); }));
  platform::MainQueue::runUntilIdle();
  EXPECT_FALSE(gaveUp.load()) << "the main thread waited for the store";
  letGo = true;
  busy.join();
  EXPECT_TRUE(runMainUntil([&] { return topics->memCacheArray().empty(); })) << "the pending row gives way";
  EXPECT_EQ(storedTopics(), std::vector<int64_t>{1}) << "stored";
}

// --- The outbox's lock ------------------------------------------------------------------------

class OutboxAnswersFile : public ::testing::Test {
 protected:
  void SetUp() override {
    root = kvtest::runFolder(KV_TEST_RUN_DIR,
                             "answers-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    platform::Paths::setDataRoot(root);
  }
  void TearDown() override {
    outboxRan();
    platform::Paths::setDataRoot({});
    kvtest::removeRunFolder(root);
  }
  fs::path root;
};

// What the service said of a moment's pictures is kept with it and read back bounded; a
// file written before it was kept still reads, its pictures all still to be uploaded.
TEST_F(OutboxAnswersFile, AMomentsUploadAnswersAreKeptWithItAndReadBackBounded) {
  KeptWrite moment{"send_topic", "", KeptWrite::Moment{"三张", "0", "5", "3", {"JPEG-1", "JPEG-2", "JPEG-3"}}};
  ASSERT_TRUE(outbox::keep(kPhone, {moment}));
  std::vector<KeptWrite> kept = outbox::claim(kPhone);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(outbox::noteUpload(kPhone, kept[0].id, 2, "http://files/upload-T3.png"));
  ASSERT_TRUE(outbox::noteUpload(kPhone, kept[0].id, 0, ""));  // refused: left out
  EXPECT_TRUE(outbox::noteUpload(kPhone, kept[0].id, 7, "http://files/none.png")) << "no such picture: nothing";
  kept = outbox::claim(kPhone);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_TRUE(kept[0].moment);
  EXPECT_EQ(kept[0].moment->uploaded, (std::vector<std::optional<std::string>>{
                                          std::string(), std::nullopt, std::string("http://files/upload-T3.png")}));
  EXPECT_EQ(kv::uploadedAddresses(*kept[0].moment), std::vector<std::string>{"http://files/upload-T3.png"});

  // Read as it was written: the file's bytes, before the answers were kept and with them.
  const std::string older = outbox::encode(kPhone, {moment});
  EXPECT_EQ(json::parse(older)["writes"][0].count("uploaded"), 0u) << "no answers, no member";
  const auto read = outbox::decode(older, kPhone);
  ASSERT_TRUE(read);
  EXPECT_TRUE((*read)[0].moment->uploaded.empty()) << "every picture still to be uploaded";

  const std::string withAnswers = outbox::encode(kPhone, kept);
  const struct {
    const char* what;
    std::function<void(json&)> change;
  } bad[] = {
      {"more answers than pictures", [](json& w) { w["uploaded"].push_back(nullptr); }},
      {"an answer that is no text", [](json& w) { w["uploaded"][1] = 5; }},
      {"an address that is not Base64", [](json& w) { w["uploaded"][2] = "*** not Base64 ***"; }},
      {"an address longer than a file holds",
       [](json& w) { w["uploaded"][2] = platform::base64Encode(std::string(outbox::kMaxAddressBytes + 1, 'a')); }},
      {"answers that are no list", [](json& w) { w["uploaded"] = "x"; }},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.what);
    json file = json::parse(withAnswers);
    c.change(file["writes"][0]);
    EXPECT_FALSE(outbox::decode(file.dump(), kPhone)) << "not a kept file";
  }
  ASSERT_TRUE(outbox::decode(withAnswers, kPhone));
  EXPECT_EQ(*outbox::decode(withAnswers, kPhone), kept);
}

// Something that is no regular file (a FIFO) at the lock's name is set aside and the write
// kept, whatever error code the thread's last failed call left behind (here: a file found
// missing, which once read as "no folder, nothing to guard" and lost the write).
TEST_F(OutboxAnswersFile, ALockThatIsNoFileIsSetAsideWhateverTheLastErrorWas) {
  std::error_code ec;
  ASSERT_TRUE(platform::createPrivateDirectories(outbox::folder(), ec)) << ec.message();
  const fs::path file = outbox::fileFor(kPhone);
  const fs::path lock = file.parent_path() / (file.stem().string() + ".lock");
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  const KeptWrite chat{
      "user_send_chat",
      kv::web::JsonAction("user_send_chat", {{"mobilephone", kPhone}, {"sessionId", "S"}, {"content", "x"}}).text(),
      std::nullopt};
  errno = ENOENT;
  EXPECT_TRUE(outbox::keep(kPhone, {chat})) << "kept";
  EXPECT_EQ(outbox::take(kPhone), std::vector<KeptWrite>{chat});
}

}  // namespace outboxanswersmoments
