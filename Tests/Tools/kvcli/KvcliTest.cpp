#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "Standin/WebService/StandinWebService.h"

extern char** environ;

namespace {

struct CliRun {
  int status = -1;
  std::string out;
};

CliRun runKvcli(const std::vector<std::string>& args) {
  std::vector<std::string> all = {KVCLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  CliRun run;
  if (posix_spawn(&pid, KVCLI_PATH, &actions, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class KvcliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::path(KV_TEST_BINARY_DIR) /
           ("home-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(home);
    ASSERT_TRUE(server.start());
    server.addAccount({"13800000000", "demo123"});
  }
  std::vector<std::string> base() const { return {"--redirect", server.redirectUrl(), "--home", home.string()}; }
  std::filesystem::path home;
  standin::WebService server;
};

TEST_F(KvcliTest, LoginPrintsTheSessionWithSecretsMasked) {
  auto args = base();
  args.insert(args.end(), {"login", "13800000000", "demo123"});
  const CliRun r = runKvcli(args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("phoneNum: 13800000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("index: 17\n"), std::string::npos);
  EXPECT_NE(r.out.find("sessionStatus: 3\n"), std::string::npos);
  EXPECT_NE(r.out.find("sessionID: "), std::string::npos);
  EXPECT_EQ(r.out.find("S-4711"), std::string::npos);
}

TEST_F(KvcliTest, RefusedLoginPrintsTheCodeTextAndFails) {
  auto args = base();
  args.insert(args.end(), {"login", "13800000000", "wrong"});
  const CliRun r = runKvcli(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error: 65"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(错误码: 0x0041)。"), std::string::npos) << r.out;
}

TEST_F(KvcliTest, CallRunsOneActionAndPrintsTheReply) {
  server.setAction("get_notice", [](const standin::RecordedRequest& req) {
    if (req.content.value("sessionId", "") != "S-4711") return standin::Reply::code(0x48);
    return standin::Reply::ok({{"notice", req.content.value("kind", "")}});
  });
  auto args = base();
  args.insert(args.end(), {"call", "13800000000", "demo123", "get_notice", R"({"kind":"news"})"});
  const CliRun r = runKvcli(args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"notice\": \"news\""), std::string::npos) << r.out;

  // The sign-in saved by "login" serves a later "call" without credentials.
  auto login = base();
  login.insert(login.end(), {"login", "13800000000", "demo123"});
  ASSERT_EQ(runKvcli(login).status, 0);
  auto saved = base();
  saved.insert(saved.end(), {"call", "get_notice", R"({"kind":"saved"})"});
  const CliRun again = runKvcli(saved);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("\"notice\": \"saved\""), std::string::npos) << again.out;

  server.setActionReply("get_notice", standin::Reply::code(0x48));
  const CliRun expired = runKvcli(args);
  EXPECT_EQ(expired.status, 1);
  EXPECT_NE(expired.out.find("error: 72"), std::string::npos) << expired.out;
}

}  // namespace
