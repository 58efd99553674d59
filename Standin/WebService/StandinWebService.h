#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

// One HTTP request as the stand-in received it, with what it read from it.
struct RecordedRequest {
  std::string method;
  std::string path;                            // as sent, query included
  std::map<std::string, std::string> query;    // GET query values, percent-decoded
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // Filled when the body was a readable SOAP request.
  std::string operation;      // "getRequestJSON" or "redirect"
  std::string requestJSON;    // text of the requestJSON element, as parsed
  std::string action;         // the JSON request's "action"
  nlohmann::json content;     // the JSON request's "content" (null when none)
  std::string mobilephone;    // redirect request's number, after the peer's extra unescape
  bool jsonValid = false;     // requestJSON parsed as a JSON object
  // When the whole request had been read (the steady clock, which every process of the
  // machine shares): a reply's delay counts from here.
  std::chrono::steady_clock::time_point received{};
};

// What the stand-in answers. The default is a SOAP reply whose resultJSON is
// {"response":{"errorcode":<hex>,"content":<content>}}.
struct Reply {
  int httpStatus = 200;
  std::string contentType = "application/soap+xml; charset=utf-8";
  int errorcode = 0;
  nlohmann::json content = nlohmann::json::object();
  std::optional<std::string> resultJSON;  // raw resultJSON text instead of the above
  std::optional<std::string> rawBody;     // raw HTTP body instead of an envelope
  bool fault = false;                     // a SOAP 1.2 Fault instead of the reply element
  std::string faultCode = "env:Receiver";  // its Code/Value (env:Sender blames the request)
  int replyElements = 1;                  // repeat the reply element (2 = two parts)
  std::chrono::milliseconds delay{0};     // wait before answering (ends early on stop)

  static Reply code(int errorcode);
  static Reply ok(nlohmann::json content);
  static Reply http(int status, std::string contentType, std::string body);
  static Reply soapFault(std::string code = "env:Receiver", int httpStatus = 200);
  static Reply raw(std::string body);
  static Reply slow(std::chrono::milliseconds delay);
  // Redirect answer {"errorcode": <hex>, "url": url}.
  static Reply redirect(int errorcode, const std::string& url);
};

using ActionHandler = std::function<Reply(const RecordedRequest&)>;

// The query values of a request path ("/p?a=1&b=%20"), percent-decoded.
std::map<std::string, std::string> parseQuery(const std::string& path);

struct Account {
  std::string phone;
  std::string password;   // plain; the stand-in hashes it the way the server stores it
  std::string sessionId = "S-4711";
  std::string index = "17";
  int type = 4;
  std::string passwordHashOnly = {};  // used when `password` is empty (registered or reset)
};

// The video platform the camera lists name in their "school".
struct PlatformLogin {
  std::string host;
  uint16_t port = 0;
  std::string epid;
  std::string user;
  std::string password;
};

// A loopback web service plus redirect service on one listener.
// Paths: "/redirect/service/redirect.php" is the redirect service, every other
// path is the web service.
class WebService {
 public:
  WebService();
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Binds 127.0.0.1:port (0 picks a free one) and starts serving. False on failure.
  bool start(uint16_t port = 0);
  void stop();
  uint16_t port() const { return port_; }

  std::string baseUrl() const;          // http://127.0.0.1:<port>
  std::string webServiceUrl() const;    // .../Kinderview/service/s.php
  std::string redirectUrl() const;      // .../redirect/service/redirect.php

  // Table of actions that tests fill; an action not in it answers errorcode 1.
  void setAction(const std::string& action, ActionHandler handler);
  void setActionReply(const std::string& action, Reply reply);
  // The handler `action` has now (empty when none), so a test can wrap it: answer late
  // what the stand-in did at once, or change what it answers.
  ActionHandler action(const std::string& action) const;
  // Adds the account and (again) the account actions that serve every added account:
  // "login", "keepalive", "get_verifycode", "register", "reset_user_pwd" and
  // "modify_user_pwd". A wrong or missing verification code (or sequence number)
  // answers kWrongVerifyCode, registering a known number kAlreadyRegistered.
  void addAccount(const Account& account);
  static constexpr int kWrongVerifyCode = 0x20;
  static constexpr int kAlreadyRegistered = 0x21;

  // The verification code last "sent by SMS" to a number, with its sequence number.
  struct VerifyCode {
    std::string code;
    std::string seqNo;
  };
  std::optional<VerifyCode> lastVerifyCode(const std::string& phone) const;
  // Called (on a serving thread) for each code issued: how the demo "sends the SMS".
  void setVerifyCodeListener(std::function<void(const std::string& phone, const VerifyCode&)> listener);
  // The password hash the stand-in holds for a number.
  std::optional<std::string> storedPasswordHash(const std::string& phone) const;

  // Redirect answers: per phone number, or the default below.
  void setRedirect(const std::string& phone, Reply reply);
  // Default redirect answer: errorcode 0 and the url of this web service (".wsdl").
  void setDefaultRedirect(std::optional<Reply> reply);

  // --- School data --------------------------------------------------------------
  // Each account has a JSON object that the school actions read and change (people,
  // babies, cameras, lectures, notices, cookbook, rewards, attendance); its keys are
  // listed in StandinSchool.cpp. Every text "${base}" in it is answered as baseUrl().
  // The actions check the account's number and session id (0x48 otherwise).
  void setAccountData(const std::string& phone, nlohmann::json data);
  // The account's data as the actions left it (null for an unknown number).
  nlohmann::json accountData(const std::string& phone) const;
  // A whole data document, the form `kv-standin-web --data` reads:
  //   {"accounts": [{"phone", "password", "index", "type", "sessionId", ...data}],
  //    "live_comments": {CAMERA_INDEX: [comments]},
  //    "files": {PATH: {"type": TYPE, "base64": BYTES}},
  //    "chat": {USER_INDEX: [mailbox entries, as addChatEntry takes them]}}
  // Adds each account with its data. False, with the reason, when it has not this form.
  bool loadData(const nlohmann::json& document, std::string* error = nullptr);
  // The "school" of the camera lists; without it the lists carry none.
  void setPlatform(std::optional<PlatformLogin> platform);
  // "node_server_url" of the sign-in reply; by default baseUrl() + "/", which the
  // comment server below answers (the client's join gives "//live_camera_discuss").
  void setNodeServerUrl(std::optional<std::string> url);

  // --- Comment server: GET [/]/live_camera_discuss ------------------------------
  // ?camera_index=C[&to_index=T]&user_index=U&count=N: the newest N (at most 100) comments
  // of camera C whose index is at most T, newest first. Queries are recorded with the
  // other requests (method "GET", `query` filled).
  void setLiveComments(const std::string& cameraIndex, nlohmann::json comments);
  // Answers every comment query with `body` as it is, after `delay` (none: the
  // comments again); a delayed answer counts as held (releaseHeld, heldCount).
  void setLiveCommentsBody(std::optional<std::string> body,
                           std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  std::vector<RecordedRequest> commentQueries() const;

  // --- Chat mailbox ---------------------------------------------------------------
  // Messages waiting for each user (by user index). "user_send_chat" puts one in the
  // receiver's box, or, with an empty receiver, in the box of every account of the
  // group's class but the sender's; "get_chat_record" answers the unacknowledged ones of
  // the asking account, oldest first; "report_chat_state" with state "1" acknowledges
  // the listed indexes.
  // Puts `entry` as it is into the box of `userIndex` (an "index" is given when it has
  // none); returns its index.
  std::string addChatEntry(const std::string& userIndex, nlohmann::json entry);
  // The unacknowledged entries of a box.
  std::vector<nlohmann::json> chatMailbox(const std::string& userIndex) const;
  // The next `count` acknowledgements answer `errorcode` and acknowledge nothing.
  void failChatAcknowledgements(int count, int errorcode = 1);
  // Called on a serving thread with the number and the index list of every
  // acknowledgement, before it is answered (and before a failure chosen above).
  void setChatAckListener(std::function<void(const std::string& phone, const std::string& indexes)> listener);

  // --- Uploads -----------------------------------------------------------------------
  // "get_uploadfile_token" binds a token to a size; "uploadfile" accepts a chunk only at
  // the next offset, with its "datasize" the length of its decoded "data", and answers
  // the last one with "fileurl", where GET serves the bytes.
  struct UploadFault {
    bool failToken = false;                 // the token request is refused
    int failChunk = -1;                     // this chunk (0 the first) is refused
    int errorcode = 1;                      // the code of either refusal
    std::chrono::milliseconds lag{0};       // before every answer of the upload
    // Before each chunk's answer, on top of `lag`: the chunk is stored at once, and the
    // answer comes late (a busy file store).
    std::chrono::milliseconds chunkLag{0};
    // How long each chunk's body takes to be read (a slow uplink): the chunk is taken only
    // once it has been read whole, and not at all when the client gives up before.
    std::chrono::milliseconds chunkRead{0};
  };
  // Faults of the uploads whose size is `fileSize`.
  void setUploadFault(uint64_t fileSize, UploadFault fault);
  // What an upload received so far; none for an unknown token.
  std::optional<std::string> uploadedBytes(const std::string& token) const;

  // Plain files served to GET requests on `path` (pictures), with their type.
  void setFile(const std::string& path, std::string contentType, std::string bytes,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // From now on nothing more is read from any connection, and nothing answered: a service
  // that takes connections and has stopped answering at all (its requests are neither
  // read nor recorded), until it is set back.
  void setSilent(bool silent);

  // Ends every wait of a delayed reply or file under way now: each is answered at once.
  // A test holds a reply for long, then lets it go once the client has moved on.
  void releaseHeld();
  // Replies and files waiting out their delay now, and bodies being read slowly.
  size_t heldCount() const;

  // The clock of the delays (replies, files, upload faults), a test's virtual one: `now`
  // reads it; `wait` blocks a serving thread (holding `lock`, of the mutex `cv` is
  // notified under on a release or the stop) until `stop` holds, the clock reaches `until`,
  // or a few milliseconds of real time have passed, so the client is looked at in between:
  // a delay ends as soon as its client has closed the connection. None: the steady clock.
  struct DelayClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                       std::chrono::steady_clock::time_point until,
                       const std::function<bool()>& stop)>
        wait;
  };
  void setClock(std::optional<DelayClock> clock);
  // A request held now: its body being read slowly until `until`, or its answer delayed
  // until then (of the clock above).
  struct Held {
    bool reading = false;
    std::chrono::steady_clock::time_point until{};
  };
  // The hold of the first request held now that `which` picks (it sees the request's line,
  // headers and action, not its body); none when no such request is held.
  std::optional<Held> heldRequest(const std::function<bool(const RecordedRequest&)>& which) const;

  // --- The link to the service ------------------------------------------------------------
  // Set before start(): the receive buffer of every connection accepted (SO_RCVBUF on the
  // listening socket), so what the service has not read yet stays in the client's socket, as
  // over a thin uplink whose queue holds it. 0: the system's own.
  void setReceiveWindow(int bytes);
  // The receive buffer the kernel gave the last connection accepted (0 before the first).
  int receivedWindow() const;
  // From now on the service reads what all its connections bring at this many bytes a
  // second together, as over one uplink they share (0: as fast as it comes). A client's
  // socket takes a body at once; the service takes it at this rate.
  void setUplinkRate(size_t bytesPerSecond);
  // Each sign-in from now on gives the account a new session id, and the one it had ends,
  // as a service does whose sessions are one per sign-in.
  void setNewSessionAtEachSignIn(bool fresh);
  // The bytes read from all connections so far.
  size_t bytesRead() const { return bytesRead_.load(); }

  // Connections accepted since start(). A connection carries requests until the client
  // closes it or asks for "Connection: close", as a keep-alive server does.
  size_t connectionCount() const;

  // Every request, whichever service it went to.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(const std::string& action) const;
  void clearRequests();

  // The server-side password hash: MD5 over the UTF-8 bytes, upper-case hex.
  static std::string passwordHash(const std::string& password);
  // Writes {"response":{"errorcode":..,"content":..}} as the server does.
  static std::string resultJSON(int errorcode, const nlohmann::json& content);

 private:
  struct Connection;
  void acceptLoop();
  void serve(int fd);
  // Reads and answers one request; false when the connection is to be closed.
  bool serveOne(int fd, std::string& data);
  // Waits for the uplink to bring the next bytes of a connection: how many may be read now
  // (0: the stand-in stops, or has gone silent meanwhile).
  size_t takeUplink(size_t most);
  // The answer's body; none when the client went before its request was read whole (the
  // connection is closed, nothing recorded).
  std::optional<std::string> handle(int fd, RecordedRequest& req, int& status,
                                    std::string& contentType);
  std::optional<Reply> answerWebService(int fd, RecordedRequest& req);
  Reply answerRedirect(RecordedRequest& req);
  // Holds `req` (on connection `fd`) for `delay` of the stand-in's clock (hold state under
  // mutex_, held by `lock`): false when the stand-in stops or, with a clock set, the
  // client has gone meanwhile. A release ends it early (true).
  bool hold(std::unique_lock<std::mutex>& lock, int fd, const RecordedRequest& req,
            std::chrono::milliseconds delay, bool reading);
  // The time an "uploadfile" request's body takes to be read (its upload's fault).
  std::chrono::milliseconds bodyReadTime(const RecordedRequest& req) const;
  void reapFinished(bool all);
  void installAccountActions();
  void installSchoolActions();
  void installSocialActions();
  std::string answerComments(const RecordedRequest& req, int& status, std::string& contentType);
  // Runs `fn` on the data of the account that `req` names when its session id matches;
  // 0x48 otherwise.
  Reply withAccount(const RecordedRequest& req, const char* sessionKey,
                    const std::function<Reply(nlohmann::json& data, const Account& account)>& fn);
  nlohmann::json expandBase(const nlohmann::json& value) const;
  bool verifyCodeMatches(const std::string& phone, const nlohmann::json& content) const;
  static std::string storedHash(const Account& account);

  // Guards the fields below up to mutex_; never taken while mutex_ is held.
  mutable std::mutex accountsMutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, nlohmann::json> data_;  // per account number
  std::map<std::string, VerifyCode> verifyCodes_;
  unsigned verifySeq_ = 0;
  std::function<void(const std::string&, const VerifyCode&)> verifyListener_;
  // Chat boxes by user index, each entry with its acknowledgement.
  struct ChatEntry {
    nlohmann::json entry;
    bool acknowledged = false;
  };
  std::map<std::string, std::vector<ChatEntry>> mailboxes_;
  long long nextChatIndex_ = 1;
  int failingAcks_ = 0;
  int failingAckCode_ = 1;
  std::function<void(const std::string&, const std::string&)> ackListener_;
  struct Upload {
    uint64_t size = 0;
    std::string type;
    std::string bytes;
    int chunks = 0;
  };
  std::map<std::string, Upload> uploads_;
  std::map<uint64_t, UploadFault> uploadFaults_;
  unsigned nextUploadToken_ = 0;
  bool freshSessions_ = false;  // setNewSessionAtEachSignIn
  unsigned sessionSerial_ = 0;

  mutable std::mutex mutex_;  // guards everything below except the listener fields
  std::condition_variable_any stopCv_;
  std::map<std::string, ActionHandler> actions_;
  std::map<std::string, Reply> redirects_;
  struct File {
    std::string contentType;
    std::string bytes;
    std::chrono::milliseconds delay;
  };
  std::map<std::string, File> files_;
  std::optional<Reply> defaultRedirect_;
  bool defaultRedirectSet_ = false;
  std::optional<PlatformLogin> platform_;
  std::optional<std::string> nodeServerUrl_;
  std::map<std::string, nlohmann::json> liveComments_;
  std::optional<std::string> liveCommentsBody_;
  std::chrono::milliseconds liveCommentsDelay_{0};
  std::vector<RecordedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  size_t connectionCount_ = 0;
  bool stopping_ = false;
  bool silent_ = false;    // setSilent
  uint64_t releases_ = 0;  // bumped by releaseHeld()
  size_t held_ = 0;
  std::optional<DelayClock> clock_;  // setClock
  // The requests held now (a copy without the body), with their hold.
  std::list<std::pair<RecordedRequest, Held>> holds_;
  std::atomic<size_t> bytesRead_{0};
  int receiveWindow_ = 0;   // setReceiveWindow
  int receivedWindow_ = 0;  // what the kernel gave
  size_t uplinkRate_ = 0;   // setUplinkRate
  // When the uplink is free for the next bytes read.
  std::chrono::steady_clock::time_point uplinkFree_{};

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;
};

}  // namespace standin
