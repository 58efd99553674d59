// kvcli's chat, moments and upload subcommands against the stand-in, with two accounts
// each in a home of its own: a message sent by one reaches the other's store.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Classes/model/ChatInfo.h"
#include "Classes/model/Image.h"
#include "Classes/model/KinderviewStore.h"
#include "Platform/Core/HttpClient.h"
#include "RunKvcli.h"
#include "Standin/WebService/StandinWebService.h"

namespace {

using kvclitest::CliRun;
using nlohmann::json;

// The two accounts' phone numbers; each also names that account's home directory under the test's
// base.
constexpr const char* kTeacher = "13800000000";
constexpr const char* kParent = "13900000001";

// Splits output on '\n' without keeping the newlines; a trailing newline adds no empty last
// element, so "queued\nsent\n" gives ["queued", "sent"], an empty string gives none and "a\n\nb"
// keeps the empty middle line.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> all;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    all.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return all;
}

// The JSON of the first line that starts with `kind` and a blank.
json lineJson(const std::string& out, const std::string& kind) {
  // rfind at position 0 is a prefix test; kind.size() + 1 skips the kind and its blank, and
  // parsing without exceptions yields a discarded value on bad JSON, so callers' is_object checks
  // catch both a missing line and a malformed one.
  for (const auto& l : lines(out)) {
    if (l.rfind(kind + " ", 0) == 0) return json::parse(l.substr(kind.size() + 1), nullptr, false);
  }
  return json();
}

class KvcliSocialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One directory per test name, emptied first so stores and saved sign-ins from an earlier run
    // cannot leak into this one.
    base = std::filesystem::path(KV_TEST_RUN_DIR) /
           ("social-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(base);
    ASSERT_TRUE(server.start());
    standin::Account teacher;
    teacher.phone = kTeacher;
    teacher.password = "demo123";
    server.addAccount(teacher);
    standin::Account parent;
    parent.phone = kParent;
    parent.password = "parent1";
    // The parent gets an explicit index of 21, which is the recipient the chat tests send to; its
    // session id and type are set apart from the teacher's defaults.
    parent.sessionId = "S-21";
    parent.index = "21";
    parent.type = 6;
    server.addAccount(parent);
    // Both accounts sign in here, so every test starts with a saved sign-in in each home; later
    // commands pass no credentials.
    ASSERT_EQ(run(kTeacher, {"login", kTeacher, "demo123"}).status, 0);
    ASSERT_EQ(run(kParent, {"login", kParent, "parent1"}).status, 0);
  }

  CliRun run(const std::string& who, std::vector<std::string> more) {
    std::vector<std::string> args = {"--redirect", server.redirectUrl(), "--home", (base / who).string()};
    args.insert(args.end(), more.begin(), more.end());
    return kvclitest::runKvcli(args);
  }
  // Where kvcli keeps an account's object store inside its home, opened directly by the first test
  // after kvcli has exited.
  std::filesystem::path storeOf(const std::string& who) { return base / who / "Documents" / kv::model::kStoreName; }

  standin::WebService server;
  std::filesystem::path base;
};

TEST_F(KvcliSocialTest, MessageSentByOneIsPolledAndStoredByTheOther) {
  const CliRun sent = run(kTeacher, {"chat", "send", "21", "你好 \"parent\""});
  EXPECT_EQ(sent.status, 0) << sent.out;
  EXPECT_EQ(sent.out, "queued\nsent\n");

  const CliRun polled = run(kParent, {"chat", "poll", "3"});
  EXPECT_EQ(polled.status, 0) << polled.out;
  const json row = lineJson(polled.out, "chat");
  ASSERT_TRUE(row.is_object()) << polled.out;
  EXPECT_EQ(row.value("content", ""), "你好 \"parent\"");
  EXPECT_EQ(row.value("localIndex", 0), 1);
  EXPECT_EQ(row.value("senderIndex", ""), "17");
  EXPECT_EQ(row.value("groupIndex", ""), "-1");
  EXPECT_NE(polled.out.find("acknowledged: " + row.value("remoteIndex", "?")), std::string::npos) << polled.out;
  EXPECT_TRUE(server.chatMailbox("21").empty());

  // The row stays in the parent's store.
  auto opened = platform::ObjectStore::open(storeOf(kParent), kv::model::kinderviewModel());
  ASSERT_TRUE(opened.store) << opened.status.message;
  auto rows = opened.store->mainContext().fetch({kv::model::ChatInfo::kEntity});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(kv::model::ChatInfo(rows->front()).content(), "你好 \"parent\"");
}

TEST_F(KvcliSocialTest, RefusedOrMalformedChatCommands) {
  // Every send is answered with code 5: kvcli still queues the message first, then prints the code
  // and exits with 1.
  server.setActionReply("user_send_chat", standin::Reply::code(5));
  const CliRun refused = run(kTeacher, {"chat", "send", "21", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(lines(refused.out).at(0), "queued");
  EXPECT_EQ(lines(refused.out).at(1), "error: 5");
  // Status 2 marks bad arguments: a poll count that is not a number and a send with no message
  // text.
  EXPECT_EQ(run(kTeacher, {"chat", "poll", "soon"}).status, 2);
  EXPECT_EQ(run(kTeacher, {"chat", "send", "21"}).status, 2);
}

TEST_F(KvcliSocialTest, UploadGivesAnAddressServingTheFile) {
  const auto file = base / "clip.bin";
  // 1,100,000 bytes is enough for three chunks; the pattern repeats only every 251 bytes, so a
  // chunk joined at a wrong offset shows up as a mismatch unless that offset is a multiple of 251.
  std::string bytes(1100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 % 251);
  std::ofstream(file, std::ios::binary) << bytes;
  const CliRun up = run(kTeacher, {"upload", file.string()});
  ASSERT_EQ(up.status, 0) << up.out;
  const auto out = lines(up.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[0], "size: 1100000");
  EXPECT_EQ(out[1], "chunks: 3");
  ASSERT_EQ(out[2].rfind("fileurl: ", 0), 0u);
  platform::HttpRequest get;
  // Skips "fileurl: " (9 characters); the address is then fetched with a plain HTTP client, apart
  // from kvcli, and must serve the exact bytes.
  get.url = out[2].substr(9);
  const auto reply = platform::HttpClient().send(get);
  ASSERT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, bytes);
}

TEST_F(KvcliSocialTest, PublishReadLikeCommentAndDelete) {
  // A 2x2 picture with four bytes per pixel (16 bytes), encoded as PNG so publish has a real image
  // to upload.
  kv::model::Image red{2, 2, std::vector<uint8_t>(16, 200)};
  const auto picture = base / "red.png";
  std::ofstream(picture, std::ios::binary) << *kv::model::encodePng(red);
  const CliRun published = run(kTeacher, {"moments", "publish", "春游", picture.string()});
  ASSERT_EQ(published.status, 0) << published.out;
  EXPECT_EQ(lines(published.out).at(0), "pending");
  const json topic = lineJson(published.out, "published");
  ASSERT_TRUE(topic.is_object()) << published.out;
  EXPECT_EQ(topic.value("title", ""), "春游");
  EXPECT_EQ(topic.value("index", 0), 1);
  ASSERT_EQ(topic["photoArray"].size(), 1u);

  EXPECT_EQ(run(kTeacher, {"moments", "like", "1"}).out, "queued\nsent\n");
  EXPECT_EQ(run(kTeacher, {"moments", "comment", "1", "真好"}).out, "queued\nsent\n");
  const CliRun read = run(kTeacher, {"moments", "--refresh"});
  ASSERT_EQ(read.status, 0) << read.out;
  const json listed = lineJson(read.out, "topic");
  EXPECT_EQ(listed.value("supportArray", json()), json::array({"Demo Teacher"}));
  EXPECT_TRUE(listed.value("selfSupport", false));
  ASSERT_EQ(listed["comments"].size(), 1u);
  EXPECT_EQ(listed["comments"][0].value("content", ""), "真好");

  EXPECT_EQ(run(kTeacher, {"moments", "delete", "1"}).out, "queued\nsent\n");
  // After the delete, a refreshed listing prints nothing at all.
  EXPECT_EQ(run(kTeacher, {"moments", "--refresh"}).out, "");

  // A picture that cannot be uploaded is left out: the moment is still sent, without it.
  server.setActionReply("get_uploadfile_token", standin::Reply::code(1));
  const CliRun withoutPicture = run(kTeacher, {"moments", "publish", "x", picture.string()});
  EXPECT_EQ(withoutPicture.status, 0);
  ASSERT_EQ(withoutPicture.out.rfind("pending\npublished ", 0), 0u) << withoutPicture.out;
  // Unlike lineJson, this parse throws on bad JSON, which fails the test with the output unread.
  const json sent = json::parse(withoutPicture.out.substr(std::string("pending\npublished ").size()));
  EXPECT_EQ(sent.value("title", ""), "x");
  EXPECT_TRUE(sent["photoArray"].empty());
}


// What "moments publish" prints of a moment the service did not take: refused, "failed";
// answered 72 (the session expired), not answered at all: it stays kept for the account's
// next sign-in, and the line says so.
TEST_F(KvcliSocialTest, PublishSaysWhatBecameOfAMomentNotTaken) {
  kv::model::Image red{2, 2, std::vector<uint8_t>(16, 200)};
  const auto picture = base / "red.png";
  std::ofstream(picture, std::ios::binary) << *kv::model::encodePng(red);
  const struct {
    const char* what;
    int code;
    const char* out;
  } rows[] = {
      {"refused", 5, "pending\nfailed\n"},
      {"answered 72", 72, "pending\nerror: not answered; kept for the next sign-in\n"},
  };
  for (const auto& row : rows) {
    // Labels any failure with the case; the case name also serves as the moment's title.
    SCOPED_TRACE(row.what);
    server.setActionReply("send_topic", standin::Reply::code(row.code));
    const CliRun published = run(kTeacher, {"moments", "publish", row.what, picture.string()});
    EXPECT_EQ(published.status, 1);
    EXPECT_EQ(published.out, row.out);
  }
}

}  // namespace
