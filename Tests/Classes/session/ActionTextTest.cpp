// The exact request texts of the session's own actions, byte for byte as the server
// has always received them: member order, and values with quotes, backslashes, control
// characters and Chinese text.
#include <future>

#include "SessionFixture.h"

namespace {

using namespace std::chrono_literals;
using standin::WebService;

// Checks the exact JSON text the session sends for sign-in, keepalive, password change and the
// three account actions by comparing each recorded request string with a literal. sentText expects
// exactly one recorded request for the action and returns the raw text of the last one. When
// nothing was sent it returns an empty string, so the comparison fails instead of indexing an
// empty list.
class ActionTextTest : public sessiontest::SessionFixture {
 protected:
  std::string sentText(const std::string& action) {
    const auto sent = server.requestsFor(action);
    EXPECT_EQ(sent.size(), 1u) << action;
    return sent.empty() ? std::string() : sent.back().requestJSON;
  }
};

TEST_F(ActionTextTest, SignedInActionsAreByteExact) {
  auto& u = makeUser();
  u.setPhoneNum(sessiontest::kPhone);
  u.setLocalPwd(sessiontest::kPassword);
  ASSERT_EQ(u.login(), 0);
  // Waits until a thread sleeps on the test clock, so the advance below wakes a thread that is
  // already waiting.
  ASSERT_TRUE(clock.waitForSleepers(1));
  EXPECT_EQ(sentText("login"), std::string(R"({"action":"login","content":{"mobilephone":"13800000000","password":")") +
                                   WebService::passwordHash(sessiontest::kPassword) +
                                   R"(","clientType":"iTotWatch","deviceId":"DEV-1"}})");

  // Moving the clock 120 seconds on gives exactly one keepalive, carrying the session id from the
  // sign-in reply.
  advance(120s);
  EXPECT_EQ(sentText("keepalive"), R"({"action":"keepalive","content":{"sessionId":"S-4711"}})");

  // The change runs on its own thread; once two threads sleep on the test clock, a one-second
  // advance lets it go on, and get() waits for it to finish.
  auto change = std::async(std::launch::async, [&] { return u.modifyPassword("new \"pw\""); });
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(1s);
  change.get();
  EXPECT_EQ(sentText("modify_user_pwd"),
            std::string(R"({"action":"modify_user_pwd","content":{"sessionId":"S-4711","mobilephone":"13800000000",)") +
                R"("password":")" + WebService::passwordHash(sessiontest::kPassword) + R"(","newpassword":")" +
                WebService::passwordHash("new \"pw\"") + R"("}})");
  u.logout();
}

TEST_F(ActionTextTest, AccountActionsAreByteExact) {
  auto& u = makeUser();
  const std::string phone = "139\"0\\1";
  u.getVerifyCode(phone);
  EXPECT_EQ(sentText("get_verifycode"), R"({"action":"get_verifycode","content":{"mobilephone":"139\"0\\1"}})");

  u.setVCodeNo("7/\"8\"");
  u.registerPhone(phone, "pw", "DEV\n1\x01", "型号 \t", "12<34>&");
  EXPECT_EQ(sentText("register"),
            std::string(R"({"action":"register","content":{"name":"","mobilephone":"139\"0\\1","password":")") +
                WebService::passwordHash("pw") +
                R"(","deviceId":"DEV\n1\u0001","model":"型号 \t","vCode":"12<34>&","vCodeSeqNo":"7/\"8\""}})");

  // vCodeSeqNo is still the one set before registering, and the carriage return goes out as \r.
  u.resetUserPassword("p'w", phone, "5\r6");
  EXPECT_EQ(sentText("reset_user_pwd"),
            std::string(R"({"action":"reset_user_pwd","content":{"mobilephone":"139\"0\\1","password":")") +
                WebService::passwordHash("p'w") + R"(","vCode":"5\r6","vCodeSeqNo":"7/\"8\""}})");
}

}  // namespace
