// Verification code, registration, password reset and change against the stand-in.
#include <future>

#include "Platform/Core/Log.h"
#include "SessionFixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sessiontest::kPassword;
using sessiontest::kPhone;
using standin::Reply;
using standin::WebService;

constexpr const char* kNewPhone = "13900000001";

class AccountActionsTest : public sessiontest::SessionFixture {
 protected:
  // Gives the last verification code the server issued for `phone`, or an empty string when none
  // was issued.
  std::string codeFor(const std::string& phone) {
    const auto code = server.lastVerifyCode(phone);
    return code ? code->code : std::string();
  }
  // Gives the sign-in password in the credential store, or "" when none is stored.
  std::string storedPassword() { return credentials.get(kv::kCredentialSignInPassword).value_or(""); }
};

TEST_F(AccountActionsTest, RegistrationCarriesTheVerificationSequenceAndSavesTheSignIn) {
  auto& u = makeUser();
  ASSERT_EQ(u.getVerifyCode(kNewPhone), 0);
  const auto issued = server.lastVerifyCode(kNewPhone);
  ASSERT_TRUE(issued);
  EXPECT_EQ(u.vCodeNo(), issued->seqNo);
  // A lookup first, on the number being registered.
  ASSERT_EQ(server.requests().front().operation, "redirect");
  EXPECT_EQ(server.requests().front().mobilephone, kNewPhone);

  // Clearing the log here makes requestsFor("register") and the order checks cover the
  // registration alone.
  server.clearRequests();
  ASSERT_EQ(u.registerPhone(kNewPhone, "pw-new", "DEV-9", "iPhone", issued->code), 0);
  const auto sent = server.requestsFor("register");
  ASSERT_EQ(sent.size(), 1u);
  const json& c = sent[0].content;
  // The default "?" shows whether the member is missing; the registration sends an empty name.
  EXPECT_EQ(c.value("name", "?"), "");
  EXPECT_EQ(c.value("mobilephone", ""), kNewPhone);
  EXPECT_EQ(c.value("password", ""), WebService::passwordHash("pw-new"));
  EXPECT_EQ(c.value("deviceId", ""), "DEV-9");
  EXPECT_EQ(c.value("model", ""), "iPhone");
  EXPECT_EQ(c.value("vCode", ""), issued->code);
  EXPECT_EQ(c.value("vCodeSeqNo", ""), issued->seqNo);
  // The member order is the one the server's format has.
  EXPECT_LT(sent[0].requestJSON.find("\"name\""), sent[0].requestJSON.find("\"mobilephone\""));
  EXPECT_LT(sent[0].requestJSON.find("\"vCode\""), sent[0].requestJSON.find("\"vCodeSeqNo\""));

  // A successful registration keeps the number and the plain password in the user object, the
  // defaults and the credential store.
  EXPECT_EQ(u.phoneNum(), kNewPhone);
  EXPECT_EQ(u.localPwd(), "pw-new");
  EXPECT_EQ(defaults->string(kv::kDefaultsUserID).value_or(""), kNewPhone);
  EXPECT_EQ(storedPassword(), "pw-new");
  // ... and the new account signs in with what was saved.
  auto& again = makeUser();
  EXPECT_EQ(again.login(), 0);
}

// Both refusals (a code that was never issued, and a number that is already registered) return the
// server's code and leave the earlier saved sign-in as it was.
TEST_F(AccountActionsTest, RefusedRegistrationChangesNothing) {
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(kPassword);
  u.saveUserInfo();
  ASSERT_EQ(u.getVerifyCode(kNewPhone), 0);
  EXPECT_EQ(u.registerPhone(kNewPhone, "pw-new", "DEV-9", "iPhone", "000000x"), WebService::kWrongVerifyCode);
  ASSERT_EQ(u.getVerifyCode(kPhone), 0);
  EXPECT_EQ(u.registerPhone(kPhone, "pw-new", "DEV-9", "iPhone", codeFor(kPhone)), WebService::kAlreadyRegistered);
  EXPECT_EQ(u.phoneNum(), kPhone);
  EXPECT_EQ(u.localPwd(), kPassword);
  EXPECT_EQ(storedPassword(), kPassword);
}

TEST_F(AccountActionsTest, VerificationCodeRepliesThatLeaveTheSequenceAlone) {
  struct Case {
    const char* name;
    Reply reply;
    int64_t result;
  };
  // Every case here fails or carries no sequence number: replies that cannot be read give -1, and
  // a refusal code is returned as sent. Code 0 with empty content counts as success, yet it still
  // stores no sequence number.
  const Case cases[] = {
      {"no reply element", Reply::soapFault(), -1},
      {"transport garbage", Reply::raw("nope"), -1},
      {"not a reply envelope", [] {
         Reply r;
         r.resultJSON = "not json";
         return r;
       }(), -1},
      {"code 0, empty content", Reply::ok(json::object()), 0},
      {"refused", Reply::code(0x2a), 0x2a},
  };
  auto& u = makeUser();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting to "41" on each round lets a change made by any single case show up.
    u.setVCodeNo("41");
    server.setActionReply("get_verifycode", c.reply);
    EXPECT_EQ(u.getVerifyCode(kNewPhone), c.result);
    EXPECT_EQ(u.vCodeNo(), "41");
  }
}

// A lookup that answers with a nonzero code stops both calls: the code is returned, and neither
// the verification nor the registration action goes out.
TEST_F(AccountActionsTest, RedirectRefusalIsReturnedAndNothingElseIsSent) {
  auto& u = makeUser();
  server.setRedirect(kNewPhone, Reply::redirect(0x30, server.webServiceUrl()));
  EXPECT_EQ(u.getVerifyCode(kNewPhone), 0x30);
  EXPECT_EQ(u.registerPhone(kNewPhone, "x", "d", "iPhone", "1"), 0x30);
  EXPECT_EQ(sent("get_verifycode") + sent("register"), 0u);
}

// The reset sends the number passed to it rather than the stale one the user holds, and the reset
// then replaces the stale number.
TEST_F(AccountActionsTest, ResetSendsTheGivenNumberAndSavesTheNewPassword) {
  auto& u = makeUser();
  u.setPhoneNum("13700000000");  // a stale number from an earlier sign-in
  ASSERT_EQ(u.getVerifyCode(kPhone), 0);
  const auto issued = server.lastVerifyCode(kPhone);
  ASSERT_TRUE(issued);
  server.clearRequests();
  ASSERT_EQ(u.resetUserPassword("pw-reset", kPhone, issued->code), 0);
  EXPECT_EQ(server.requests().size(), 1u);  // no second lookup
  const auto sent = server.requestsFor("reset_user_pwd");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].content.value("mobilephone", ""), kPhone);
  EXPECT_EQ(sent[0].content.value("password", ""), WebService::passwordHash("pw-reset"));
  EXPECT_EQ(sent[0].content.value("vCodeSeqNo", ""), issued->seqNo);
  EXPECT_EQ(u.localPwd(), "pw-reset");
  EXPECT_EQ(storedPassword(), "pw-reset");
  EXPECT_EQ(server.storedPasswordHash(kPhone), WebService::passwordHash("pw-reset"));

  // The reset number is the one saved with the password: the sign-in needs nothing more.
  EXPECT_EQ(u.phoneNum(), kPhone);
  EXPECT_EQ(u.login(), 0);
}

// Without an earlier lookup there is no service address, so the reset fails before sending
// anything; with a wrong code the server keeps the old hash, and nothing is saved locally.
TEST_F(AccountActionsTest, ResetWithAWrongCodeOrWithoutALookupFails) {
  auto& u = makeUser();
  EXPECT_EQ(u.resetUserPassword("pw", kPhone, "1"), -1);  // no web-service address yet
  EXPECT_EQ(server.requests().size(), 0u);
  ASSERT_EQ(u.getVerifyCode(kPhone), 0);
  EXPECT_EQ(u.resetUserPassword("pw", kPhone, "wrong"), WebService::kWrongVerifyCode);
  EXPECT_EQ(server.storedPasswordHash(kPhone), WebService::passwordHash(kPassword));
  EXPECT_EQ(storedPassword(), "");
}

TEST_F(AccountActionsTest, PasswordChangeGoesThroughTheQueue) {
  auto& u = signedIn();
  // modifyPassword blocks until the worker has sent the queued request, so it runs on another
  // thread while the test drives the virtual clock.
  auto change = std::async(std::launch::async, [&] { return u.modifyPassword("pw-2"); });
  ASSERT_TRUE(clock.waitForSleepers(2));  // the worker and the waiting caller
  EXPECT_EQ(sent("modify_user_pwd"), 0u);  // nothing before the worker's next wake-up
  // One second wakes the worker, which sends the change; the answer then lets the waiting caller
  // return.
  clock.advance(1s);
  ASSERT_EQ(change.get(), 0);
  const auto sentReq = server.requestsFor("modify_user_pwd");
  ASSERT_EQ(sentReq.size(), 1u);
  EXPECT_EQ(sentReq[0].content.value("sessionId", ""), "S-4711");
  EXPECT_EQ(sentReq[0].content.value("mobilephone", ""), kPhone);
  // The current password goes along as a hash, next to the hash of the new one.
  EXPECT_EQ(sentReq[0].content.value("password", ""), WebService::passwordHash(kPassword));
  EXPECT_EQ(sentReq[0].content.value("newpassword", ""), WebService::passwordHash("pw-2"));
  EXPECT_EQ(u.localPwd(), "pw-2");
  EXPECT_EQ(storedPassword(), "pw-2");
  EXPECT_EQ(server.storedPasswordHash(kPhone), WebService::passwordHash("pw-2"));

  // A refused change keeps the password.
  u.setLocalPwd("not-the-password");
  auto refused = std::async(std::launch::async, [&] { return u.modifyPassword("pw-3"); });
  ASSERT_TRUE(clock.waitForSleepers(2));
  clock.advance(1s);
  EXPECT_EQ(refused.get(), 0x41);
  EXPECT_EQ(storedPassword(), "pw-2");
}

// With no session the change fails at once with -1, nothing is sent, and the local password is
// kept.
TEST_F(AccountActionsTest, PasswordChangeWhileSignedOutSendsNothing) {
  auto& u = makeUser();
  u.setPhoneNum(kPhone);
  u.setLocalPwd(kPassword);
  EXPECT_EQ(u.modifyPassword("pw-2"), -1);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(u.localPwd(), kPassword);
}

TEST_F(AccountActionsTest, PasswordsNeverReachTheLogInClear) {
  platform::ScopedLogCapture log;
  auto& u = makeUser();
  ASSERT_EQ(u.getVerifyCode(kNewPhone), 0);
  u.registerPhone(kNewPhone, "pw-visible", "DEV-9", "iPhone", codeFor(kNewPhone));
  ASSERT_EQ(u.getVerifyCode(kNewPhone), 0);
  u.resetUserPassword("pw-visible-2", kNewPhone, codeFor(kNewPhone));
  // Searching for "pw-visible" also catches "pw-visible-2", because the first is a prefix of the
  // second; the hashes are searched one by one.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.message.find("pw-visible"), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(WebService::passwordHash("pw-visible")), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find(WebService::passwordHash("pw-visible-2")), std::string::npos) << line.message;
  }
}

}  // namespace
