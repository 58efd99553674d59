// Notices and news with their caches and the moments hand-off, sent notices, the
// cookbook and rewards, against the stand-in.
#include "Classes/model/Image.h"
#include "Platform/Core/Crypto.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;
using Ids = std::vector<std::string>;

// Each test signs in against a test server whose account holds notice 1 (notifytype "0"), news 2
// (notifytype "2") and topic 77.
class NoticeActionsTest : public sessiontest::SchoolFixture {
 protected:
  // Builds one entry the way the server's reply carries it. The notifytype doubles as "type", and
  // the title and summary content come from the index, so "3" gives "N3" and "C3" with an empty
  // picture address.
  static json notice(const std::string& index, const std::string& notifytype, const std::string& time) {
    return {{"index", index},   {"notifytype", notifytype}, {"type", notifytype},
            {"sendtime", time}, {"title", "N" + index},     {"summary", {{"content", "C" + index}, {"imgurl", ""}}}};
  }
  static std::vector<std::string> ids(const std::vector<kv::model::NoticeInfo>& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.notifyID.value_or("-"));
    return out;
  }
  // Fills the notice cache with notice 1 and the news cache with news 2.
  void fillBoth(kv::MyCameraUser& u) {
    int64_t error = -9;
    // After the phone come two empty strings, the second being the send time to page back from
    // (see StandInPagesNoticesBackInTime), then a page size of "8", the type, the notifytype and
    // the refresh flag.
    u.getNotify(sessiontest::kPhone, "", "", "8", "0", "0", true, error);
    u.getNotify(sessiontest::kPhone, "", "", "8", "0", "2", true, error);
    // An ASSERT in this helper ends only the helper, so the calling loop still goes on to its own
    // checks.
    ASSERT_EQ(ids(u.noticeArray()), Ids{"1"});
    ASSERT_EQ(ids(u.newsArray()), Ids{"2"});
  }
  void SetUp() override {
    SchoolFixture::SetUp();
    server.setAccountData(
        sessiontest::kPhone,
        {{"notices", {notice("1", "0", "2026-01-01 09:00:00"), notice("2", "2", "2026-01-02 09:00:00")}},
         {"topics", {{{"index", "77"}}}}});
  }
  // Topics 1 to 10 in the store, topic 10 with the comments -1 (added on this phone), 0
  // and 5.
  void storeTopics() {
    // Runs before caching on every row, so topics stored by a previous row, 77 among them, do not
    // carry over and each row starts from exactly topics 1 to 10.
    ASSERT_TRUE(topics->reserveCount(0));
    json list = json::array();
    for (int i = 1; i <= 10; ++i) list.push_back({{"index", std::to_string(i)}});
    // Only topic 10 gets comments, so storedComments() reads 3 before each call.
    list.back()["discuss"] = {{{"index", -1}}, {{"index", 0}}, {{"index", 5}}};
    ASSERT_TRUE(topics->cacheTopic(list, "17"));
  }
};

// One row of the cache rules: for a given type, notifytype and refresh flag, what the notice
// cache, news cache and stored moments hold after getNotify.
struct CacheRuleCase {
  std::string type;
  std::string notifytype;
  bool refresh;
  Ids notices;  // after the call (notice 1 again when notifytype is "0", news 2 when "2")
  Ids news;
  std::vector<int64_t> topics;  // stored afterwards (topics 1 to 10 before; the reply has 77)
  int64_t comments;             // stored afterwards (3 before)
};

TEST_F(NoticeActionsTest, CacheRulesFirstMatchOnly) {
  const std::vector<int64_t> all = {77, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  // Only the first rule matching the type applies. Type "0" follows the refresh flag for the cache
  // named by notifytype: with refresh the reply's entry replaces that cache, and without it the
  // entry is appended. Type "-1" empties both caches first. Types "4" and "2" skip the refresh
  // rule, so "4/0 refresh" still appends notice 1. Likewise "2/2 refresh" appends news 2 while
  // pruning the moments: comments -1 and 0 drop (3 becomes 1) and topics 1 and 2 go, leaving 10
  // down to 3 plus 77.
  const std::vector<CacheRuleCase> cases = {
      {"0", "0", true, {"1"}, {"2"}, all, 3},
      {"0", "0", false, {"1", "1"}, {"2"}, all, 3},
      {"0", "2", true, {"1"}, {"2"}, all, 3},
      {"0", "2", false, {"1"}, {"2", "2"}, all, 3},
      {"-1", "0", false, {"1"}, {}, all, 3},  // both emptied whatever the refresh flag
      {"-1", "2", false, {}, {"2"}, all, 3},
      {"4", "0", true, {"1", "1"}, {"2"}, all, 3},  // only the chat history
      {"2", "0", false, {"1", "1"}, {"2"}, all, 3},
      // The comments -1 and 0 go, 8 topics are kept, then the reply's is added.
      {"2", "2", true, {"1"}, {"2", "2"}, {77, 10, 9, 8, 7, 6, 5, 4, 3}, 1},
  };
  auto& u = signedIn();
  for (const auto& c : cases) {
    // All rows run in one test, so the label names the failing row in every message.
    const std::string label = c.type + "/" + c.notifytype + (c.refresh ? " refresh" : "");
    // Caches and topics are rebuilt per row, so each result depends only on that row's call.
    fillBoth(u);
    storeTopics();
    // Starting at -9 shows that the call itself set the code to 0.
    int64_t error = -9;
    const auto result = u.getNotify(sessiontest::kPhone, "", "", "8", c.type, c.notifytype, c.refresh, error);
    EXPECT_EQ(error, 0) << label;
    ASSERT_TRUE(result.has_value()) << label;
    ASSERT_TRUE(result->notify.has_value()) << label;
    // The server answers with the one seeded entry of the requested notifytype.
    EXPECT_EQ(result->notify->size(), 1u) << label;
    EXPECT_EQ(ids(u.noticeArray()), c.notices) << label;
    EXPECT_EQ(ids(u.newsArray()), c.news) << label;
    EXPECT_EQ(storedTopics(), c.topics) << label;
    EXPECT_EQ(storedComments(), c.comments) << label;
  }
}

TEST_F(NoticeActionsTest, TopicsOfTheReplyAreStoredAndARefusalStoresNothing) {
  auto& u = signedIn();
  // A reply with notifications but neither "notify" nor "topic" still returns a value, with no
  // notice list and nothing stored.
  server.setActionReply("get_notify", Reply::ok({{"notifications", {{"notify", json::array()}}}}));
  int64_t error = -9;
  const auto result = u.getNotify(sessiontest::kPhone, "", "", "8", "0", "0", false, error);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->notify.has_value());  // no "notify" key
  EXPECT_TRUE(storedTopics().empty()) << "a reply without topics stores none";

  // The index arrives as the text "4" and is stored as the number 4.
  server.setActionReply("get_notify", Reply::ok({{"notifications", {{"topic", {{{"index", "4"}}}}}}}));
  u.getNotify(sessiontest::kPhone, "", "", "8", "0", "0", false, error);
  EXPECT_EQ(storedTopics(), std::vector<int64_t>{4});

  // A refusal stores nothing new.
  server.setActionReply("get_notify", Reply::code(3));
  // A refusal still returns a value, dereferenced here, with no notice list. The code 3 lands in
  // error and the earlier topic stays.
  EXPECT_FALSE(u.getNotify(sessiontest::kPhone, "", "", "8", "2", "0", false, error)->notify.has_value());
  EXPECT_EQ(error, 3);
  EXPECT_EQ(storedTopics(), std::vector<int64_t>{4});
}

TEST_F(NoticeActionsTest, EmptyNumberSendsNothingAndLeavesTheCaches) {
  auto& u = signedIn();
  fillBoth(u);
  server.clearRequests();
  int64_t error = 0;
  // Without a phone number the call returns nothing and sets -1 before any rule runs, though type
  // "-1" with refresh would otherwise empty both caches.
  EXPECT_FALSE(u.getNotify("", "", "", "8", "-1", "0", true, error).has_value());
  EXPECT_EQ(error, -1);
  EXPECT_EQ(u.noticeArray().size(), 1u);
  EXPECT_EQ(u.newsArray().size(), 1u);
  // Type "2" with refresh would prune the moments; an empty number skips that too.
  EXPECT_FALSE(u.getNotify("", "", "", "8", "2", "0", true, error).has_value());
  EXPECT_EQ(storedTopics(), std::vector<int64_t>{77}) << "the moments are left alone too";
  EXPECT_EQ(u.reportNoticeStatus("", "1", "1"), -1);
  // None of the calls above reached the server.
  EXPECT_TRUE(server.requests().empty());

  // Signed out: the rules apply, nothing is sent, the answer is empty.
  u.setSessionStatus(kv::kSessionDisconnected);
  // With a number but no session the rules do run: type "-1" empties the notice cache, and the
  // result has a value without a notice list.
  const auto result = u.getNotify(sessiontest::kPhone, "", "", "8", "-1", "0", false, error);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->notify.has_value());
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(u.noticeArray().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NoticeActionsTest, StandInPagesNoticesBackInTime) {
  json notices = json::array();
  for (int i = 1; i <= 5; ++i)
    notices.push_back(notice(std::to_string(i), "0", "2026-01-0" + std::to_string(i) + " 09:00:00"));
  server.setAccountData(sessiontest::kPhone, {{"notices", notices}});
  auto& u = signedIn();
  int64_t error = -9;
  // Refreshing with a page size of "2" keeps the two newest notices, 5 and 4.
  u.getNotify(sessiontest::kPhone, "", "", "2", "0", "0", true, error);
  EXPECT_EQ(ids(u.noticeArray()), (Ids{"5", "4"}));
  // Passing notice 4's send time asks for the page before it. Without refresh, 3 and 2 are
  // appended after 5 and 4.
  u.getNotify(sessiontest::kPhone, "", *u.noticeArray().back().notifytime, "2", "0", "0", false, error);
  EXPECT_EQ(ids(u.noticeArray()), (Ids{"5", "4", "3", "2"}));
}

TEST_F(NoticeActionsTest, SentNoticeByKindWithItsPicture) {
  auto& u = signedIn();
  kv::model::Image picture;
  picture.width = 2;
  picture.height = 1;
  // Two pixels, red then blue, as RGBA bytes. Comparing the decoded pixels below shows that the
  // PNG round trip loses nothing.
  picture.rgba = {255, 0, 0, 255, 0, 0, 255, 255};
  EXPECT_EQ(queued([&] { return u.sendNotice("Trip", "7", &picture); }), 0);
  const auto content = sentContent("teacher_send_notify");
  EXPECT_EQ(content.value("type", ""), "2");  // whatever type is given
  EXPECT_EQ(content.value("phototype", ""), "png");
  // The photo is sent as Base64 text. Decoding it and then the PNG must give back the same pixels.
  const auto png = platform::base64Decode(content.value("photo", ""));
  ASSERT_TRUE(png);
  const auto decoded = kv::model::decodeImage(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->rgba, picture.rgba);
  const auto cached = u.noticeArray();
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].content, "Trip");
  EXPECT_EQ(cached[0].type, "7");  // the type argument lands in the cache
  EXPECT_TRUE(cached[0].notifyID.has_value());
  EXPECT_TRUE(cached[0].detailUrl->rfind(server.baseUrl(), 0) == 0);  // percent-decoded address

  // A refusal adds nothing.
  server.setActionReply("teacher_send_notify", Reply::code(9));
  // The server's code 9 is returned as it stands and the cache keeps one entry. A SOAP fault
  // instead gives -1.
  EXPECT_EQ(queued([&] { return u.sendNotice("Again", "", nullptr); }), 9);
  EXPECT_EQ(u.noticeArray().size(), 1u);
  server.setActionReply("teacher_send_notify", Reply::soapFault());
  EXPECT_EQ(queued([&] { return u.sendNotice("Again", "", nullptr); }), -1);

  // A parent has no notice to send: nothing goes out.
  kv::Clientkind::setKind(kv::kClientKindParent);
  server.clearRequests();
  EXPECT_EQ(u.sendNotice("Hi", "", nullptr), -1);
  EXPECT_EQ(u.queuedRequestCount(), 0u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(NoticeActionsTest, CookbookGroupsByDayThenKindAndIsEmptiedBeforeEveryCall) {
  server.setAccountData(sessiontest::kPhone, {{"cookbook",
                                               {{{"index", "1"}, {"date", "2015-05-04"}, {"type", "1"}},
                                                {{"index", "2"}, {"date", "2015-05-04"}, {"type", "2"}},
                                                {{"index", "3"}, {"date", "2015-05-05"}, {"type", "1"}},
                                                {{"index", "4"}, {"date", "2015-05-04"}, {"type", "1"}}}}});
  auto& u = signedIn();
  int64_t error = -9;
  // Dishes 1, 2 and 4 share 2015-05-04 and dish 3 is alone on 2015-05-05. The date-to-type map
  // therefore has two days, and the first has type "1" (dishes 1 and 4) and type "2" (dish 2).
  const auto dishes = u.getCookbookBabyIndex("301", "3", "2015-05-01", "2015-05-31", false, error);
  ASSERT_TRUE(dishes.has_value());
  ASSERT_EQ(dishes->size(), 2u);
  const auto& first = dishes->at("2015-05-04");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first.at("1").size(), 2u);
  EXPECT_EQ(first.at("1")[0].index, "1");  // reply order
  EXPECT_EQ(first.at("1")[1].index, "4");
  EXPECT_EQ(dishes->at("2015-05-05").at("1").size(), 1u);
  EXPECT_EQ(u.cacheCookbooks().size(), 2u);

  // A failed call leaves the cache empty.
  server.setActionReply("query_school_cookbook", Reply::code(4));
  // A refused call returns nothing and writes its code 4. The cache stays empty because it is
  // emptied before each call.
  EXPECT_FALSE(u.getCookbookBabyIndex("301", "3", "", "", true, error).has_value());
  EXPECT_EQ(error, 4);
  EXPECT_TRUE(u.cacheCookbooks().empty());
  // An accepted reply without a cookbook also returns nothing, but the error is 0.
  server.setActionReply("query_school_cookbook", Reply::ok(json::object()));
  EXPECT_FALSE(u.getCookbookBabyIndex("301", "3", "", "", true, error).has_value());
  EXPECT_EQ(error, 0);
}

TEST_F(NoticeActionsTest, RewardsKindsAndGivingOne) {
  server.setAccountData(
      sessiontest::kPhone,
      {{"prize_types", {{{"index", "1"}, {"name", "Flower"}, {"description", "Good"}}}},
       {"prizes", {{{"baby_index", "301"}, {"name", "Star"}, {"prizetime", "2015-05-04 10:00:00"}}}}});
  auto& u = signedIn();
  int64_t error = -9;
  const auto kinds = queued([&] { return u.getSupportPrize(error); });
  EXPECT_EQ(error, 0);
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_EQ(kinds[0].prizeDesc, "Good");
  // Giving an existing kind answers 0. The unknown kind 99 answers 1.
  EXPECT_EQ(queued([&] { return u.issueBabyPrize("301", "1", "1"); }), 0);
  EXPECT_EQ(queued([&] { return u.issueBabyPrize("301", "99", "1"); }), 1);
  // The list holds the seeded Star first and then the Flower just given, named after kind 1. The
  // refused kind 99 adds nothing.
  const auto prizes = u.getBabyPrize("301", "2015-01-01", false, error);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(prizes.size(), 2u);
  EXPECT_EQ(prizes[0].prizename, "Star");
  EXPECT_EQ(prizes[1].prizename, "Flower");

  // The rewards query writes its code.
  server.setActionReply("get_baby_prize", Reply::code(5));
  error = -9;
  EXPECT_TRUE(u.getBabyPrize("301", "", false, error).empty());
  EXPECT_EQ(error, 5);

  // Kinds are read whatever the code; without a reply -1 and none.
  Reply refused = Reply::ok({{"prize", {{{"index", "2"}, {"name", "Late"}}}}});
  // An accepted reply that carries the code 6 still has its kinds read, and the code is reported.
  refused.errorcode = 6;
  server.setActionReply("get_prize_type", refused);
  EXPECT_EQ(queued([&] { return u.getSupportPrize(error); }).size(), 1u);
  EXPECT_EQ(error, 6);
  // A SOAP fault gives no kinds and -1. The same fault makes issueBabyPrize return -1 below.
  server.setActionReply("get_prize_type", Reply::soapFault());
  EXPECT_TRUE(queued([&] { return u.getSupportPrize(error); }).empty());
  EXPECT_EQ(error, -1);
  server.setActionReply("issued_baby_prize", Reply::soapFault());
  EXPECT_EQ(queued([&] { return u.issueBabyPrize("301", "1", "1"); }), -1);

  // Signed out: -1 at once, nothing queued.
  u.setSessionStatus(kv::kSessionDisconnected);
  // Without a session each call answers -1 at once and queues nothing.
  EXPECT_EQ(u.issueBabyPrize("301", "1", "1"), -1);
  EXPECT_TRUE(u.getSupportPrize(error).empty());
  EXPECT_EQ(error, -1);
  EXPECT_EQ(u.queuedRequestCount(), 0u);
}

}  // namespace
