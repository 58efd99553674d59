// kvcli live-comments against the real socket.io server (the npm package, version 4,
// engine 3 allowed) running a small comment server of its own (socketio/comment-server.js),
// in both engine versions: the connection and the audience count, a post acknowledged
// with its index, a refusal, another client's comment arriving, and heartbeats every
// 300 ms that keep the connection for 5 s. The C++ stand-in is written from our reading
// of the server; this checks that reading against the server itself.
//
// Needs `node` and the package that scripts/socketio-deps installs (scripts/test runs
// it); without them each case is skipped with the reason.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RunKvcli.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/Watched.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvclitest::CliRun;

constexpr const char* kTeacher = "13800000000";

std::optional<fs::path> onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The installed package's version, or nothing.
std::optional<std::string> packageVersion(const fs::path& modules) {
  std::ifstream in(modules / "socket.io" / "package.json");
  if (!in) return std::nullopt;
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object() || !doc.value("version", nlohmann::json()).is_string()) return std::nullopt;
  return doc["version"].get<std::string>();
}

// The node server as a child process: its standard output read line by line, its
// standard input held open (it ends when the test closes it).
class NodeCommentServer {
 public:
  ~NodeCommentServer() { stop(); }

  bool start(const fs::path& node, const fs::path& modules, int pingIntervalMs, int pingTimeoutMs) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return false;
    const std::string script = std::string(KV_TEST_SOURCE_DIR) + "/socketio/comment-server.js";
    std::vector<std::string> args = {node.string(),     script,
                                     "--port",          "0",
                                     "--ping-interval", std::to_string(pingIntervalMs),
                                     "--ping-timeout",  std::to_string(pingTimeoutMs)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("NODE_PATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("NODE_PATH=" + modules.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    const int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    ::fcntl(stdin_, F_SETFD, FD_CLOEXEC);
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    if (spawned != 0) {
      pid_ = 0;
      ::close(out[0]);
      return false;
    }
    reader_ = std::thread([this, fd = out[0]] {
      std::string pending;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          lines_.update([&](std::vector<std::string>& l) { l.push_back(std::move(line)); });
        }
      }
      ::close(fd);
    });
    const auto listening = waitFor("listening ", 30s);
    if (!listening) return false;
    port_ = std::stoi(listening->substr(10));
    return port_ > 0;
  }

  void stop() {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (reader_.joinable()) reader_.join();
  }

  // The first line starting with `prefix` (waits for it).
  std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds timeout = 20s) const {
    std::optional<std::string> found;
    lines_.waitUntil(
        [&](const std::vector<std::string>& l) {
          for (const auto& line : l)
            if (line.rfind(prefix, 0) == 0) {
              found = line;
              return true;
            }
          return false;
        },
        timeout);
    return found;
  }
  int count(const std::string& prefix) const {
    return lines_.read([&](const std::vector<std::string>& l) {
      int n = 0;
      for (const auto& line : l) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
      return n;
    });
  }
  std::string all() const {
    std::string text;
    for (const auto& line : lines_.snapshot()) text += line + "\n";
    return text;
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
  std::thread reader_;
  kvtest::Watched<std::vector<std::string>> lines_;
};

class KvcliSocketIoInteropTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const auto node = onPath("node");
    if (!node) GTEST_SKIP() << "node is not installed: the real socket.io server cannot run (scripts/deps installs it)";
    const fs::path modules = fs::path(KV_SOCKETIO_DIR) / "node_modules";
    const auto version = packageVersion(modules);
    if (!version)
      GTEST_SKIP() << "the socket.io server package is not installed in " << modules.string()
                   << ": run `bash scripts/socketio-deps " << KV_BUILD_DIR << "` (scripts/test does)";
    ASSERT_EQ(version->rfind("4.", 0), 0u) << "socket.io " << *version << " is not version 4";

    home = fs::path(KV_TEST_RUN_DIR) /
           ("interop-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(home);
    ASSERT_TRUE(server.start(*node, modules, 300, 1000)) << server.all();
    ASSERT_TRUE(web.start());
    web.setNodeServerUrl(server.baseUrl());
    standin::Account teacher;
    teacher.phone = kTeacher;
    teacher.password = "demo123";
    teacher.index = "34";
    web.addAccount(teacher);
    ASSERT_EQ(run({"login", kTeacher, "demo123"}).status, 0);
  }
  CliRun run(std::vector<std::string> more) {
    std::vector<std::string> args = {"--redirect", web.redirectUrl(), "--home", home.string()};
    args.insert(args.end(), more.begin(), more.end());
    return kvclitest::runKvcli(args);
  }
  // live-comments CAMERA in the engine version of the case.
  CliRun live(std::vector<std::string> more) {
    more.insert(more.begin(), "live-comments");
    more.push_back("--eio");
    more.push_back(GetParam());
    return run(more);
  }

  NodeCommentServer server;
  standin::WebService web;
  fs::path home;
};

TEST_P(KvcliSocketIoInteropTest, ConnectsCountsAndHasAPostAcknowledgedOrRefused) {
  CliRun r = live({"7", "--post", "你好"});
  EXPECT_EQ(r.status, 0) << r.out << server.all();
  EXPECT_NE(r.out.find("connected " + server.baseUrl()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("current_connections 1\n"), std::string::npos) << r.out;
  const auto joined = server.waitFor("join ");
  ASSERT_TRUE(joined) << server.all();
  EXPECT_EQ(*joined, std::string("join 7 34 ") + GetParam());
  const auto stored = server.waitFor("comment 7 ");
  ASSERT_TRUE(stored) << server.all();
  const auto comment = nlohmann::json::parse(stored->substr(10));
  EXPECT_EQ(comment["content"], "你好");
  EXPECT_EQ(comment["user_index"], "34");
  EXPECT_NE(r.out.find("ack OK " + comment["index"].get<std::string>() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("closed io client disconnect\n"), std::string::npos) << r.out;

  // An empty comment is refused: the acknowledgement says so and kvcli fails.
  r = live({"7", "--post", ""});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(R"(ack refused {"result":"error"})"), std::string::npos) << r.out << server.all();
  EXPECT_EQ(server.count("refused 7 "), 1) << server.all();
}

TEST_P(KvcliSocketIoInteropTest, HeartbeatsKeepAListenerForFiveSecondsAndAnotherClientsCommentArrives) {
  // A real-time wait: the listener stays 5 s while the server's heartbeat timers run, and
  // past them until the other client's comment has come (a loaded machine may take longer
  // than that to start the poster).
  CliRun listener;
  std::thread listening([&] { listener = live({"7", "--seconds", "5", "--until-comments", "1"}); });
  const bool joined = server.waitFor("join 7 ").has_value();
  CliRun poster;
  if (joined) poster = live({"7", "--post", "另一位老师"});
  listening.join();
  ASSERT_TRUE(joined) << server.all();
  EXPECT_EQ(poster.status, 0) << poster.out;
  EXPECT_NE(poster.out.find("current_connections 2\n"), std::string::npos) << poster.out;

  EXPECT_EQ(listener.status, 0) << listener.out;
  EXPECT_NE(listener.out.find("current_connections 1\n"), std::string::npos) << listener.out;
  EXPECT_NE(listener.out.find("current_connections 2\n"), std::string::npos) << listener.out;
  const size_t at = listener.out.find("camera_discuss {");
  ASSERT_NE(at, std::string::npos) << listener.out;
  const auto received =
      nlohmann::json::parse(listener.out.substr(at + 15, listener.out.find('\n', at) - at - 15), nullptr, false);
  ASSERT_TRUE(received.is_object()) << listener.out;
  EXPECT_EQ(received.value("content", ""), "另一位老师");
  EXPECT_EQ(received.value("camera_index", ""), "7");
  for (const char* key : {"index", "sendtime", "replay_index", "user_index", "name", "photourl"})
    EXPECT_TRUE(received.contains(key)) << key;
  // It stayed connected the whole time and left by itself, not by a heartbeat time-out.
  EXPECT_EQ(listener.out.find("closed", 0), listener.out.rfind("closed")) << listener.out;
  EXPECT_NE(listener.out.find("closed io client disconnect\n"), std::string::npos) << listener.out;
  EXPECT_EQ(server.count("join 7 "), 2) << server.all();
  EXPECT_EQ(server.all().find("ping timeout"), std::string::npos) << server.all();
  // 300 ms apart: some 16 in 5 s (each counted once, sent or received).
  EXPECT_GE(server.count(std::string("heartbeat ") + GetParam()), 10) << server.all();
}

INSTANTIATE_TEST_SUITE_P(Engines, KvcliSocketIoInteropTest, ::testing::Values("3", "4"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string("EIO") + i.param; });

}  // namespace
