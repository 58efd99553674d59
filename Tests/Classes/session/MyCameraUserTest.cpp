#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "Classes/model/Image.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/UserDefaults.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/Loopback.h"
#include "Tests/Support/MemoryCredentials.h"
#include "Tests/Support/NetlinkMessages.h"

namespace {

namespace fs = std::filesystem;
using kv::MyCameraUser;
using nlohmann::json;
using standin::Reply;

constexpr const char* kUserPhone = "13800000000";
constexpr const char* kUserPassword = "secret-1";

using kvtest::MemoryCredentials;

class MyCameraUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory named after the test, removed first so files from an earlier run cannot leak in.
    root = fs::path(KV_TEST_RUN_DIR) /
           ("user-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    platform::Paths::setDataRoot(root);
    // Resets the main queue and binds it to this thread, so that runUntilIdle here delivers what
    // the session posts.
    platform::MainQueue::resetForTesting();
    platform::MainQueue::bindToCurrentThread();
    ASSERT_TRUE(server.start());
    server.addAccount({kUserPhone, kUserPassword});
    defaults = std::make_unique<platform::UserDefaults>(root / "prefs.plist");
    cache = std::make_unique<kv::SDImageCache>("default", root / "caches", &center);
    // Makes the client a teacher; the avatar tests rely on this kind.
    kv::Clientkind::initClient();
    // Keyed by this, so TearDown removes both observers with one call.
    center.addObserver(kv::kLoginSuccess, this, [this](const platform::Notification&) { ++loginSuccess; });
    center.addObserver(kv::kConnectSessionExpire, this, [this](const platform::Notification&) { ++expired; });
  }
  void TearDown() override {
    server.stop();
    center.removeObserver(this);
    // Puts the client kind back to parent for the next test.
    kv::Clientkind::resetForTesting();
    platform::MainQueue::resetForTesting();
    platform::Paths::setDataRoot({});
  }

  std::unique_ptr<MyCameraUser> makeUser() {
    MyCameraUser::Environment env;
    env.defaults = defaults.get();
    env.credentials = &credentials;
    env.center = &center;
    env.imageCache = cache.get();
    env.deviceIdentifier = [] { return std::string("DEV-1"); };
    env.redirectAddress = server.redirectUrl();
    auto user = std::make_unique<MyCameraUser>(env);
    return user;
  }

  // Signs in with the fixture's account, then clears the recorded requests so that tests see only
  // their own.
  std::unique_ptr<MyCameraUser> signedInUser() {
    auto user = makeUser();
    user->setPhoneNum(kUserPhone);
    user->setLocalPwd(kUserPassword);
    EXPECT_EQ(user->login(), 0);
    server.clearRequests();
    return user;
  }

  // The account's sign-in reply with `changes` applied (a null value removes a key).
  void setLoginContent(const json& changes, int errorcode = 0) {
    json c = {{"sessionId", "S-1"},
              {"status", "2"},
              {"bSetClass", "1"},
              {"name", "Li"},
              {"sex", "F"},
              {"relation", ""},
              {"mobilephone", kUserPhone},
              {"photourl", ""},
              {"node_server_url", "http://127.0.0.1:1/"},
              {"index", "17"},
              {"schoolindex", "3"},
              {"classindex", "5"},
              {"schoolname", "S"},
              {"classname", "C"},
              {"type", "4"},
              {"app_info_url", "http://h/app.php"}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
      if (it.value().is_null()) {
        c.erase(it.key());
      } else {
        c[it.key()] = it.value();
      }
    }
    Reply r = Reply::ok(c);
    // A nonzero code travels with the content, so a test can reject the sign-in while the content
    // stays complete.
    r.errorcode = errorcode;
    server.setActionReply("login", r);
  }

  // One name per recorded request, "redirect" for the redirect service and the action for
  // everything else, in the order they arrived.
  std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.operation == "redirect" ? "redirect" : r.action);
    return out;
  }

  fs::path root;
  standin::WebService server;
  std::unique_ptr<platform::UserDefaults> defaults;
  MemoryCredentials credentials;
  platform::NotificationCenter center;
  std::unique_ptr<kv::SDImageCache> cache;
  int loginSuccess = 0;
  int expired = 0;
};

// md5Encrypt hashes as many leading UTF-8 bytes as the text has UTF-16 units. "密码ab" has 4 units,
// so its first 4 bytes are hashed (the first character's 3 and one more). The emoji is one
// surrogate pair, so 2 of its 4 bytes are hashed.
TEST(Md5Encrypt, HashesAsManyBytesAsTheTextHasUtf16Units) {
  const struct {
    std::string text;
    std::string hashedBytes;
  } cases[] = {{"123456", "123456"},
               {"", ""},
               {"密码ab", std::string("密码ab").substr(0, 4)},
               {"\xF0\x9F\x98\x80", "\xF0\x9F"}};  // one emoji: two UTF-16 units
  for (const auto& c : cases) {
    EXPECT_EQ(MyCameraUser::md5Encrypt(c.text), platform::md5HexUpper(c.hashedBytes)) << c.text;
  }
  // The uppercase hex MD5 of "123456".
  EXPECT_EQ(MyCameraUser::md5Encrypt("123456"), "E10ADC3949BA59ABBE56E057F20F883E");
}

// With no stored address, the session asks the redirect service first and then signs in.
TEST_F(MyCameraUserTest, FirstSignInAsksTheRedirectServiceThenSignsIn) {
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  user->setLocalPwd(kUserPassword);
  ASSERT_EQ(user->login(), 0);
  EXPECT_EQ(sequence(), (std::vector<std::string>{"redirect", "login"}));

  const auto logins = server.requestsFor("login");
  // The password goes as the uppercase MD5 hex, together with the client type and the device
  // identifier.
  EXPECT_EQ(logins[0].requestJSON,
            std::string(R"({"action":"login","content":{"mobilephone":"13800000000","password":")") +
                platform::md5HexUpper(kUserPassword) + R"(","clientType":"iTotWatch","deviceId":"DEV-1"}})");
  const auto info = user->info();
  EXPECT_EQ(info.sessionStatus, kv::kSessionOnline);
  EXPECT_EQ(info.sessionID, "S-4711");
  EXPECT_EQ(info.index, "17");
  EXPECT_EQ(info.userIndex, "17");
  EXPECT_EQ(info.schoolIndex, "3");
  EXPECT_EQ(info.classIndex, "5");
  EXPECT_EQ(info.actorType, 4);
  EXPECT_EQ(info.status, 1);
  EXPECT_TRUE(info.classSetable);
  EXPECT_EQ(info.name, "Demo Teacher");
  EXPECT_EQ(info.nodeServerUrl, server.baseUrl() + "/");
  EXPECT_EQ(info.webServiceUrl, server.webServiceUrl());  // ".wsdl" became ".php"
  EXPECT_EQ(defaults->string(kv::kDefaultsRedirectUrl), server.webServiceUrl());
  // Each page address is built from the web service's host plus "/Kinderview/extra/...", with u_id
  // set to the account index.
  EXPECT_EQ(info.schoolPageUrl, server.baseUrl() + "/Kinderview/extra/school_introduction.php?u_id=17");
  EXPECT_EQ(info.reviewPageUrl, server.baseUrl() + "/Kinderview/extra/judge.php?u_id=17");
  EXPECT_EQ(info.reviewResultPageUrl, server.baseUrl() + "/Kinderview/extra/judge_result.php?u_id=17");
  EXPECT_EQ(info.appInfoUrl, server.baseUrl() + "/Kinderview/extra/app_info.php?u_id=17");

  EXPECT_EQ(loginSuccess, 0);  // posted to the main queue, not delivered inline
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(loginSuccess, 1);
}

TEST_F(MyCameraUserTest, StoredAddressWithWrongPasswordSignsInTwiceAroundARedirect) {
  // A stored address that answers, but with a wrong password.
  defaults->setString(kv::kDefaultsRedirectUrl, server.webServiceUrl());
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  user->setLocalPwd("wrong");
  // The refused sign-in at the stored address triggers a redirect and a second sign-in. The final
  // refusal, 0x41, is returned and leaves no session.
  EXPECT_EQ(user->login(), 0x41);
  EXPECT_EQ(sequence(), (std::vector<std::string>{"login", "redirect", "login"}));
  EXPECT_EQ(user->sessionStatus(), kv::kSessionDisconnected);
  EXPECT_EQ(user->sessionID(), "");
}

TEST_F(MyCameraUserTest, StoredAddressThatRefusesFallsBackToTheRedirect) {
  // A stored address on an unused port, so the connection is refused.
  defaults->setString(kv::kDefaultsRedirectUrl,
                      "http://127.0.0.1:" + std::to_string(kvtest::unusedPort()) + "/Kinderview/service/s.php");
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  user->setLocalPwd(kUserPassword);
  EXPECT_EQ(user->login(), 0);
  EXPECT_EQ(sequence(), (std::vector<std::string>{"redirect", "login"}));
  // The stored address is replaced by the one the redirect gave.
  EXPECT_EQ(defaults->string(kv::kDefaultsRedirectUrl), server.webServiceUrl());
}

TEST_F(MyCameraUserTest, RedirectCodeIsReturnedAndItsAddressKeptAnyway) {
  server.setRedirect(kUserPhone, Reply::redirect(1, server.baseUrl() + "/Kinderview/service/s.wsdl"));
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  // A nonzero redirect code is returned without any sign-in, yet the address is stored with
  // ".wsdl" turned into ".php".
  EXPECT_EQ(user->login(), 1);
  EXPECT_EQ(sequence(), (std::vector<std::string>{"redirect"}));
  EXPECT_EQ(defaults->string(kv::kDefaultsRedirectUrl), server.baseUrl() + "/Kinderview/service/s.php");
}

TEST_F(MyCameraUserTest, RedirectWithoutAUsableReplyChangesNothing) {
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"fault", Reply::soapFault()},
      {"not json", [] { Reply r; r.resultJSON = "no json"; return r; }()},
      {"no url", [] { Reply r; r.content = {{"errorcode", "0"}}; return r; }()},
      {"file address", Reply::redirect(0, "file:///etc/passwd")},
      {"script address", Reply::redirect(0, "javascript:alert(1)")},
      {"too long", Reply::redirect(0, "http://h/" + std::string(5000, 'w') + ".wsdl")},
      {"http error", Reply::http(503, "text/html", "busy")},
  };
  for (const auto& c : cases) {
    // Cleared before each case, so the check below shows the case itself stored nothing.
    defaults->setString(kv::kDefaultsRedirectUrl, "");
    server.setRedirect(kUserPhone, c.reply);
    auto user = makeUser();
    EXPECT_EQ(user->getRedirectUrl(kUserPhone), -1) << c.name;
    EXPECT_EQ(defaults->string(kv::kDefaultsRedirectUrl), "") << c.name;
    EXPECT_EQ(user->webServiceUrl(), "") << c.name;
  }
}

TEST_F(MyCameraUserTest, ReplyGapsGiveEmptyValuesAndQueryJoinsRespectTheAddress) {
  // Drops keys and swaps values: the app address already has a query, the node address is not
  // http(s), the status is a number, and the type is missing.
  setLoginContent({{"schoolindex", nullptr}, {"classindex", nullptr}, {"name", nullptr},
                   {"app_info_url", "http://h/app.php?x=1"}, {"node_server_url", "ftp://h/"},
                   {"status", 7}, {"type", nullptr}});
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  ASSERT_EQ(user->login(), 0);
  const auto info = user->info();
  EXPECT_EQ(info.schoolIndex, "");
  EXPECT_EQ(info.classIndex, "");
  EXPECT_EQ(info.name, "");
  // A query that exists already is extended with "&", not a second "?".
  EXPECT_EQ(info.appInfoUrl, "http://h/app.php?x=1&u_id=17");
  EXPECT_EQ(info.nodeServerUrl, "");  // not an http(s) address
  EXPECT_EQ(info.status, 7);
  // A missing type reads as 0.
  EXPECT_EQ(info.actorType, 0);
}

// Each of these replies yields -1 and no session, including a code of 0 whose content is empty or
// missing.
TEST_F(MyCameraUserTest, AcceptedCodeWithoutContentIsNoReply) {
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"empty content", Reply::ok(json::object())},
      {"no content", [] { Reply r; r.resultJSON = R"({"response":{"errorcode":"0"}})"; return r; }()},
      {"not json", [] { Reply r; r.resultJSON = "<html>"; return r; }()},
      {"no response", [] { Reply r; r.resultJSON = R"({"errorcode":"0"})"; return r; }()},
  };
  for (const auto& c : cases) {
    server.setActionReply("login", c.reply);
    auto user = makeUser();
    user->setPhoneNum(kUserPhone);
    EXPECT_EQ(user->login(), -1) << c.name;
    EXPECT_EQ(user->sessionStatus(), kv::kSessionDisconnected) << c.name;
  }
}

TEST_F(MyCameraUserTest, PageAddressesNeedAKinderviewSegment) {
  // A web service path without a "Kinderview" segment.
  server.setRedirect(kUserPhone, Reply::redirect(0, server.baseUrl() + "/svc/s.wsdl"));
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  user->setLocalPwd(kUserPassword);
  ASSERT_EQ(user->login(), 0);
  const auto info = user->info();
  // The address is still turned from ".wsdl" to ".php", but no page addresses are built from it.
  EXPECT_EQ(info.webServiceUrl, server.baseUrl() + "/svc/s.php");
  EXPECT_EQ(info.schoolPageUrl, "");
  EXPECT_EQ(info.reviewPageUrl, "");
  EXPECT_EQ(info.reviewResultPageUrl, "");
}

TEST_F(MyCameraUserTest, ValuesCannotAddMembersToTheRequest) {
  // A number holding a quote and a backslash, which would add a password member if it were pasted
  // into the JSON unescaped.
  const std::string phone = "1\",\"password\":\"x\\";
  auto user = makeUser();
  user->setPhoneNum(phone);
  user->setLocalPwd(kUserPassword);
  EXPECT_EQ(user->login(), 0x40);  // unknown number: the stand-in saw the whole text as the number
  const auto logins = server.requestsFor("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].jsonValid);
  // Exactly 4 members: mobilephone, password, clientType and deviceId.
  EXPECT_EQ(logins[0].content.size(), 4u);
  EXPECT_EQ(logins[0].content["mobilephone"], phone);
  EXPECT_EQ(logins[0].content["password"], platform::md5HexUpper(kUserPassword));
  EXPECT_EQ(server.requestsFor("redirect")[0].mobilephone, phone);
}

TEST_F(MyCameraUserTest, PasswordLivesInTheCredentialStore) {
  {
    auto user = makeUser();
    user->setPhoneNum(kUserPhone);
    user->setLocalPwd(kUserPassword);
    // Saves from inside a scope, so the next session is built fresh from what was stored.
    user->saveUserInfo();
  }
  EXPECT_EQ(defaults->string(kv::kDefaultsUserID), kUserPhone);
  // The number goes to the defaults, and the password only to the credential store.
  EXPECT_FALSE(defaults->contains(kv::kDefaultsPassword));
  EXPECT_EQ(credentials.values.at(kv::kCredentialSignInPassword), kUserPassword);
  auto again = makeUser();
  EXPECT_EQ(again->phoneNum(), kUserPhone);
  EXPECT_EQ(again->localPwd(), kUserPassword);
}

// The account kept for the next start is written when a text of it holds a control
// character (a name, here): the texts are kept without it, so the record of an earlier
// sign-in of the number, with its class and school, does not stay.
class LastFaultsKeptAccount : public MyCameraUserTest {};

TEST_F(LastFaultsKeptAccount, ANameWithAControlCharacterIsKeptWithoutIt) {
  // First saved record: class 5 of school 3.
  signedInUser()->saveUserInfo();  // class 5 of school 3
  // The second sign-in brings a name with a control character and a different class and school.
  setLoginContent({{"name", "Li\x01Na"}, {"classindex", "6"}, {"schoolindex", "4"}, {"classname", "C2"}});
  {
    auto user = signedInUser();
    ASSERT_EQ(user->info().classIndex, "6");
    user->saveUserInfo();
  }
  // Writes the defaults file and reads it back from disk, so the check covers what was stored and
  // not the memory copy.
  ASSERT_TRUE(defaults->synchronize());
  platform::UserDefaults reread(defaults->file());
  const auto record = reread.value(kv::kDefaultsSignedInAccount);
  ASSERT_TRUE(record && record->isDictionary());
  for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
           {"classIndex", "6"}, {"schoolIndex", "4"}, {"className", "C2"}, {"name", "LiNa"}}) {
    const platform::PlistValue* kept = record->get(key);
    ASSERT_TRUE(kept && kept->string()) << key;
    EXPECT_EQ(*kept->string(), value) << key;
  }
  // The next start acts for the account as its last sign-in left it.
  auto next = makeUser();
  EXPECT_EQ(next->info().classIndex, "6");
  EXPECT_EQ(next->info().schoolIndex, "4");
}

TEST_F(MyCameraUserTest, OldPasswordDefaultMovesToTheCredentialStore) {
  defaults->setString(kv::kDefaultsUserID, kUserPhone);
  // A password left in the defaults, where it is no longer kept.
  defaults->setString(kv::kDefaultsPassword, "old-pw");
  auto user = makeUser();
  // Building the session moves the password to the credential store and removes it from the
  // defaults, also in the written file.
  EXPECT_EQ(user->localPwd(), "old-pw");
  EXPECT_FALSE(defaults->contains(kv::kDefaultsPassword));
  ASSERT_TRUE(defaults->synchronize());
  platform::UserDefaults reread(defaults->file());
  EXPECT_FALSE(reread.contains(kv::kDefaultsPassword));
  EXPECT_EQ(credentials.values.at(kv::kCredentialSignInPassword), "old-pw");
}

TEST_F(MyCameraUserTest, LogoutClearsTheSessionAndKeepsTheUser) {
  auto user = signedInUser();
  user->saveUserInfo();
  // logout returns -1 here while clearing the session, keeps the number and password, and sends no
  // request.
  EXPECT_EQ(user->logout(), -1);
  EXPECT_EQ(user->sessionID(), "");
  EXPECT_EQ(user->sessionStatus(), kv::kSessionDisconnected);
  EXPECT_EQ(user->phoneNum(), kUserPhone);
  EXPECT_EQ(user->localPwd(), kUserPassword);
  EXPECT_EQ(defaults->string(kv::kDefaultsUserID), kUserPhone);
  EXPECT_TRUE(server.requests().empty());  // nothing sent
}

TEST_F(MyCameraUserTest, SecretsNeverReachTheLogInClear) {
  // Captures the log at Debug level. "OutputBody" shows the request bodies were logged, yet
  // neither the password, its hash nor the session id shows up in the log.
  platform::ScopedLogCapture capture;
  platform::setMinimumLogLevel(platform::LogLevel::Debug);
  auto user = signedInUser();
  int64_t error = 0;
  user->sendSoapRequest(R"({"action":"keepalive","content":{"sessionId":"S-4711"}})", error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(capture.contains("OutputBody"));
  EXPECT_FALSE(capture.contains(platform::md5HexUpper(kUserPassword)));
  EXPECT_FALSE(capture.contains("S-4711"));
  EXPECT_FALSE(capture.contains(kUserPassword));
  platform::setMinimumLogLevel(platform::LogLevel::Info);
}

TEST_F(MyCameraUserTest, GenericCallRunsOnlyWhenSignedIn) {
  auto user = makeUser();
  int64_t error = 0;
  // While reconnecting, the generic call sends nothing and reports -1.
  user->setSessionStatus(kv::kSessionReconnecting);
  EXPECT_FALSE(user->sendSoapRequest(R"({"action":"x"})", error).has_value());
  EXPECT_EQ(error, -1);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MyCameraUserTest, GenericCallReadsTheReplyEnvelope) {
  auto user = signedInUser();
  // Two reply parts in one envelope: the content is taken from the first and the code from the
  // last, so the result is 5 with {"a":"1"}.
  const std::string twoParts =
      "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
      "<getResponseJSON><resultJSON>{\"response\":{\"errorcode\":\"0\",\"content\":{\"a\":\"1\"}}}</resultJSON>"
      "</getResponseJSON><getResponseJSON><resultJSON>{\"response\":{\"errorcode\":\"5\"}}</resultJSON>"
      "</getResponseJSON></e:Body></e:Envelope>";
  // A SOAP reply under HTTP 500 still gives its code, 3.
  Reply http500 = Reply::code(3);
  http500.httpStatus = 500;
  const struct {
    const char* name;
    Reply reply;
    int64_t error;
    std::optional<json> content;
  } cases[] = {
      {"ok", Reply::ok({{"k", "v"}}), 0, json{{"k", "v"}}},
      {"refused", Reply::code(0x1f), 31, std::nullopt},
      {"first content, last code", Reply::http(200, "application/soap+xml", twoParts), 5, json{{"a", "1"}}},
      {"not json", [] { Reply r; r.resultJSON = "{oops"; return r; }(), -1, std::nullopt},
      {"no response", [] { Reply r; r.resultJSON = R"({"errorcode":"0"})"; return r; }(), -1, std::nullopt},
      {"fault", Reply::soapFault(), -1, std::nullopt},
      {"not xml", Reply::http(200, "text/html", "<html"), -1, std::nullopt},
      {"http 500 with soap", http500, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    server.setActionReply("act", c.reply);
    int64_t error = 99;
    const auto content = user->sendSoapRequest(R"({"action":"act","content":{}})", error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(content, c.content) << c.name;
  }
  // None of these replies changes the session status.
  EXPECT_EQ(user->sessionStatus(), kv::kSessionOnline);
}

TEST_F(MyCameraUserTest, ExpiredSessionPostsOnceOnTheMainQueueAndKeepsTheState) {
  auto user = signedInUser();
  // 0x48 (72) is the expiry code. The second reply part is not looked at.
  Reply r = Reply::code(0x48);
  r.replyElements = 2;  // the second part is not looked at
  server.setActionReply("act", r);
  int64_t error = 0;
  EXPECT_FALSE(user->sendSoapRequest(R"({"action":"act"})", error).has_value());
  EXPECT_EQ(error, 72);
  EXPECT_EQ(expired, 0);
  // The expiry is posted once on the main queue, and the session status stays online.
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(user->sessionStatus(), kv::kSessionOnline);
}

TEST_F(MyCameraUserTest, AvatarIsDownloadedForTeachersOnly) {
  // A 3x2 RGBA picture needs 3 * 2 * 4 = 24 bytes.
  const auto png = *kv::model::encodePng([] {
    kv::model::Image i;
    i.width = 3;
    i.height = 2;
    i.rgba.assign(24, 200);
    return i;
  }());
  server.setFile("/pics/a+b.png", "image/png", png);
  // The photo address arrives percent-encoded. It is decoded, and the '+' in it is kept as it is.
  setLoginContent({{"photourl", platform::percentEncode(server.baseUrl() + "/pics/a+b.png")}});
  {
    auto user = makeUser();
    user->setPhoneNum(kUserPhone);
    ASSERT_EQ(user->login(), 0);
    EXPECT_EQ(user->info().avatarUrl, server.baseUrl() + "/pics/a+b.png");
    ASSERT_NE(user->avatar(), nullptr);
    EXPECT_EQ(user->avatar()->width, 3u);
  }
  // Switches back to a parent: the sign-in downloads no avatar and makes no GET.
  kv::Clientkind::resetForTesting();  // parent
  server.clearRequests();
  auto parent = makeUser();
  parent->setPhoneNum(kUserPhone);
  ASSERT_EQ(parent->login(), 0);
  EXPECT_EQ(parent->avatar(), nullptr);
  for (const auto& r : server.requests()) EXPECT_NE(r.method, "GET");
}

TEST_F(MyCameraUserTest, AvatarOnlyFromHttpAddressesAndWithinItsTimeOut) {
  // This file only answers after 30s, against the session's 0.3s avatar timeout.
  server.setFile("/pics/slow.png", "image/png", "never mind", std::chrono::seconds(30));
  const struct {
    std::string photourl;
    std::string avatarUrl;
    size_t gets;
  } cases[] = {
      {"file%3A%2F%2F%2Fetc%2Fpasswd", "file:///etc/passwd", 0},
      {"%FF%FE", "", 0},  // not UTF-8 once decoded
      {server.baseUrl() + "/pics/slow.png", server.baseUrl() + "/pics/slow.png", 1},
  };
  for (const auto& c : cases) {
    server.clearRequests();
    setLoginContent({{"photourl", c.photourl}});
    MyCameraUser::Environment env;
    env.defaults = defaults.get();
    env.credentials = &credentials;
    env.center = &center;
    env.imageCache = cache.get();
    env.deviceIdentifier = [] { return std::string("DEV-1"); };
    env.redirectAddress = server.redirectUrl();
    env.avatarTimeoutSeconds = 0.3;
    MyCameraUser user(env);
    user.setPhoneNum(kUserPhone);
    ASSERT_EQ(user.login(), 0) << c.photourl;
    EXPECT_EQ(user.info().avatarUrl, c.avatarUrl);
    EXPECT_EQ(user.avatar(), nullptr);
    size_t gets = 0;
    for (const auto& r : server.requests()) gets += r.method == "GET";
    EXPECT_EQ(gets, c.gets) << c.photourl;
  }
}

TEST_F(MyCameraUserTest, QueryValuesArePercentEncoded) {
  // An index with "&" and "=" is kept as it is in info, but percent-encoded in each u_id query.
  setLoginContent({{"index", "1&x=2"}});
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  ASSERT_EQ(user->login(), 0);
  const auto info = user->info();
  EXPECT_EQ(info.index, "1&x=2");
  EXPECT_EQ(info.schoolPageUrl, server.baseUrl() + "/Kinderview/extra/school_introduction.php?u_id=1%26x%3D2");
  EXPECT_EQ(info.appInfoUrl, "http://h/app.php?u_id=1%26x%3D2");
}

TEST_F(MyCameraUserTest, AvatarComesFromTheCacheWhenThere) {
  const std::string url = server.baseUrl() + "/pics/cached.png";
  kv::model::Image img;
  img.width = 1;
  img.height = 1;
  img.rgba = {1, 2, 3, 255};
  // Puts the picture in the cache under the photo url beforehand, so the sign-in needs no GET.
  cache->storeImage(std::make_shared<const kv::Image>(img), url, false);
  setLoginContent({{"photourl", url}});
  auto user = makeUser();
  user->setPhoneNum(kUserPhone);
  ASSERT_EQ(user->login(), 0);
  ASSERT_NE(user->avatar(), nullptr);
  for (const auto& r : server.requests()) EXPECT_NE(r.method, "GET");
}

// One session, accounts signing in in turn: each shows its own picture or none, never
// the one before it.
TEST_F(MyCameraUserTest, EachAccountShowsItsOwnAvatarOrNone) {
  constexpr const char* kOther = "13900000000";
  server.addAccount({kOther, kUserPassword});
  const auto pngOfWidth = [](uint32_t width) {
    kv::model::Image i;
    i.width = width;
    i.height = 1;
    i.rgba.assign(size_t(width) * 4, 90);
    return *kv::model::encodePng(i);
  };
  server.setFile("/pics/first.png", "image/png", pngOfWidth(3));
  server.setFile("/pics/second.png", "image/png", pngOfWidth(5));
  // Each number's reply names the picture set for it now.
  std::map<std::string, std::string> photoOf;
  // Answers each sign-in with the photo url that photoOf holds for that number at the time, which
  // each step sets before it signs in.
  server.setAction("login", [&](const standin::RecordedRequest& req) {
    const std::string phone = req.content.value("mobilephone", std::string());
    return Reply::ok({{"sessionId", "S-" + phone}, {"index", "1"}, {"mobilephone", phone},
                      {"photourl", photoOf[phone]}, {"type", "4"}});
  });
  const std::string first = server.baseUrl() + "/pics/first.png";
  const std::string second = server.baseUrl() + "/pics/second.png";
  const std::string missing = server.baseUrl() + "/pics/missing.png";

  const struct {
    const char* step;
    const char* phone;
    std::string photourl;
    bool signOutFirst;
    bool secondBroken;  // the second picture's download gives no picture from now on
    uint32_t width;     // 0: no avatar
  } steps[] = {
      {"first account", kUserPhone, first, false, false, 3},
      {"second account, download fails", kOther, missing, false, false, 0},
      {"first account again", kUserPhone, first, false, false, 3},
      {"second account, no picture named", kOther, "", false, false, 0},
      {"second account with its picture", kOther, second, false, false, 5},
      {"same account and picture, download fails (a reconnect)", kOther, second, false, true, 5},
      {"same account names another picture that fails", kOther, missing, false, true, 0},
      {"first account after a sign-out", kUserPhone, first, true, true, 3},
      {"second account after a sign-out, download fails", kOther, second, true, true, 0},
  };
  auto user = makeUser();
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.signOutFirst) {
      user->logout();
      EXPECT_EQ(user->avatar(), nullptr);
    }
    photoOf[s.phone] = s.photourl;
    // Once broken, second.png stays broken for every later step.
    if (s.secondBroken) server.setFile("/pics/second.png", "image/png", "not a picture");
    user->setPhoneNum(s.phone);
    user->setLocalPwd(kUserPassword);
    ASSERT_EQ(user->login(), 0);
    EXPECT_EQ(user->info().avatarUrl, s.photourl);
    if (s.width == 0) {
      EXPECT_EQ(user->avatar(), nullptr);
    } else {
      ASSERT_NE(user->avatar(), nullptr);
      EXPECT_EQ(user->avatar()->width, s.width);
    }
  }
  user->logout();
  EXPECT_EQ(user->avatar(), nullptr);
}

// The session follows the network from its creation: the kernel reporting the cable out
// and back reaches the session's observers.
TEST_F(MyCameraUserTest, NetworkGoingAndComingBackReachesTheSessionsObservers) {
  using platform::test::Datagram;
  using S = platform::Reachability::Status;
  // Drops any fake status, so the change comes from the monitor reading the fake kernel.
  platform::Reachability::setFakeStatus(std::nullopt);
  platform::test::KernelEvents kernel;
  platform::test::ReachabilityChanges changes(center);
  MyCameraUser::Environment env;
  env.defaults = defaults.get();
  env.credentials = &credentials;
  env.center = &center;
  env.imageCache = cache.get();
  // The monitor reads the fake kernel's events instead of real ones.
  env.makeReachabilityMonitor = [&](platform::NotificationCenter& c) {
    return std::make_unique<platform::ReachabilityMonitor>(c, kernel.monitorEnd());
  };
  MyCameraUser user(env);  // creation alone starts following the network
  // A wired interface 2 coming up is reported as ReachableViaWiFi.
  kernel.raise(platform::test::wiredNetwork(2));
  EXPECT_EQ(changes.waitFor(1), (std::vector{S::ReachableViaWiFi}));
  // IFF_UP without the link-up flags reports NotReachable.
  kernel.raise(Datagram().link(RTM_NEWLINK, 2, IFF_UP));  // cable out
  EXPECT_EQ(changes.waitFor(2), (std::vector{S::ReachableViaWiFi, S::NotReachable}));
  kernel.raise(Datagram().link(RTM_NEWLINK, 2, platform::test::kLinkUp));  // and back
  EXPECT_EQ(changes.waitFor(3), (std::vector{S::ReachableViaWiFi, S::NotReachable, S::ReachableViaWiFi}));
}

}  // namespace

namespace {

TEST(ClientkindTest, StartsAsParentInitClientMakesATeacherAndTestsMaySetAnyKind) {
  // After a reset the kind is parent, and initClient makes it a teacher. setKind takes only the
  // three kinds; any other value returns false and leaves the kind as it was, a teacher here.
  kv::Clientkind::resetForTesting();
  EXPECT_EQ(kv::Clientkind::kindClient(), kv::kClientKindParent);
  kv::Clientkind::initClient();
  EXPECT_EQ(kv::Clientkind::kindClient(), kv::kClientKindTeacher);
  for (const int64_t kind : {kv::kClientKindHeadMaster, kv::kClientKindParent, kv::kClientKindTeacher}) {
    EXPECT_TRUE(kv::Clientkind::setKind(kind));
    EXPECT_EQ(kv::Clientkind::kindClient(), kind);
  }
  for (const int64_t notAKind : {0, 3, 5, -4}) {
    EXPECT_FALSE(kv::Clientkind::setKind(notAKind));
    EXPECT_EQ(kv::Clientkind::kindClient(), kv::kClientKindTeacher);
  }
  // Resets again so later tests start as a parent.
  kv::Clientkind::resetForTesting();
}

}  // namespace
