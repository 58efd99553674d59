// kvcli live-comments against the stand-in web service and comment server, in both
// engine versions: the connection, the events as they come, a post with its
// acknowledgement or refusal, a connection that cannot be made, and usage errors.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "RunKvcli.h"
#include "Standin/CommentServer/CommentServer.h"
#include "Standin/WebService/StandinWebService.h"

namespace {

using kvclitest::CliRun;
using standin::CommentServer;

constexpr const char* kTeacher = "13800000000";

// Each case runs once per engine version string given at the bottom ("3" and "4"). with() passes
// that version to the client as --eio, and every case gets its own home folder under the run's
// folder.
class KvcliLiveCommentsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // For a parameterised case, gtest's test name carries the instance suffix after a slash, such
    // as "ConnectsPostsAndPrintsWhatComes/EIO3". Each engine's case therefore gets its own folder
    // below a shared "live-..." folder.
    home = std::filesystem::path(KV_TEST_RUN_DIR) /
           ("live-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears whatever an earlier case left, so the login below starts from an empty home.
    std::filesystem::remove_all(home);
    ASSERT_TRUE(comments.start());
    ASSERT_TRUE(web.start());
    // The comment server starts first because the web service hands its base URL on. The
    // "connected" line checked in the first case is built from this address.
    web.setNodeServerUrl(comments.baseUrl());
    standin::Account teacher;
    teacher.phone = kTeacher;
    teacher.password = "demo123";
    // This index is the u_id the client puts into the connection address checked below.
    teacher.index = "34";
    web.addAccount(teacher);
    // The session that login stores under `home` is what every later run() in the case uses,
    // through --home.
    ASSERT_EQ(run({"login", kTeacher, "demo123"}).status, 0);
  }
  // Every invocation is pointed at this case's web service and home; the case's own arguments
  // follow.
  CliRun run(std::vector<std::string> more) {
    std::vector<std::string> args = {"--redirect", web.redirectUrl(), "--home", home.string()};
    args.insert(args.end(), more.begin(), more.end());
    return kvclitest::runKvcli(args);
  }
  // Only the cases that want a working connection go through with(); the usage-error runs call
  // run() directly, so --eio is left out or given wrongly on purpose.
  std::vector<std::string> with(std::vector<std::string> args) {
    args.push_back("--eio");
    args.push_back(GetParam());
    return args;
  }

  CommentServer comments;
  standin::WebService web;
  std::filesystem::path home;
};

TEST_P(KvcliLiveCommentsTest, ConnectsPostsAndPrintsWhatComes) {
  // The next acknowledgement is set to OK with 880, which the client prints as "ack OK 880".
  comments.setNextAck(CommentServer::AckMode::Ok, 880);
  const CliRun r = run(with({"live-comments", "7", "--post", "你好"}));
  EXPECT_EQ(r.status, 0) << r.out;
  // The address is made from camera 7, given on the command line, and u_id 34, the account's index
  // set in SetUp.
  const std::string address = comments.baseUrl() + "/camera_discuss_realtime?camera_id=7&u_id=34";
  EXPECT_NE(r.out.find("connected " + address + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("current_connections 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ack OK 880\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closed io client disconnect\n"), std::string::npos) << r.out;
  const auto seen = comments.connections();
  ASSERT_EQ(seen.size(), 1u);
  // The server recorded the engine version the client asked for: 3 or 4, the parameter read as a
  // number.
  EXPECT_EQ(seen[0].eio, std::stoi(GetParam()));
  EXPECT_EQ(comments.comments("7").at(0).at("content"), "你好");
}

TEST_P(KvcliLiveCommentsTest, PrintsPushedEventsWhileItStays) {
  // Pushed once the client has joined its camera's room: a push before reaches no one.
  std::thread pusher([&] {
    const auto joined = [&] {
      for (const auto& c : comments.connections())
        if (c.joined) return true;
      return false;
    };
    // Polls for up to 600 × 50 ms = 30 s. If no connection ever joins, it pushes anyway and the
    // test fails on the missing line rather than hanging.
    for (int i = 0; i < 600 && !joined(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    comments.pushEvent("7", "camera_discuss", {{"index", "5"}, {"content", "hi"}});
  });
  // The client stays for 2 seconds, so the push must come within that window after the client
  // joins.
  const CliRun r = run(with({"live-comments", "7", "--seconds", "2"}));
  pusher.join();
  EXPECT_EQ(r.status, 0) << r.out;
  // The expected line has "content" before "index", the reverse of the order in which the event
  // was given.
  EXPECT_NE(r.out.find(R"(camera_discuss {"content":"hi","index":"5"})"), std::string::npos) << r.out;
}

TEST_P(KvcliLiveCommentsTest, RefusalsAndFailures) {
  // A refused acknowledgement makes the run exit 1 and print the server's reply.
  comments.setNextAck(CommentServer::AckMode::Refuse);
  CliRun r = run(with({"live-comments", "7", "--post", "x"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(R"(ack refused {"result":"error"})"), std::string::npos) << r.out;

  // The refusal of the namespace lasts for the rest of this case, so the connection cannot be made
  // and the run exits 1.
  comments.setRefuseNamespace(true);
  r = run(with({"live-comments", "7"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error: connect failed"), std::string::npos) << r.out;

  // Usage errors exit 2: here, a missing camera; below, --eio 5 (neither 3 nor 4) and a --seconds
  // with no value.
  EXPECT_EQ(run({"live-comments"}).status, 2);
  EXPECT_EQ(run({"live-comments", "7", "--eio", "5"}).status, 2);
  EXPECT_EQ(run({"live-comments", "7", "--seconds"}).status, 2);
}

// The name generator turns "3" and "4" into the instance names EIO3 and EIO4.
INSTANTIATE_TEST_SUITE_P(Engines, KvcliLiveCommentsTest, ::testing::Values("3", "4"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string("EIO") + i.param; });

}  // namespace
