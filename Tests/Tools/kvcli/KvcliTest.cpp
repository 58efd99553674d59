#include <filesystem>

#include <gtest/gtest.h>

#include "RunKvcli.h"
#include "Standin/WebService/StandinWebService.h"

namespace {

using kvclitest::CliRun;
using kvclitest::runKvcli;

class KvcliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the test and emptied first, so a saved sign-in from an earlier run cannot make a
    // test pass.
    home = std::filesystem::path(KV_TEST_RUN_DIR) /
           ("home-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(home);
    ASSERT_TRUE(server.start());
    server.addAccount({"13800000000", "demo123"});
  }
  // The options every run needs, kept in front of each subcommand's own arguments.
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
  // The session id line is printed, but the real id, which the get_notice handler below checks
  // for, must not appear in it.
  EXPECT_EQ(r.out.find("S-4711"), std::string::npos);
}

TEST_F(KvcliTest, RefusedLoginPrintsTheCodeTextAndFails) {
  auto args = base();
  args.insert(args.end(), {"login", "13800000000", "wrong"});
  const CliRun r = runKvcli(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error: 65"), std::string::npos) << r.out;
  // The refusal code 65 is also shown in hex, 0x0041, inside the message text.
  EXPECT_NE(r.out.find("(错误码: 0x0041)。"), std::string::npos) << r.out;
}

TEST_F(KvcliTest, CallRunsOneActionAndPrintsTheReply) {
  server.setAction("get_notice", [](const standin::RecordedRequest& req) {
    // Anything but the account's session id gets code 0x48 (72), so the action only succeeds when
    // kvcli signed in and passed that session on.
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

  // The handler is replaced by a fixed 0x48, so even with credentials kvcli gets 72 back and exits
  // with 1.
  server.setActionReply("get_notice", standin::Reply::code(0x48));
  const CliRun expired = runKvcli(args);
  EXPECT_EQ(expired.status, 1);
  EXPECT_NE(expired.out.find("error: 72"), std::string::npos) << expired.out;
}

// The rest of the line after the first `label`, or empty when the label is missing; with no
// newline after it, the rest of the output.
std::string valueAfter(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return {};
  const size_t from = at + label.size();
  return out.substr(from, out.find('\n', from) - from);
}

TEST_F(KvcliTest, RegistrationPasswordChangeAndResetFlow) {
  const std::string phone = "13900000009";
  auto run = [&](std::vector<std::string> more) {
    auto args = base();
    args.insert(args.end(), more.begin(), more.end());
    return runKvcli(args);
  };
  const CliRun verify = run({"verify", phone});
  ASSERT_EQ(verify.status, 0) << verify.out;
  const auto code = server.lastVerifyCode(phone);
  ASSERT_TRUE(code);
  EXPECT_EQ(valueAfter(verify.out, "vCodeSeqNo: "), code->seqNo);

  // The sequence number is right but the code is wrong, so registration is refused with 1.
  EXPECT_EQ(run({"register", phone, "pw-1", "999999", code->seqNo}).status, 1);  // wrong code
  const CliRun reg = run({"register", phone, "pw-1", code->code, code->seqNo});
  ASSERT_EQ(reg.status, 0) << reg.out;
  // The register request must carry the sequence number that verify printed.
  ASSERT_EQ(server.requestsFor("register").back().content.value("vCodeSeqNo", ""), code->seqNo);

  // The registration left the sign-in saved; the change uses and updates it.
  const CliRun passwd = run({"passwd", "pw-2"});
  ASSERT_EQ(passwd.status, 0) << passwd.out;
  EXPECT_EQ(server.storedPasswordHash(phone), standin::WebService::passwordHash("pw-2"));

  ASSERT_EQ(run({"verify", phone}).status, 0);
  const auto second = server.lastVerifyCode(phone);
  ASSERT_TRUE(second);
  // A reset needs a fresh code: the first one was already used for the registration.
  const CliRun reset = run({"reset", phone, "pw-3", second->code, second->seqNo});
  ASSERT_EQ(reset.status, 0) << reset.out;
  // After the reset the password set by passwd no longer signs in.
  EXPECT_EQ(run({"login", phone, "pw-2"}).status, 1);
  EXPECT_EQ(run({"login", phone, "pw-3"}).status, 0);
}

TEST_F(KvcliTest, WatchPrintsStateChangesAndNotificationsThenSignsOut) {
  auto args = base();
  args.insert(args.end(), {"watch", "13800000000", "demo123", "1"});
  const CliRun r = runKvcli(args);
  EXPECT_EQ(r.status, 0) << r.out;
  const size_t online = r.out.find("sessionStatus: 3 (online)\n");
  const size_t signedIn = r.out.find("notification: LoginSuccess\n");
  // rfind takes the last disconnected line, the one after signing out, so that an earlier
  // disconnected state, if printed, does not satisfy the order check.
  const size_t off = r.out.rfind("sessionStatus: 0 (disconnected)\n");
  ASSERT_NE(online, std::string::npos) << r.out;
  ASSERT_NE(signedIn, std::string::npos) << r.out;
  ASSERT_NE(off, std::string::npos) << r.out;
  EXPECT_LT(online, off);
}

TEST_F(KvcliTest, NewSubcommandsRefuseBadArguments) {
  for (const std::vector<std::string>& more : std::vector<std::vector<std::string>>{
           {"verify"}, {"register", "1", "2", "3"}, {"reset", "1", "2"}, {"passwd", "a", "b"},
           {"watch", "soon"}, {"watch", "-1"}}) {
    auto args = base();
    args.insert(args.end(), more.begin(), more.end());
    EXPECT_EQ(runKvcli(args).status, 2) << more[0];
  }
}

}  // namespace
