// Attendance punches against the stand-in's table of punches per baby.
#include "Classes/session/DutyInfoManger.h"
#include "SchoolFixture.h"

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

}  // namespace
