// What the session hands on stays with the account it belongs to, across a reconnect of
// that account and a sign-out: requests kept in the queue go out under the account's new
// session id, a reply in hand at a sign-out fills none of the next account's caches, each
// baby gets its own family, and a password reset saves the number it reset.
#include <future>

#include "Platform/Core/Crypto.h"
#include "SchoolFixture.h"

namespace {

using nlohmann::json;
using sessiontest::GatedHttp;

class ChangeKeptSession : public sessiontest::SchoolFixture {
 protected:
  void SetUp() override {
    SchoolFixture::SetUp();
    addOtherAccount();
  }
  void TearDown() override {
    if (inHand) inHand->open();
    SchoolFixture::TearDown();
  }

  // Signs out, then signs in with the other account.
  void switchAccount(kv::MyCameraUser& u) {
    u.logout();
    signInOtherAccount(u);
  }

  std::shared_ptr<GatedHttp> inHand;
};

// A like, a comment and a chat message queued before a reconnect that took a new
// session id: each goes out with the new id, the service takes it, and the session lives.
TEST_F(ChangeKeptSession, RequestsKeptAcrossAReconnectGoOutWithTheNewSessionId) {
  struct Case {
    const char* action;
    std::function<int64_t(kv::MyCameraUser&)> queue;
    std::function<bool()> taken;  // what the service holds afterwards
  };
  const auto topic = [this] {
    const json topics = server.accountData(sessiontest::kPhone).value("topics", json::array());
    return topics.empty() ? json::object() : topics[0];
  };
  const std::vector<Case> cases = {
      {"user_support_topic", [](kv::MyCameraUser& u) { return u.sendSupport("21"); },
       [&] { return topic().value("support", json::array()).size() == 1; }},
      {"user_discuss_topic", [](kv::MyCameraUser& u) { return u.sendComment("21", "好", std::nullopt); },
       [&] { return topic().value("discuss", json::array()).size() == 1; }},
      {"user_send_chat", [](kv::MyCameraUser& u) { return u.sendChat("早", "18", "17", "-1"); },
       [&] { return server.chatMailbox("18").size() == 1; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    server.addAccount({sessiontest::kPhone, sessiontest::kPassword});
    server.setAccountData(sessiontest::kPhone,
                          {{"topics", json::array({{{"index", "21"}, {"theme", ""}, {"sender_user_index", "17"}}})}});
    auto& u = signedIn();
    ASSERT_EQ(c.queue(u), 0);
    const std::string fresh = "S-NEW-" + std::to_string(++n);
    reconnectWithNewSession(u, fresh);
    clearPosted();
    sendQueued();
    ASSERT_EQ(sent(c.action), 1u);
    EXPECT_EQ(sentContent(c.action).value("sessionId", ""), fresh);
    EXPECT_TRUE(c.taken());
    EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0) << "the new session is not ended";
    EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
    user.reset();
    server.clearRequests();
  }
}

// Replies received just as the account signs out: none of them fills a cache of the
// account that signs in next, nor hands the video platform's login over to it.
TEST_F(ChangeKeptSession, AReplyInHandAtSignOutFillsNoCacheOfTheNextAccount) {
  struct Case {
    const char* action;
    std::function<void(kv::MyCameraUser&, int64_t&)> ask;
    std::function<bool(kv::MyCameraUser&)> empty;  // the next account's cache
  };
  const json person = {{"index", "31"}, {"name", "甲"}, {"type", "6"}, {"mobilephone", "1"}, {"status", "1"}};
  server.setAccountData(
      sessiontest::kPhone,
      {{"notices", json::array({{{"index", "1"}, {"notifytype", "0"}, {"sendtime", "2026-01-01 09:00:00"}}})},
       {"contacts", {{"6", json::array({person})}}},
       {"family", {{"301", json::array({person})}}},
       {"class_babies", {{"5", json::array({{{"index", "301"}, {"name", "豆豆"}}})}}},
       {"cameras", json::array({{{"index", "1"}, {"name", "门口"}}})}});
  server.setPlatform(standin::PlatformLogin{"10.0.0.7", 9966, "EP01", "school1", "pl@tform-pw"});
  const std::vector<Case> cases = {
      {"get_notify",
       [](kv::MyCameraUser& u, int64_t& e) { u.getNotify(sessiontest::kPhone, "", "", "8", "0", "0", true, e); },
       [](kv::MyCameraUser& u) { return u.noticeArray().empty(); }},
      {"get_user_info", [](kv::MyCameraUser& u, int64_t& e) { u.getLinkMan("301", true, e, 6); },
       [](kv::MyCameraUser& u) { return u.linkParentArray().empty(); }},
      {"get_user_info", [](kv::MyCameraUser& u, int64_t& e) { u.getFamilyMembers(true, "301", e); },
       [](kv::MyCameraUser& u) { return u.familyMembersArray().empty(); }},
      {"get_class_baby", [](kv::MyCameraUser& u, int64_t& e) { u.getClassMembers(true, "5", e); },
       [](kv::MyCameraUser& u) { return u.classMembersArray().empty(); }},
      {"get_teacher_camera", [](kv::MyCameraUser& u, int64_t& e) { u.getCamerasForTeacher("3", "5", e); },
       [](kv::MyCameraUser& u) {
         const kv::SessionInfo i = u.info();
         return i.c7Address.empty() && i.c7Port.empty() && i.c7Epid.empty() && i.userID.empty() && u.password().empty();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    inHand = std::make_shared<GatedHttp>(c.action, GatedHttp::Hold::AnswerInHand);
    http = inHand;
    auto& u = signedIn();
    int64_t error = 0;
    auto asked = std::async(std::launch::async, [&] { c.ask(u, error); });
    ASSERT_TRUE(runMainUntil([&] { return inHand->waiting() == 1; })) << "the reply is in hand";
    switchAccount(u);
    inHand->open();
    asked.get();
    EXPECT_EQ(error, -1) << "not an answer for the account signed in now";
    EXPECT_TRUE(c.empty(u));
    user.reset();
    inHand.reset();
    server.clearRequests();
  }
}

// A moments reply and a babies reply that the session has in hand when its account signs
// out and another signs in: neither reaches the new account's stores, and no baby's
// picture is downloaded for them.
class NothingForNobodyReplies : public ChangeKeptSession {};

TEST_F(NothingForNobodyReplies, RepliesForTheAccountThatLeftChangeNothingOfTheNextOne) {
  struct Case {
    const char* action;
    std::function<void(kv::MyCameraUser&, int64_t&)> ask;
  };
  const std::string picture = "/pics/301.png";
  server.setFile(picture, "image/png", std::string("\x89PNG\r\n\x1a\n", 8));
  server.setAccountData(
      sessiontest::kPhone,
      {{"topics", json::array({{{"index", "21"},
                                {"sendtime", "2026-03-02 10:00:00"},
                                {"sender_user_index", "3"},
                                {"theme", platform::base64Encode("A 的动态")}}})},
       {"babies", json::array({{{"index", "301"},
                                {"name", "豆豆"},
                                {"photourl", platform::percentEncode(server.baseUrl() + picture)}}})}});
  const std::vector<Case> cases = {
      {"get_topic",
       [](kv::MyCameraUser& u, int64_t& e) { u.getNiceMoment(sessiontest::kPhone, "", "", "8", true, e); }},
      {"get_baby_info", [](kv::MyCameraUser& u, int64_t& e) { u.getBabys(sessiontest::kPhone, e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The answer is the asking thread's already; it goes on once the other account is in.
    inHand = std::make_shared<GatedHttp>(c.action, GatedHttp::Hold::AnswerReturned);
    http = inHand;
    auto& u = signedIn();
    int64_t error = 0;
    auto asked = std::async(std::launch::async, [&] { c.ask(u, error); });
    ASSERT_TRUE(runMainUntil([&] { return inHand->waiting() == 1; })) << "the reply is in hand";
    switchAccount(u);
    server.clearRequests();
    inHand->open();
    asked.get();
    EXPECT_EQ(error, -1) << "not an answer for the account signed in now";
    EXPECT_TRUE(storedTopics().empty()) << "the moments of the account that left";
    EXPECT_TRUE(topics->localTopics().empty());
    EXPECT_TRUE(babyStore->babys().empty()) << "the babies of the account that left";
    size_t downloads = 0;
    for (const auto& r : server.requests()) downloads += r.path == picture;
    EXPECT_EQ(downloads, 0u) << "a picture downloaded for the account that left";
    user.reset();
    inHand.reset();
    server.clearRequests();
  }
}

// A sign-out takes the whole platform login of the camera list along: the next account
// never signs in to the video platform with the user and password of this one.
TEST_F(ChangeKeptSession, SignOutForgetsThePlatformLogin) {
  server.setAccountData(sessiontest::kPhone, {{"cameras", json::array({{{"index", "1"}, {"name", "门口"}}})}});
  server.setPlatform(standin::PlatformLogin{"10.0.0.7", 9966, "EP01", "school1", "pl@tform-pw"});
  auto& u = signedIn();
  int64_t error = 0;
  u.getCamerasForTeacher("3", "5", error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(u.password(), "pl@tform-pw");
  u.logout();
  const kv::SessionInfo i = u.info();
  EXPECT_EQ(i.c7Address, "");
  EXPECT_EQ(i.c7Port, "");
  EXPECT_EQ(i.c7Epid, "");
  EXPECT_EQ(i.userID, "");
  EXPECT_EQ(u.password(), "");
}

// Each baby its own family: a load for one baby never answers with another's, whichever
// answered first or is cached.
TEST_F(ChangeKeptSession, EachBabyGetsItsOwnFamily) {
  const auto family = [](const char* index, const char* name) {
    return json::array({{{"index", index}, {"name", name}, {"type", "6"}, {"status", "1"}}});
  };
  server.setAccountData(sessiontest::kPhone,
                        {{"family", {{"301", family("31", "豆豆的妈妈")}, {"302", family("32", "乐乐的爸爸")}}}});
  auto& u = signedIn();
  int64_t error = 0;
  const auto first = u.getFamilyMembers(true, "301", error);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].name, "豆豆的妈妈");
  const auto second = u.getFamilyMembers(false, "302", error);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].name, "乐乐的爸爸") << "the other baby's cached family is not this one's";
  EXPECT_EQ(sent("get_user_info"), 2u);
  const auto again = u.getFamilyMembers(false, "302", error);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].name, "乐乐的爸爸");
  EXPECT_EQ(sent("get_user_info"), 2u) << "the same baby's family is answered from the cache";
}

// A password reset saves the number it reset with the new password: the sign-in offers
// that number, and it signs in.
TEST_F(ChangeKeptSession, APasswordResetSavesTheNumberItReset) {
  auto& u = makeUser();
  u.setPhoneNum(sessiontest::kOtherPhone);
  u.setLocalPwd(sessiontest::kOtherPassword);
  u.saveUserInfo();
  ASSERT_EQ(u.getVerifyCode(sessiontest::kPhone), 0);
  const auto issued = server.lastVerifyCode(sessiontest::kPhone);
  ASSERT_TRUE(issued);
  ASSERT_EQ(u.resetUserPassword("pw-reset", sessiontest::kPhone, issued->code), 0);
  EXPECT_EQ(u.phoneNum(), sessiontest::kPhone);
  EXPECT_EQ(defaults->string(kv::kDefaultsUserID).value_or(""), sessiontest::kPhone);
  EXPECT_EQ(credentials.get(kv::kCredentialSignInPassword).value_or(""), "pw-reset");
  // The next start signs in with what was saved.
  auto& next = makeUser();
  EXPECT_EQ(next.phoneNum(), sessiontest::kPhone);
  EXPECT_EQ(next.login(), 0);
}

}  // namespace
