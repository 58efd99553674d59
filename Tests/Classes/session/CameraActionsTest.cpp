// Camera lists with the video platform's login, lectures and a camera's live comments
// from the comment server, against the stand-in.
#include "Platform/Core/Log.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;

class CameraActionsTest : public sessiontest::SchoolFixture {
 protected:
  void SetUp() override {
    SchoolFixture::SetUp();
    // These five values are what a camera list is expected to copy into the session; the port
    // comes back as the string "9966".
    server.setPlatform(standin::PlatformLogin{"10.0.0.7", 9966, "EP01", "school1", "pl@tform-pw"});
    server.setAccountData(
        sessiontest::kPhone,
        {{"profile", {{"schoolname", "Sun"}, {"classname", "Sun 1"}}},
         {"cameras",
          {{{"index", "11"}, {"name", "Room"}, {"puid", "P1"}, {"idx", "0"}, {"enabletime", json::array()}},
           {{"index", "12"}, {"name", "Yard"}, {"puid", "P2"}, {"idx", "1"}, {"played_times", "4"}}}}});
  }
  // Joins its arguments into the JSON text without escaping, so callers pass only plain index and
  // time values.
  static std::string comment(const std::string& index, const std::string& time) {
    return R"({"index":")" + index + R"(","sendtime":")" + time + R"("})";
  }
  // c7Address, c7Port, c7Epid, userID, password, schoolName, className.
  static std::vector<std::string> platformLogin(const kv::MyCameraUser& u) {
    const auto i = u.info();
    return {i.c7Address, i.c7Port, i.c7Epid, i.userID, u.password(), i.schoolName, i.className};
  }
  static std::vector<std::string> indexes(const std::vector<kv::model::LiveCameraDiscuss>& list) {
    std::vector<std::string> out;
    // A comment without an index shows as "-", so orderings stay comparable.
    for (const auto& c : list) out.push_back(c.index.value_or("-"));
    return out;
  }
};

TEST_F(CameraActionsTest, CameraListSetsThePlatformLoginFromSchool) {
  auto& u = signedIn();
  // Starting at -9 shows whether the call wrote the error at all.
  int64_t error = -9;
  const auto cameras = u.getCamerasForTeacher("3", "5", error);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].playedTimes, "0");  // absent: "0"
  EXPECT_EQ(cameras[1].playedTimes, "4");
  // An "enabletime" that is an empty array gives a list that is present but empty, not an unset
  // one.
  ASSERT_TRUE(cameras[0].enableTimes.has_value());
  EXPECT_TRUE(cameras[0].enableTimes->empty());
  // "className" (not "classname") names the class.
  EXPECT_EQ(platformLogin(u),
            (std::vector<std::string>{"10.0.0.7", "9966", "EP01", "school1", "pl@tform-pw", "Sun", "Sun 1"}));
}

TEST_F(CameraActionsTest, ReplyWithoutSchoolEmptiesThePlatformLoginFailureKeepsIt) {
  auto& u = signedIn();
  int64_t error = -9;
  u.getCamerasForHeadMaster("3", error);
  ASSERT_EQ(u.info().c7Address, "10.0.0.7");

  // A refusal or no reply changes nothing.
  server.setActionReply("get_headmaster_camera", Reply::code(5));
  // A refusal returns no cameras and reports its code (5); a SOAP fault reports -1. Neither
  // touches the stored login.
  EXPECT_TRUE(u.getCamerasForHeadMaster("3", error).empty());
  EXPECT_EQ(error, 5);
  server.setActionReply("get_headmaster_camera", Reply::soapFault());
  u.getCamerasForHeadMaster("3", error);
  EXPECT_EQ(error, -1);
  EXPECT_EQ(u.info().c7Address, "10.0.0.7");
  EXPECT_EQ(u.password(), "pl@tform-pw");

  // Kept as the service has always read it: content without "school" empties the login.
  server.setActionReply("get_headmaster_camera", Reply::ok({{"cameras", {{{"index", "1"}}}}}));
  // A success without "school" still returns the cameras, but all seven login values become empty
  // strings.
  EXPECT_EQ(u.getCamerasForHeadMaster("3", error).size(), 1u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(platformLogin(u), std::vector<std::string>(7));
}

TEST_F(CameraActionsTest, PlatformPasswordsNeverReachTheLogInClear) {
  server.setAccountData(sessiontest::kPhone,
                        {{"lectures", {{{"index", "41"}, {"title", "Food"}, {"omtx2_password", "lecture-secret"}}}}});
  platform::ScopedLogCapture log;
  auto& u = signedIn();
  int64_t error = -9;
  // The camera list brings the platform password and the lecture list brings a lecture password;
  // the log has the key name but neither value.
  u.getCamerasForParent("301", error);
  const auto lectures = u.queryExpertForum(sessiontest::kPhone, error);
  ASSERT_EQ(lectures.size(), 1u);
  EXPECT_EQ(lectures[0].pwd, "lecture-secret");
  EXPECT_TRUE(log.contains("omtx2_password"));  // the replies were logged, masked
  EXPECT_FALSE(log.contains("pl@tform-pw"));
  EXPECT_FALSE(log.contains("lecture-secret"));
}

TEST_F(CameraActionsTest, LecturesAndLectureComments) {
  server.setAccountData(
      sessiontest::kPhone,
      {{"lectures", {{{"index", "41"}, {"title", "Food"}, {"description", "D"}, {"starttime", "2026-01-10 19:00:00"}}}},
       {"lecture_comments",
        {{"41",
          {{{"index", "1"}, {"user_name", "W"}, {"discuss_content", "5aW9"}},
           {{"index", "2"}, {"user_name", "L"}, {"discuss_content", ""}}}}}}});
  auto& u = signedIn();
  int64_t error = -9;
  const auto lectures = u.queryExpertForum(sessiontest::kPhone, error);
  ASSERT_EQ(lectures.size(), 1u);
  EXPECT_EQ(lectures[0].name, "Food");
  EXPECT_EQ(lectures[0].desc, "D");
  EXPECT_EQ(lectures[0].startTime, "2026-01-10 19:00:00");
  // The comments come from "lecture_comments" under the lecture's index "41".
  const auto comments = u.getCameraComments("41", error);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].content, "好");
  EXPECT_FALSE(comments[1].content.has_value());  // an empty comment leaves it unset
  EXPECT_EQ(comments[1].senderName, "L");
}

struct ToIndexCase {
  std::optional<std::string> commentIndex;
  std::optional<std::string> toIndex;  // none: no "to_index" in the query
};

TEST_F(CameraActionsTest, CommentIndexGivesTheToIndexOfTheQuery) {
  // Traced: "25" gives 24; "abc" and "0" both give -1; " 7x" reads the leading 7 and gives 6; the
  // smallest 32-bit value drops one more without wrapping; an overlong number is clamped to
  // 2147483647, giving 2147483646.
  const std::vector<ToIndexCase> cases = {
      {std::nullopt, std::nullopt},
      {"25", "24"},
      {"abc", "-1"},
      {"0", "-1"},  // not the newest page: the one before comment 0
      {" 7x", "6"},
      {"-2147483648", "-2147483649"},  // computed in 64 bits
      {"99999999999", "2147483646"},   // read as a saturated 32-bit integer
  };
  auto& u = signedIn();
  for (const auto& c : cases) {
    // Clearing first makes the one query of this pass the only one recorded.
    server.clearRequests();
    u.getLiveCameraDiscuss("11", c.commentIndex);
    const auto queries = server.commentQueries();
    ASSERT_EQ(queries.size(), 1u) << c.commentIndex.value_or("none");
    const auto& q = queries[0].query;
    // A missing "to_index" compares as nullopt, so the first case checks that the key is absent.
    EXPECT_EQ(q.count("to_index") ? std::optional<std::string>(q.at("to_index")) : std::nullopt, c.toIndex)
        << c.commentIndex.value_or("none");
    EXPECT_EQ(q.at("camera_index"), "11");
    EXPECT_EQ(q.at("user_index"), "17");
    EXPECT_EQ(q.at("count"), "10");
  }
}

TEST_F(CameraActionsTest, CommentQueryIsJoinedAsWrittenAndItsValuesEncoded) {
  auto& u = signedIn();  // the stand-in's comment server address ends in "/"
  u.getLiveCameraDiscuss("a b&c=d", std::nullopt);
  const auto queries = server.commentQueries();
  ASSERT_EQ(queries.size(), 1u);
  // The path starts with "//" because it is appended as is to an address ending in "/". Camera
  // index characters are percent-encoded (space as %20, & as %26, = as %3D); rfind at position 0
  // checks a prefix.
  EXPECT_EQ(queries[0].path.rfind("//live_camera_discuss?camera_index=a%20b%26c%3Dd&user_index=17&count=10", 0), 0u)
      << queries[0].path;
  EXPECT_EQ(queries[0].query.at("camera_index"), "a b&c=d");
}

TEST_F(CameraActionsTest, NoCommentServerAddressSendsNothing) {
  // An empty address, an ftp address and a script address each give no query.
  for (const std::string address : {"", "ftp://127.0.0.1/", "javascript:x"}) {
    server.setNodeServerUrl(address);
    auto& u = signedIn();
    EXPECT_TRUE(u.getLiveCameraDiscuss("11", std::nullopt).empty());
    EXPECT_TRUE(server.commentQueries().empty()) << address;
    // Signs out and drops the user so the next pass signs in with the new address.
    u.logout();
    user.reset();
  }
}

TEST_F(CameraActionsTest, CommentsComeNewestFirstUnreadableTimesLastTiesInReplyOrder) {
  auto& u = signedIn();
  server.setLiveCommentsBody("[" + comment("1", "2026-01-12 10:00:05") + "," + comment("2", "2026-01-12 10:00:09") +
                             "," + comment("3", "2026-01-12 10:00:01") + "]");
  // Times of 05, 09 and 01 seconds give 2, 1, 3: newest first.
  EXPECT_EQ(indexes(u.getLiveCameraDiscuss("11", std::nullopt)), (std::vector<std::string>{"2", "1", "3"}));

  server.setLiveCommentsBody("[" + comment("1", "yesterday") + "," + comment("2", "2026-01-12 10:00:00") + "," +
                             comment("3", "2026-01-12 10:00:09") + "," + R"({"index":"4"})" + "," +
                             comment("5", "2026-01-12 10:00:00") + "," + comment("6", "2026-13-40 10:00:00") + "]");
  // Comment 3 (10:00:09) comes first, then 2 and 5, tied at 10:00:00, in reply order, then 1, 4
  // and 6, whose times cannot be read or are missing, in reply order.
  EXPECT_EQ(indexes(u.getLiveCameraDiscuss("11", std::nullopt)),
            (std::vector<std::string>{"3", "2", "5", "1", "4", "6"}));
  const auto list = u.getLiveCameraDiscuss("11", std::nullopt);
  // Every comment read from the server is marked as sent.
  for (const auto& c : list) EXPECT_TRUE(c.isSendOK);
}

struct BodyCase {
  std::string name;
  std::string body;
  size_t records;
};

TEST_F(CameraActionsTest, OnlyAnArrayOfObjectsGivesComments) {
  const std::vector<BodyCase> cases = {
      {"array", "[" + comment("1", "t") + "," + comment("2", "t") + "]", 2},
      {"object", R"({"index":"1"})", 0},
      {"not JSON", "<html>busy</html>", 0},
      {"empty body", "", 0},
      {"other elements left out", "[1,\"x\",null," + comment("1", "t") + "]", 1},
      {"over the size cap", "[" + comment("1", std::string(2 * 1024 * 1024, 'x')) + "]", 0},
  };
  auto& u = signedIn();
  for (const auto& c : cases) {
    server.setLiveCommentsBody(c.body);
    EXPECT_EQ(u.getLiveCameraDiscuss("11", std::nullopt).size(), c.records) << c.name;
  }
}

TEST_F(CameraActionsTest, CommentServerThatDoesNotAnswerTimesOut) {
  commentTimeoutSeconds = 0.3;
  auto& u = signedIn();
  server.setLiveCommentsBody("[]", 30s);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(u.getLiveCameraDiscuss("11", std::nullopt).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(CameraActionsTest, StandInPagesCommentsByIndexNewestFirst) {
  json all = json::array();
  for (int i = 1; i <= 15; ++i) {
    all.push_back({{"index", std::to_string(i)},
                   {"camera_index", "11"},
                   {"sendtime", "2026-01-12 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)}});
  }
  server.setLiveComments("11", all);
  auto& u = signedIn();
  // A page holds 10: comments 15 down to 6. Asking from "6" sends to_index 5 and gets the
  // remaining five.
  const auto first = u.getLiveCameraDiscuss("11", std::nullopt);
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first.front().index, "15");
  EXPECT_EQ(first.back().index, "6");
  const auto older = u.getLiveCameraDiscuss("11", first.back().index);
  EXPECT_EQ(indexes(older), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
}

TEST_F(CameraActionsTest, SignedOutCameraListSendsNothingAndKeepsTheLogin) {
  auto& u = signedIn();
  int64_t error = -9;
  u.getCamerasForTeacher("3", "5", error);
  // Once the session is marked disconnected, the list sends no request, reports -1 and keeps the
  // login from before.
  u.setSessionStatus(kv::kSessionDisconnected);
  server.clearRequests();
  EXPECT_TRUE(u.getCamerasForTeacher("3", "5", error).empty());
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(u.info().c7Epid, "EP01");
}

// A comment is one of the teacher's writes: queued while her session is only down, not
// once she has signed out.
TEST_F(CameraActionsTest, ACommentAskedAfterASignOutIsNotQueued) {
  auto& u = signedIn();
  u.setSessionStatus(kv::kSessionDisconnected);
  u.logout();
  // After the sign-out the comment is refused with -1 and nothing waits in the queue.
  EXPECT_EQ(u.sendCameraComments("11", "x"), -1);
  EXPECT_EQ(u.queuedRequestCount(), 0u);
}

}  // namespace
