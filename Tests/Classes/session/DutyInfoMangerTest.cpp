// Attendance punches against the stand-in's table of punches per baby.
#include "Classes/session/DutyInfoManger.h"
#include "Classes/session/Notifications.h"
#include "SchoolFixture.h"

#include <functional>

namespace {

using nlohmann::json;
using standin::Reply;

class DutyInfoMangerTest : public sessiontest::SchoolFixture {
 protected:
  static std::vector<std::string> indexes(const std::vector<kv::model::DutyInfo>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.index.value_or("-"));
    return out;
  }
};

TEST_F(DutyInfoMangerTest, PunchesOfTheRangeSortedByIndexAsText) {
  server.setAccountData(
      sessiontest::kPhone,
      {{"attendance",
        {{"301",
          {{{"index", "9"}, {"direct", "1"}, {"punchedtime", "2015-05-04 17:00:00"}, {"attendance_user_index", "102"}},
           {{"index", "10"}, {"punchedtime", "2015-05-04 08:00:00"}},
           {{"index", "2"}, {"direct", "x"}, {"punchedtime", "2015-05-04 12:00:00"}, {"attendance_user_index", ""}},
           {{"index", "11"}, {"direct", "0"}, {"punchedtime", "2015-05-05 08:00:00"}}}}}}});
  auto& u = signedIn();
  kv::DutyInfoManger manager(u);
  int64_t error = -9;
  // The same day as both bounds asks for that one day.
  const auto day = manager.getDutyArray("301", "2015-05-04", "2015-05-04", true, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(indexes(day), (std::vector<std::string>{"10", "2", "9"}));
  EXPECT_EQ(day[0].direct, 0);  // missing: an arrival
  EXPECT_EQ(day[1].direct, 0);  // not a number: an arrival
  EXPECT_EQ(day[2].direct, 1);
  EXPECT_EQ(day[0].punchPersonIndex, "17");  // missing: the signed-in user
  EXPECT_EQ(day[1].punchPersonIndex, "17");  // empty: the signed-in user
  EXPECT_EQ(day[2].punchPersonIndex, "102");
  EXPECT_EQ(day[2].punchedtime, "2015-05-04 17:00:00");
  EXPECT_TRUE(manager.getDutyArray("302", "2015-05-04", "2015-05-04", true, error).empty());
  EXPECT_EQ(error, 0);
}

TEST_F(DutyInfoMangerTest, APunchIsRecordedAndReadBack) {
  auto& u = signedIn();
  kv::DutyInfoManger manager(u);
  EXPECT_EQ(manager.addAttendance("301", "0", "17"), 0);
  EXPECT_EQ(manager.addAttendance("301", "1", "102"), 0);
  EXPECT_EQ(manager.addAttendance("301", "2", "102"), 1);  // the stand-in knows two directions
  int64_t error = -9;
  const auto all = manager.getDutyArray("301", "", "", true, error);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].direct, 0);
  EXPECT_EQ(all[1].direct, 1);
  EXPECT_EQ(all[1].punchPersonIndex, "102");
}

TEST_F(DutyInfoMangerTest, FailuresGiveAnEmptyListWithTheCode) {
  auto& u = signedIn();
  kv::DutyInfoManger manager(u);
  int64_t error = -9;
  server.setActionReply("query_baby_attendance", Reply::ok(json::object()));
  EXPECT_TRUE(manager.getDutyArray("301", "", "", true, error).empty());
  EXPECT_EQ(error, 0);  // no "attendance" list
  server.setActionReply("query_baby_attendance", Reply::code(0x48));
  EXPECT_TRUE(manager.getDutyArray("301", "", "", true, error).empty());
  EXPECT_EQ(error, 72);
  server.setActionReply("add_baby_attendance", Reply::code(7));
  EXPECT_EQ(manager.addAttendance("301", "0", "17"), 7);

  u.setSessionStatus(kv::kSessionDisconnected);
  server.clearRequests();
  error = 0;
  EXPECT_TRUE(manager.getDutyArray("301", "", "", true, error).empty());
  EXPECT_EQ(error, -1);
  EXPECT_EQ(manager.addAttendance("301", "0", "17"), -1);
  EXPECT_TRUE(server.requests().empty());
}

// The attendance actions spell the session id "sessionid". One written before a reconnect
// that took a new id, and refused for the old one, goes once more with the new id, as the
// texts spelling it "sessionId" do: the punch is recorded once, the week is read, and the
// new session is not ended.
class FirstGlanceAttendance : public DutyInfoMangerTest {};

TEST_F(FirstGlanceAttendance, ATextWrittenBeforeAReconnectGoesOnceMoreWithTheNewId) {
  struct Case {
    const char* action;
    std::function<int64_t(kv::DutyInfoManger&)> call;
    size_t punchesAfter;  // of baby 301 at the stand-in
  };
  size_t read = 0;
  const std::vector<Case> cases = {
      {"query_baby_attendance",
       [&](kv::DutyInfoManger& m) {
         int64_t error = -9;
         read = m.getDutyArray("301", "2015-05-04", "2015-05-04", true, error).size();
         return error;
       },
       1},
      {"add_baby_attendance", [](kv::DutyInfoManger& m) { return m.addAttendance("301", "1", "17"); }, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    auto gate = std::make_shared<sessiontest::GatedHttp>(c.action);
    http = gate;
    server.addAccount({sessiontest::kPhone, sessiontest::kPassword});
    server.setAccountData(sessiontest::kPhone,
                          {{"attendance", {{"301", {{{"index", "1"}, {"punchedtime", "2015-05-04 08:00:00"}}}}}}});
    auto& u = signedIn();
    kv::DutyInfoManger manager(u);
    const std::string before = u.sessionID();
    read = 0;
    auto result = std::async(std::launch::async, [&] { return c.call(manager); });
    // Opened before the call's end is waited for, whatever fails on the way.
    const std::unique_ptr<void, std::function<void(void*)>> opened(gate.get(), [gate](void*) { gate->open(); });
    ASSERT_TRUE(runMainUntil([&] { return gate->waiting() == 1; })) << "written, not yet sent";
    const std::string fresh = "S-DUTY-" + std::to_string(++n);
    reconnectWithNewSession(u, fresh);
    clearPosted();
    gate->open();
    ASSERT_TRUE(runMainUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(result.get(), 0);
    const auto sent = server.requestsFor(c.action);
    ASSERT_EQ(sent.size(), 2u) << "once with the old id, once more with the new";
    EXPECT_EQ(sent[0].content.value("sessionid", ""), before);
    EXPECT_EQ(sent[1].content.value("sessionid", ""), fresh);
    EXPECT_FALSE(sent[1].content.contains("sessionId")) << "the action's own spelling";
    EXPECT_EQ(server.accountData(sessiontest::kPhone)["attendance"]["301"].size(), c.punchesAfter);
    if (std::string(c.action) == "query_baby_attendance") {
      EXPECT_EQ(read, 1u);
    }
    EXPECT_EQ(postedCount(kv::kConnectSessionExpire), 0);
    EXPECT_EQ(u.sessionStatus(), kv::kSessionOnline);
    user.reset();
    http.reset();
    server.clearRequests();
  }
}

}  // namespace
