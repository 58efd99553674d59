// Moments and uploads against the stand-in: the filter, refreshing reads, publishing
// with its pictures, likes, comments, deletes, and chunked uploads of data and files.
#include <fstream>

#include "Classes/model/ChatInfo.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/ImageCodec.h"
#include "Classes/session/Notifications.h"
#include "Platform/Core/Crypto.h"
#include "SchoolFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sessiontest::picture;
using standin::Reply;

// Fills n bytes with (i * 31 + i / 997) & 0xFF. The i / 997 term shifts the pattern, so the bytes
// do not repeat every 256 and a chunk stored at the wrong offset fails the comparison. For
// example, byte 1 is 31, and byte 997 is (30907 + 1) & 0xFF = 188.
std::string bytesOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 997) & 0xFF);
  return s;
}

class MomentsActionsTest : public sessiontest::SchoolFixture {
 protected:
  json storedTopic(int index, const std::string& sendtime) {
    return {{"index", std::to_string(index)},
            {"sendtime", sendtime},
            {"sender_user_index", "3"},
            {"school_index", "3"},
            {"class_index", "5"},
            {"theme", platform::base64Encode("T")}};
  }
  // Runs the publishing work, the main queue after it, and the store's unit its finish
  // gave (the main thread does not wait for it).
  void published(kv::MyCameraUser& u) {
    u.waitForUploadQueue();
    platform::MainQueue::runUntilIdle();
    store->saveAndWait([](platform::ObjectContext&) { return true; });
    // A second drain runs whatever the save itself queued on the main queue.
    platform::MainQueue::runUntilIdle();
  }
  // The token of an upload from its "fileurl" (".../files/upload-T3.png").
  static std::string tokenOf(const std::string& url) {
    // Takes the text between "upload-" (7 characters) and the last dot: ".../files/upload-T3.png"
    // gives at + 7 at 'T' and a length of 2, so the result is "T3". A url without "upload-" gives
    // an empty token.
    const size_t at = url.find("upload-");
    const size_t dot = url.rfind('.');
    return at == std::string::npos ? std::string() : url.substr(at + 7, dot - at - 7);
  }
  // A plain GET with a 5 second timeout, so a test fails instead of hanging. A transport failure
  // or any status but 200 gives nullopt, which never equals the expected bytes.
  std::optional<std::string> get(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.timeout = 5s;
    const auto reply = platform::HttpClient().send(request);
    if (!reply.ok() || reply.status != 200) return std::nullopt;
    return reply.body;
  }
};

// One row of the filter table: the client kind, the filter setting stored in the defaults, whether
// a baby of school 30 / class 50 is saved, and the school_index and class_index that get_topic
// must then carry.
struct FilterCase {
  int64_t kind;
  int64_t filter;
  bool activeBaby;
  std::string school, klass;
};

TEST_F(MomentsActionsTest, FilterFollowsTheSettingAndTheClientKind) {
  // A teacher sends its class ("5") for filter 2, its school ("3") for 1, and neither for 0. A
  // head master sends nothing for 2 and the school for 1. A parent sends the saved baby's school
  // or class, and nothing when no baby is saved.
  const std::vector<FilterCase> cases = {
      {kv::kClientKindTeacher, 2, false, "", "5"},    {kv::kClientKindTeacher, 1, false, "3", ""},
      {kv::kClientKindTeacher, 0, false, "", ""},     {kv::kClientKindHeadMaster, 2, false, "", ""},
      {kv::kClientKindHeadMaster, 1, false, "3", ""}, {kv::kClientKindParent, 1, true, "30", ""},
      {kv::kClientKindParent, 2, true, "", "50"},     {kv::kClientKindParent, 2, false, "", ""},
  };
  auto& u = signedIn();
  for (const auto& c : cases) {
    kv::Clientkind::setKind(c.kind);
    defaults->setInteger(kv::kDefaultsFilterMoments, c.filter);
    // Clears and reloads the baby store so that a baby saved by an earlier case does not count for
    // this one.
    babyStore->removeCache();
    babyStore->reloadBabys();
    if (c.activeBaby) {
      kv::model::BabyInfo baby;
      baby.index = "301";
      baby.schoolIndex = "30";
      baby.classIndex = "50";
      babyStore->saveBaby(baby);
    }
    // Clears the recorded requests so sentContent reads this case's get_topic only.
    server.clearRequests();
    // Starts at -9 so that the check for 0 proves getNiceMoment wrote the code.
    int64_t error = -9;
    EXPECT_TRUE(u.getNiceMoment(sessiontest::kPhone, "", "", "8", false, error).empty());
    EXPECT_EQ(error, 0);
    const auto content = sentContent("get_topic");
    // "?" as the default tells a missing key apart from one sent empty.
    EXPECT_EQ(content.value("school_index", "?"), c.school) << c.kind << "/" << c.filter;
    EXPECT_EQ(content.value("class_index", "?"), c.klass) << c.kind << "/" << c.filter;
  }
  // The last case (a parent with no baby) fixes the exact text: both indexes are present but
  // empty, the times are empty, and the count is a string.
  EXPECT_EQ(
      sentText("get_topic"),
      R"({"action":"get_topic","content":{"sessionId":"S-4711","mobilephone":"13800000000","from_time":"","end_time":"","count":"8","school_index":"","class_index":""}})");
}

TEST_F(MomentsActionsTest, RefreshingReadEmptiesTheStoreFirst) {
  server.setAccountData(sessiontest::kPhone, {{"topics", {storedTopic(21, "2026-03-02 10:00:00")}}});
  auto& u = signedIn();
  // Two topics already stored before any read, so the test can see whether a read keeps or drops
  // them.
  ASSERT_TRUE(topics->cacheTopic(json::array({storedTopic(3, "x"), storedTopic(4, "y")}), "17"));
  int64_t error = -9;
  u.getNiceMoment(sessiontest::kPhone, "", "", "8", false, error);
  // The read without refresh adds the fetched 21 next to the cached 4 and 3.
  EXPECT_EQ(storedTopics(), (std::vector<int64_t>{21, 4, 3})) << "without refresh the stored ones stay";
  u.getNiceMoment(sessiontest::kPhone, "", "", "8", true, error);
  EXPECT_EQ(storedTopics(), (std::vector<int64_t>{21}));

  // A refused read after the refresh leaves the store empty.
  server.setActionReply("get_topic", Reply::code(3));
  u.getNiceMoment(sessiontest::kPhone, "", "", "8", true, error);
  EXPECT_EQ(error, 3);
  EXPECT_TRUE(storedTopics().empty());
}

TEST_F(MomentsActionsTest, PublishingWithoutPicturesShowsItPendingThenStoresTheReply) {
  int reloads = 0;
  // Counts reload notifications. It is keyed by &reloads so that removeObserver at the end can
  // take it off.
  center.addObserver(kv::kReloadNiceMoment, &reloads, [&](const platform::Notification&) { ++reloads; });
  auto& u = signedIn();
  // Returns 0 at once. The moment shows as a pending row before anything is sent: index -1, not
  // available, sent by the signed-in account.
  EXPECT_EQ(u.sendNiceMoment("春天来了", "0", "", {}, "5", "3"), 0);
  EXPECT_EQ(reloads, 1) << "shown at once";
  auto pending = topics->memCacheArray();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].index(), -1);
  EXPECT_FALSE(pending[0].available());
  EXPECT_EQ(pending[0].title(), "春天来了");
  EXPECT_EQ(pending[0].sender().name(), "Demo Teacher");
  // A full "YYYY-MM-DD HH:MM:SS" time such as "2026-03-02 10:00:00" is 19 characters.
  EXPECT_EQ(pending[0].creatTime()->size(), 19u);
  published(u);
  EXPECT_EQ(sentText("send_topic"),
            R"({"action":"send_topic","content":{"mobilephone":"13800000000","sessionId":"S-4711","theme":")" +
                platform::base64Encode("春天来了") +
                R"(","class_index":"5","school_index":"3","range":"0","receiver_user_index":"","images":[] }})");
  EXPECT_TRUE(topics->memCacheArray().empty());
  EXPECT_EQ(reloads, 2);
  ASSERT_EQ(storedTopics(), std::vector<int64_t>{1});
  EXPECT_EQ(topics->localTopics()[0].title(), "春天来了");
  center.removeObserver(&reloads);
}

TEST_F(MomentsActionsTest, PicturesFinishingInReverseKeepTheUsersOrder) {
  const std::vector<kv::model::Image> photos = {picture(24, 1), picture(16, 2), picture(8, 3)};
  std::vector<std::string> jpegs;
  for (const auto& p : photos) jpegs.push_back(*kv::encodeJpeg(p, 0.5));
  ASSERT_NE(jpegs[0].size(), jpegs[1].size());
  ASSERT_NE(jpegs[1].size(), jpegs[2].size());
  // The first lags most, so the uploads finish last to first.
  server.setUploadFault(jpegs[0].size(), {false, -1, 1, 600ms});
  server.setUploadFault(jpegs[1].size(), {false, -1, 1, 300ms});
  auto& u = signedIn();
  u.sendNiceMoment("三张", "0", "", photos, "5", "3");
  published(u);
  const auto images = sentContent("send_topic")["images"];
  ASSERT_EQ(images.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string url = images[i].value("fileurl", "");
    EXPECT_EQ(server.uploadedBytes(tokenOf(url)), jpegs[i]) << i;
    EXPECT_EQ(get(url), jpegs[i]) << i;
  }
  EXPECT_EQ(sentContent("get_uploadfile_token").value("filetype", ""), "png");
  EXPECT_TRUE(topics->memCacheArray().empty());
  ASSERT_EQ(topics->localTopics().size(), 1u);
  EXPECT_EQ(topics->localTopics()[0].photoArray().size(), 3u);
}

// Once published, the moment's pictures are held by nothing of the session: only by a copy
// of its pending row a screen may still have (here the test's).
TEST_F(MomentsActionsTest, APublishedMomentHoldsNoneOfItsPictures) {
  auto& u = signedIn();
  ASSERT_EQ(u.sendNiceMoment("三张", "0", "", {picture(24, 1), picture(16, 2), picture(8, 3)}, "5", "3"), 0);
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  // A copy of the pending row kept by the test, like a screen would keep one.
  const kv::model::TopicInfo row = topics->memCacheArray()[0];
  const kv::model::TopicInfo::Pictures pictures = row.localUploadImages();
  ASSERT_EQ(pictures->size(), 3u);
  published(u);
  EXPECT_TRUE(topics->memCacheArray().empty());
  // The row's member and this local are the only owners left once publishing is done.
  EXPECT_EQ(pictures.use_count(), 2) << "the test's two handles alone";
  EXPECT_TRUE(u.publishedIndex(row).has_value()) << "its index still answers a deletion on the row";
}

TEST_F(MomentsActionsTest, AFailedPictureIsLeftOutAndTheMomentStillSent) {
  const std::vector<kv::model::Image> photos = {picture(24, 1), picture(16, 2), picture(8, 3)};
  std::vector<std::string> jpegs;
  for (const auto& p : photos) jpegs.push_back(*kv::encodeJpeg(p, 0.5));
  struct Case {
    standin::WebService::UploadFault fault;
    const char* what;
  };
  // In each fault, the flag refuses the token, the second number picks the failing chunk (-1 for
  // none) with the third as its code, and the last is the lag. Both cases fail the middle picture
  // only.
  const std::vector<Case> cases = {{{true, -1, 1, 0ms}, "token refused"},
                                   {{false, 0, 0xA1, 0ms}, "chunk answered A1 (161)"}};
  auto& u = signedIn();
  for (const auto& c : cases) {
    // Keyed by the middle picture's size, so the second case's fault replaces the first's.
    server.setUploadFault(jpegs[1].size(), c.fault);
    server.clearRequests();
    // Drops any pending row an earlier case left, so the emptiness check below is about this case.
    topics->setMemCacheArray({});
    u.sendNiceMoment("x", "0", "", photos, "5", "3");
    published(u);
    ASSERT_EQ(server.requestsFor("send_topic").size(), 1u) << c.what;
    const auto images = sentContent("send_topic")["images"];
    // The failed middle picture is left out, and the other two keep their order: first, then
    // third.
    ASSERT_EQ(images.size(), 2u) << c.what;
    EXPECT_EQ(server.uploadedBytes(tokenOf(images[0].value("fileurl", ""))), jpegs[0]) << c.what;
    EXPECT_EQ(server.uploadedBytes(tokenOf(images[1].value("fileurl", ""))), jpegs[2]) << c.what;
    EXPECT_TRUE(topics->memCacheArray().empty()) << c.what << ": published, no longer pending";
  }
}

TEST_F(MomentsActionsTest, WithdrawingAPendingMomentSendsNothing) {
  int reloads = 0;
  center.addObserver(kv::kReloadNiceMoment, &reloads, [&](const platform::Notification&) { ++reloads; });
  const kv::model::Image photo = picture(24, 1);
  // Every answer of the picture's upload lags, so the withdrawal comes while it is under way.
  server.setUploadFault(kv::encodeJpeg(photo, 0.5)->size(), {false, -1, 1, 1000ms});
  auto& u = signedIn();
  u.sendNiceMoment("撤回", "0", "", {photo}, "5", "3");
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  const kv::model::TopicInfo pending = topics->memCacheArray()[0];
  // Waits until the token request is seen, so the withdrawal lands while the upload runs.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return !server.requestsFor("get_uploadfile_token").empty(); }));
  // The withdrawal takes the pending row out at once and posts the second reload.
  EXPECT_TRUE(u.cancelNiceMoment(pending));
  EXPECT_TRUE(topics->memCacheArray().empty());
  EXPECT_EQ(reloads, 2);
  // Lets the upload work finish: a withdrawn moment ends with neither send_topic nor del_topic.
  published(u);
  EXPECT_TRUE(server.requestsFor("send_topic").empty());
  EXPECT_TRUE(server.requestsFor("del_topic").empty());
  EXPECT_TRUE(topics->memCacheArray().empty());
  EXPECT_FALSE(u.cancelNiceMoment(pending)) << "withdrawn once";
  center.removeObserver(&reloads);
}

TEST_F(MomentsActionsTest, PendingTopicNeverReachesTheFile) {
  auto& u = signedIn();
  // Refuses send_topic (5), so the moment stays pending after publishing.
  server.setActionReply("send_topic", Reply::code(5));
  u.sendNiceMoment("pending", "0", "", {picture(8, 1)}, "5", "3");
  published(u);
  ASSERT_EQ(topics->memCacheArray().size(), 1u);
  // A chat save after it (the poll stores a row).
  server.addChatEntry("17", {{"content", R"({"type":"chat","value":{"message":"SGk="}})"}});
  advance(2s);
  ASSERT_EQ(store->mainContext().count(kv::model::ChatInfo::kEntity), 1);
  const auto file = store->path();
  // Releases the session, topic manager and store before the file is reopened from disk.
  user.reset();
  topics.reset();
  store.reset();
  auto reopened = platform::ObjectStore::open(file, kv::model::kinderviewModel());
  ASSERT_TRUE(reopened.store);
  auto& ctx = reopened.store->mainContext();
  // No topic with index -1 was written, nor the UserInfo made as its sender. The chat row proves
  // the save itself did happen.
  EXPECT_EQ(ctx.count(kv::model::TopicInfo::kEntity, platform::Predicate::equal("index", -1)), 0);
  EXPECT_EQ(ctx.count(kv::model::UserInfo::kEntity), 0) << "nor the sender made for it";
  EXPECT_EQ(ctx.count(kv::model::ChatInfo::kEntity), 1);
}

TEST_F(MomentsActionsTest, LikeCommentAndDeleteTexts) {
  server.setAccountData(sessiontest::kPhone, {{"topics", {storedTopic(21, "2026-03-02 10:00:00")}}});
  auto& u = signedIn();
  // Both calls return 0 once queued; each sendQueued sends one of them.
  EXPECT_EQ(u.sendSupport("21"), 0);
  EXPECT_EQ(u.sendComment("21", "好", std::nullopt), 0);
  sendQueued();
  sendQueued();
  EXPECT_EQ(
      sentText("user_support_topic"),
      R"({"action":"user_support_topic","content":{"mobilephone":"13800000000","sessionId":"S-4711","topic_index":"21"}})");
  EXPECT_EQ(
      sentText("user_discuss_topic"),
      R"({"action":"user_discuss_topic","content":{"mobilephone":"13800000000","sessionId":"S-4711","topic_index":"21","content":"5aW9","receiver_user_index":""}})");
  int64_t error = -9;
  // A refreshed read shows the like as the user's own and the comment decoded back.
  u.getNiceMoment(sessiontest::kPhone, "", "", "8", true, error);
  auto listed = topics->localTopics();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].selfSupport());
  ASSERT_EQ(listed[0].sortedComments().size(), 1u);
  EXPECT_EQ(listed[0].sortedComments()[0].content(), "好");

  // After logout, the like, the comment and the delete all return -1.
  u.logout();
  EXPECT_EQ(u.sendSupport("21"), -1);
  EXPECT_EQ(u.sendComment("21", "x", "3"), -1);
  EXPECT_EQ(u.deleteNiceMoment("21"), -1);
}

TEST_F(MomentsActionsTest, AcceptedDeleteReloadsOnceOnTheMainQueue) {
  server.setAccountData(sessiontest::kPhone, {{"topics", {storedTopic(21, "2026-03-02 10:00:00")}}});
  int reloads = 0;
  center.addObserver(kv::kReloadNiceMoment, &reloads, [&](const platform::Notification&) { ++reloads; });
  auto& u = signedIn();
  // Returns 0 once queued. The reload is posted only after the accepted delete is sent.
  EXPECT_EQ(u.deleteNiceMoment("21"), 0);
  sendQueued();
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(
      sentText("del_topic"),
      R"({"action":"del_topic","content":{"mobilephone":"13800000000","sessionId":"S-4711","topic_index":"21"}})");
  // The second delete of the same topic is refused (5): nothing is posted.
  server.setActionReply("del_topic", Reply::code(5));
  EXPECT_EQ(u.deleteNiceMoment("21"), 0);
  sendQueued();
  EXPECT_EQ(reloads, 1);
  center.removeObserver(&reloads);
}

TEST_F(MomentsActionsTest, DataGoesInChunksOfAtMost512000Bytes) {
  auto& u = signedIn();
  const std::string data = bytesOf(1100000);
  int64_t error = -9;
  const auto token = u.getUploadToken(data.size(), "jpg", error);
  ASSERT_EQ(error, 0);
  ASSERT_TRUE(token);
  EXPECT_EQ(
      sentText("get_uploadfile_token"),
      R"({"action":"get_uploadfile_token","content":{"sessionId":"S-4711", "mobilephone":"13800000000","filesize":"1100000","filetype":"jpg"}})");
  const auto url = u.uploadData(data, *token, error);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(url);
  const auto chunks = server.requestsFor("uploadfile");
  // 1100000 bytes make 512000 + 512000 + 76000, at offsets 0, 512000 and 1024000.
  ASSERT_EQ(chunks.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"0", "512000"}, {"512000", "512000"}, {"1024000", "76000"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(chunks[i].content.value("offset", ""), expected[i].first);
    EXPECT_EQ(chunks[i].content.value("datasize", ""), expected[i].second);
  }
  EXPECT_EQ(server.uploadedBytes(*token), data);
  EXPECT_EQ(get(*url), data);
  EXPECT_EQ(tokenOf(*url), *token);
}

TEST_F(MomentsActionsTest, FailedChunkStopsTheUploadWithItsCode) {
  auto& u = signedIn();
  const std::string data = bytesOf(1100000);
  // Chunk 1 (the second) answers 0xA1, so the upload stops there with that code.
  server.setUploadFault(data.size(), {false, 1, 0xA1, 0ms});
  int64_t error = -9;
  const auto token = u.getUploadToken(data.size(), "jpg", error);
  ASSERT_TRUE(token);
  EXPECT_FALSE(u.uploadData(data, *token, error));
  EXPECT_EQ(error, 0xA1);
  EXPECT_EQ(server.requestsFor("uploadfile").size(), 2u) << "no third chunk";

  // A server's token goes back as data, quotes and all.
  server.setActionReply("get_uploadfile_token", Reply::ok({{"token", "T\"1\\"}}));
  const auto odd = u.getUploadToken(4, "png", error);
  ASSERT_EQ(odd, "T\"1\\");
  server.clearRequests();
  u.uploadData("abcd", *odd, error);
  ASSERT_EQ(server.requestsFor("uploadfile").size(), 1u);
  EXPECT_TRUE(server.requestsFor("uploadfile")[0].jsonValid);
  EXPECT_EQ(sentContent("uploadfile").value("token", ""), "T\"1\\");

  // A token request without any reply part: -1, whatever the code was.
  server.setActionReply("get_uploadfile_token", Reply::soapFault());
  // Set to 5 first, to show that a reply with no part overwrites it with -1.
  error = 5;
  EXPECT_FALSE(u.getUploadToken(10, "png", error));
  EXPECT_EQ(error, -1);
}

TEST_F(MomentsActionsTest, FileUploadsEndWithTheirCode) {
  auto& u = signedIn();
  const auto dir = root / "uploads";
  std::filesystem::create_directories(dir);
  const auto path = (dir / "clip.bin").string();
  const std::string data = bytesOf(1100000);
  std::ofstream(path, std::ios::binary) << data;
  // Starts a file upload that must return 0 at once, and returns a future of its completion code.
  // The promise is held by a shared_ptr so the callback keeps it alive after this lambda returns.
  const auto upload = [&](const std::string& file, const std::string& token) {
    auto done = std::make_shared<std::promise<int64_t>>();
    EXPECT_EQ(u.uploadFiles(file, token, [done](int64_t code) { done->set_value(code); }), 0);
    return done->get_future();
  };
  int64_t error = -9;
  auto token = u.getUploadToken(data.size(), "bin", error);
  ASSERT_TRUE(token);
  // get() blocks until the completion callback runs.
  EXPECT_EQ(upload(path, *token).get(), 0);
  EXPECT_EQ(server.uploadedBytes(*token), data);
  // Both counters match the file's size, and the last chunk sent starts at 1024000.
  EXPECT_EQ(u.expectedTotalUploadBytes(), data.size());
  EXPECT_EQ(u.totalUploadedBytes(), data.size());
  EXPECT_EQ(sentContent("uploadfile").value("offset", ""), "1024000");
  // Resetting zeroes the counted bytes and ends the uploading state.
  u.resetUploadStauts();
  EXPECT_EQ(u.totalUploadedBytes(), 0u);
  EXPECT_FALSE(u.uploading());

  // A file that cannot be opened ends with -1.
  EXPECT_EQ(upload((dir / "missing.bin").string(), *token).get(), -1);

  // A file that shrinks while it is sent stops with -1 and sends no empty chunk.
  server.clearRequests();
  // A 500ms lag on each answer, so the file can be cut while the first chunk waits.
  server.setUploadFault(data.size(), {false, -1, 1, 500ms});
  token = u.getUploadToken(data.size(), "bin", error);
  ASSERT_TRUE(token);
  auto shrinking = upload(path, *token);
  kvtest::eventually([&] { return !server.requestsFor("uploadfile").empty(); });
  // Cut to 600000 bytes after the first chunk went out. The upload ends with -1, and that one
  // chunk is the only request.
  std::filesystem::resize_file(path, 600000);
  EXPECT_EQ(shrinking.get(), -1);
  EXPECT_EQ(server.requestsFor("uploadfile").size(), 1u);
}

}  // namespace
