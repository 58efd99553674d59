// Cameras with the video platform's login, expert lectures, lecture comments and a
// camera's live comments from the comment server.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "Classes/Categories/DateAdditions.h"
#include "Classes/Web/JsonAction.h"
#include "Classes/model/ReplyReader.h"
#include "Classes/session/MyCameraUser.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"

namespace kv {
namespace {

constexpr const char* kMyCameraUserCamerasTag = "MyCameraUser";
// A page is 10 comments of a few hundred bytes; anything near this is not a page.
constexpr size_t kMaxCommentPageBytes = 1024 * 1024;

// A comment index read as the 32-bit integer the server numbers comments with:
// blanks, a sign and digits, saturating at the 32-bit limits; 0 without digits.
int32_t commentIndexValue(const std::string& text) {
  // The text is wrapped in a JSON string so the shared integer reader parses it; the clamp then
  // limits it, for example "3000000000" becomes 2147483647.
  const nlohmann::json value = text;
  const int64_t read = model::integerFromValue(&value);
  return static_cast<int32_t>(
      std::clamp<int64_t>(read, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Newest first by "sendtime"; comments whose time cannot be read come after all
// others. Equal keys keep the reply's order.
void sortNewestFirst(std::vector<model::LiveCameraDiscuss>& comments) {
  // Each time is parsed once, before sorting, rather than on every comparison.
  struct Keyed {
    std::optional<Date> time;
    model::LiveCameraDiscuss comment;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(comments.size());
  for (auto& c : comments) {
    std::optional<Date> time;
    // A comment without "sendtime", or whose time does not parse, keeps an empty key and sorts
    // last.
    if (c.sendTime) time = dateFromStr("yyyy-MM-dd HH:mm:ss", *c.sendTime);
    keyed.push_back({time, std::move(c)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // Two timed comments order later first; a timed one goes before an untimed one; two untimed
    // ones compare equal. For example 10:00, none, 11:00 becomes 11:00, 10:00, none.
    if (a.time && b.time) return *a.time > *b.time;
    return a.time.has_value() && !b.time.has_value();
  });
  // The moved-from originals are dropped and replaced by the sorted comments.
  comments.clear();
  for (auto& k : keyed) comments.push_back(std::move(k.comment));
}

}  // namespace

// The three camera queries differ only in action name and index fields; each goes through
// getUserCameras, which also stores the video platform's login from the reply.
std::vector<model::Camera> MyCameraUser::getCamerasForHeadMaster(const std::string& schoolIndex, int64_t& error) {
  const std::string text =
      web::JsonAction("get_headmaster_camera",
                      {{"school_index", schoolIndex}, {"sessionId", sessionID()}, {"mobilephone", phoneNum()}})
          .text();
  return getUserCameras(text, "get_headmaster_camera", error);
}

std::vector<model::Camera> MyCameraUser::getCamerasForTeacher(const std::string& schoolIndex,
                                                              const std::string& classIndex, int64_t& error) {
  const std::string text = web::JsonAction("get_teacher_camera", {{"school_index", schoolIndex},
                                                                  {"class_index", classIndex},
                                                                  {"sessionId", sessionID()},
                                                                  {"mobilephone", phoneNum()}})
                               .text();
  return getUserCameras(text, "get_teacher_camera", error);
}

std::vector<model::Camera> MyCameraUser::getCamerasForParent(const std::string& babyIndex, int64_t& error) {
  const std::string text =
      web::JsonAction("get_user_camera",
                      {{"babyindex", babyIndex}, {"sessionId", sessionID()}, {"mobilephone", phoneNum()}})
          .text();
  return getUserCameras(text, "get_user_camera", error);
}

std::vector<model::Camera> MyCameraUser::getUserCameras(const std::string& requestJSON, const std::string& action,
                                                        int64_t& error) {
  // Made before the account is read: a sign-out after it ends this exchange.
  platform::CancellableHttpClient::Scope scope(*http_);
  // The account generation read here is compared with accountGeneration_ once the reply is in; a
  // difference means a sign-out happened during the exchange.
  const uint64_t account = currentAccount();
  const auto content = sendSoapRequest(requestJSON, error);
  // Without reply content an empty list is returned, with error as sendSoapRequest set it.
  if (!content) return {};
  auto cameras = model::recordsFromList(*content, "cameras", model::cameraFromListEntry);
  // Taken as the reply gives them: a reply without "school" leaves the video platform's
  // login empty.
  nlohmann::json school = nlohmann::json::object();
  if (auto it = content->find("school"); content->is_object() && it != content->end() && it->is_object()) {
    school = *it;
  }
  {
    std::lock_guard lock(mutex_);
    if (accountGeneration_ != account) {
      // The platform login of an account that signed out meanwhile: the next account
      // never signs in to the platform with it.
      error = web::kWebErrorNoReply;
      platform::logInfo(kMyCameraUserCamerasTag, action + ": answered after a sign-out; dropped");
      return {};
    }
    // These fields are overwritten on every answered call, so the latest camera query decides the
    // platform login, school and class names.
    info_.c7Address = replyText(school, "omtx2_host");
    info_.c7Port = replyText(school, "omtx2_port");
    info_.c7Epid = replyText(school, "omtx2_epid");
    info_.userID = replyText(school, "omtx2_id");
    platformPassword_ = replyText(school, "omtx2_password");
    info_.schoolName = replyText(school, "name");
    info_.className = replyText(school, "className");
  }
  platform::logDebug(kMyCameraUserCamerasTag, action + ": " + std::to_string(cameras.size()) + " camera(s)");
  return cameras;
}

// The video platform's password taken from the last camera reply, not the account password kept in
// localPwd_.
std::string MyCameraUser::password() const {
  std::lock_guard lock(mutex_);
  return platformPassword_;
}

std::vector<model::Camera> MyCameraUser::queryExpertForum(const std::string& phone, int64_t& error) {
  const std::string text =
      web::JsonAction("query_expert_forum", {{"sessionId", sessionID()}, {"mobilephone", phone}}).text();
  // The phone passed in is sent, not the stored phoneNum().
  const auto content = sendSoapRequest(text, error);
  if (!content) return {};
  return model::recordsFromList(*content, "expertforums", model::cameraFromLectureEntry);
}

std::vector<model::VideoComment> MyCameraUser::getCameraComments(const std::string& lectureIndex, int64_t& error) {
  const std::string text =
      web::JsonAction("get_expert_discuss",
                      {{"sessionId", sessionID()}, {"mobilephone", phoneNum()}, {"expert_index", lectureIndex}})
          .text();
  const auto content = sendSoapRequest(text, error);
  if (!content) return {};
  return model::recordsFromList(*content, "discuss", model::videoCommentFromEntry);
}

// The author name is read under the lock; the comment text is sent Base64-encoded.
int64_t MyCameraUser::sendCameraComments(const std::string& cameraIndex, const std::string& content) {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    name = info_.name;
  }
  const std::string text = web::JsonAction("user_discuss_expert", {{"sessionId", sessionID()},
                                                                   {"mobilephone", phoneNum()},
                                                                   {"expert_index", cameraIndex},
                                                                   {"discuss_content", platform::base64Encode(content)},
                                                                   {"user_name", name}})
                               .text();
  queueRequest(text, "user_discuss_expert");
  // The request is only queued, so the result is kWebErrorNoReply every time and says nothing
  // about whether the comment was accepted.
  return web::kWebErrorNoReply;
}

std::vector<model::LiveCameraDiscuss> MyCameraUser::getLiveCameraDiscuss(const std::string& cameraIndex,
                                                                         const std::optional<std::string>& toIndex) {
  std::string server, userIndex;
  {
    std::lock_guard lock(mutex_);
    server = info_.nodeServerUrl;
    userIndex = info_.index;
  }
  // A missing or non-HTTP server address gives the same empty list as a failed request, with only
  // the log telling them apart.
  if (server.empty() || !web::isHttpAddress(server)) {
    platform::logWarning(kMyCameraUserCamerasTag, "live comments: no comment server address");
    return {};
  }
  // The address is joined as the server has always been asked, so a base address
  // ending in "/" gives "//live_camera_discuss".
  std::string url = server + "/live_camera_discuss?camera_index=" + platform::percentEncode(cameraIndex);
  if (toIndex) {
    // The request asks from one below the given index, computed in 64 bits so the 32-bit minimum
    // minus one does not overflow; "57" sends to_index=56.
    const int64_t before = int64_t{commentIndexValue(*toIndex)} - 1;
    url += "&to_index=" + std::to_string(before);
  }
  // Ten comments per page, which is what kMaxCommentPageBytes is sized against.
  url += "&user_index=" + platform::percentEncode(userIndex) + "&count=10";

  platform::HttpRequest request;
  request.url = url;
  // The timeout is configured in seconds and truncated to whole milliseconds, for example 7.5
  // seconds gives 7500 ms.
  request.timeout = std::chrono::milliseconds(static_cast<long long>(env_.commentTimeoutSeconds * 1000));
  request.maxResponseBytes = kMaxCommentPageBytes;
  const auto reply = http_->send(request);
  if (!reply.ok()) {
    platform::logWarning(kMyCameraUserCamerasTag, "live comments: " + reply.error);
    return {};
  }
  // Parsing with exceptions off turns text that is not JSON into a discarded value, which fails
  // the list check below and yields an empty result.
  const auto body = nlohmann::json::parse(reply.body, nullptr, false);
  if (!body.is_array()) {
    platform::logWarning(kMyCameraUserCamerasTag, "live comments: the answer is not a list");
    return {};
  }
  std::vector<model::LiveCameraDiscuss> comments;
  // Entries that are not objects are skipped without a warning.
  for (const auto& entry : body) {
    if (entry.is_object()) comments.push_back(model::liveCameraDiscussFromEntry(entry));
  }
  sortNewestFirst(comments);
  return comments;
}

}  // namespace kv
