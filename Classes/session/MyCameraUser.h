#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Classes/Web/RedirectService.h"
#include "Classes/Web/WebResult.h"
#include "Classes/Web/XQVService.h"
#include "Classes/session/ImageCodec.h"

namespace platform {
class CredentialStore;
class HttpClient;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace kv {

class SDImageCache;

enum SessionStatus : int32_t {
  kSessionDisconnected = 0,
  kSessionNoNetwork = 1,
  kSessionReconnecting = 2,
  kSessionOnline = 3,
};

enum : int64_t {
  kClientKindHeadMaster = 2,
  kClientKindTeacher = 4,
  kClientKindParent = 6,
};

// The client kind of the build: 6 until initClient() runs at start-up, 4 after.
class Clientkind {
 public:
  static void initClient();
  static int64_t kindClient();
  static void resetForTesting();
};

// Notification names.
inline constexpr const char* kConnectSessionExpire = "kConnectSessionExpire";
inline constexpr const char* kLoginSuccess = "LoginSuccess";

// User-defaults keys and the credential-store account of the sign-in password.
inline constexpr const char* kDefaultsUserID = "userID";
inline constexpr const char* kDefaultsPassword = "password";  // read once to move it away
inline constexpr const char* kDefaultsRedirectUrl = "RedirectUrl";
inline constexpr const char* kCredentialSignInPassword = "signInPassword";

// What the session knows about the signed-in user and the service; a copy is
// handed out so readers on any thread see one consistent state.
struct SessionInfo {
  std::string phoneNum;
  std::string sessionID;
  int32_t sessionStatus = kSessionDisconnected;
  int64_t status = 0;
  bool classSetable = false;
  std::string name, sexuality, relation, avatarUrl;
  std::string userIndex, index, schoolIndex, classIndex, schoolName, className;
  int64_t actorType = 0;
  std::string nodeServerUrl, appInfoUrl, vCodeNo;
  std::string c7Address, c7Port, c7Epid, userID;
  std::string webServiceUrl;
  std::string schoolPageUrl, reviewPageUrl, reviewResultPageUrl;
};

// The one process-wide session: redirect lookup, sign-in and the generic JSON
// call. Every web exchange blocks the calling thread; never call from the main
// thread (notifications are posted to the main queue).
class MyCameraUser {
 public:
  struct Environment {
    platform::UserDefaults* defaults = nullptr;            // null: UserDefaults::standard()
    platform::CredentialStore* credentials = nullptr;      // null: CredentialStore::standard()
    platform::NotificationCenter* center = nullptr;        // null: the default center
    std::shared_ptr<const platform::HttpClient> http;      // null: a libcurl client
    SDImageCache* imageCache = nullptr;                    // null: the shared cache
    std::function<std::string()> deviceIdentifier;         // null: platform::deviceIdentifier
    std::optional<std::string> redirectAddress;            // null: the built-in address
    double avatarTimeoutSeconds = 10.0;
  };

  static MyCameraUser& sharedUser();

  MyCameraUser();
  explicit MyCameraUser(Environment env);
  ~MyCameraUser();
  MyCameraUser(const MyCameraUser&) = delete;
  MyCameraUser& operator=(const MyCameraUser&) = delete;

  // Full sign-in: stored "RedirectUrl" first, the redirect service on any failure.
  int64_t login();
  // One "login" action on the shared binding.
  int64_t startTryToConnect();
  // Redirect lookup for `phone`; the reply's url is kept whatever its code.
  int64_t getRedirectUrl(const std::string& phone);
  // Local sign-out; always -1.
  int64_t logout();
  void cancelConnection();

  void saveUserInfo();
  void loadUserInfo();

  // Password hash the server stores: MD5 over the first L UTF-8 bytes, L being the
  // text's length in UTF-16 units, as 32 upper-case hexadecimal digits.
  static std::string md5Encrypt(std::string_view text);
  static std::string dataFilePath();

  // The generic call: only in state 3, on a fresh binding. `error` becomes the
  // reply's code (-1 without a reply); the result is the "content" of a part with
  // code 0. Code 72 posts kConnectSessionExpire on the main queue.
  std::optional<nlohmann::json> sendSoapRequest(const std::string& requestJSON, int64_t& error);

  // Fields.
  SessionInfo info() const;
  std::string phoneNum() const;
  void setPhoneNum(const std::string& phone);
  std::string localPwd() const;
  void setLocalPwd(const std::string& password);
  int32_t sessionStatus() const { return sessionStatus_.load(); }
  void setSessionStatus(int32_t status) { sessionStatus_.store(status); }
  std::string sessionID() const;
  std::string webServiceUrl() const;
  std::shared_ptr<const Image> avatar() const;
  std::shared_ptr<web::XQVServiceSoapBinding> serverBinding() const;

 private:
  std::shared_ptr<web::XQVServiceSoapBinding> makeBinding(const std::string& address) const;
  void buildPageAddresses();
  std::shared_ptr<const Image> loadAvatar(const std::string& url);
  void postOnMain(const char* name);

  Environment env_;
  std::atomic<int32_t> sessionStatus_{kSessionDisconnected};

  mutable std::mutex mutex_;  // guards the fields below
  SessionInfo info_;
  std::string localPwd_;
  std::shared_ptr<const Image> avatar_;
  std::shared_ptr<web::XQVServiceSoapBinding> serverBinding_;
  web::XQVService_getRequestJSON request_;
};

// Reads one reply text {"response":{"errorcode","content"}}. No value when the text
// is not JSON or has no "response" object (no reply); a missing "errorcode" reads 0.
struct ReplyEnvelope {
  int64_t code = 0;
  std::optional<nlohmann::json> content;
};
std::optional<ReplyEnvelope> readReplyEnvelope(const std::optional<std::string>& resultJSON);

// Reply field readers: absent or null gives "" / 0 / false, never a "(null)" text.
std::string replyText(const nlohmann::json& object, const char* key);
int64_t replyInteger(const nlohmann::json& object, const char* key);
bool replyBool(const nlohmann::json& object, const char* key);

}  // namespace kv
