// The moments cache over a store on a temporary file: merging reply topics, likes,
// comments, trimming, listing and the pending list; chat rows' numbering.
#include "Classes/model/TopicInfoManager.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "Classes/model/ChatInfo.h"
#include "Classes/model/KinderviewStore.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/MainQueue.h"

namespace kv::model {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Predicate;

// Builds one reply topic with its index as text. The theme is sent Base64-encoded and only when
// the title is non-empty, so topic(n) alone lets a test check that an absent theme keeps the
// stored title.
json topic(int index, const std::string& title = "") {
  json t = {{"index", std::to_string(index)}, {"sender_user_index", "3"}, {"sender_user_name", "Wang"}};
  if (!title.empty()) t["theme"] = platform::base64Encode(title);
  return t;
}

// Builds one reply comment with a numeric index, unlike the text index in topic. The photo address
// keeps its escape, so tests can see that comment addresses are stored as received.
json comment(int index, const std::string& text, const std::string& time) {
  return {{"index", index},
          {"discuss_content", platform::base64Encode(text)},
          {"discuss_senduser_index", "4"},
          {"discuss_senduser_name", "Li"},
          {"discuss_senduser_photourl", "http://x.invalid/a%20b.png"},
          {"discuss_receiver_name", "Wang"},
          {"sendtime", time}};
}

class TopicInfoManagerTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, which is why it gets tmpl.data() and root is set from tmpl
  // afterwards. The main queue is reset and bound to this thread before the store is opened, so
  // the store and manager use a fresh queue.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv-moments-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    platform::MainQueue::resetForTesting();
    platform::MainQueue::bindToCurrentThread();
    auto opened = platform::ObjectStore::open(root / kStoreName, kinderviewModel());
    ASSERT_TRUE(opened.store) << opened.status.message;
    store = opened.store;
    manager = std::make_unique<TopicInfoManager>(store);
  }
  void TearDown() override {
    // The manager holds the store, so it is released first. remove_all takes an error code so that
    // a cleanup failure does not throw out of TearDown.
    manager.reset();
    store.reset();
    platform::MainQueue::resetForTesting();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Lists topics through localTopics, which filters and orders them, so it can differ from
  // stored().
  std::vector<int32_t> listed() {
    std::vector<int32_t> out;
    for (const auto& t : manager->localTopics()) out.push_back(t.index());
    return out;
  }
  std::vector<int64_t> stored() {
    std::vector<int64_t> out;
    // Reads every topic row straight from the store, sorted by index with false meaning
    // descending, as the expected {9, 7} orders show.
    auto rows = store->mainContext().fetch({TopicInfo::kEntity, Predicate(), {{"index", false}}});
    for (const auto& r : *rows) out.push_back(r->integer("index"));
    return out;
  }
  TopicInfo storedTopic(int index) { return TopicInfo(store->mainContext().first(TopicInfo::kEntity, "index", index)); }

  fs::path root;
  std::shared_ptr<platform::ObjectStore> store;
  std::unique_ptr<TopicInfoManager> manager;
};

TEST_F(TopicInfoManagerTest, ReserveCountKeepsTheHighestIndexes) {
  struct Case {
    std::vector<int> before;
    int64_t n;
    std::vector<int64_t> after;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{9, 7, 5, 3}, 2, {9, 7}, true}, {{9, 7}, 2, {9, 7}, true},     {{9}, 2, {9}, true},
      {{9, 7, 5, 3}, 0, {}, true},     {{9, 7, -1, 0}, 1, {9}, true}, {{9, 7, 5}, -1, {9, 7, 5}, false},
  };
  for (const auto& c : cases) {
    // reserveCount(0) empties the store first, so each case starts with only its own topics.
    ASSERT_TRUE(manager->reserveCount(0));
    json topics = json::array();
    for (int i : c.before) topics.push_back(topic(i));
    ASSERT_TRUE(manager->cacheTopic(topics, "17"));
    // reserveCount keeps the n highest indexes and drops index -1 and 0 before any higher one, so
    // {9, 7, -1, 0} with n = 1 keeps {9}. A negative n returns false and leaves the rows as they
    // were.
    EXPECT_EQ(manager->reserveCount(c.n), c.ok) << c.n;
    EXPECT_EQ(stored(), c.after) << c.n;
  }
}

TEST_F(TopicInfoManagerTest, StoredTopicIsUpdatedInPlace) {
  json first = topic(5, "第一条");
  first["photourl"] = {"http://x.invalid/p%201.jpg", "http://x.invalid/%E5%9B%BE.jpg"};
  first["sender_user_photo"] = "http://x.invalid/me%20.png";
  first["sendtime"] = "2026-03-01 08:00:00";
  first["discuss"] = json::array({comment(11, "好", "2026-03-01 09:00:00")});
  ASSERT_TRUE(manager->cacheTopic(json::array({first}), "17"));
  const auto key = storedTopic(5).object()->objectID();

  json second = topic(5);  // no theme: the title stays
  second["discuss"] = json::array({comment(12, "second", "2026-03-01 10:00:00")});
  second.erase("sender_user_name");  // an absent name clears it
  ASSERT_TRUE(manager->cacheTopic(json::array({second}), "17"));

  TopicInfo t = storedTopic(5);
  ASSERT_TRUE(t);
  // The same object ID shows the second reply updated the stored row instead of inserting a new
  // one.
  EXPECT_EQ(t.object()->objectID(), key);
  EXPECT_EQ(t.title(), "第一条");
  EXPECT_TRUE(t.photoArray().empty()) << "the new list replaces the old";
  EXPECT_TRUE(t.available());
  EXPECT_FALSE(t.selfSupport());
  ASSERT_EQ(t.comments().size(), 2u);
  EXPECT_EQ(t.sortedComments()[0].content(), "好");
  EXPECT_EQ(t.sortedComments()[0].sender().avatarUrl(), "http://x.invalid/a%20b.png") << "as received";
  EXPECT_EQ(t.sortedComments()[0].recvName(), "Wang");
  ASSERT_TRUE(t.sender());
  EXPECT_EQ(t.sender().index(), 3);
  // An absent sender name clears the stored name, but an absent sender photo keeps the stored
  // address. The two fields are merged differently.
  EXPECT_FALSE(t.sender().name().has_value());
  EXPECT_EQ(t.sender().avatarUrl(), "http://x.invalid/me .png") << "kept: the second reply had none";
  // Two people remain, the sender 3 and the commenter 4, so a repeated person is matched to one
  // stored record rather than added again.
  EXPECT_EQ(store->mainContext().count(UserInfo::kEntity), 2) << "one record per person";
}

TEST_F(TopicInfoManagerTest, PhotoAddressesAreDecodedOrKeptRaw) {
  json t = topic(6);
  t["photourl"] = {"http://x.invalid/a+b%20c.jpg", "http://x.invalid/%E5%9B%BE.jpg", "http://x.invalid/%FF%FE.jpg", 42};
  ASSERT_TRUE(manager->cacheTopic(json::array({t}), "17"));
  // "+" and "%20" become blanks and a UTF-8 escape is decoded. An escape that is not UTF-8 is kept
  // as sent, and the non-text entry 42 is dropped.
  EXPECT_EQ(storedTopic(6).photoArray(),
            (std::vector<std::string>{"http://x.invalid/a b c.jpg", "http://x.invalid/图.jpg",
                                      "http://x.invalid/%FF%FE.jpg"}));
}

TEST_F(TopicInfoManagerTest, LikesSetTheListAndOnlyEverSetSelfSupport) {
  json liked = topic(8);
  liked["support"] = {{{"user_index", "17"}, {"user_name", "Me"}},
                      {{"user_index", 21}, {"user_name", "Zhao"}},
                      {{"user_index", "30"}}};  // no name: adds none
  ASSERT_TRUE(manager->cacheTopic(json::array({liked}), "17"));
  // The own index "17" matches the text user_index. The entry with no user_name adds no name but
  // could still count for the own-index check.
  EXPECT_TRUE(storedTopic(8).selfSupport());
  EXPECT_EQ(storedTopic(8).supportArray(), (std::vector<std::string>{"Me", "Zhao"}));

  json unliked = topic(8);
  unliked["support"] = {{{"user_index", 21}, {"user_name", "Zhao"}}};
  ASSERT_TRUE(manager->cacheTopic(json::array({unliked}), "17"));
  // The second reply no longer lists the own index, yet selfSupport stays true, while the name
  // list is replaced.
  EXPECT_TRUE(storedTopic(8).selfSupport());
  EXPECT_EQ(storedTopic(8).supportArray(), (std::vector<std::string>{"Zhao"}));

  // The number form of the own index matches too; an empty own index matches nothing.
  json other = topic(9);
  other["support"] = {{{"user_index", 21}, {"user_name", "Zhao"}}, {{"user_name", "NoIndex"}}};
  ASSERT_TRUE(manager->cacheTopic(json::array({other}), "21"));
  EXPECT_TRUE(storedTopic(9).selfSupport());
  json none = topic(10);
  none["support"] = {{{"user_name", "NoIndex"}}};
  ASSERT_TRUE(manager->cacheTopic(json::array({none}), ""));
  EXPECT_FALSE(storedTopic(10).selfSupport());
}

TEST_F(TopicInfoManagerTest, CommentMovedBetweenTopicsEndsUnderTheLatest) {
  json a = topic(1);
  a["discuss"] = json::array({comment(50, "moving", "2026-03-01 09:00:00")});
  json b = topic(2);
  ASSERT_TRUE(manager->cacheTopic(json::array({a, b}), "17"));
  b["discuss"] = json::array({comment(50, "moving", "2026-03-01 09:00:00")});
  ASSERT_TRUE(manager->cacheTopic(json::array({b}), "17"));
  // A comment is matched by its index across topics, so index 50 moves to topic 2, leaving one
  // Comment row with no copy under topic 1.
  EXPECT_TRUE(storedTopic(1).comments().empty());
  ASSERT_EQ(storedTopic(2).comments().size(), 1u);
  EXPECT_EQ(storedTopic(2).comments()[0].topic().index(), 2);
  EXPECT_EQ(store->mainContext().count(Comment::kEntity), 1);
}

TEST_F(TopicInfoManagerTest, LocalTopicsListsOnlyPositiveIndexesHighestFirst) {
  json topics = json::array({topic(3), topic(-1), topic(12), topic(0), {{"theme", "no index"}}});
  ASSERT_TRUE(manager->cacheTopic(topics, "17"));
  EXPECT_EQ(listed(), (std::vector<int32_t>{12, 3}));
  // Topics 3, -1, 12 and 0 are stored, and the entry without an index merges into topic 0, giving
  // 4 rows while localTopics shows only 12 and 3.
  EXPECT_EQ(stored().size(), 4u) << "a missing index reads 0 and joins topic 0";
  EXPECT_TRUE(manager->reserveCount(2));
  EXPECT_EQ(stored(), (std::vector<int64_t>{12, 3}));
  // Reply values of the wrong shape change nothing and break nothing.
  EXPECT_FALSE(manager->cacheTopic(json("not a list"), "17"));
  // An array with junk entries is still accepted and returns true, while a non-array reply returns
  // false. Neither changes the listed topics.
  EXPECT_TRUE(manager->cacheTopic(json::array({1, "x", nullptr, {{"index", {1, 2}}, {"discuss", "no"}}}), "17"));
  EXPECT_EQ(listed(), (std::vector<int32_t>{12, 3}));
}

TEST_F(TopicInfoManagerTest, SortedCommentsByTimeOfDayAndDay) {
  json t = topic(4);
  t["discuss"] = json::array({comment(1, "late", "2026-03-02 18:30:00"), comment(2, "earlier day", "2026-03-01 23:59:59"),
                  comment(3, "early", "2026-03-02 07:05:00")});
  ASSERT_TRUE(manager->cacheTopic(json::array({t}), "17"));
  std::vector<std::string> texts;
  for (const auto& c : storedTopic(4).sortedComments()) texts.push_back(c.content().value_or("?"));
  // Comments are ordered by full date and time, ascending, regardless of the order they arrived
  // in.
  EXPECT_EQ(texts, (std::vector<std::string>{"earlier day", "early", "late"}));
}

TEST_F(TopicInfoManagerTest, DeleteAllCommentsAndDeleteTopic) {
  json t = topic(4);
  t["discuss"] = json::array({comment(-1, "local", "2026-03-02 18:30:00"), comment(0, "zero", "2026-03-01 23:59:59"),
                  comment(7, "kept", "2026-03-02 07:05:00")});
  ASSERT_TRUE(manager->cacheTopic(json::array({t, topic(5)}), "17"));
  // The indexes are matched as text, and comments -1 and 0 are removed while 7 stays.
  ASSERT_TRUE(manager->deleteAllComments(Predicate::equal("index", "-1") || Predicate::equal("index", "0")));
  ASSERT_EQ(storedTopic(4).comments().size(), 1u);
  EXPECT_EQ(storedTopic(4).comments()[0].index(), 7);
  ASSERT_TRUE(manager->deleteTopic(4));
  EXPECT_EQ(stored(), (std::vector<int64_t>{5}));
  EXPECT_EQ(store->mainContext().count(Comment::kEntity), 0) << "a topic's comments go with it";
}

TEST_F(TopicInfoManagerTest, PendingListGivesCopiesAndIsNeverStored) {
  auto pending = TopicInfo(platform::ManagedObject::makeDetached(kinderviewModel(), TopicInfo::kEntity));
  pending.setIndex(-1);
  pending.setAvailable(false);
  Image dot{1, 1, {255, 0, 0, 255}};
  pending.setLocalUploadImages({dot});
  manager->memCacheTopic(pending, 0);
  // memCacheArray returns a copy, so clearing the copy leaves the manager's pending list intact.
  auto copy = manager->memCacheArray();
  copy.clear();
  ASSERT_EQ(manager->memCacheArray().size(), 1u);
  EXPECT_EQ(manager->memCacheArray()[0], pending);
  ASSERT_EQ(manager->memCacheArray()[0].localUploadImages()->size(), 1u);
  EXPECT_EQ(manager->memCacheArray()[0].localUploadImages()->at(0).rgba, dot.rgba);
  // Caching reply topics does not write the pending topic to the store; only topic 1 is stored.
  ASSERT_TRUE(manager->cacheTopic(json::array({topic(1)}), "17"));
  EXPECT_EQ(stored(), (std::vector<int64_t>{1}));
  EXPECT_TRUE(manager->removeMemCacheTopic(pending));
  // A second removal of the same topic returns false, since it is no longer in the list.
  EXPECT_FALSE(manager->removeMemCacheTopic(pending));
  EXPECT_TRUE(manager->memCacheArray().empty());
}

TEST_F(TopicInfoManagerTest, WithoutAStoreNothingIsKeptAndNothingBreaks) {
  // With the shared store cleared, a default-built manager has no store: caching and trimming
  // return false and listing is empty.
  setSharedStore(nullptr);
  TopicInfoManager none;
  EXPECT_FALSE(none.cacheTopic(json::array({topic(1)}), "17"));
  EXPECT_FALSE(none.reserveCount(0));
  EXPECT_TRUE(none.localTopics().empty());
}

TEST_F(TopicInfoManagerTest, ChatRowsFromTwoWritersNeverShareANumber) {
  const auto writer = [&](const std::string& who) {
    for (int i = 0; i < 20; ++i) {
      // Each save block numbers three rows. Returning false when no row can be numbered is the
      // block's result passed to saveAndWait.
      store->saveAndWait([&](platform::ObjectContext& ctx) {
        for (int k = 0; k < 3; ++k) {
          auto row = ChatInfo::insertNumbered(ctx);
          if (!row) return false;
          row->setContent(who);
        }
        return true;
      });
    }
  };
  std::thread poll(writer, "poll");
  writer("screen");
  poll.join();
  auto rows = store->mainContext().fetch({ChatInfo::kEntity, Predicate(), {{"localIndex", true}}});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 120u);
  // Two writers each make 20 saves of 3 rows, giving 120 rows. Sorted ascending by localIndex they
  // must be exactly 1 to 120, with no gaps or repeats across threads.
  for (size_t i = 0; i < rows->size(); ++i) EXPECT_EQ(ChatInfo((*rows)[i]).localIndex(), static_cast<int32_t>(i + 1));
}

}  // namespace
}  // namespace kv::model
