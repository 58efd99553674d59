#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Classes/Web/RedirectService.h"
#include "Classes/Web/WebResult.h"
#include "Classes/Web/XQVService.h"
#include "Classes/model/Image.h"
#include "Classes/model/Records.h"
#include "Classes/session/ImageCodec.h"
#include "Classes/session/Notifications.h"  // the names the session posts
#include "Classes/session/Outbox.h"
#include "Classes/session/Request.h"
#include "Classes/session/ServiceAnswer.h"

namespace platform {
class CancellableHttpClient;
class CredentialStore;
class HttpClient;
class NotificationCenter;
class ObjectStore;
class OperationQueue;
class ReachabilityMonitor;
class SerialQueue;
class UserDefaults;
}  // namespace platform

namespace kv {


namespace model {
class BabyInfoManager;
class TopicInfo;
class TopicInfoManager;
}  // namespace model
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
  // Any of the three kinds, for tests and the command-line client (the application
  // only calls initClient). A value that is no kind is refused (false).
  static bool setKind(int64_t kind);
  static void resetForTesting();
};

// User-defaults integer choosing which moments are read: 0 all, 1 the school, 2 the class.
inline constexpr const char* kDefaultsFilterMoments = "FilterMoments";

// Uploads go in chunks of this many bytes (the last one holds the rest).
inline constexpr size_t kUploadChunkBytes = 512000;

// User-defaults keys and the credential-store account of the sign-in password.
inline constexpr const char* kDefaultsUserID = "userID";
inline constexpr const char* kDefaultsPassword = "password";  // read once to move it away
inline constexpr const char* kDefaultsRedirectUrl = "RedirectUrl";
inline constexpr const char* kCredentialSignInPassword = "signInPassword";
// User-defaults dictionary: the account the last sign-in of the saved number kept (its
// number, own index, class, school and names), which the session acts for from the start,
// before its automatic sign-in goes through.
inline constexpr const char* kDefaultsSignedInAccount = "lastSignedInAccount";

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
  // The video platform's login from the camera list (its password: password()).
  std::string c7Address, c7Port, c7Epid, userID;
  std::string webServiceUrl;
  std::string schoolPageUrl, reviewPageUrl, reviewResultPageUrl;
};

// A profile or family dictionary: its pairs go on the wire in this order.
using ProfileFields = std::vector<std::pair<std::string, std::string>>;

// The answer of getNotify: the new notices or news, none when there were none.
struct NotifyResult {
  std::optional<std::vector<model::NoticeInfo>> notify;
};

// The cookbook cache: day text -> kind text -> dishes in reply order.
using CookbookDic = std::map<std::string, std::map<std::string, std::vector<model::CookbookInfo>>>;

// The one process-wide session: redirect lookup, sign-in, the generic JSON call,
// the worker that keeps the session alive and sends queued requests, reconnects and
// the account actions. Every web exchange blocks the calling thread; never call from
// the main thread (notifications are posted to the main queue). A session made for a
// test is destroyed on the main thread, which runs its queued notifications.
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
    // The live comments' GET to the comment server.
    double commentTimeoutSeconds = 60.0;
    model::BabyInfoManager* babyStore = nullptr;  // null: the shared baby store
    // The moments cache; null: the shared manager.
    model::TopicInfoManager* topics = nullptr;
    // Where polled chat messages are stored; null: the process's store (none open: the
    // poll stores and acknowledges nothing).
    std::shared_ptr<platform::ObjectStore> store;
    // Makes the reachability monitor that creation starts, posting on `center`; null:
    // one that follows the host's network.
    std::function<std::unique_ptr<platform::ReachabilityMonitor>(platform::NotificationCenter& center)>
        makeReachabilityMonitor;
    // What the writes' kinds of exchange learned of a slow service (WriteLine::Lessons);
    // null: the process's own, which every session of the process shares and keeps.
    std::shared_ptr<WriteLine::Lessons> lessons;
  };


  static MyCameraUser& sharedUser();
  // The process's session when sharedUser() has made it, else null (nothing is made).
  static MyCameraUser* sharedUserIfMade();

  MyCameraUser();
  explicit MyCameraUser(Environment env);
  ~MyCameraUser();
  MyCameraUser(const MyCameraUser&) = delete;
  MyCameraUser& operator=(const MyCameraUser&) = delete;

  // Full sign-in: stored "RedirectUrl" first, the redirect service on any failure.
  // `signedIn`, when given, runs on the calling thread once the sign-in is taken and
  // before the worker starts, with the number the session signed in with (the reply's,
  // whatever form was typed): what another account left on the phone is cleared there,
  // before a poll of this account can file anything. A sign-in of another number than
  // the last one empties the cookbook cache, also before the worker starts.
  int64_t login(const std::function<void(const std::string& phone)>& signedIn = {});
  // One "login" action on the shared binding.
  int64_t startTryToConnect();
  // Redirect lookup for `phone`; the reply's url is kept whatever its code.
  int64_t getRedirectUrl(const std::string& phone);
  // Local sign-out; always -1. Ends every exchange of the session under way (a sign-in
  // then fails with -1), cancels a pending reconnect retry, empties the request and
  // reply lists and releases waiting callers (-1), so nothing queued under this account
  // is sent under the next. The account's writes not yet taken by the service (queued
  // without waiting, the one cut on the wire, the moments being published) get one turn
  // of at most kEndTurn over its session when that is live (the service still holds it:
  // a sign-out sends nothing), on the outbox queue; what the service has not answered
  // stays in its outbox for its next sign-in (see Outbox.h). Forgets the avatar. Returns at once,
  // waiting for no other thread (the main thread signs out): the worker and a
  // reconnect's sign-in end by themselves a moment later, acting on nothing, and the
  // lists are emptied on requestsMutexQueue before any request of a later sign-in is
  // queued.
  int64_t logout();
  // Returns once the worker and a reconnect's sign-in of the sessions signed out so far
  // have ended, the lists are emptied and a write on the writes' lane is settled, so a
  // caller may drop its clock (tests, tools). A moment's "send_topic" on the lane is not
  // waited for: its answer is read whenever it comes. Never from the main thread of the
  // application, nor from the worker.
  void waitForSignOut();
  // State 0, the exchanges under way ended and the worker ended (when not called from
  // it); waiting callers are released (-1), requests that nobody waits for stay queued
  // for the next worker of the same account.
  void cancelConnection();
  // The application ends: every exchange of the session ends at once and none starts
  // from now on (a query still running on a queue handed off for destruction, a
  // reconnect's sign-in, an upload), the worker (keep-alive, chat poll) ends at its next
  // look, a pending reconnect retry is dropped and waiting callers are released (-1).
  // The account's writes not yet taken by the service get one turn of at most
  // kEndTurn over the live session on the outbox queue (they are in the account's outbox
  // already, and stay there unless answered); the process's object store is closed once the worker has
  // ended (the units already given run). Both on queues the process's exit
  // runs to their end. Waits for no other thread; the object stays usable for reads.
  // Any thread.
  void endApplication();
  static constexpr std::chrono::milliseconds kEndTurn{1000};
  // A write (a moment too) the service did not answer in this many tries it plainly could
  // have taken (the session online, the service answering the rest, the request out whole
  // and not late), spanning at least this long, is one it cannot take: it is set aside,
  // and the writes behind it go on.
  static constexpr int kSetAsideAfterStrikes = WriteLine::kSetAsideAfterTries;
  static constexpr std::chrono::minutes kSetAsideSpan = WriteLine::kSetAsideSpan;

  // The account signed in now, as a number that every sign-out changes and a reconnect
  // of the same account (which takes a new session id) keeps. Whoever acts for the user
  // takes it when the user acts (the tap) and, once the answer is in, finishes only
  // while accountChanged(it) is false: a change answered after its screen went still
  // reaches the session and the stores, and never those of another account.
  uint64_t currentAccount() const;
  bool accountChanged(uint64_t account) const;

  // Keeps the number and password of the account signed in now for the next start, and
  // the account itself (kDefaultsSignedInAccount), which a later sign-in of that number
  // refreshes.
  void saveUserInfo();
  // Reads them back (at creation): the session then knows that account from the start, and
  // the teacher's writes made before its automatic sign-in goes through are that account's
  // (kept in its outbox, sent after the sign-in with the new session id). Without a kept
  // account of the saved number the session knows none: a write is then not taken (-1).
  void loadUserInfo();

  // Password hash the server stores: MD5 over the first L UTF-8 bytes, L being the
  // text's length in UTF-16 units, as 32 upper-case hexadecimal digits.
  static std::string md5Encrypt(std::string_view text);
  static std::string dataFilePath();

  // The generic call: only in state 3, on a fresh binding. `error` becomes the
  // reply's code (-1 without a reply); the result is the "content" of a part with
  // code 0. Code 72 posts kConnectSessionExpire on the main queue when the text went out
  // with the session signed in now; a text written in an earlier session of the same
  // account (a reconnect took a new id meanwhile) goes once more with the new id first.
  std::optional<nlohmann::json> sendSoapRequest(const std::string& requestJSON, int64_t& error);

  // --- The request queue and the worker ---------------------------------------

  // Queues `request` when the session is signed in, for the account its text was written
  // for (sessionOfText); false when it was dropped, also when that account signed out. A
  // write made before the first sign-in of this process (its text carries no session id)
  // is the account's the last sign-in kept (loadUserInfo), and is queued and kept as one
  // of that account's while its automatic sign-in has not gone through.
  // One of the teacher's writes (isKeptAction, not waiting) is queued while the session
  // of its account reconnects too, and is in the account's outbox from now until the
  // service answers it: only code 0 or a refusal (any code but 72) takes it out. Writes go
  // on a lane of their own, one at a time in the order made; one not answered goes again
  // first in line after its pause (2 s, doubled up to 60 s), and is set aside only after
  // ten tries the service plainly could have taken, over at least ten minutes. A
  // waiting request (`sync`) returns only once it is complete, cancelled, or released
  // by sign-out or the end of the worker; its reply is then in request->response().
  // Never call with a waiting request from the main thread.
  bool addJsonRequest(const std::shared_ptr<Request>& request);
  // A waiting action: queues `json` and returns its own reply's error code, or -1
  // when it was dropped, released or unanswered. `content` receives the reply's
  // "content" for code 0.
  int64_t sendQueuedRequest(const std::string& json, const std::string& action,
                            std::optional<nlohmann::json>* content = nullptr);
  // A non-waiting action: 0 once queued, -1 when dropped because the session is not
  // signed in. `callback` gets the reply's code on the worker's thread (kWebErrorNoReply
  // for a write the service refused without a reply: a Sender fault, a refusing page); it
  // must not wait for the main queue, where the session's destruction waits for the
  // worker to end.
  int64_t queueRequest(const std::string& json, const std::string& action,
                       std::function<void(int64_t)> callback = nullptr);
  std::shared_ptr<Request> popFirstReuqest();
  // The shared reply list. The worker does not put replies here (each waiting request
  // carries its own); it is kept for callers that hand replies around themselves.
  void addResponse(const nlohmann::json& response);
  std::optional<nlohmann::json> popFirstResponse();
  size_t queuedRequestCount() const;

  // Starts the worker (sign-in does this). Ends a worker already running.
  void startSendAndRecvQueue();
  // One "keepalive" on the shared binding: the code of the last reply part, or -1.
  int64_t keepAlive();
  // Sends one queued request's text on the shared binding: the "response" object of
  // the last reply part, or none.
  std::optional<nlohmann::json> sendRequest2(const std::string& json);
  // A background sign-in when the state is 0 or 1 (see the .cpp for the cycle).
  void startReconnect();

  // Chat messages polled and not yet handed to the main queue; it empties them.
  std::vector<model::ChatMessage> realChatMsgs() const;
  std::vector<model::ChatMessage> takeRealChatMsgs();
  std::string handledRequest() const;

  // --- Account actions (no sign-in needed, except modifyPassword) ---------------

  // Asks for an SMS verification code; keeps its sequence number in vCodeNo.
  int64_t getVerifyCode(const std::string& phone);
  int64_t registerPhone(const std::string& phone, const std::string& pwd, const std::string& deviceID,
                        const std::string& model, const std::string& vCode);
  // Changes the signed-in user's password through the request queue.
  int64_t modifyPassword(const std::string& newPassword);
  // Sets a new password with a verification code, on the binding the last
  // verification-code request left; on success the number and the new password are the
  // saved sign-in.
  int64_t resetUserPassword(const std::string& newPassword, const std::string& phone,
                            const std::string& vCode);
  std::string vCodeNo() const;
  void setVCodeNo(const std::string& vCodeNo);

  // --- People, babies, family and classes --------------------------------------
  // Each blocks for its exchange. Lists cached on the session come back as copies;
  // "cached" means the same contents and nothing sent.

  // The account's babies, saved in the baby store (a stored baby keeps its picture and
  // active flag; a new one gets its picture downloaded and is saved active). None, -1
  // for an empty number; an empty list without content, and (-1) for a reply that came
  // after its account signed out, which neither downloads nor saves anything.
  std::optional<std::vector<model::BabyInfo>> getBabys(const std::string& phone, int64_t& error);
  // Profile changes: the pairs are appended in the order given.
  int64_t modifyBabyInfo(const ProfileFields& fields, const std::string& babyIndex);
  int64_t modifyUserInfo(const ProfileFields& fields);
  // Queued and waited for; -1 without a reply.
  int64_t addFamilyMember(const ProfileFields& fields);
  int64_t deleteFamilyMember(const std::string& memberIndex);
  // Contacts of `kind` (4 teachers, 6 parents, cached per kind; any other kind is asked
  // every time). A cached list gives error 0.
  std::vector<model::PersonInfo> getLinkMan(const std::string& babyIndex, bool refresh, int64_t& error, int64_t kind);
  // The family of one baby, as the call's own reply; none when the reply's content is
  // empty or missing. Without `refresh` the cached family is answered when it is this
  // baby's.
  std::optional<std::vector<model::PersonInfo>> getFamilyMembers(bool refresh, const std::string& babyIndex,
                                                                 int64_t& error);
  // Asked every time, whatever `refresh`.
  std::vector<model::ClassListTeacherBaby> getClassInSchoolRefresh(bool refresh, int64_t& error);
  // The babies of one class, as the call's own reply. Without `refresh` the cached list is
  // answered when it is this class's.
  std::vector<model::BabyInfo> getClassMembers(bool refresh, const std::string& classIndex, int64_t& error);
  // On the shared binding: the code of the last reply part, or -1.
  int64_t getMcuVersion();
  // The schools (with their classes) a registering user of `phone` may choose from. The
  // web service offers no such query, so nothing is sent and the list is empty.
  std::vector<model::SchoolInfo> getSchool(const std::string& phone);
  // Puts the registering user of `phone` into the class. The web service offers no such
  // action either: nothing is sent and the answer is -1.
  int64_t setUserClass(const std::string& phone, const std::string& classIndex);

  std::vector<model::PersonInfo> linkTeacherArray() const;
  std::vector<model::PersonInfo> linkParentArray() const;
  std::vector<model::PersonInfo> familyMembersArray() const;
  std::vector<model::BabyInfo> classMembersArray() const;

  // --- Cameras, lectures and live comments --------------------------------------

  std::vector<model::Camera> getCamerasForHeadMaster(const std::string& schoolIndex, int64_t& error);
  std::vector<model::Camera> getCamerasForTeacher(const std::string& schoolIndex, const std::string& classIndex,
                                                  int64_t& error);
  std::vector<model::Camera> getCamerasForParent(const std::string& babyIndex, int64_t& error);
  // The common body: sends `requestJSON`; a reply with content also sets the video
  // platform's login from its "school" (emptied when it has none).
  std::vector<model::Camera> getUserCameras(const std::string& requestJSON, const std::string& action, int64_t& error);
  std::vector<model::Camera> queryExpertForum(const std::string& phone, int64_t& error);
  std::vector<model::VideoComment> getCameraComments(const std::string& lectureIndex, int64_t& error);
  // Queued without waiting; always -1.
  int64_t sendCameraComments(const std::string& cameraIndex, const std::string& content);
  // A page of a camera's comments from the comment server, newest first: the newest
  // without `toIndex`, else those before comment `toIndex`. Empty on any failure.
  std::vector<model::LiveCameraDiscuss> getLiveCameraDiscuss(const std::string& cameraIndex,
                                                             const std::optional<std::string>& toIndex);
  // The video platform's password from the camera list; memory only.
  std::string password() const;

  // --- Notices, cookbook and rewards ---------------------------------------------

  // None, -1 for an empty number (caches untouched). Otherwise the cache rules of
  // `type` and `refresh` apply first; an empty result without content.
  std::optional<NotifyResult> getNotify(const std::string& phone, const std::string& fromTime,
                                        const std::string& toTime, const std::string& count, const std::string& type,
                                        const std::string& notifytype, bool refresh, int64_t& error);
  int64_t reportNoticeStatus(const std::string& phone, const std::string& msgID, const std::string& state);
  // Queued and waited for: the teacher's or the head teacher's notice; -1 without a
  // reply, or for another client kind (nothing sent). `photo` goes as PNG.
  int64_t sendNotice(const std::string& text, const std::string& type, const model::Image* photo);
  // Empties the cookbook cache, then fills it; none without content.
  std::optional<CookbookDic> getCookbookBabyIndex(const std::string& babyIndex, const std::string& schoolIndex,
                                                  const std::string& from, const std::string& to, bool refresh,
                                                  int64_t& error);
  std::vector<model::Prize> getBabyPrize(const std::string& babyIndex, const std::string& from, bool refresh,
                                         int64_t& error);
  // Queued and waited for; error -1 and no kinds without a reply.
  std::vector<model::PrizeCategory> getSupportPrize(int64_t& error);
  int64_t issueBabyPrize(const std::string& babyIndex, const std::string& prizeIndex, const std::string& expireTime);

  // --- Chat -------------------------------------------------------------------------
  // The sending operations queue without waiting: 0 once queued, -1 when dropped (no
  // account to send it for: signed out, or none ever signed in on this phone). Texts
  // travel as Base64 of their UTF-8 bytes inside the chat content
  // {"type":"chat","value":{"message":…}}, which goes as a JSON text (so its quotes
  // reach the wire backslashed).

  int64_t sendChat(const std::string& text, const std::string& recvIndex, const std::string& senderIndex,
                   const std::string& groupIndex, const std::optional<std::string>& attach = std::nullopt,
                   const std::optional<std::string>& attachType = std::nullopt);
  // A parent's leave request for a baby; its id is the local time "yyyyMMddHHmmss" and a
  // number below 1000.
  int64_t askForLeaveMsg(const std::string& text, const std::string& recvIndex, const std::string& senderIndex,
                         const std::string& babyIndex, const std::string& name, const std::string& reason,
                         const std::string& begintime, const std::string& endTime);
  int64_t approveLeaveMsg(const std::string& requestId, bool approve, const std::string& recvIndex,
                          const std::string& senderIndex);
  // The chat poll, on an own binding: reads the new messages, stores them as ChatInfo
  // rows in one unit of work, and only once they are committed acknowledges every
  // message read (those stored before included). Gives the messages stored now, the
  // last reply entry first; none with `error` -1 when not signed in or without a reply,
  // with the reply's code when it refused, and with code 0 when the rows could not be
  // stored (then nothing is acknowledged and the server sends them again).
  std::optional<std::vector<model::ChatMessage>> getChatMessage(const std::string& userIndex,
                                                                const std::string& classIndex,
                                                                const std::string& from, const std::string& state,
                                                                int64_t& error);
  // Acknowledges the message indexes (state "1") through the generic call.
  int64_t reportChatState(const std::vector<std::string>& indexes);
  // Stores the messages as ChatInfo rows (remoteIndex, sender, receiver, content,
  // status, group, sendTime now) in one unit of work, numbered by ChatInfo::
  // insertNumbered; a message whose remoteIndex is stored already is passed over.
  // Gives those stored, or none when the unit failed (nothing stored).
  std::optional<std::vector<model::ChatMessage>> updateChatInfoContext(const std::vector<model::ChatMessage>& messages);
  int64_t sendMessage(const std::string& text, const std::string& type, const std::string& typeIndex);
  std::vector<model::HistoryMessage> getHistoryMessage();

  // --- Moments and uploads -------------------------------------------------------------

  // Reads moments into the moments cache with the school or class filter that
  // "FilterMoments" and the client kind choose. Returns an empty dictionary (the screens
  // read the cache). A reply that came after its account signed out caches nothing (-1).
  nlohmann::json getNiceMoment(const std::string& phone, const std::string& fromTime, const std::string& toTime,
                               const std::string& count, bool refresh, int64_t& error);
  nlohmann::json getNiceMoment(const std::string& phone, const std::string& fromTime, const std::string& toTime,
                               const std::string& count, const std::string& school, const std::string& classIndex,
                               bool refresh, int64_t& error);
  // Shows the moment at once as pending (in no saved context), then on the writes' lane,
  // in its account's order with the queued writes, uploads its pictures (JPEG, up to five
  // at once) and sends it; returns 0 at once. Written before the automatic sign-in of the
  // account the last sign-in kept, it is that account's and goes once it is signed in; with
  // no account to go out for (a sign-out, none ever signed in) nothing is shown or kept
  // and the answer is -1. A picture that cannot be encoded, or whose upload the service refused, is left out and
  // the moment is sent with the others (with none when none arrived); a picture whose
  // upload was not answered keeps the whole moment for another try, after the writes'
  // pause.
  // "images" keeps the pictures' order. A refused "send_topic" leaves the moment pending.
  int64_t sendNiceMoment(const std::string& text, const std::string& range, const std::string& recvIndex,
                         const std::vector<model::Image>& photos, const std::string& classIndex,
                         const std::string& schoolIndex);
  // A moment goes out under the account it was written under (its number, with that
  // account's session id of the moment each request is sent, so a reconnect of the same
  // account does not refuse it), or not at all: a sign-out withdraws every publication
  // not yet sent (nothing more of it is sent) and empties the pending list. A "send_topic"
  // already under way is not cut short by a sign-out: its answer is read, though nothing
  // of it enters the next account's list.
  //
  // Withdraws the pending moment `pending` (one sendNiceMoment showed): it leaves the
  // pending list (kReloadNiceMoment follows), its uploads not yet begun are skipped and
  // "send_topic" is not sent. When "send_topic" is already under way, the moment is
  // deleted ("del_topic") as soon as the reply gives its index; should that deletion
  // fail, the moment shows again as published and the log says why. A deletion its
  // account's sign-out overtook is kept, with a warning, and goes out when that account
  // signs in again. False when it is no moment this session is publishing (a refused one
  // stays pending until deleted; a published one: publishedIndex).
  bool cancelNiceMoment(const model::TopicInfo& pending);
  // The index the service gave the pending moment `pending` once it was published (its
  // row then gives way to the stored one), so a deletion asked for on the pending row
  // deletes the published moment. None for a moment not published (yet), or published
  // under an account that signed out since.
  std::optional<int32_t> publishedIndex(const model::TopicInfo& pending) const;
  // Queued without waiting (0, or -1 when dropped); an accepted deletion posts
  // kReloadNiceMoment on the main queue.
  int64_t deleteNiceMoment(const std::string& topicIndex);
  int64_t sendSupport(const std::string& topicIndex);
  int64_t sendComment(const std::string& topicIndex, const std::string& content,
                      const std::optional<std::string>& recvIndex);
  // On an own binding, whatever the session state. None, `error` -1, without a reply.
  std::optional<std::string> getUploadToken(uint64_t size, const std::string& type, int64_t& error);
  // Sends `data` in chunks with `token`; the last chunk's "fileurl". Data too large for
  // the protocol's 32-bit offsets is refused (-1, nothing sent).
  std::optional<std::string> uploadData(const std::string& data, const std::string& token, int64_t& error);
  // Uploads the file at `path` on "uploadQueue"; `complete` gets the last chunk's code
  // (0 once all is sent or `uploading` was cleared; -1 for a file that cannot be opened
  // or reads short). Returns 0 at once.
  int64_t uploadFiles(const std::string& path, const std::string& token, std::function<void(int64_t)> complete);
  void resetUploadStauts();
  void setUploading(bool uploading);
  bool uploading() const;
  uint64_t expectedTotalUploadBytes() const;
  uint64_t totalUploadedBytes() const;
  std::vector<nlohmann::json> wonderfulMoments() const;
  // Returns once the moments handed over so far need the writes' lane no more (answered,
  // set aside, withdrawn, or gone with their account) and the work submitted to
  // "uploadQueue" so far has run (tests, tools). A moment in line goes only while a
  // worker runs.
  void waitForUploadQueue();
  // Returns once the write on the writes' lane, if any, has been settled (tests, tools).
  void waitForWriteLane();
  // Whether a write is on the writes' lane now (handed to it and not yet settled).
  bool writeLaneBusy() const;
  // Whether the writes (the moments among them) wait out a pause now (tests, tools).
  bool writesPaused() const;

  std::vector<model::NoticeInfo> noticeArray() const;
  std::vector<model::NoticeInfo> newsArray() const;
  std::vector<model::HistoryMessage> chatHistoryArray() const;
  CookbookDic cacheCookbooks() const;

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
  // The user's own details once the member editor saved them on the server.
  void setName(const std::string& name);
  void setRelation(const std::string& relation);
  void setAvatar(std::shared_ptr<const Image> avatar);
  std::shared_ptr<web::XQVServiceSoapBinding> serverBinding() const;

 private:
  // A moment being published (MyCameraUserMoments.cpp).
  struct Publication;

  // The process exits (the shared session, which is never destroyed): the destructor's
  // ending of the threads and exchanges, the object left for whoever still calls it.
  void endThreadsAtExit();
  // What the exit and the destructor both do first: no reconnect still queued signs in,
  // no upload still queued sends, and every exchange under way ends.
  void closeForGood();
  std::shared_ptr<web::XQVServiceSoapBinding> makeBinding(const std::string& address) const;
  // Sign-in for the account that was current when it began (`account` is the value
  // of accountGeneration_ then): a sign-out meanwhile makes it fail (-1) without
  // taking the reply's session, so it can neither undo the sign-out nor overwrite
  // the session of an account that signed in after it.
  int64_t loginFor(uint64_t account, const std::function<void(const std::string& phone)>& signedIn = {});
  int64_t startTryToConnectFor(uint64_t account);
  // The session id of `account` now; none once that account signed out.
  std::optional<std::string> sessionOf(uint64_t account) const;
  // Whose a request text is, read from the session id it carries (its account is taken
  // with its text, not when it is queued or answered): the session signed in now (also a
  // text that carries no id), an earlier session of the same account that a reconnect
  // replaced (`text` is then the text with the id the account has now), or none of the
  // account signed in now (an account signed out since the text was written).
  struct TextSession {
    enum class Kind { Current, Earlier, Gone } kind = Kind::Gone;
    uint64_t account = 0;
    std::string phone;  // the number signed in now
    std::string text;
  };
  TextSession sessionOfText(const std::string& text) const;
  // Under mutex_: a sign-in of `phone` took `session`.
  void takeSessionId(const std::string& phone, const std::string& session);
  // Under mutex_: whether the account kept by the last sign-in (loadUserInfo) is the one
  // acted for: from the start until a sign-out or another account's sign-in.
  bool actsForKeptAccount() const;
  // The account signed in now, as kept for the next start (kDefaultsSignedInAccount).
  void keepSignedInAccount();
  void buildPageAddresses();
  std::shared_ptr<const Image> loadAvatar(const std::string& url);
  // A picture fetched over http(s) with the avatar's time-out and size cap; none on
  // any failure.
  std::shared_ptr<const Image> downloadPicture(const std::string& url);
  void postOnMain(const char* name);
  // Runs `fn` on the main queue unless this object is gone by then.
  void postSelfOnMain(std::function<void(MyCameraUser&)> fn);

  // One exchange on the shared binding and request element, under sharedCallMutex_.
  web::XQVServiceSoapBindingResponse sharedBindingCall(const std::string& text);
  void webServericeCommute(uint64_t generation);
  // The worker's pass hands the first write in line to the writes' lane when the lane is
  // free and the writes' pause is over (a write is taken only once its keep has ended).
  void dispatchWrite(uint64_t generation);
  // On the writes' lane: one write, sent and settled by what the service said; a write
  // not answered goes back first in line and the writes pause (retryAt_).
  void runWrite(const std::shared_ptr<Request>& request, uint64_t generation);
  void sendWrite(const std::shared_ptr<Request>& request, const std::string& session, uint64_t generation);
  // On the writes' lane: one try of the moment whose place in line `slot` is, settled as a
  // write's try (its pause, its strikes, once more at a sign-in when set aside).
  void runMoment(const std::shared_ptr<Request>& slot, uint64_t generation);
  // A try of the write at `place` begins now (WriteLine::begin on the session's line).
  WriteLine::Try beginTry(WriteLine::Place& place);
  // The try `t` of the write `what` (its action; `phone` and `id`, whose outbox entry keeps
  // its counted tries) met `met`: the line's verdict, its pause logged and its tries kept.
  WriteLine::Verdict settleTry(WriteLine::Place& place, const WriteLine::Try& t, WriteLine::Met met,
                               const std::string& phone, const std::string& id, const std::string& action,
                               const std::string& what);
  // A moment was put in line: the worker's sleep ends, so it goes at once.
  void wakeForWrites();
  // One exchange of the writes (a queued write, a moment's upload or its "send_topic") on
  // `client` with the time-out the line learned for its kind (its action; `fallback`: the
  // binding's own), which it teaches in turn. An `upload` is cut for silence, not for its
  // length. What the service said, and what the exchange means for its try.
  struct WriteExchange {
    web::XQVServiceSoapBindingResponse response;
    ServiceAnswer answer;
    WriteLine::Met met = WriteLine::Met::MissedUnclear;
    // One that did not go out (the end, no address): it says nothing of the write.
    static WriteExchange notSent() {
      WriteExchange none;
      none.answer.what = "not sent";
      return none;
    }
  };
  WriteExchange writeExchange(const std::string& url, const std::shared_ptr<platform::CancellableHttpClient>& client,
                              const std::string& text, double fallback, bool log, bool upload = false);
  // Ends the running worker: ends the session's exchanges under way and wakes the
  // worker; with `wait`, returns once it has ended (at once when called from the
  // worker itself).
  void stopWorker(bool wait);
  // Returns once no worker of generation `stopped` or before runs (at once on the
  // worker's own thread).
  void waitForStoppedWorker(uint64_t stopped);
  bool workerShouldStop(uint64_t generation) const;
  void sleepWorker(uint64_t generation, std::chrono::milliseconds d);
  // Takes the waiting requests out of the queue and releases their callers (-1);
  // with `all`, the non-waiting ones are dropped too.
  void releaseQueued(bool all);

  // A write of an account that leaves (the end, a sign-out, another account's sign-in):
  // it is in the account's outbox already and stays there until the service answers it.
  struct Leaving {
    std::string phone;  // whose write it is
    std::string id;     // its name in the account's outbox
    // The request that was on the wire when its account left: the worker settles it, and
    // the turn waits for that before it sends anything of the account.
    std::shared_ptr<Request> wire;
    // A moment's (its "send_topic" on the wire: `wire`, settled by its publication). A
    // moment on the wire holds up only the moments behind it, and one answered within the
    // turn leaves the outbox in the turn.
    bool moment = false;
  };
  // On the outbox queue, in order: with `courier`, the writes of its number get one turn
  // over its live session until `deadline` (of the platform's clock), those the service
  // answers leaving the outbox; then `held` lets go of them all (the leave's hold). Captures
  // nothing of the session.
  // A write still on the wire when the turn's deadline comes has its exchange cut then
  // (ended for good at the application's end): it stays in the outbox. A moment's
  // "send_topic" is cut so only at the application's end. `turn` is held
  // until the turn has ended (the exit waits for it, up to the deadline).
  static void keepLeaving(std::vector<Leaving> leaving, std::shared_ptr<outbox::Held> held,
                          std::optional<outbox::Courier> courier = std::nullopt,
                          std::chrono::steady_clock::time_point deadline = {},
                          std::shared_ptr<outbox::TurnTicket> turn = nullptr, bool forGood = false);
  // On requestsMutexQueue: the writes of `phone` (every number when none) taken out of
  // the queue (the one on the wire marked as left and handed over too, the worker keeps
  // settling it), their other requests dropped and the waiting ones released (-1).
  std::vector<Leaving> takeQueuedWrites(const std::optional<std::string>& phone);
  // The request a lane sends next, now the one on the wire of that lane.
  // Questions: the first request that is no write (the worker's lane). Writes: the first
  // write, when its keep has ended (the writes' lane).
  enum class Lane { Questions, Writes };
  std::shared_ptr<Request> popForSending(Lane lane);
  // The worker is done with `request` on the wire: `done` when the service answered it
  // (marked so before a leave can read it); otherwise, with `putBack`, it goes back first
  // in line (marked `cut` when it may have reached the service) unless a leave took it.
  // True when it went back.
  bool settleSent(const std::shared_ptr<Request>& request, bool done, bool putBack, bool cut);
  // The write `id` of `phone` was answered: out of the outbox, then let go (on the
  // outbox queue, waited for: never from the main thread).
  void answeredKept(const std::string& phone, const std::string& id);
  // The write `id` of `phone` went unanswered too often while the service answered the
  // rest: moved beside its account's outbox, never sent again, then let go.
  void setAsideKept(const std::string& phone, const std::string& id, const std::string& action);
  // The write `id` set aside was asked once more at a sign-in: `answered`, it leaves the
  // writes set aside; otherwise it stays there. Then let go.
  void settleAsideTry(const std::string& phone, const std::string& id, const std::string& action, bool answered);
  // Sends one queued request's text as sendRequest2 does: what the service said, and the
  // "response" object of its last reply part. A write goes on its own client, with its
  // own time-out.
  struct QueuedReply {
    ServiceAnswer answer;
    std::optional<nlohmann::json> response;
    // A write's: what the exchange means for its try (WriteLine::noteExchange).
    WriteLine::Met met = WriteLine::Met::MissedUnclear;
  };
  QueuedReply sendQueued(const std::string& json, const Request* write = nullptr);
  // The session's other requests (the chat poll, the keep-alive, an upload) were answered
  // or not: an answer ends a pause of the writes and the moments that began while the
  // service answered nothing (an outage), and tells a write the service keeps refusing
  // from an outage.
  void othersAnswered(bool answered);
  // The callback a write kept from an earlier session gets when it goes out again.
  std::function<void(int64_t)> keptCallback(const std::string& action);
  // The publications of `phone` (every number when none) withdrawn, the account leaving:
  // those not yet on the wire handed to the leave's turn (none when one of them is on the
  // wire: its answer decides, and the others keep their order behind it in the outbox).
  std::vector<Leaving> leavePublications(const std::optional<std::string>& phone);
  // Another account signed in: the writes of `phone`, which left, are kept for it, and its
  // pending rows go.
  void leaveAccount(const std::string& phone);
  // The pending rows of the moments `phone` is publishing or set aside in this session.
  std::vector<model::TopicInfo> pendingRowsOf(const std::string& phone) const;
  // At a sign-in of `phone` (the account `account`): the writes kept for it go first.
  void takeKeptWrites(uint64_t account, const std::string& phone);
  // A moment from the account's outbox, to be published (without a pending row): its
  // place in the line of writes, which the caller queues. `aside`: set aside, asked once
  // more; none when the teacher deleted its row since (it is dropped, and the caller lets
  // go of it).
  std::shared_ptr<Request> publishKept(uint64_t account, const std::string& phone, KeptWrite write, bool aside);
  // The place in its account's line of a moment being published (not yet queued).
  std::shared_ptr<Request> momentSlot(const Publication& publication);
  // Closes the process's object store once the worker has ended, on a queue the
  // process's exit runs to its end.
  void closeStoreAfterWorker();
  // The state becomes 0 only when it was 3, so a sign-out in between is not undone by
  // a reconnect the worker then asks for. True when this call changed it.
  bool dropOnline();
  // Asks the main queue for a reconnect of the account signed in now (worker's
  // time-out or failed keep-alive); dropped when a sign-out comes first.
  void reconnectOnMain();
  void expireSession();
  model::TopicInfoManager& topics() const;
  std::shared_ptr<platform::ObjectStore> chatStore() const;
  // One call on a fresh binding to the web service (the chat poll, uploads): the
  // "response" objects of its reply parts, in order; no parts without a reply.
  ServiceAnswer ownBindingCall(const std::string& text, bool log);
  // The worker's chat step: false when the session ended.
  bool pollChat(uint64_t generation);
  void reconnectFinished(int64_t result, uint64_t account);

  Environment env_;
  std::atomic<int32_t> sessionStatus_{kSessionDisconnected};
  // Lets blocks queued on the main queue find out that this object is gone: the
  // destructor clears what it points at (main thread, where such blocks run).
  std::shared_ptr<MyCameraUser*> self_;

  // Serialises the exchanges on the shared binding and `request_`: the binding
  // carries one synchronous call at a time. Lock order: sharedCallMutex_, then mutex_.
  std::mutex sharedCallMutex_;

  // The request list and the reply list; touched only inside blocks run synchronously
  // on requestsMutexQueue_.
  std::deque<std::shared_ptr<Request>> requestArray_;
  std::deque<nlohmann::json> responsetArray_;
  // The write the writes' lane has taken off the list and not finished with (the one on
  // the wire): a leave takes it from here, or the lane settles it; and the worker's
  // question on the wire. Touched only on requestsMutexQueue_, as the lists.
  std::shared_ptr<Request> onTheWire_;
  std::shared_ptr<Request> questionOnTheWire_;

  // Every exchange of the session goes through it, so a stop can end them all.
  std::shared_ptr<platform::CancellableHttpClient> http_;
  // Started at creation: posts Reachability::kChangedNotification on env_.center when the
  // network goes or comes back (the main screen reconnects on it).
  std::unique_ptr<platform::ReachabilityMonitor> reach_;

  // Worker bookkeeping: a worker runs while workerGeneration_ is the value it started
  // with; stopping bumps it, wakes the sleeper and waits until the worker has ended.
  // runningWorker_ is the generation of the worker running (0: none) and workerThread_
  // its thread. workerMutex_ guards these five only.
  mutable std::mutex workerMutex_;
  std::condition_variable_any workerWake_;
  std::condition_variable workerEnded_;
  uint64_t workerGeneration_ = 0;
  uint64_t runningWorker_ = 0;
  std::thread::id workerThread_;
  uint64_t stoppedGeneration_ = 0;  // the generation the last stop set
  // Workers running now, shared with the work that closes the store at the end (which
  // holds no pointer to the session): the store closes once none runs.
  struct WorkerRuns {
    std::mutex mutex;  // guards running
    std::condition_variable ended;
    int running = 0;
  };
  std::shared_ptr<WorkerRuns> workerRuns_ = std::make_shared<WorkerRuns>();
  // The teacher's writes in this process's hands (queued, on the wire, in a leave's turn,
  // being published): an account's sign-in takes from its outbox only the others.
  std::shared_ptr<outbox::Held> held_ = std::make_shared<outbox::Held>();
  // The rules of the line of writes: the service's other answers, the writes' pause, their
  // learned time-out (the process's, or the environment's), and what each try makes of a
  // write (WriteLine.h).
  WriteLine line_{env_.lessons ? env_.lessons : WriteLine::processLessons()};
  // The writes' exchanges on the wire now (the writes' lane's and a moment's pictures'): a
  // keep-alive that fails meanwhile does not end the session under them.
  std::atomic<int> writesOnTheWire_{0};
  struct OnTheWire {
    explicit OnTheWire(std::atomic<int>& count) : count_(count) { ++count_; }
    ~OnTheWire() { --count_; }
    OnTheWire(const OnTheWire&) = delete;
    OnTheWire& operator=(const OnTheWire&) = delete;
    std::atomic<int>& count_;
  };
  // Whether a write is on the writes' lane (writeLane_), handed to it and not yet settled.
  mutable std::mutex laneMutex_;  // guards writeOnLane_
  bool writeOnLane_ = false;
  // Set, under workerMutex_, when a moment was put in line: the worker's sleep ends.
  bool wakeForWrites_ = false;

  mutable std::mutex mutex_;  // guards the fields below
  SessionInfo info_;
  std::string localPwd_;
  std::shared_ptr<const Image> avatar_;
  // Whose picture avatar_ is: the number signed in with and the picture's address. Only
  // a sign-in of that number naming that address keeps it when its download fails.
  std::string avatarPhone_, avatarSource_;
  std::shared_ptr<web::XQVServiceSoapBinding> serverBinding_;
  web::XQVService_getRequestJSON request_;
  std::vector<model::ChatMessage> realChatMsgs_;
  std::string handledRequest_;
  std::string platformPassword_;
  // The reply caches. Records are built outside the lock; a cache is changed under it
  // and read as a copy.
  struct Caches {
    std::vector<model::NoticeInfo> inNoticeArray, inNewsArray;
    std::vector<model::HistoryMessage> inchatHistoryArray;  // nothing fills it
    std::vector<nlohmann::json> intopicArray;               // nothing fills it yet
    std::vector<model::PersonInfo> linkParentArray, linkTeacherArray, familyMembersArray;
    std::string familyMembersBaby;  // whose family familyMembersArray is
    std::vector<model::BabyInfo> classMembersArray;
    std::string classMembersClass;  // whose babies classMembersArray are
    CookbookDic inCookbookDic;
  } caches_;
  // Bumped by every sign-out (and by a sign-in of another number than the account acted
  // for), so a reconnect that was under way cannot undo it.
  uint64_t accountGeneration_ = 0;
  // The account kept by the last sign-in was read at creation: the session acts for it while
  // accountGeneration_ is still this value (keptAccountGeneration_), before any sign-in of
  // this process has taken a session.
  bool keptAccountKnown_ = false;
  uint64_t keptAccountGeneration_ = 0;
  // The session ids the account signed in now has had, oldest first: each sign-in (a
  // reconnect too) adds its own, a sign-out or a sign-in of another number empties it.
  // A text is queued or sent right after it is written, so only the last few can still
  // be in a text on its way (kKeptSessionIds).
  std::vector<std::string> accountSessions_;
  std::string accountSessionsPhone_;  // the number whose sessions they are
  // The file upload's bookkeeping: cleared from any thread to stop it between chunks.
  std::atomic<bool> uploading_{false};
  // Set by the destructor: no exchange on an own binding starts after it.
  std::atomic<bool> closing_{false};
  std::atomic<uint64_t> expectedTotalUploadBytes_{0};
  std::atomic<uint64_t> totalUploadedBytes_{0};

  // Declared last so they end first: their threads may still use the fields above.
  std::unique_ptr<platform::SerialQueue> requestsMutexQueue_;
  std::unique_ptr<platform::SerialQueue> connectQueue_;
  std::unique_ptr<platform::OperationQueue> queue_;  // made on the first start
  std::unique_ptr<platform::SerialQueue> uploadQueue_;
  // The writes' lane: one write's exchange at a time, on a thread of its own, so the
  // keep-alive, the chat poll and the questions never wait behind it.
  std::unique_ptr<platform::SerialQueue> writeLane_;

  // The publications under way, by their pending moment; an entry lives from
  // sendNiceMoment until "send_topic" is sent or the moment is withdrawn.
  // Guards publications_, each entry's flags and published_. Lock order:
  // publicationsMutex_, then mutex_.
  mutable std::mutex publicationsMutex_;
  std::vector<std::shared_ptr<Publication>> publications_;
  // The last publications whose moment the service published, each with its index
  // (publishedIndex), newest last.
  std::vector<std::shared_ptr<Publication>> published_;
  // The moments set aside in this session whose rows are still pending (oldest first): a
  // row's deletion takes its moment out of the writes set aside. Under publicationsMutex_.
  std::vector<std::shared_ptr<Publication>> setAsidePublications_;
  // The moments set aside whose rows the teacher deleted in this session, by account number
  // and outbox name: a sign-in that claimed one before its deletion reached the file drops it
  // there (publishKept), so it is never published without its row. As many as rows are kept.
  // Under publicationsMutex_.
  std::vector<std::pair<std::string, std::string>> withdrawnAside_;
  // The "send_topic" on the wire (Publication::wire): the exit cuts it for good. Under
  // publicationsMutex_.
  std::shared_ptr<Request> momentOnTheWire_;
  // One attempt on the writes' lane (runMoment): the pictures still to be uploaded, then
  // "send_topic". NotAnswered when a picture or "send_topic" was not answered and it goes
  // again; Answered when the service took or refused it; Over when it was withdrawn or
  // its account left (it was let go in every case but NotAnswered).
  // SessionGone: "send_topic" answered 72, out of the line for this session; the caller
  // settles the try and lets go of it.
  enum class MomentTry { Over, Answered, NotAnswered, SessionGone };
  MomentTry publishOnce(const std::shared_ptr<Publication>& publication);
  // Picture `index` had its answer (`address`, empty when refused): kept with the
  // publication and, on the outbox's queue, in its outbox entry.
  void noteUploaded(const std::shared_ptr<Publication>& publication, size_t index, const std::string& address);
  // The publication's hold on its outbox write goes (once): with `answered`, the write
  // leaves the outbox first (never from the main thread).
  void letGoOf(const std::shared_ptr<Publication>& publication, bool answered);
  // True, and the publication let go, once it was withdrawn or its account signed out
  // (one its account's leave did not take is kept now). Called after the thread's
  // CancellableHttpClient::Scope was made.
  bool publicationWithdrawn(const std::shared_ptr<Publication>& publication);
  // Main queue: "send_topic" accepted with the reply's `published` topics.
  void finishPublication(const std::shared_ptr<Publication>& publication, const nlohmann::json& published);
  // A moment deleted while its "send_topic" was on the wire, which the service published
  // (`published`, its reply's topics): its deletion goes as a kept write (keepDeletion),
  // or, without an index in the reply, it stays published and shows so.
  void deleteAfterPublication(const std::shared_ptr<Publication>& publication, const nlohmann::json& published);
  // A deletion of the moment `index` of the account `phone`, one of the teacher's kept
  // writes: queued now when that number is signed in, else kept in its file (with a
  // warning) until it signs in again. `published`, when given, is the moment as the
  // service published it: a refused deletion shows it again as published.
  void keepDeletion(const std::string& phone, const std::string& index, uint64_t account = 0,
                    const nlohmann::json& published = nullptr);
  // One exchange of a moment's picture upload on `client` (the publication's own, over the
  // session's; as ownBindingCall, but only an answer counts among the session's other
  // requests).
  WriteExchange pictureCall(const std::string& text, const std::shared_ptr<platform::CancellableHttpClient>& client);
  // "send_topic" of `account` on the client of `wire`.
  WriteExchange publishCall(const std::string& text, uint64_t account, const Request& wire);
  // The upload requests of `phone` with `session` (the account a publication belongs to).
  std::optional<std::string> uploadTokenFor(const std::string& phone, const std::string& session, uint64_t size,
                                            const std::string& type, int64_t& error);
  // Each chunk goes with the session id `session` gives when it is sent (none: the
  // upload stops, -1).
  std::optional<std::string> uploadDataFor(const std::string& phone,
                                           const std::function<std::optional<std::string>()>& session,
                                           const std::string& data, const std::string& token, int64_t& error);
};


// Reply field readers: absent or null gives "" / 0 / false, never a "(null)" text.
std::string replyText(const nlohmann::json& object, const char* key);
int64_t replyInteger(const nlohmann::json& object, const char* key);
bool replyBool(const nlohmann::json& object, const char* key);

}  // namespace kv
