// Babies, contacts, family members, classes and the version query against the stand-in.
#include "Classes/model/Image.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;

// Each test signs in through the fixture's signedIn(), seeds per-account data with setAccountData
// and counts outgoing requests with sent(action); error variables start at -9 so a call that never
// sets them shows up.
class PeopleActionsTest : public sessiontest::SchoolFixture {
 protected:
  // Returns the PNG bytes of a width x 2 picture filled with 0x80; files served at widths 3 and 5
  // let the avatar's width tell which source it came from, against the stored picture's width 7.
  std::string png(uint32_t width) {
    kv::model::Image i;
    i.width = width;
    i.height = 2;
    i.rgba.assign(size_t{width} * 2 * 4, 0x80);
    return *kv::model::encodePng(i);
  }
  // One person entry as the server lists contacts and family: kind "6", status "1", attached to
  // baby 301; only index and name vary.
  static json user(const std::string& index, const std::string& name) {
    return {{"index", index}, {"name", name}, {"type", "6"}, {"status", "1"}, {"babyindex", {"301"}}};
  }
};

TEST_F(PeopleActionsTest, ContactsOfKinds4And6AreCachedPerKindOtherKindsAlwaysAsk) {
  server.setAccountData(
      sessiontest::kPhone,
      {{"contacts",
        {{"4", {user("17", "T")}}, {"6", {user("102", "P1"), user("103", "P2")}}, {"2", {user("9", "H")}}}}});
  auto& u = signedIn();
  int64_t error = -9;
  // The first kind-4 call sends get_user_info and fills the teacher list.
  const auto teachers = u.getLinkMan("301", false, error, 4);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(teachers.size(), 1u);
  EXPECT_EQ(teachers[0].name, "T");

  // Same contents, nothing sent: the baby index of a later call changes nothing.
  error = -9;
  // Kind 4 is answered from its list even for an unrelated baby index, so the count stays at one.
  const auto again = u.getLinkMan("999", false, error, 4);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].index, teachers[0].index);
  EXPECT_EQ(sent("get_user_info"), 1u);

  // The other kind has its own list.
  ASSERT_EQ(u.getLinkMan("301", false, error, 6).size(), 2u);
  // Kind 6 filled linkParentArray with two entries while kind 4's teacher stayed in
  // linkTeacherArray: the kinds do not overwrite each other.
  EXPECT_EQ(u.linkParentArray().size(), 2u);
  EXPECT_EQ(u.linkTeacherArray().size(), 1u);
  EXPECT_EQ(sent("get_user_info"), 2u);

  // Refresh asks again and replaces the list.
  server.setAccountData(sessiontest::kPhone, {{"contacts", {{"4", {user("18", "T2")}}}}});
  // Refresh true skips the cached list: a third request goes out and the list holds only T2.
  const auto refreshed = u.getLinkMan("301", true, error, 4);
  ASSERT_EQ(refreshed.size(), 1u);
  EXPECT_EQ(refreshed[0].name, "T2");
  EXPECT_EQ(sent("get_user_info"), 3u);

  // Kind 2 asks every time and keeps nothing.
  server.setAccountData(sessiontest::kPhone, {{"contacts", {{"2", {user("9", "H")}}}}});
  // Kind 2 has no cached list, so each of these two calls sends: 3 + 2 = 5.
  EXPECT_EQ(u.getLinkMan("301", false, error, 2).size(), 1u);
  EXPECT_EQ(u.getLinkMan("301", false, error, 2).size(), 1u);
  EXPECT_EQ(sent("get_user_info"), 5u);
}

TEST_F(PeopleActionsTest, FamilyMembersCachedPerBabyNoneForAnEmptyReply) {
  auto& u = signedIn();
  int64_t error = -9;
  // The stand-in answers an empty family with empty content: none, not an empty list.
  EXPECT_FALSE(u.getFamilyMembers(true, "301", error).has_value());
  EXPECT_EQ(error, 0);

  // Baby 301 now has one family member, built by user(), which has no relation field.
  server.setAccountData(sessiontest::kPhone, {{"family", {{"301", {user("102", "Dad")}}}}});
  const auto members = u.getFamilyMembers(true, "301", error);
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 1u);
  // A field missing from the entry stays unset: no relation gives nullopt.
  EXPECT_EQ((*members)[0].relation, std::nullopt);
  EXPECT_TRUE((*members)[0].regeistUser);
  EXPECT_FALSE((*members)[0].babyIndexs.has_value());  // family entries carry no baby list

  // The cache is one baby's: the same baby is answered from it, another baby is asked for
  // (and has no family here).
  const auto again = u.getFamilyMembers(false, "301", error);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)[0].name, "Dad");
  // Two requests so far, the empty-family query and the refresh; the non-refresh call for 301
  // added none.
  EXPECT_EQ(sent("get_user_info"), 2u);
  // Baby 302 is not the cached baby, so a third request goes out; the server has no family for it
  // and the answer is none.
  EXPECT_FALSE(u.getFamilyMembers(false, "302", error).has_value());
  EXPECT_EQ(sent("get_user_info"), 3u);
}

TEST_F(PeopleActionsTest, ClassesComeWithTheirPeopleInReplyOrderAndAreNeverCached) {
  const json classes =
      json::array({{{"class_index", "5"},
                    {"name", "Sun"},
                    {"teacher", {{{"teacher_index", "17"}, {"name", "T1"}}, {{"teacher_index", "18"}, {"name", "T2"}}}},
                    {"baby", {{{"baby_index", "301"}, {"name", "B1"}, {"photourl", "http%3A%2F%2Fh%2Fb.png"}}}},
                    {"user", {{{"user_index", "102"}, {"name", "U1"}}}}},
                   {{"class_index", "6"}, {"name", "Moon"}}});
  server.setAccountData(sessiontest::kPhone, {{"classes", classes}});
  auto& u = signedIn();
  int64_t error = -9;
  const auto list = u.getClassInSchoolRefresh(false, error);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(list.size(), 2u);
  ASSERT_EQ(list[0].teacherArray.size(), 2u);
  EXPECT_EQ(list[0].teacherArray[0].index, "17");
  EXPECT_EQ(list[0].teacherArray[1].index, "18");
  ASSERT_EQ(list[0].babyArray.size(), 1u);
  EXPECT_EQ(list[0].babyArray[0].index, "301");
  EXPECT_EQ(list[0].babyArray[0].avatarUrl, "http://h/b.png");
  EXPECT_EQ(list[0].userArray[0].index, "102");
  EXPECT_TRUE(list[1].teacherArray.empty());
  // A second call with refresh false still sends, so the count reaches 2.
  u.getClassInSchoolRefresh(false, error);
  EXPECT_EQ(sent("query_school_class"), 2u);
}

TEST_F(PeopleActionsTest, ClassMembersAreCachedPerClass) {
  server.setAccountData(sessiontest::kPhone,
                        {{"class_babies",
                          {{"5", {{{"index", "301"}, {"name", "B1"}, {"birthdate", "2021-03-04"}}}},
                           {"6", {{{"index", "401"}, {"name", "B2"}}}}}}});
  auto& u = signedIn();
  int64_t error = -9;
  const auto five = u.getClassMembers(false, "5", error);
  ASSERT_EQ(five.size(), 1u);
  // The reply's birthdate becomes the birthday field.
  EXPECT_EQ(five[0].birthday, "2021-03-04");
  // The same class comes from the cache; another class is asked for.
  EXPECT_EQ(u.getClassMembers(false, "5", error)[0].index, "301");
  EXPECT_EQ(sent("get_class_baby"), 1u);
  EXPECT_EQ(u.getClassMembers(false, "6", error)[0].index, "401");
  EXPECT_EQ(sent("get_class_baby"), 2u);
  // Refresh true asks again for the class already held; afterwards classMembersArray holds class
  // 6's babies, the last class loaded.
  EXPECT_EQ(u.getClassMembers(true, "6", error)[0].index, "401");
  EXPECT_EQ(sent("get_class_baby"), 3u);
  EXPECT_EQ(u.classMembersArray()[0].index, "401");
}

TEST_F(PeopleActionsTest, StoredBabyKeepsPictureAndFlagNewBabyIsDownloadedAndSavedActive) {
  server.setFile("/pics/302.png", "image/png", png(3));
  server.setFile("/pics/301-new.png", "image/png", png(5));
  auto& u = signedIn();
  // Baby 301 is stored already, inactive, with a picture of width 7.
  kv::model::BabyInfo stored;
  stored.index = "301";
  stored.name = "Old";
  stored.active = false;
  auto picture = std::make_shared<kv::model::Image>();
  picture->width = 7;
  picture->height = 1;
  // 7 x 1 pixels x 4 bytes of RGBA = 28 bytes.
  picture->rgba.assign(28, 1);
  stored.avatar = picture;
  babyStore->saveBaby(stored);
  kv::model::BabyInfo other;
  other.index = "299";
  other.name = "Other";
  babyStore->saveBaby(other);  // active

  // The server reports baby 301 with a new name and picture URL, plus baby 302 that is not stored;
  // both URLs point at this test's server files.
  server.setAccountData(sessiontest::kPhone,
                        {{"babies",
                          {{{"index", "301"},
                            {"name", "Dou"},
                            {"photourl", platform::percentEncode(server.baseUrl() + "/pics/301-new.png")}},
                           {{"index", "302"},
                            {"name", "Mi"},
                            {"sex", "1"},
                            {"classname", "Sun"},
                            {"photourl", platform::percentEncode(server.baseUrl() + "/pics/302.png")}}}}});
  int64_t error = -9;
  const auto babies = u.getBabys(sessiontest::kPhone, error);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(babies.has_value());
  ASSERT_EQ(babies->size(), 2u);
  EXPECT_EQ((*babies)[0].name, "Dou");
  ASSERT_TRUE((*babies)[0].avatar);
  EXPECT_EQ((*babies)[0].avatar->width, 7u);  // not downloaded again
  // A baby already stored keeps its stored inactive flag.
  EXPECT_FALSE((*babies)[0].active);
  ASSERT_TRUE((*babies)[1].avatar);
  EXPECT_EQ((*babies)[1].avatar->width, 3u);
  EXPECT_TRUE((*babies)[1].active);
  EXPECT_EQ((*babies)[1].className, "Sun");
  size_t fetched = 0;
  for (const auto& r : server.requests()) fetched += r.method == "GET";
  EXPECT_EQ(fetched, 1u);  // only the new baby's picture

  // The new active baby made every other stored baby inactive.
  const auto active = babyStore->getActiveBaby();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->index, "302");
  EXPECT_FALSE(babyStore->getBaby("299")->active);
  EXPECT_EQ(babyStore->getBaby("301")->name, "Dou");
}

TEST_F(PeopleActionsTest, NewBabysPictureFollowsTheAvatarRules) {
  // Avatar downloads give up after 0.3 s here, while the slow file is served with a 30 s delay.
  avatarTimeoutSeconds = 0.3;
  server.setFile("/pics/slow.png", "image/png", png(2), std::chrono::seconds(30));
  server.setFile("/pics/text.png", "text/plain", "not a picture");
  auto& u = signedIn();
  const std::string base = server.baseUrl();
  // Five ways to get no picture: an ftp URL, a download that times out, a text reply, a missing
  // file and an invalid percent-encoding.
  server.setAccountData(sessiontest::kPhone,
                        {{"babies",
                          {{{"index", "1"}, {"photourl", "ftp://127.0.0.1/x.png"}},
                           {{"index", "2"}, {"photourl", platform::percentEncode(base + "/pics/slow.png")}},
                           {{"index", "3"}, {"photourl", platform::percentEncode(base + "/pics/text.png")}},
                           {{"index", "4"}, {"photourl", platform::percentEncode(base + "/pics/missing.png")}},
                           {{"index", "5"}, {"photourl", "%zz"}}}}});
  int64_t error = -9;
  const auto start = std::chrono::steady_clock::now();
  const auto babies = u.getBabys(sessiontest::kPhone, error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the slow one timed out
  ASSERT_TRUE(babies.has_value());
  ASSERT_EQ(babies->size(), 5u);
  for (const auto& b : *babies) EXPECT_FALSE(b.avatar) << *b.index;
  EXPECT_EQ(babyStore->babys().size(), 5u);  // saved without a picture
}

TEST_F(PeopleActionsTest, EmptyNumberOrSignedOutSendsNothing) {
  // makeUser gives a user that is not signed in and has no phone number set.
  auto& u = makeUser();
  int64_t error = 0;
  EXPECT_FALSE(u.getBabys("", error).has_value());
  EXPECT_EQ(error, -1);
  error = 0;
  // Signed out, the call gives an empty list rather than none, still with error -1.
  const auto signedOut = u.getBabys(sessiontest::kPhone, error);
  ASSERT_TRUE(signedOut.has_value());
  EXPECT_TRUE(signedOut->empty());
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(u.getLinkMan("1", true, error, 4).empty());
  EXPECT_FALSE(u.getFamilyMembers(true, "1", error).has_value());
  EXPECT_TRUE(u.getClassInSchoolRefresh(true, error).empty());
  EXPECT_TRUE(u.getClassMembers(true, "5", error).empty());
  EXPECT_EQ(error, -1);
  EXPECT_EQ(u.modifyUserInfo({{"name", "x"}}), -1);
  EXPECT_EQ(u.modifyBabyInfo({{"name", "x"}}, "1"), -1);
  EXPECT_EQ(u.addFamilyMember({{"name", "x"}}), -1);
  EXPECT_EQ(u.deleteFamilyMember("1"), -1);  // at once, nothing queued
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PeopleActionsTest, QueuedFamilyChangesGiveTheReplysCodeOrMinusOneWithoutOne) {
  auto& u = signedIn();
  server.setAccountData(sessiontest::kPhone, {{"family", {{"301", {user("102", "Dad")}}}}});
  // queued() runs the call and returns its result once the queued request has gone out; the first
  // delete of member 102 gives 0.
  EXPECT_EQ(queued([&] { return u.deleteFamilyMember("102"); }), 0);
  EXPECT_EQ(queued([&] { return u.deleteFamilyMember("102"); }), 1);  // gone already
  server.setActionReply("del_user_info", Reply::soapFault());
  EXPECT_EQ(queued([&] { return u.deleteFamilyMember("7"); }), -1);  // no reply: -1, not 0
  server.setActionReply("add_family_info", Reply::code(0x31));
  // A reply code such as 0x31 is passed to the caller unchanged.
  EXPECT_EQ(queued([&] { return u.addFamilyMember({{"name", "Nan"}}); }), 0x31);
}

TEST_F(PeopleActionsTest, ProfileChangesReachTheServiceAndReturnItsCode) {
  server.setAccountData(sessiontest::kPhone, {{"babies", {{{"index", "301"}, {"name", "Dou"}}}}});
  auto& u = signedIn();
  EXPECT_EQ(u.modifyUserInfo({{"relation", "Mum"}}), 0);
  EXPECT_EQ(server.accountData(sessiontest::kPhone)["profile"].value("relation", ""), "Mum");
  EXPECT_EQ(u.modifyBabyInfo({{"hobby", "Lego"}}, "301"), 0);
  EXPECT_EQ(server.accountData(sessiontest::kPhone)["babies"][0].value("hobby", ""), "Lego");
  // Baby 999 is unknown to the server, and its code 1 comes back to the caller.
  EXPECT_EQ(u.modifyBabyInfo({{"hobby", "Lego"}}, "999"), 1);
}

TEST_F(PeopleActionsTest, VersionQueryGivesTheLastPartsCodeOrMinusOne) {
  auto& u = makeUser();
  EXPECT_EQ(u.getMcuVersion(), -1);  // no address yet: nothing to ask
  u.setPhoneNum(sessiontest::kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  ASSERT_EQ(u.login(), 0);
  EXPECT_EQ(u.getMcuVersion(), 0);
  Reply two = Reply::code(5);
  // A reply of two parts with code 5: the result is taken from the last part.
  two.replyElements = 2;
  server.setActionReply("get_mcu_version", two);
  EXPECT_EQ(u.getMcuVersion(), 5);
  server.setActionReply("get_mcu_version", Reply::soapFault());
  // A fault reply carries no code, so the query answers -1.
  EXPECT_EQ(u.getMcuVersion(), -1);
  u.logout();
}

TEST_F(PeopleActionsTest, SignOutEmptiesTheListsAndKeepsTheCookbook) {
  server.setAccountData(sessiontest::kPhone,
                        {{"contacts", {{"4", {user("17", "T")}}, {"6", {user("102", "P")}}}},
                         {"family", {{"301", {user("102", "P")}}}},
                         {"class_babies", {{"5", {{{"index", "301"}}}}}},
                         {"notices",
                          {{{"index", "1"}, {"notifytype", "0"}, {"sendtime", "2026-01-01 00:00:00"}},
                           {{"index", "2"}, {"notifytype", "2"}, {"sendtime", "2026-01-01 00:00:00"}}}},
                         {"cookbook", {{{"index", "9"}, {"date", "2026-01-01"}, {"type", "1"}}}}});
  auto& u = signedIn();
  int64_t error = 0;
  // Each loader runs with refresh true, so every list below holds exactly one entry.
  u.getLinkMan("", true, error, 4);
  u.getLinkMan("", true, error, 6);
  u.getFamilyMembers(true, "301", error);
  u.getClassMembers(true, "5", error);
  // The loads for type "0" and type "2" leave one entry each in noticeArray and newsArray.
  u.getNotify(sessiontest::kPhone, "", "", "8", "0", "0", true, error);
  u.getNotify(sessiontest::kPhone, "", "", "8", "0", "2", true, error);
  u.getCookbookBabyIndex("301", "3", "", "", true, error);
  ASSERT_EQ(u.linkTeacherArray().size(), 1u);
  ASSERT_EQ(u.linkParentArray().size(), 1u);
  ASSERT_EQ(u.familyMembersArray().size(), 1u);
  ASSERT_EQ(u.classMembersArray().size(), 1u);
  ASSERT_EQ(u.noticeArray().size(), 1u);
  ASSERT_EQ(u.newsArray().size(), 1u);

  // Logout empties every per-account list, including the chat history never loaded here, while the
  // cookbook cache keeps its one entry.
  u.logout();
  EXPECT_TRUE(u.linkTeacherArray().empty());
  EXPECT_TRUE(u.linkParentArray().empty());
  EXPECT_TRUE(u.familyMembersArray().empty());
  EXPECT_TRUE(u.classMembersArray().empty());
  EXPECT_TRUE(u.noticeArray().empty());
  EXPECT_TRUE(u.newsArray().empty());
  EXPECT_TRUE(u.chatHistoryArray().empty());
  EXPECT_EQ(u.cacheCookbooks().size(), 1u);
}

}  // namespace

namespace {

// The service has no school query: the registration step's lookup sends nothing and
// answers no school.
TEST_F(PeopleActionsTest, TheSchoolLookupSendsNothingAndAnswersNoSchool) {
  auto& u = signedIn();
  server.clearRequests();
  // Neither the account's number nor an empty one produces a request, and both answers are empty.
  EXPECT_TRUE(u.getSchool(sessiontest::kPhone).empty());
  EXPECT_TRUE(u.getSchool("").empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
