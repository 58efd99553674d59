// The exact request texts of the people, camera, notice, reward and attendance actions:
// ordinary values byte for byte as the server has always received them, and quotes,
// backslashes and line breaks in keys and values arriving as valid JSON, intact.
#include <functional>

#include "Classes/session/DutyInfoManger.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SchoolActionTextTest : public sessiontest::SchoolFixture {};

// One request to check: a call on the session, the action name whose request is read back, and the
// exact text that request must have.
struct TextCase {
  std::string action;
  bool queuedAndWaited;  // through the worker, waited for
  // Takes the session and an error out-parameter; the error value is never checked.
  std::function<void(kv::MyCameraUser&, int64_t& error)> call;
  std::string expected;
};

// Compares the whole request text, so key order, spacing and key spelling all count.
TEST_F(SchoolActionTextTest, EveryFormatIsByteExact) {
  // A worked case: getNotify(phone, "", end, "8", "0", "2") goes out as from_time "", end_time,
  // type "0", notifytype "2" and count "8" last. The space after the first comma in get_class_baby
  // and issued_baby_prize and the lowercase sessionid of the attendance actions are compared byte
  // for byte too.
  const std::vector<TextCase> cases = {
      {"get_baby_info", false, [](auto& u, int64_t& e) { u.getBabys("13800000000", e); },
       R"({"action":"get_baby_info","content":{"mobilephone":"13800000000","sessionId":"S-4711"}})"},
      {"modify_baby_info", false,
       [](auto& u, int64_t&) {
         // The given fields follow babyindex in the order passed, photo before name.
         u.modifyBabyInfo({{"photo", "QUJD"}, {"name", "Dou"}}, "301");
       },
       R"({"action":"modify_baby_info","content":{"mobilephone":"13800000000","sessionId":"S-4711","babyindex":"301","photo":"QUJD","name":"Dou"}})"},
      {"modify_user_info", false,
       [](auto& u, int64_t&) {
         // Passing a photo makes "phototype":"png" appear right after it, before the next given
         // field.
         u.modifyUserInfo({{"photo", "QUJD"}, {"name", "Li"}});
       },
       R"({"action":"modify_user_info","content":{"mobilephone":"13800000000","sessionId":"S-4711","photo":"QUJD","phototype":"png","name":"Li"}})"},
      {"add_family_info", true,
       [](auto& u, int64_t&) {
         // This action runs through the worker, so the call only returns once the fixture has
         // advanced virtual time.
         u.addFamilyMember({{"relation", "Nana"}, {"photo", "QUJD"}});
       },
       R"({"action":"add_family_info","content":{"mobilephone":"13800000000","sessionId":"S-4711","relation":"Nana","photo":"QUJD","phototype":"png"}})"},
      {"del_user_info", true, [](auto& u, int64_t&) { u.deleteFamilyMember("88"); },
       R"({"action":"del_user_info","content":{"mobilephone":"13800000000","sessionId":"S-4711","index":"88"}})"},
      {"get_user_info", false, [](auto& u, int64_t& e) { u.getLinkMan("301", true, e, 4); },
       R"({"action":"get_user_info","content":{"mobilephone":"13800000000","sessionId":"S-4711","type":"4","babyindex":"301"}})"},
      {"get_user_info", false, [](auto& u, int64_t& e) { u.getFamilyMembers(true, "301", e); },
       R"({"action":"get_user_info","content":{"mobilephone":"13800000000","sessionId":"S-4711","babyindex":"301","family":"0","type":"6"}})"},
      {"query_school_class", false, [](auto& u, int64_t& e) { u.getClassInSchoolRefresh(false, e); },
       R"({"action":"query_school_class","content":{"mobilephone":"13800000000","sessionId":"S-4711","school_index":"3"}})"},
      {"get_class_baby", false, [](auto& u, int64_t& e) { u.getClassMembers(true, "5", e); },
       R"({"action":"get_class_baby","content":{"sessionId":"S-4711", "mobilephone":"13800000000","classindex":"5"}})"},
      {"get_mcu_version", false, [](auto& u, int64_t&) { u.getMcuVersion(); },
       R"({"action":"get_mcu_version","content":{"clientType":"iQztKinderview","phoneModel":"iPhone"}})"},
      {"get_headmaster_camera", false, [](auto& u, int64_t& e) { u.getCamerasForHeadMaster("3", e); },
       R"({"action":"get_headmaster_camera","content":{"school_index":"3","sessionId":"S-4711","mobilephone":"13800000000"}})"},
      {"get_teacher_camera", false, [](auto& u, int64_t& e) { u.getCamerasForTeacher("3", "12", e); },
       R"({"action":"get_teacher_camera","content":{"school_index":"3","class_index":"12","sessionId":"S-4711","mobilephone":"13800000000"}})"},
      {"get_user_camera", false, [](auto& u, int64_t& e) { u.getCamerasForParent("301", e); },
       R"({"action":"get_user_camera","content":{"babyindex":"301","sessionId":"S-4711","mobilephone":"13800000000"}})"},
      {"query_expert_forum", false, [](auto& u, int64_t& e) { u.queryExpertForum("13800000000", e); },
       R"({"action":"query_expert_forum","content":{"sessionId":"S-4711","mobilephone":"13800000000"}})"},
      {"get_expert_discuss", false, [](auto& u, int64_t& e) { u.getCameraComments("41", e); },
       R"({"action":"get_expert_discuss","content":{"sessionId":"S-4711","mobilephone":"13800000000","expert_index":"41"}})"},
      {"get_notify", false,
       [](auto& u, int64_t& e) { u.getNotify("13800000000", "", "2026-01-08 10:30:00", "8", "0", "2", true, e); },
       R"({"action":"get_notify","content":{"sessionId":"S-4711","mobilephone":"13800000000","from_time":"","end_time":"2026-01-08 10:30:00","type":"0","notifytype":"2","count":"8"}})"},
      {"report_notify_state", false, [](auto& u, int64_t&) { u.reportNoticeStatus("13800000000", "71", "1"); },
       R"({"action":"report_notify_state","content":{"sessionId":"S-4711","mobilephone":"13800000000","notify_id":"71","state":"1"}})"},
      {"teacher_send_notify", true, [](auto& u, int64_t&) { u.sendNotice("Sports day", "", nullptr); },
       R"({"action":"teacher_send_notify","content":{"mobilephone":"13800000000","sessionId":"S-4711","content":"Sports day","type":"2","photo":"","phototype":""}})"},
      {"query_school_cookbook", false,
       [](auto& u, int64_t& e) { u.getCookbookBabyIndex("301", "3", "2015-05-04", "2015-05-10", true, e); },
       R"({"action":"query_school_cookbook","content":{"mobilephone":"13800000000","sessionId":"S-4711","babyindex":"301","school_index":"3","from_time":"2015-05-04","end_time":"2015-05-10"}})"},
      {"get_baby_prize", false, [](auto& u, int64_t& e) { u.getBabyPrize("301", "2015-05-04", true, e); },
       R"({"action":"get_baby_prize","content":{"sessionId":"S-4711","mobilephone":"13800000000","babyindex":"301","from_time":"2015-05-04","end_time":""}})"},
      {"get_prize_type", true, [](auto& u, int64_t& e) { u.getSupportPrize(e); },
       R"({"action":"get_prize_type","content":{"sessionId":"S-4711","mobilephone":"13800000000"}})"},
      {"issued_baby_prize", true, [](auto& u, int64_t&) { u.issueBabyPrize("301", "2", "1"); },
       R"({"action":"issued_baby_prize","content":{"sessionId":"S-4711", "mobilephone":"13800000000","babyindex":"301","prizeindex":"2","expiretime":"1"}})"},
      {"query_baby_attendance", false,
       [](auto& u, int64_t& e) { kv::DutyInfoManger(u).getDutyArray("301", "2015-05-04", "2015-05-04", true, e); },
       R"({"action":"query_baby_attendance","content":{"mobilephone":"13800000000","sessionid":"S-4711","babyindex":"301","type":"0","from_time":"2015-05-04","end_time":"2015-05-04"}})"},
      {"add_baby_attendance", false, [](auto& u, int64_t&) { kv::DutyInfoManger(u).addAttendance("301", "1", "102"); },
       R"({"action":"add_baby_attendance","content":{"mobilephone":"13800000000","sessionid":"S-4711","babyindex":"301","type":"0","direct":"1","attendance_user_index":"102"}})"},
  };
  // After sign-in the worker sleeps and the request log is empty, so each case sees only its own
  // request.
  auto& u = signedIn();
  for (const auto& c : cases) {
    // sentText expects exactly one request per action; without this, the second get_user_info case
    // would find two.
    server.clearRequests();  // two cases share an action name
    int64_t error = 0;
    if (c.queuedAndWaited) {
      // queued runs the call on its own thread, waits until both that thread and the worker sleep,
      // then moves time on one second so the worker sends.
      queued([&] {
        c.call(u, error);
        return 0;
      });
    } else {
      c.call(u, error);
    }
    // Streaming the action name tells which case failed.
    EXPECT_EQ(sentText(c.action), c.expected) << c.action;
  }
}

TEST_F(SchoolActionTextTest, HeadTeacherNoticeAndCameraCommentAreByteExact) {
  auto& u = signedIn();
  // As head master, sendNotice uses headmaster_send_notify, and the text has no "type" field,
  // unlike teacher_send_notify.
  kv::Clientkind::setKind(kv::kClientKindHeadMaster);
  queued([&] { return u.sendNotice("Menu", "", nullptr); });
  EXPECT_EQ(
      sentText("headmaster_send_notify"),
      R"({"action":"headmaster_send_notify","content":{"mobilephone":"13800000000","sessionId":"S-4711","content":"Menu","photo":"","phototype":""}})");

  // The comment travels as Base64 of its UTF-8 bytes; the result is -1 whatever comes back.
  server.setActionReply("user_discuss_expert", standin::Reply::ok(json::object()));
  // Only queued here; nothing is on the wire until sendQueued lets the worker run.
  EXPECT_EQ(u.sendCameraComments("11", "好!"), -1);
  sendQueued();
  EXPECT_EQ(
      sentText("user_discuss_expert"),
      R"({"action":"user_discuss_expert","content":{"sessionId":"S-4711","mobilephone":"13800000000","expert_index":"11","discuss_content":"5aW9IQ==","user_name":"Demo Teacher"}})");
  // Without clearing, the earlier request would satisfy sentContent even if the empty comment were
  // never sent.
  server.clearRequests();
  EXPECT_EQ(u.sendCameraComments("11", ""), -1);
  sendQueued();
  // The "?" default makes a missing key fail: the key must be present with an empty value.
  EXPECT_EQ(sentContent("user_discuss_expert").value("discuss_content", "?"), "");
}

// A quote, a backslash and a line break, in keys and in values.
const std::string kAwkward = "a\"b\\c\nd";

// Each write must still be valid JSON and must give back the exact text once parsed.
TEST_F(SchoolActionTextTest, AwkwardKeysValuesNoticeTextsAndNamesArriveIntact) {
  // The user's name comes from the sign-in reply and goes out with each camera comment.
  server.setAccountData(sessiontest::kPhone, {{"profile", {{"name", kAwkward}}}});
  // Signing in after setAccountData puts the awkward name into the sign-in reply that the session
  // keeps.
  auto& u = signedIn();

  // The key and the value are both awkward, and the photo still brings phototype "png" after it.
  u.modifyUserInfo({{kAwkward, kAwkward}, {"photo", "QUJD"}});
  // The awkward text also serves as the babyindex value.
  u.modifyBabyInfo({{kAwkward, "v"}}, kAwkward);
  queued([&] { return u.addFamilyMember({{"relation", kAwkward}}); });
  // The second argument is the notice type, which the cached notice is checked against below.
  queued([&] { return u.sendNotice(kAwkward, kAwkward, nullptr); });
  // Queued for the worker like the comment above; the next line sends it.
  u.sendCameraComments("11", "x");
  // Once the queued calls have returned, only the worker sleeps, which is the one sleeper
  // sendQueued waits for.
  sendQueued();

  for (const char* action :
       {"modify_user_info", "modify_baby_info", "add_family_info", "teacher_send_notify", "user_discuss_expert"}) {
    const auto sent = server.requestsFor(action);
    // ASSERT stops the test, so sent[0] is never read from an empty list.
    ASSERT_EQ(sent.size(), 1u) << action;
    EXPECT_TRUE(sent[0].jsonValid) << action << ": " << sent[0].requestJSON;
  }
  // Parsing the sent text back must give the original key and value, so escaping loses nothing.
  EXPECT_EQ(sentContent("modify_user_info").value(kAwkward, ""), kAwkward);
  EXPECT_EQ(sentText("modify_user_info"),
            R"({"action":"modify_user_info","content":{"mobilephone":"13800000000","sessionId":"S-4711",)"
            R"("a\"b\\c\nd":"a\"b\\c\nd","photo":"QUJD","phototype":"png"}})");
  EXPECT_EQ(sentContent("modify_baby_info").value("babyindex", ""), kAwkward);
  EXPECT_EQ(sentContent("modify_baby_info").value(kAwkward, ""), "v");
  EXPECT_EQ(sentContent("add_family_info").value("relation", ""), kAwkward);
  // The notice text travels as it was typed (not Base64), escaped.
  EXPECT_EQ(sentContent("teacher_send_notify").value("content", ""), kAwkward);
  // The name from the sign-in reply goes out unchanged with the comment.
  EXPECT_EQ(sentContent("user_discuss_expert").value("user_name", ""), kAwkward);
  // The sent notice lands in the cache with the text and the type argument.
  const auto notices = u.noticeArray();
  // Sign-in loaded no notices, so the sent one is the only entry in the cache.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].content, kAwkward);
  EXPECT_EQ(notices[0].type, kAwkward);
}

}  // namespace
