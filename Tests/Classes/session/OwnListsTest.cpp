// What a cache or a queued request hands on is its own: each class gets its own babies
// whichever load answers first, a request goes out for the account its text was written
// for, and the waiting family and password changes queued before a reconnect go out
// under the account's new session id.
#include <future>
#include <set>

#include "Classes/Web/JsonAction.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Holds each exchange whose request holds one of the gated texts, once its answer is in,
// until the test opens that text's gate. Others pass at once.
class AnswerGates : public platform::HttpClient {
 public:
  explicit AnswerGates(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  platform::HttpResponse send(const platform::HttpRequest& request) const override {
    platform::HttpResponse response = inner_.send(request);
    for (const std::string& key : keys_) {
      if (request.body.find(key) == std::string::npos) continue;
      std::unique_lock lock(mutex_);
      ++waiting_[key];
      cv_.notify_all();
      cv_.wait(lock, [&] { return opened_.count(key) != 0; });
      --waiting_[key];
    }
    return response;
  }
  void open(const std::string& key) {
    std::lock_guard lock(mutex_);
    opened_.insert(key);
    cv_.notify_all();
  }
  void openAll() {
    for (const std::string& key : keys_) open(key);
  }
  int waiting(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(key);
    return it == waiting_.end() ? 0 : it->second;
  }

 private:
  std::vector<std::string> keys_;
  platform::HttpClient inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::map<std::string, int> waiting_;
  std::set<std::string> opened_;
};

json babies(const char* index, const char* name) {
  return json::array({{{"index", index}, {"name", name}}});
}

std::vector<std::string> indexes(const std::vector<kv::model::BabyInfo>& list) {
  std::vector<std::string> out;
  for (const auto& b : list) out.push_back(b.index.value_or(""));
  return out;
}

class OwnListsAndTextsClassMembers : public sessiontest::SchoolFixture {
 protected:
  void TearDown() override {
    if (gates) gates->openAll();
    SchoolFixture::TearDown();
  }
  std::shared_ptr<AnswerGates> gates;
};

// A class detail's load of class 6 is still under way when the roster asks for its own
// class 5, and class 6's answer comes first: each gets its own class's babies, and the
// cache then answers only the class it holds.
TEST_F(OwnListsAndTextsClassMembers, TwoLoadsInFlightEachGetTheirOwnClass) {
  const std::string six = "\"classindex\":\"6\"";
  const std::string five = "\"classindex\":\"5\"";
  gates = std::make_shared<AnswerGates>(std::vector<std::string>{six, five});
  http = gates;
  server.setAccountData(sessiontest::kPhone,
                        {{"class_babies", {{"5", babies("301", "豆豆")}, {"6", babies("601", "星星")}}}});
  auto& u = signedIn();
  int64_t detailError = -9, rosterError = -9;
  auto detail = std::async(std::launch::async, [&] { return u.getClassMembers(true, "6", detailError); });
  ASSERT_TRUE(runMainUntil([&] { return gates->waiting(six) == 1; })) << "class 6's answer is in hand";
  auto roster = std::async(std::launch::async, [&] { return u.getClassMembers(false, "5", rosterError); });
  ASSERT_TRUE(runMainUntil([&] { return gates->waiting(five) == 1; })) << "class 5's answer is in hand";
  gates->open(six);
  ASSERT_TRUE(runMainUntil([&] { return detail.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(indexes(detail.get()), std::vector<std::string>{"601"});
  gates->open(five);
  ASSERT_TRUE(runMainUntil([&] { return roster.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(indexes(roster.get()), std::vector<std::string>{"301"}) << "not class 6's babies";
  EXPECT_EQ(rosterError, 0);

  // The cache holds class 5 now: class 5 comes from it, class 6 is asked for.
  server.clearRequests();
  int64_t error = -9;
  EXPECT_EQ(indexes(u.getClassMembers(false, "5", error)), std::vector<std::string>{"301"});
  EXPECT_EQ(sent("get_class_baby"), 0u);
  EXPECT_EQ(indexes(u.getClassMembers(false, "6", error)), std::vector<std::string>{"601"});
  EXPECT_EQ(sent("get_class_baby"), 1u);
}

class OwnListsAndTextsSession : public sessiontest::SchoolFixture {
 protected:
  std::string deletion(kv::MyCameraUser& u) const {
    return kv::web::JsonAction("del_user_info",
                               {{"mobilephone", u.phoneNum()}, {"sessionId", u.sessionID()}, {"index", "31"}})
        .text();
  }
};

// A request written while one account was signed in and queued after another signed in
// is not sent under the second account's session: the second account's session lives.
// One written before a reconnect of the same account goes out with its new id.
TEST_F(OwnListsAndTextsSession, ARequestGoesOnlyForTheAccountItsTextWasWrittenFor) {
  addOtherAccount();
  {
    auto& u = signedIn();
    const std::string written = deletion(u);
    u.logout();
    signInOtherAccount(u);
    EXPECT_TRUE(clock.waitForSleepers(1));
    server.clearRequests();
    clearPosted();
    bool called = false;
    EXPECT_EQ(u.queueRequest(written, "del_user_info", [&](int64_t) { called = true; }), -1);
    sendQueued();
    EXPECT_EQ(sent("del_user_info"), 0u);
    EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
    EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
    EXPECT_FALSE(called);
    user.reset();
  }
  server.addAccount({sessiontest::kPhone, sessiontest::kPassword});
  auto& u = signedIn();
  const std::string written = deletion(u);
  reconnectWithNewSession(u, "S-NEW");
  clearPosted();
  EXPECT_EQ(u.queueRequest(written, "del_user_info"), 0);
  sendQueued();
  ASSERT_EQ(sent("del_user_info"), 1u);
  EXPECT_EQ(sentContent("del_user_info").value("sessionId", ""), "S-NEW");
  EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
}

// A password change, a family member added and one deleted, each waiting in the queue
// while the account reconnects and gets a new session id: the new worker sends each with
// the new id, the service takes it, the caller gets 0 and the session lives.
TEST_F(OwnListsAndTextsSession, WaitingChangesKeptAcrossAReconnectGoOutWithTheNewSessionId) {
  struct Case {
    const char* action;
    std::function<int64_t(kv::MyCameraUser&)> change;
    std::function<bool(kv::MyCameraUser&)> taken;
  };
  const auto family = [this] {
    return server.accountData(sessiontest::kPhone).value("family", json::object()).value("301", json::array());
  };
  const std::vector<Case> cases = {
      {"modify_user_pwd", [](kv::MyCameraUser& u) { return u.modifyPassword("pw-2"); },
       [this](kv::MyCameraUser& u) {
         return server.storedPasswordHash(sessiontest::kPhone) == standin::WebService::passwordHash("pw-2") &&
                u.localPwd() == "pw-2";
       }},
      {"add_family_info",
       [](kv::MyCameraUser& u) {
         return u.addFamilyMember({{"babyindex", "301"}, {"name", "外婆"}, {"familymobilephone", "13900000031"}});
       },
       [&](kv::MyCameraUser&) { return family().size() == 2; }},
      {"del_user_info", [](kv::MyCameraUser& u) { return u.deleteFamilyMember("31"); },
       [&](kv::MyCameraUser&) { return family().empty(); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    server.addAccount({sessiontest::kPhone, sessiontest::kPassword});
    server.setAccountData(sessiontest::kPhone,
                          {{"family", {{"301", json::array({{{"index", "31"}, {"name", "妈妈"}}})}}}});
    auto& u = signedIn();
    auto change = std::async(std::launch::async, [&] { return c.change(u); });
    ASSERT_TRUE(clock.waitForSleepers(2)) << "the worker and the waiting caller";
    ASSERT_EQ(u.queuedRequestCount(), 1u);
    const std::string fresh = "S-KEPT-" + std::to_string(++n);
    reconnectWithNewSession(u, fresh);
    ASSERT_TRUE(runMainUntil([&] { return change.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(change.get(), 0);
    ASSERT_EQ(sent(c.action), 1u);
    EXPECT_EQ(sentContent(c.action).value("sessionId", ""), fresh);
    EXPECT_TRUE(c.taken(u));
    EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
    EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
    user.reset();
    server.clearRequests();
    clearPosted();
  }
}

}  // namespace
