// What one account does stays with that account: a moment goes out under the account
// that wrote it or not at all, a sign-out takes its pending moments along, a moment
// deleted while it was being sent is deleted once it has an index, and a sign-in reply
// without the number keeps the number signed in with.
#include <condition_variable>

#include "Classes/session/ImageCodec.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Log.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;

using sessiontest::kOtherPhone;

kv::model::Image picture(uint32_t side) {
  kv::model::Image image;
  image.width = side;
  image.height = side;
  image.rgba.resize(size_t{side} * side * 4);
  for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>((i * 7) & 0xFF);
  return image;
}

using sessiontest::GatedHttp;

class AccountBoundaryTest : public sessiontest::SchoolFixture {
 protected:
  void SetUp() override {
    SchoolFixture::SetUp();
    addOtherAccount();
  }
  void TearDown() override {
    if (gate) gate->open();
    SchoolFixture::TearDown();
  }

  // The answers of `action` wait (until releaseHeld) after the stand-in acted on them.
  void holdReplies(const std::string& action) {
    standin::ActionHandler real = server.action(action);
    ASSERT_TRUE(real);
    server.setAction(action, [real](const standin::RecordedRequest& req) {
      Reply reply = real(req);
      reply.delay = 60s;
      return reply;
    });
  }

  // Signs in with the other account once the first one's threads ended.
  void switchAccount(kv::MyCameraUser& u) { signInOtherAccount(u); }

  // Runs the publishing work through to its end on the main queue, and the store's unit
  // its finish gave (the main thread does not wait for it).
  void settle(kv::MyCameraUser& u) {
    // A write handed to the writes' lane (a kept deletion) answers there, then on the main
    // queue.
    platform::MainQueue::runUntil([&] { return !u.writeLaneBusy(); }, std::chrono::seconds(10));
    u.waitForUploadQueue();
    platform::MainQueue::runUntilIdle();
    u.waitForUploadQueue();
    platform::MainQueue::runUntilIdle();
    store->saveAndWait([](platform::ObjectContext&) { return true; });
    platform::MainQueue::runUntilIdle();
  }

  // Lets the worker of the account signed in now send what is queued.
  void sendQueuedPass(kv::MyCameraUser&) {
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(1s);
    ASSERT_TRUE(clock.waitForSleepers(1));
    platform::MainQueue::runUntilIdle();
  }

  // Runs the main queue until `pred` holds; a long limit, for a loaded machine.
  static bool mainUntil(const std::function<bool()>& pred) { return platform::MainQueue::runUntil(pred, 60s); }

  json topicsOf(const std::string& phone) {
    const json data = server.accountData(phone);
    return data.is_object() ? data.value("topics", json::array()) : json::array();
  }

  std::shared_ptr<GatedHttp> gate;
};

TEST_F(AccountBoundaryTest, AMomentWhoseUploadsOutlastItsSignOutIsSentUnderNoAccount) {
  gate = std::make_shared<GatedHttp>("get_uploadfile_token");
  http = gate;
  auto& u = signedIn();
  u.sendNiceMoment("A 的动态", "0", "", {picture(24)}, "5", "3");
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  ASSERT_TRUE(mainUntil([&] { return gate->waiting() == 1; })) << "its picture's upload under way";

  u.logout();
  EXPECT_TRUE(topics->memCacheArray().empty()) << "its row leaves with its account";
  switchAccount(u);
  gate->open();
  settle(u);

  EXPECT_TRUE(server.requestsFor("send_topic").empty());
  EXPECT_TRUE(server.requestsFor("uploadfile").empty());
  EXPECT_TRUE(topicsOf(kOtherPhone).empty()) << "nothing published under the account that signed in";
  EXPECT_TRUE(topicsOf(sessiontest::kPhone).empty());
  EXPECT_TRUE(topics->memCacheArray().empty()) << "the next account's list shows no pending row";
  EXPECT_TRUE(topics->localTopics().empty());
  // Its upload held past the sign-out's turn, it is kept for its writer's next sign-in.
  kv::outbox::queue().sync([] {});
  EXPECT_TRUE(std::filesystem::exists(kv::outbox::fileFor(sessiontest::kPhone)));
}

TEST_F(AccountBoundaryTest, AMomentOnTheWireAtSignOutStaysItsWritersAndOutOfTheNextFeed) {
  holdReplies("send_topic");
  auto& u = signedIn();
  u.sendNiceMoment("A 的动态", "0", "", {}, "5", "3");
  ASSERT_TRUE(mainUntil([&] { return server.heldCount() == 1; })) << "send_topic on the wire";

  u.logout();
  EXPECT_TRUE(topics->memCacheArray().empty());
  switchAccount(u);
  server.releaseHeld();
  settle(u);

  const json written = topicsOf(sessiontest::kPhone);
  ASSERT_EQ(written.size(), 1u) << "published under the account that wrote it";
  EXPECT_EQ(written[0].value("sender_user_index", ""), "17");
  EXPECT_EQ(written[0].value("theme", ""), platform::base64Encode("A 的动态"));
  EXPECT_TRUE(topicsOf(kOtherPhone).empty());
  ASSERT_EQ(server.requestsFor("send_topic").size(), 1u);
  EXPECT_EQ(server.requestsFor("send_topic")[0].content.value("mobilephone", ""), sessiontest::kPhone);
  EXPECT_TRUE(topics->memCacheArray().empty());
  EXPECT_TRUE(topics->localTopics().empty()) << "not stored for the account that signed in";
}

TEST_F(AccountBoundaryTest, AMomentDeletedWhileItIsSentIsDeletedOnceItHasAnIndex) {
  struct Case {
    const char* what;
    bool refuse;
  };
  holdReplies("send_topic");
  for (const Case c : {Case{"deletion accepted", false}, Case{"deletion refused", true}}) {
    SCOPED_TRACE(c.what);
    server.setAccountData(sessiontest::kPhone, json::object());
    if (c.refuse) server.setActionReply("del_topic", Reply::code(5));
    auto& u = signedIn();
    topics->setMemCacheArray({});
    int reloads = 0;
    center.addObserver(kv::kReloadNiceMoment, &reloads, [&](const platform::Notification&) { ++reloads; });
    platform::ScopedLogCapture log;
    u.sendNiceMoment("删掉它", "0", "", {}, "5", "3");
    ASSERT_EQ(topics->memCacheArray().size(), 1u);
    const kv::model::TopicInfo pending = topics->memCacheArray()[0];
    ASSERT_TRUE(mainUntil([&] { return server.heldCount() == 1; }));
    ASSERT_EQ(topicsOf(sessiontest::kPhone).size(), 1u) << "the service has it already";
    const std::string index = topicsOf(sessiontest::kPhone)[0].value("index", "");

    EXPECT_TRUE(u.cancelNiceMoment(pending)) << "its deletion is taken";
    EXPECT_TRUE(topics->memCacheArray().empty());
    server.releaseHeld();
    settle(u);
    // The deletion is one of the teacher's writes: the worker sends it.
    sendQueuedPass(u);
    ASSERT_TRUE(mainUntil([&] { return !server.requestsFor("del_topic").empty(); })) << "the deletion goes out";
    settle(u);

    const auto deletions = server.requestsFor("del_topic");
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_EQ(deletions[0].content.value("topic_index", ""), index);
    EXPECT_EQ(deletions[0].content.value("mobilephone", ""), sessiontest::kPhone);
    EXPECT_TRUE(topics->memCacheArray().empty());
    if (!c.refuse) {
      EXPECT_TRUE(topicsOf(sessiontest::kPhone).empty());
      EXPECT_TRUE(topics->localTopics().empty()) << "never shown as published";
    } else {
      // Still on the service: shown as published, with the reason in the log.
      ASSERT_EQ(topics->localTopics().size(), 1u);
      EXPECT_EQ(std::to_string(topics->localTopics()[0].index()), index);
      EXPECT_TRUE(log.contains("stays published"));
    }
    EXPECT_EQ(reloads, 3) << "shown, withdrawn, and built again after the deletion's answer";
    center.removeObserver(&reloads);
    user.reset();
    topics->reload();
    ASSERT_TRUE(topics->reserveCount(0));
    server.clearRequests();
  }
}

class ChangeKeptMoments : public AccountBoundaryTest {};

// A moment whose picture is still on its way when the account reconnects (a new session
// id): its upload and "send_topic" go out with the new id, the service publishes it, and
// the session is not ended by a refusal of the old id.
TEST_F(ChangeKeptMoments, AMomentOutlastingAReconnectGoesOutUnderTheNewSessionId) {
  holdReplies("get_uploadfile_token");
  auto& u = signedIn();
  u.sendNiceMoment("重连以后", "0", "", {picture(24)}, "5", "3");
  ASSERT_TRUE(mainUntil([&] { return server.heldCount() == 1; })) << "its picture's upload under way";
  reconnectWithNewSession(u, "S-4712");
  clearPosted();
  server.releaseHeld();
  settle(u);
  ASSERT_TRUE(mainUntil([&] { return topics->memCacheArray().empty(); })) << "the pending row gave way";

  // The token was asked for before the reconnect; what follows goes with the new id.
  for (const char* action : {"uploadfile", "send_topic"}) {
    SCOPED_TRACE(action);
    const auto sent = server.requestsFor(action);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().content.value("sessionId", ""), "S-4712");
  }
  const json written = topicsOf(sessiontest::kPhone);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].value("photourl", json::array()).size(), 1u) << "with its picture";
  EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
  EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
  EXPECT_EQ(topics->localTopics().size(), 1u) << "shown as published";
}

// A moment deleted while its "send_topic" is on the wire, then its account signs out
// before the answer: the deletion is kept, not sent under the account signed in next, and
// goes out once the account that asked for it signs in again.
TEST_F(ChangeKeptMoments, ADeletionAskedWhileTheMomentIsSentOutlastsASignOut) {
  holdReplies("send_topic");
  auto& u = signedIn();
  platform::ScopedLogCapture log;
  u.sendNiceMoment("删掉它", "0", "", {}, "5", "3");
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  const kv::model::TopicInfo pending = topics->memCacheArray()[0];
  ASSERT_TRUE(mainUntil([&] { return server.heldCount() == 1; })) << "send_topic on the wire";
  ASSERT_EQ(topicsOf(sessiontest::kPhone).size(), 1u) << "the service has it already";
  const std::string index = topicsOf(sessiontest::kPhone)[0].value("index", "");
  EXPECT_TRUE(u.cancelNiceMoment(pending));

  u.logout();
  switchAccount(u);
  server.releaseHeld();
  settle(u);
  ASSERT_TRUE(mainUntil([&] { return log.contains("goes out when that account signs in again"); }))
      << "the deletion is kept, and the log says so";
  sendQueuedPass(u);
  EXPECT_TRUE(server.requestsFor("del_topic").empty()) << "never under the account signed in now";
  ASSERT_EQ(topicsOf(sessiontest::kPhone).size(), 1u);

  // The writer signs in again: the deletion goes out under its new session.
  u.logout();
  u.waitForSignOut();
  u.setPhoneNum(sessiontest::kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  ASSERT_EQ(u.login(), 0);
  sendQueuedPass(u);
  ASSERT_TRUE(mainUntil([&] { return !server.requestsFor("del_topic").empty(); }));
  const auto deletions = server.requestsFor("del_topic");
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].content.value("topic_index", ""), index);
  EXPECT_EQ(deletions[0].content.value("mobilephone", ""), sessiontest::kPhone);
  EXPECT_EQ(deletions[0].content.value("sessionId", ""), u.sessionID());
  EXPECT_TRUE(topicsOf(sessiontest::kPhone).empty()) << "deleted on the service";
  EXPECT_TRUE(topics->localTopics().empty()) << "never shown";
}

// A pending moment published while its delete alert is open: the confirmation finds the
// published moment through the pending record and deletes it.
TEST_F(ChangeKeptMoments, APendingMomentPublishedMeanwhileIsFoundByItsIndex) {
  auto& u = signedIn();
  u.sendNiceMoment("刚发出", "0", "", {}, "5", "3");
  const kv::model::TopicInfo pending = topics->memCacheArray()[0];
  EXPECT_FALSE(u.publishedIndex(pending)) << "not published yet";
  settle(u);
  ASSERT_TRUE(topics->memCacheArray().empty());
  ASSERT_EQ(topicsOf(sessiontest::kPhone).size(), 1u);
  const std::string index = topicsOf(sessiontest::kPhone)[0].value("index", "");
  ASSERT_TRUE(u.publishedIndex(pending));
  EXPECT_EQ(std::to_string(*u.publishedIndex(pending)), index);
  EXPECT_FALSE(u.cancelNiceMoment(pending)) << "no publication under way any more";
  // Another account's session knows nothing of it.
  u.logout();
  switchAccount(u);
  EXPECT_FALSE(u.publishedIndex(pending));
}

TEST_F(AccountBoundaryTest, ASignInReplyWithoutTheNumberKeepsTheNumberSignedInWith) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
  };
  const std::vector<Case> cases = {
      {"no \"mobilephone\"", [](json& c) { c.erase("mobilephone"); }},
      {"an empty one", [](json& c) { c["mobilephone"] = ""; }},
      {"null", [](json& c) { c["mobilephone"] = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.addAccount({sessiontest::kPhone, sessiontest::kPassword});
    standin::ActionHandler real = server.action("login");
    server.setAction("login", [real, change = c.change](const standin::RecordedRequest& req) {
      Reply reply = real(req);
      if (reply.content.is_object()) change(reply.content);
      return reply;
    });
    auto& u = signedIn();
    EXPECT_EQ(u.phoneNum(), sessiontest::kPhone);
    u.saveUserInfo();
    EXPECT_EQ(defaults->string(kv::kDefaultsUserID), std::optional<std::string>(sessiontest::kPhone))
        << "the next start has the number";
    EXPECT_EQ(u.sendSupport("21"), 0);
    sendQueued();
    EXPECT_EQ(sentContent("user_support_topic").value("mobilephone", ""), sessiontest::kPhone);
    user.reset();
    server.clearRequests();
  }
}

}  // namespace
