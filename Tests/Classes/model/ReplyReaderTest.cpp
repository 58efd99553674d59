/*
 * Checks the readers that turn server reply JSON into model records. recordsFromList takes the
 * reply content from a fixture file, picks the named list out of it and maps each object entry
 * through one reader. Readers that need extra arguments get raw entry pointers from listEntries
 * instead. Across the tests, readers leave a field unset when its value has the wrong type or does
 * not decode, rather than dropping the record. The chat tests share a fixture that reads one reply
 * and fixes a reference send time, and the Base64 and integer helpers are checked from tables.
 */
#include "Classes/model/ReplyReader.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/Categories/DateAdditions.h"
#include "FixtureFiles.h"

namespace kv::model {
namespace {

using test::fixtureJson;
using test::replyContent;
using std::nullopt;
using Strings = std::vector<std::string>;

TEST(ReplyReaderTest, CameraListEntriesKeepWindowsAndDefaultPlayedTimes) {
  // The reply is a temporary, and that is fine here because each record is returned by value.
  // Where listEntries is used instead, the reply must be kept in a named variable.
  const auto cams = recordsFromList(replyContent("get_teacher_camera.json"), "cameras",
                                    cameraFromListEntry);
  // The plain text in the list makes no record; the four objects do, in order.
  ASSERT_EQ(cams.size(), 4u);

  EXPECT_EQ(cams[0].index, "11");
  EXPECT_EQ(cams[0].name, "Classroom");
  EXPECT_EQ(cams[0].puid, "151000000000000001");
  EXPECT_EQ(cams[0].idx, "0");
  // enableTimes is an optional list. Unset means the value was not a list, while an empty list is
  // a real value; the cams[1] and cams[2] checks depend on telling the two apart.
  ASSERT_TRUE(cams[0].enableTimes);
  ASSERT_EQ(cams[0].enableTimes->size(), 2u);
  EXPECT_EQ((*cams[0].enableTimes)[1].begintime, "14:00:00");
  EXPECT_EQ((*cams[0].enableTimes)[1].endtime, "17:00:00");
  EXPECT_EQ(cams[0].playedTimes, "12");
  EXPECT_EQ(cams[0].likedTimes, "3");
  // The list carries the platform login once for all cameras, not per camera.
  EXPECT_EQ(cams[0].host, nullopt);
  EXPECT_EQ(cams[0].pwd, nullopt);
  EXPECT_EQ(cams[0].startTime, nullopt);

  // Absent "played_times" reads "0"; an empty window list (open all day) stays a list.
  EXPECT_EQ(cams[1].playedTimes, "0");
  ASSERT_TRUE(cams[1].enableTimes);
  EXPECT_TRUE(cams[1].enableTimes->empty());

  // Wrongly typed values leave their fields unset instead of failing the list.
  EXPECT_EQ(cams[2].index, nullopt);
  EXPECT_EQ(cams[2].enableTimes, nullopt);
  EXPECT_EQ(cams[2].playedTimes, nullopt);
  EXPECT_EQ(cams[2].name, "Kitchen");

  // A broken window is kept (unset ends) so the list never widens to "all day".
  ASSERT_TRUE(cams[3].enableTimes);
  ASSERT_EQ(cams[3].enableTimes->size(), 2u);
  EXPECT_EQ((*cams[3].enableTimes)[0].begintime, "09:00:00");
  EXPECT_EQ((*cams[3].enableTimes)[0].endtime, nullopt);
  EXPECT_EQ((*cams[3].enableTimes)[1].begintime, nullopt);
}

// The lecture reader is given the "expertforums" list and fills the login fields (host, port,
// epid, userID, pwd) and the start and end times. The camera list reader leaves those fields
// unset.
TEST(ReplyReaderTest, LectureEntryCarriesItsOwnPlatformLogin) {
  const auto lectures = recordsFromList(replyContent("query_expert_forum.json"), "expertforums",
                                        cameraFromLectureEntry);
  ASSERT_EQ(lectures.size(), 1u);
  const Camera& c = lectures[0];
  EXPECT_EQ(c.index, "5");
  EXPECT_EQ(c.name, "Healthy sleep");
  EXPECT_EQ(c.desc, "A paediatrician on naps");
  EXPECT_EQ(c.host, "10.0.0.5");
  EXPECT_EQ(c.port, "9966");
  EXPECT_EQ(c.epid, "expert");
  EXPECT_EQ(c.userID, "lecturer");
  EXPECT_EQ(c.pwd, "secret");
  EXPECT_EQ(c.puid, "151000000000000099");
  EXPECT_EQ(c.idx, "0");
  EXPECT_EQ(c.startTime, "2026-12-12 19:00:00");
  EXPECT_EQ(c.endTime, "2026-12-12 20:00:00");
  // Lectures have no play counter, even when the reply sends one.
  EXPECT_EQ(c.playedTimes, nullopt);
  EXPECT_EQ(c.enableTimes, nullopt);
}

// Holds the expected values for one person entry, one row per entry of get_user_info.json in reply
// order. babyIndexs is nullopt where the reply value is not a list. avatarUrl is nullopt where
// decoding fails or the value is absent.
struct PersonCase {
  std::string index;
  bool regeistUser;
  Text avatarUrl;
  std::optional<Strings> babyIndexs;
};

TEST(ReplyReaderTest, ContactAndFamilyEntries) {
  const std::vector<PersonCase> cases = {
      // "+" and "%20" both become blanks in a picture address.
      {"101", true, "http://img.example/a b c.png", Strings{"3", "5"}},
      // Baby indexes that are not texts are left out of the list.
      {"102", false, nullopt, Strings{"3", "6"}},
      // Status 2 is not signed up; an empty address stays empty; a text is no list.
      {"103", false, "", nullopt},
      // An escape that is not UTF-8 leaves the address unset.
      {"104", false, nullopt, nullopt},
      {"105", false, nullopt, nullopt},
      // Status read as an integer: a JSON number and a text with blanks and sign.
      {"106", true, nullopt, nullopt},
      {"107", true, nullopt, nullopt},
  };
  const auto content = replyContent("get_user_info.json");
  // Both readers run over the same "user" list, so the two results must line up one to one with
  // each other and with the case table.
  const auto contacts = recordsFromList(content, "user", personFromContactEntry);
  const auto family = recordsFromList(content, "user", personFromFamilyEntry);
  ASSERT_EQ(contacts.size(), cases.size());
  ASSERT_EQ(family.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].index);
    // The contact and family readers share how they read index, signed-up status and picture
    // address, so both are checked against the same row. Only the contact reader fills babyIndexs.
    for (const PersonInfo* p : {&contacts[i], &family[i]}) {
      EXPECT_EQ(p->index, cases[i].index);
      EXPECT_EQ(p->regeistUser, cases[i].regeistUser);
      EXPECT_EQ(p->avatarUrl, cases[i].avatarUrl);
    }
    EXPECT_EQ(contacts[i].babyIndexs, cases[i].babyIndexs);
    EXPECT_EQ(family[i].babyIndexs, nullopt);
  }
  EXPECT_EQ(contacts[0].name, "Li Na");
  EXPECT_EQ(contacts[0].actorType, "4");
  EXPECT_EQ(contacts[0].mobilephone, "13800000001");
  EXPECT_EQ(contacts[0].sex, "0");
  // An empty relation text is kept as "". It is not turned into unset, which shows that only the
  // wrong type or absence unsets a field.
  EXPECT_EQ(contacts[0].relation, "");
  EXPECT_EQ(contacts[1].relation, "father");
  EXPECT_EQ(contacts[1].sex, nullopt);
  EXPECT_EQ(contacts[0].unReadMsgCount, 0);
  EXPECT_TRUE(contacts[0].babys.empty());
}

TEST(ReplyReaderTest, ClassEntryKeepsPeopleInReplyOrderWithTheirOwnIndexKeys) {
  const auto classes =
      recordsFromList(replyContent("query_school_class.json"), "class", classFromEntry);
  ASSERT_EQ(classes.size(), 2u);
  const ClassListTeacherBaby& c = classes[0];
  EXPECT_EQ(c.classIndex, "21");
  EXPECT_EQ(c.className, "Sunflower 1");

  ASSERT_EQ(c.teacherArray.size(), 2u);
  // A teacher in a class entry takes its index from its own key, so reading "index" there would
  // fill the wrong value or none.
  EXPECT_EQ(c.teacherArray[0].index, "201");  // "teacher_index", not "index"
  EXPECT_EQ(c.teacherArray[0].name, "Ms Li");
  EXPECT_EQ(c.teacherArray[0].mobilephone, "13900000001");
  EXPECT_EQ(c.teacherArray[0].sex, "1");
  // A "+" is kept in teacher picture addresses, unlike the contact reader, which turns "+" into a
  // blank.
  EXPECT_EQ(c.teacherArray[0].avatarUrl, "http://img.example/li+jpg");
  EXPECT_EQ(c.teacherArray[1].index, "202");
  EXPECT_EQ(c.teacherArray[1].avatarUrl, nullopt);

  ASSERT_EQ(c.babyArray.size(), 2u);
  EXPECT_EQ(c.babyArray[0].index, "301");
  EXPECT_EQ(c.babyArray[0].name, "Dou Dou");
  EXPECT_EQ(c.babyArray[0].sexuality, "0");
  EXPECT_EQ(c.babyArray[0].hobby, "drawing");
  EXPECT_EQ(c.babyArray[0].avatarUrl, "http://img.example/dd.png");
  EXPECT_EQ(c.babyArray[0].birthday, nullopt);  // the class list does not carry it
  EXPECT_EQ(c.babyArray[1].index, "302");

  ASSERT_EQ(c.userArray.size(), 1u);
  EXPECT_EQ(c.userArray[0].index, "401");
  EXPECT_EQ(c.userArray[0].mobilephone, "13700000001");
  // The class list fills only index, name, phone, sex and picture of a person.
  EXPECT_EQ(c.userArray[0].actorType, nullopt);
  EXPECT_FALSE(c.userArray[0].regeistUser);

  EXPECT_EQ(classes[1].classIndex, "22");
  // A class with no people gives empty arrays rather than failing, so callers can loop over them
  // without checks.
  EXPECT_TRUE(classes[1].teacherArray.empty());
  EXPECT_TRUE(classes[1].babyArray.empty());
  EXPECT_TRUE(classes[1].userArray.empty());
}

TEST(ReplyReaderTest, BabiesOfAClassAndOfTheAccount) {
  const auto members =
      recordsFromList(replyContent("get_class_baby.json"), "baby", babyFromClassMemberEntry);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].index, "301");
  EXPECT_EQ(members[0].birthday, "2021-03-04");
  EXPECT_EQ(members[0].avatarUrl, "http://img.example/dou dou.png");
  EXPECT_TRUE(members[0].active);
  EXPECT_EQ(members[1].birthday, nullopt);  // JSON null

  // A cached baby refreshed from the account's list keeps its picture and flag but
  // takes every listed field, a missing one included.
  const Json accountReply = replyContent("get_baby_info.json");
  // listEntries returns pointers into accountReply, so accountReply is kept in a named const for
  // as long as the pointers are used.
  const auto account = listEntries(accountReply, "baby");
  ASSERT_EQ(account.size(), 2u);
  BabyInfo cached;
  // A one-pixel image, so that a non-null avatar can be checked after the refresh.
  cached.avatar = std::make_shared<Image>(Image{1, 1, {1, 2, 3, 4}});
  cached.active = false;
  cached.hobby = "old hobby";
  cached.duty = "kept";
  // The refresh overwrites every field the account list covers. It leaves avatar, active and duty
  // as they were, because the list does not carry them.
  fillBabyFromAccountEntry(cached, *account[0]);
  EXPECT_EQ(cached.index, "301");
  EXPECT_EQ(cached.name, "Dou Dou");
  EXPECT_EQ(cached.sexuality, "0");
  EXPECT_EQ(cached.hobby, "drawing");
  EXPECT_EQ(cached.birthday, "2021-03-04");
  EXPECT_EQ(cached.avatarUrl, "http://img.example/dou dou.png");
  EXPECT_EQ(cached.className, "Sunflower 1");
  EXPECT_EQ(cached.schoolName, "Sunflower");
  EXPECT_EQ(cached.classIndex, "21");
  EXPECT_EQ(cached.schoolIndex, "7");
  EXPECT_EQ(cached.duty, "kept");
  EXPECT_FALSE(cached.active);
  ASSERT_NE(cached.avatar, nullptr);

  // Hobby and schoolIndex were set by the first refresh and are absent from this entry. They
  // become unset, which shows the refresh does not merge.
  fillBabyFromAccountEntry(cached, *account[1]);
  EXPECT_EQ(cached.index, "302");
  EXPECT_EQ(cached.hobby, nullopt);
  EXPECT_EQ(cached.schoolIndex, nullopt);
}

class ChatPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reply_ = replyContent("get_chat_record.json");
    // entries_ points into reply_, so reply_ must be assigned first and not replaced while the
    // pointers are in use.
    entries_ = listEntries(reply_, "chat");
    ASSERT_EQ(entries_.size(), 7u);
    // The reference time is parsed with the same pattern the chat entries use. The assert stops
    // SetUp if it cannot be read. sentText_ is that time as whole seconds since the epoch, which
    // is the form sendTime takes when the reply's time is used.
    auto d = dateFromStr("yyyy-MM-dd HH:mm:ss", "2026-12-12 10:00:00");
    ASSERT_TRUE(d);
    sent_ = *d;
    sentText_ = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                   sent_.time_since_epoch())
                                   .count());
  }
  // duration_cast truncates toward zero. Expected texts built here are therefore exact only for
  // whole-second times, or where truncation is what the reader does.
  std::string secondsText(std::chrono::system_clock::time_point t) const {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  }
  Json reply_;
  std::vector<const Json*> entries_;
  std::chrono::system_clock::time_point sent_;
  std::string sentText_;
};

TEST_F(ChatPollTest, ChatEntryWithEscapedContent) {
  // now is 60 s after the send time, so the reply's own time is well past the eight-second limit
  // and is used.
  auto m = chatMessageFromPollEntry(*entries_[0], sent_ + std::chrono::seconds(60));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->index, "9001");
  EXPECT_EQ(m->content, "你好，老师");
  EXPECT_EQ(m->senderIndex, "102");
  EXPECT_EQ(m->senderName, "Wang Wei");
  EXPECT_EQ(m->avatorUrl, "http://img.example/w.png");
  EXPECT_EQ(m->receiverIndex, "101");
  EXPECT_EQ(m->receiverName, "Li Na");
  EXPECT_EQ(m->status, "0");
  EXPECT_EQ(m->groupIndex, "-1");
  EXPECT_EQ(m->sendTime, sentText_);
  EXPECT_EQ(m->type, nullopt);
  EXPECT_EQ(m->timestamp, nullopt);
}

TEST_F(ChatPollTest, LeaveRequestKeepsEverythingButContent) {
  auto m = chatMessageFromPollEntry(*entries_[2], sent_ + std::chrono::seconds(60));
  ASSERT_TRUE(m);  // the line break inside the content is removed before reading
  EXPECT_EQ(m->index, "9003");
  EXPECT_EQ(m->content, nullopt);
  EXPECT_EQ(m->senderName, "Wang Wei");
  EXPECT_EQ(m->receiverName, "Li Na");
  EXPECT_EQ(m->status, "0");
  EXPECT_EQ(m->sendTime, sentText_);
}

TEST_F(ChatPollTest, UnknownTypeOrUnreadableContentMakesNoRecord) {
  const auto now = sent_ + std::chrono::seconds(60);
  EXPECT_FALSE(chatMessageFromPollEntry(*entries_[1], now));  // type "notice"
  EXPECT_FALSE(chatMessageFromPollEntry(*entries_[3], now));  // cut-off JSON
  // A record is made only from an object entry of a known type whose content can be read. Arrays
  // and plain texts make nothing.
  EXPECT_FALSE(chatMessageFromPollEntry(*entries_[4], now));  // content is a number
  EXPECT_FALSE(chatMessageFromPollEntry(Json::array(), now));
  EXPECT_FALSE(chatMessageFromPollEntry(Json("text"), now));
}

TEST_F(ChatPollTest, MessageTextThatDoesNotDecodeIsLeftUnset) {
  const auto now = sent_ + std::chrono::seconds(60);
  auto bad = chatMessageFromPollEntry(*entries_[5], now);  // Base64 of bytes FF FE
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->content, nullopt);
  EXPECT_EQ(bad->groupIndex, "21");
  // Entries 5 and 6 still yield records with other fields set; only content is left unset when its
  // text does not decode.
  auto empty = chatMessageFromPollEntry(*entries_[6], now);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, nullopt);
}

// The reply's send time is used only when the phone time is more than eight seconds after it. At
// 8.4 s it is used; at exactly 8 s, at 3 s, or when the phone time is earlier, sendTime becomes
// the phone time in seconds.
TEST_F(ChatPollTest, SendTimeFollowsTheEightSecondRule) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    milliseconds nowAfterSent;
    bool usesSentTime;
  };
  const std::vector<Case> cases = {
      {"60 s old", milliseconds(60000), true},
      {"9 s old", milliseconds(9000), true},
      {"8.4 s old", milliseconds(8400), true},
      {"exactly 8 s old", milliseconds(8000), false},
      {"3 s old", milliseconds(3000), false},
      {"30 s in the future", milliseconds(-30000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto now = sent_ + c.nowAfterSent;
    auto m = chatMessageFromPollEntry(*entries_[0], now);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->sendTime, c.usesSentTime ? sentText_ : secondsText(now));
  }
  // A time in another pattern cannot be read: the phone's time, rounded to seconds.
  const auto now = sent_ + milliseconds(600000 + 700);
  auto m = chatMessageFromPollEntry(*entries_[5], now);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sendTime, secondsText(sent_ + std::chrono::seconds(601)));
}

TEST(ReplyReaderTest, CommentsAndHistoryDecodeBase64OnlyWhenPresent) {
  const auto comments = recordsFromList(replyContent("get_expert_discuss.json"), "discuss",
                                        videoCommentFromEntry);
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].content, "Good lesson!");
  EXPECT_EQ(comments[0].index, "1");
  EXPECT_EQ(comments[0].senderName, "Li Na");
  EXPECT_EQ(comments[0].sendTime, "2026-12-12 19:05:00");
  // Comment content is Base64, and a value that does not decode leaves content unset while the
  // sender and time are still read.
  EXPECT_EQ(comments[1].content, nullopt);
  EXPECT_EQ(comments[2].content, nullopt);
  EXPECT_EQ(comments[2].senderName, "Zhao");

  const auto history = recordsFromList(replyContent("query_history_message.json"), "message",
                                       historyMessageFromEntry);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].content, "history one");
  EXPECT_EQ(history[0].sendtime, "2026-12-01 08:00:00");
  EXPECT_EQ(history[1].content, nullopt);
  EXPECT_EQ(history[2].content, nullopt);  // padding missing
  EXPECT_EQ(history[2].index, "3");
}

TEST(ReplyReaderTest, LiveCommentsFromTheCommentServerAreConfirmed) {
  // This fixture is a bare array, not a reply with content, so it is read with fixtureJson and
  // mapped entry by entry.
  const Json reply = fixtureJson("live_camera_discuss.json");
  ASSERT_TRUE(reply.is_array());
  std::vector<LiveCameraDiscuss> list;
  for (const Json& e : reply) list.push_back(liveCameraDiscussFromEntry(e));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].index, "25");
  EXPECT_EQ(list[0].cameraIndex, "11");
  EXPECT_EQ(list[0].content, "So cute");
  EXPECT_EQ(list[0].name, "Wang Wei");
  EXPECT_EQ(list[0].photoUrl, "http://img.example/w%20w.png");  // taken as sent
  EXPECT_EQ(list[0].replayIndex, "0");
  EXPECT_EQ(list[0].sendTime, "2026-12-12 09:00:00");
  EXPECT_EQ(list[0].userIndex, "102");
  // Every comment read from the comment server counts as sent, so isSendOK is true even for an
  // entry without a send time.
  EXPECT_TRUE(list[0].isSendOK);
  EXPECT_TRUE(list[1].isSendOK);
  EXPECT_EQ(list[1].sendTime, nullopt);
}

TEST(ReplyReaderTest, CookbookEmptyUrlStaysUnsetWhileEmptyPhotoIsKept) {
  const auto dishes = recordsFromList(replyContent("query_school_cookbook.json"), "cookbook",
                                      cookbookFromEntry);
  ASSERT_EQ(dishes.size(), 2u);
  EXPECT_EQ(dishes[0].index, "1");
  EXPECT_EQ(dishes[0].date, "2026-12-14");
  EXPECT_EQ(dishes[0].type, "lunch");
  EXPECT_EQ(dishes[0].name, "Rice and fish");
  EXPECT_EQ(dishes[0].photourl, "http://img.example/fish rice.jpg");
  EXPECT_EQ(dishes[0].ingredients, "rice, fish");
  EXPECT_EQ(dishes[0].cookDesc, "Steamed");
  EXPECT_EQ(dishes[0].url, "http://example/dish?id=1");
  // An empty photourl is kept as "" while an empty url becomes unset. Callers testing url for
  // presence rely on this difference.
  EXPECT_EQ(dishes[1].photourl, "");
  EXPECT_EQ(dishes[1].url, nullopt);
}

TEST(ReplyReaderTest, NoticesFromTheListAndFromASentNotice) {
  const Json content = replyContent("get_notify.json");
  ASSERT_TRUE(content.contains("notifications"));
  // The notice list sits one level deeper, under "notifications", so that object is passed as the
  // reply whose "notify" list is read.
  const auto notices =
      recordsFromList(content.at("notifications"), "notify", noticeFromNotifyEntry);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].notifyID, "71");
  EXPECT_EQ(notices[0].title, "Sports day");
  EXPECT_EQ(notices[0].type, "0");
  EXPECT_EQ(notices[0].notifytime, "2026-12-10 09:00:00");
  EXPECT_EQ(notices[0].detailUrl, "http://example/n?id=71");
  EXPECT_EQ(notices[0].imgurl, "http://img.example/sports day.jpg");
  EXPECT_EQ(notices[0].content, "Bring trainers");
  EXPECT_EQ(notices[0].msg, nullopt);
  EXPECT_EQ(notices[1].detailUrl, "");
  EXPECT_EQ(notices[1].imgurl, "");
  // A summary that is not an object gives neither picture nor text.
  EXPECT_EQ(notices[2].imgurl, nullopt);
  EXPECT_EQ(notices[2].content, nullopt);

  const Json sentReply = replyContent("teacher_send_notify.json");
  const auto sent = listEntries(sentReply, "notify");
  ASSERT_EQ(sent.size(), 1u);
  // The sent-notice reply does not carry content or type. The reader takes them from the caller's
  // arguments, and an empty type argument stays "".
  const NoticeInfo n = noticeFromSentEntry(*sent[0], "Bring coats", "");
  EXPECT_EQ(n.content, "Bring coats");
  EXPECT_EQ(n.type, "");
  EXPECT_EQ(n.detailUrl, "http://example/n?id=80");
  EXPECT_EQ(n.notifytime, "2026-12-12 11:00:00");
  EXPECT_EQ(n.notifyID, "80");
  EXPECT_EQ(n.title, nullopt);
}

TEST(ReplyReaderTest, RewardsAndRewardKinds) {
  const auto prizes =
      recordsFromList(replyContent("get_baby_prize.json"), "prize", prizeFromEntry);
  ASSERT_EQ(prizes.size(), 2u);
  EXPECT_EQ(prizes[0].babyIndex, "301");
  EXPECT_EQ(prizes[0].prizename, "Star of the week");
  EXPECT_EQ(prizes[0].prizetime, "2026-12-11");
  EXPECT_EQ(prizes[0].expiretime, "2026-12-18");
  // The reward reader does not link the reward to a baby record; baby stays unset, and babyIndex
  // alone identifies the child.
  EXPECT_FALSE(prizes[0].baby);
  EXPECT_EQ(prizes[1].expiretime, nullopt);

  const auto kinds =
      recordsFromList(replyContent("get_prize_type.json"), "prize", prizeCategoryFromEntry);
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0].index, "1");
  EXPECT_EQ(kinds[0].name, "Star of the week");
  EXPECT_EQ(kinds[0].prizeDesc, "For kindness");
  EXPECT_EQ(kinds[1].prizeDesc, nullopt);
}

// Every reader must accept null, array, number, text and empty object entries without failing.
// Each gives a record with its fields unset, and listEntries gives no entries.
TEST(ReplyReaderTest, EntriesOfTheWrongShapeGiveEmptyRecords) {
  const std::vector<Json> shapes = {Json(), Json::array({1, 2}), Json(42), Json("text"),
                                    Json::object()};
  for (const Json& e : shapes) {
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(cameraFromListEntry(e).index, nullopt);
    EXPECT_EQ(cameraFromLectureEntry(e).host, nullopt);
    EXPECT_FALSE(personFromContactEntry(e).regeistUser);
    EXPECT_EQ(classFromEntry(e).classIndex, nullopt);
    EXPECT_EQ(babyFromClassEntry(e).index, nullopt);
    EXPECT_EQ(noticeFromNotifyEntry(e).imgurl, nullopt);
    EXPECT_EQ(cookbookFromEntry(e).url, nullopt);
    EXPECT_EQ(videoCommentFromEntry(e).content, nullopt);
    EXPECT_TRUE(listEntries(e, "cameras").empty());
  }
  // A missing "played_times" on a non-object still reads "0": nothing was sent.
  EXPECT_EQ(cameraFromListEntry(Json(42)).playedTimes, "0");
  const Json notAList = Json::parse(R"({"cameras": {"index": "1"}})");
  // listEntries finds entries only when the named key holds an array; an object under the key
  // gives nothing.
  EXPECT_TRUE(listEntries(notAList, "cameras").empty());
}

// The decoder is strict: it needs padding, allows no blanks, accepts padding only at the end, and
// the decoded bytes must be UTF-8. Empty input gives an empty text, not unset.
TEST(ReplyReaderTest, Base64Text) {
  struct Case {
    std::string in;
    Text out;
  };
  const std::vector<Case> cases = {
      {"U2VlIHlvdSBhdCA1", "See you at 5"},
      {"aGlzdG9yeSBvbmU=", "history one"},
      {"YQ==", "a"},
      {"", ""},
      {"YQ", nullopt},         // padding missing
      {"YQ=a", nullopt},       // data after padding
      {"Y Q==", nullopt},      // blank inside
      {"=YQ=", nullopt},       // padding first
      {"//4=", nullopt},       // decodes, but not UTF-8
      {"5L2g5aW977yM6ICB5biI", "你好，老师"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(textFromBase64(c.in), c.out);
  }
}

// Texts are read like a leading integer: blanks are skipped, a sign is allowed, and reading stops
// at the first non-digit. A text with no leading digits gives 0. Out-of-range values clamp to
// INT64_MAX or INT64_MIN. Floating numbers truncate (1.9 gives 1). Booleans, arrays and a null
// pointer give 0.
TEST(ReplyReaderTest, IntegerReadingOfReplyValues) {
  struct Case {
    Json in;
    int64_t out;
  };
  const std::vector<Case> cases = {
      {Json("1"), 1},         {Json(" 1"), 1},        {Json("+1x"), 1},
      {Json("-3"), -3},       {Json("x1"), 0},        {Json(""), 0},
      {Json(1), 1},           {Json(1.9), 1},         {Json(true), 0},
      {Json::array(), 0},     {Json("99999999999999999999"), INT64_MAX},
      {Json("-99999999999999999999"), INT64_MIN},     {Json(18446744073709551615ull), INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.dump());
    EXPECT_EQ(integerFromValue(&c.in), c.out);
  }
  EXPECT_EQ(integerFromValue(nullptr), 0);
}

}  // namespace
}  // namespace kv::model
