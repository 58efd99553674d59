// The account actions: verification code, registration, password change and reset.
#include "Classes/Web/JsonAction.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/Log.h"

namespace kv {
namespace {

constexpr const char* kMyCameraUserAccountTag = "MyCameraUser";

// The code of one reply part. A part whose text is not a reply envelope counts as no
// reply (-1): reading it as success would report an action done that never was.
int64_t partCode(const web::XQVService_getResponseJSON& part, std::optional<nlohmann::json>* content) {
  // readReplyEnvelope reads the part's resultJSON text; the content is copied out only when the
  // caller passes a non-null pointer, so callers that need only the code pass nullptr.
  const auto envelope = readReplyEnvelope(part.resultJSON);
  if (!envelope) return web::kWebErrorNoReply;
  if (content) *content = envelope->content;
  return envelope->code;
}

void logRequest(const std::string& text) {
  platform::logDebug(kMyCameraUserAccountTag, "Request: " + platform::maskSecrets(text));
}

}  // namespace

// The sequence number stored here by getVerifyCode is what registerPhone and resetUserPassword
// send as "vCodeSeqNo", so a verification code must be requested before either; otherwise whatever
// number is stored at that time is sent.
std::string MyCameraUser::vCodeNo() const {
  std::lock_guard lock(mutex_);
  return info_.vCodeNo;
}

void MyCameraUser::setVCodeNo(const std::string& vCodeNo) {
  std::lock_guard lock(mutex_);
  info_.vCodeNo = vCodeNo;
}

int64_t MyCameraUser::getVerifyCode(const std::string& phone) {
  // Any non-zero result from the redirect lookup is returned as is and no verification request is
  // sent.
  const int64_t redirect = getRedirectUrl(phone);
  if (redirect != 0) return redirect;
  const std::string text = web::JsonAction("get_verifycode", {{"mobilephone", phone}}).text();
  logRequest(text);
  const auto response = sharedBindingCall(text);
  const auto parts = response.replies();
  if (parts.empty()) return web::kWebErrorNoReply;
  int64_t result = web::kWebErrorNoReply;
  // Every part overwrites result, so the code of the last part is returned; a sequence number from
  // any successful part is stored, a later one replacing an earlier.
  for (const auto* part : parts) {
    std::optional<nlohmann::json> content;
    result = partCode(*part, &content);
    // Stored only when the part succeeded and its content is a non-empty object that has the key;
    // a success without it keeps the number already stored.
    if (result == 0 && content && content->is_object() && !content->empty() && content->contains("vCodeSeqNo")) {
      setVCodeNo(replyText(*content, "vCodeSeqNo"));
    }
  }
  return result;
}

int64_t MyCameraUser::registerPhone(const std::string& phone, const std::string& pwd, const std::string& deviceID,
                                    const std::string& model, const std::string& vCode) {
  const int64_t redirect = getRedirectUrl(phone);
  if (redirect != 0) return redirect;
  // The password travels only as its MD5 digest, and "name" is always sent empty.
  const std::string text = web::JsonAction("register", {{"name", ""},
                                                        {"mobilephone", phone},
                                                        {"password", md5Encrypt(pwd)},
                                                        {"deviceId", deviceID},
                                                        {"model", model},
                                                        {"vCode", vCode},
                                                        {"vCodeSeqNo", vCodeNo()}})
                               .text();
  logRequest(text);
  const auto response = sharedBindingCall(text);
  int64_t result = web::kWebErrorNoReply;
  // With no reply parts the loop is skipped and kWebErrorNoReply is returned; each successful part
  // saves the phone and the plain password locally.
  for (const auto* part : response.replies()) {
    result = partCode(*part, nullptr);
    platform::logDebug(kMyCameraUserAccountTag, "errorCode: " + std::to_string(result));
    if (result == 0) {
      setPhoneNum(phone);
      setLocalPwd(pwd);
      saveUserInfo();
    }
  }
  return result;
}

int64_t MyCameraUser::modifyPassword(const std::string& newPassword) {
  // The session, phone and current password are copied under one lock so they form one consistent
  // set, and the lock is released before the network request.
  std::string session, phone, current;
  {
    std::lock_guard lock(mutex_);
    session = info_.sessionID;
    phone = info_.phoneNum;
    current = localPwd_;
  }
  // The old password is the locally stored localPwd_, so it must match what the server holds or
  // the change is refused.
  const std::string text = web::JsonAction("modify_user_pwd", {{"sessionId", session},
                                                               {"mobilephone", phone},
                                                               {"password", md5Encrypt(current)},
                                                               {"newpassword", md5Encrypt(newPassword)}})
                               .text();
  const int64_t result = sendQueuedRequest(text, "modify_user_pwd");
  // The local password is replaced only on success, so after a failure the old one is still the
  // one sent next time.
  if (result == 0) {
    setLocalPwd(newPassword);
    saveUserInfo();
  }
  return result;
}

int64_t MyCameraUser::resetUserPassword(const std::string& newPassword, const std::string& phone,
                                        const std::string& vCode) {
  // Unlike registration and getVerifyCode, no redirect lookup is made before this request.
  const std::string text = web::JsonAction("reset_user_pwd", {{"mobilephone", phone},
                                                              {"password", md5Encrypt(newPassword)},
                                                              {"vCode", vCode},
                                                              {"vCodeSeqNo", vCodeNo()}})
                               .text();
  logRequest(text);
  const auto response = sharedBindingCall(text);
  int64_t result = web::kWebErrorNoReply;
  // As in registerPhone, the last part's code is the result.
  for (const auto* part : response.replies()) {
    result = partCode(*part, nullptr);
    if (result == 0) {
      // Saved with the number it belongs to, as a registration is: the sign-in screen
      // then offers this number with its new password, never another number with it.
      setPhoneNum(phone);
      setLocalPwd(newPassword);
      saveUserInfo();
    }
  }
  return result;
}

}  // namespace kv
