// Stand-in access server for tests and the demo: speaks the message channel
// from the server's side (registration with challenge and response, framed and
// optionally encrypted packets, keep-alives, notifications) on 127.0.0.1.
//
// Written from the server's point of view and sharing no code with the
// client's channel, so a misreading on either side shows up as a failed test.
//
// Threading: start() binds and runs one thread with its own poll loop that
// serves every connection; stop() (and the destructor) ends and joins it.
// Every public member may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Standin/AccessServer/PlatformModel.h"

namespace standin {

// Crypt kinds of a packet header.
enum class CryptKind : uint8_t { None = 0, Des = 1, Aes128 = 2, Xor = 3 };

// Message types of a packet header.
enum class MessageType : uint8_t {
    Request = 1,
    Response = 2,
    Notification = 3,
    Report = 4,
    Further5 = 5,
    Further6 = 6,
};

// The extension block sent after a successful registration. Fields are laid
// out big-endian at their fixed offsets; only the first `length` bytes of the
// 40-byte layout are sent, so a short block leaves the later fields out.
struct AccessExtension {
    uint16_t keepAliveSeconds = 10;
    uint16_t connectTimeoutSeconds = 30;
    uint8_t platformFlag = 1;       // non-zero: 76-byte packet header form
    uint8_t compressAlgorithm = 0;
    uint8_t priority = 0;
    uint32_t userIndex = 0;
    std::string cuId;               // at most 27 characters are sent (NUL kept)
    std::size_t length = 40;        // 0..40 bytes of the layout actually sent
};

// A redirect answer instead of a challenge: "HTTP" head with Content-Length,
// then <Redirect Error="..."><Server Addr="host:port"/></Redirect>.
struct AccessRedirect {
    std::string addr;               // "host:port", as sent in Server@Addr
    int error = 0;                  // Redirect@Error
    bool once = true;               // only the first registration is redirected
    // When set, sent verbatim instead of the reply built from the fields above
    // (for malformed heads: no Content-Length, oversize content, not XML).
    std::optional<std::string> raw;
};

// Faults the server produces on demand. Defaults behave correctly.
struct AccessFaults {
    uint8_t challengeVersion = 2;            // anything else: wrong version
    int32_t challengeStatus = 0;             // non-zero: refused at challenge
    int32_t registrationResult = 0;          // non-zero: refused after response
    // Sent as the extension length field instead of the block's real length;
    // when it is out of 0..4096 no block follows, otherwise `length` bytes of
    // filler (zeros past the real layout) follow.
    std::optional<int32_t> extensionLengthField;
    bool silentAfterAccept = false;          // accept, read, never answer
    bool silentOnRequests = false;           // registration fine, requests unanswered
    // Requests carrying one of these command options (Res@OptID of a common request,
    // C@OptID of a custom one) are recorded and never answered; the others are.
    std::set<std::string> unansweredOptIds;
    bool echoKeepAlives = true;              // answer each keep-alive with one
    // Body length written into response and notification headers instead of
    // the real one (no body bytes beyond the real ones are sent).
    std::optional<int32_t> bodyLengthField;
    // Responses are held until releaseHeldResponses(): lets a test push a
    // response past the client's time-out and then deliver it late.
    bool holdResponses = false;
    // A registration's accepting answer is held the same way: the client's login
    // stays under way until releaseHeldResponses().
    bool holdRegistrations = false;
    // Real-time delay before each response is sent (the demo; tests use hold).
    std::chrono::milliseconds responseDelay{0};
};

// What the server read from one registration request.
struct RegistrationRecord {
    std::string head;                         // HTTP head text including the empty line
    std::string body;                         // XML body as received
    std::map<std::string, std::string> root;  // Root attributes of the body
    bool headOk = false;                      // "POST /CAS" with a matching Content-Length
    bool userOk = false;                      // Root@User equals the configured user
    bool digestOk = false;                    // response digest matched the password
    bool zeroTail = false;                    // the 16 bytes after the digest were zero
    std::array<uint8_t, 32> challenge{};      // challenge bytes sent
};

// One packet received after registration (keep-alives are only counted).
struct ReceivedMessage {
    uint8_t messageType = 0;
    CryptKind crypt = CryptKind::None;
    uint32_t transaction = 0;
    uint8_t requestKind = 0;        // platform form only
    uint8_t requestFlag = 0;        // platform form only
    std::string destination;        // platform form only
    std::string body;               // decrypted, padding included
    std::string text;               // body cut at its first NUL
    int connection = 0;             // index of the connection it came on
};

// Reply chosen for one request; std::nullopt from a handler means "no answer".
struct AccessReply {
    std::string body;
    std::optional<CryptKind> crypt; // default: the request's crypt kind
};

// One platform event, pushed as <M Type="Event"><E ...><Src ...><Res .../></Src>
// <Desc .../></E></M>. Optional parts are left out when empty.
struct AccessEvent {
    std::string id;
    uint32_t time = 0;
    std::string level;
    std::optional<int> ignore;                  // "Ignore" attribute when set
    int srcType = 0;
    std::string srcId;
    std::string resType;
    int resIdx = 0;
    std::optional<std::string> resName;
    std::optional<std::string> resDesc;
    std::vector<std::pair<std::string, std::string>> desc;  // "Desc" element attributes, in order
};

// One Res element of a common response.
struct ResponseResource {
    std::string type;
    int idx = 0;
    std::string optId;
    int error = 0;
    std::vector<std::pair<std::string, std::string>> param;  // Param attributes, in order
    std::string stations;                                    // raw XML inside Param
    std::optional<int> setable;
};

// One stream start the server answered with a relay address and a token.
struct StartedStream {
    std::string optId;              // Res@OptID of the start
    std::string resType;            // Res@Type of the start
    int resIdx = 0;
    std::string device;             // the device object's OID, or the packet's destination
    std::string playedType;         // the resource it plays: the device object's Type, or Res@Type
    int playedIdx = 0;              // and its Idx
    std::string token;
    int connection = 0;             // index of the connection it came on
};

struct AccessServerConfig {
    std::string user = "user";
    std::string password = "password";   // the client sends MD5(password) as its hash
    uint16_t port = 0;                   // 0: any free port (see port())
    AccessExtension extension;
    std::optional<AccessRedirect> redirect;
    AccessFaults faults;
    // Fixed challenge bytes for reproducible exchanges; random when empty.
    std::optional<std::array<uint8_t, 32>> challenge;
    // Stream-start answers: the relay address, port and the tokens to hand out.
    std::string relayAddress = "127.0.0.1";
    uint16_t relayPort = 0;              // 0: stream starts are not answered by default
    std::string streamToken;             // empty: a fresh token for every stream start
    bool debugLog = false;               // trace every transition to stderr (or KV_STANDIN_DEBUG=1)
    // Replaceable clock for the response delay; tests advance it and poke().
    std::function<std::chrono::steady_clock::time_point()> clock;
};

class AccessServer {
public:
    // Handlers are tried in this order: message handler, text handler, the
    // pattern table (first pattern contained in the request text, in the order
    // added), the built-in command replies, the platform model, stream starts.
    // No match: the request is recorded and left unanswered.
    using MessageHandler = std::function<std::optional<AccessReply>(const ReceivedMessage&)>;
    using RequestHandler = std::function<std::optional<std::string>(const std::string& requestXml)>;

    explicit AccessServer(AccessServerConfig config = {});
    ~AccessServer();
    AccessServer(const AccessServer&) = delete;
    AccessServer& operator=(const AccessServer&) = delete;

    // Binds 127.0.0.1 and starts the serving thread; false when binding fails.
    bool start();
    // Closes every connection and joins the thread. Safe to call twice.
    void stop();
    uint16_t port() const;

    // Changing behaviour while running (applies to the next step that uses it).
    void setExtension(const AccessExtension& extension);
    void setRedirect(std::optional<AccessRedirect> redirect);
    void setFaults(const AccessFaults& faults);
    void setMessageHandler(MessageHandler handler);
    void setRequestHandler(RequestHandler handler);
    // Answers any request whose text contains `pattern` with `replyBody`.
    void addReply(const std::string& pattern, const std::string& replyBody);
    void clearReplies();

    // Custom requests ("CusReq" with C@OptID) answered by a "CusRsp" body.
    void setCustomReply(const std::string& optId, const std::string& replyXml);
    // Common requests carrying Res@OptID answered by `replyXml`.
    void setCommandReply(const std::string& optId, const std::string& replyXml);

    // Where stream-start answers send the client (a media relay).
    void setRelay(const std::string& address, uint16_t port);
    // The platform the resource-tree, group, device-login, stream-count,
    // search, CEFS, token-pair and download requests are answered from
    // (after the reply tables above).
    void setPlatform(PlatformModel platform);
    std::optional<PlatformModel> platform() const;
    // Devices answer "C_IV_StartKeyFrame" and the PTZ presets (kept per
    // device and PTZ index) themselves; an unset preset, or a PTZ index or
    // video input the platform's device lacks, gets this resource Error (1).
    void setDeviceError(int error);
    std::set<uint32_t> presets(const std::string& puid, int ptzIdx) const;
    // Pushes an event document as a notification; returns connections reached.
    int pushEvent(const AccessEvent& event);
    // Reply documents in the platform's shapes.
    static std::string eventDocument(const AccessEvent& event);
    static std::string commonResponse(int spError, const std::vector<ResponseResource>& resources);
    static std::string customResponse(int spError, const std::string& childrenXml);

    // Tokens handed out in stream-start answers (shared with a media relay).
    std::vector<std::string> issuedTokens() const;
    // Every stream start answered with a token, in order.
    std::vector<StartedStream> startedStreams() const;
    // The stream start that a token was handed out for: which resource of
    // which device it plays.
    std::optional<StartedStream> streamForToken(const std::string& token) const;
    // The bytes a download request asked to be pushed for a token (token
    // pairs and pulls hand out tokens too; see StorageReplies.h).
    std::optional<std::string> downloadForToken(const std::string& token) const;

    // Sends a packet of `type` (notification by default) on every registered
    // connection; returns how many connections it was queued on.
    int push(const std::string& body, MessageType type = MessageType::Notification,
             CryptKind crypt = CryptKind::Xor);
    // Sends the responses held under AccessFaults::holdResponses.
    void releaseHeldResponses();
    // Makes the serving thread look at its clock now (after a test moved it).
    void poke();
    // Closes every client connection (the listener stays).
    void dropConnections();

    // Records and counters.
    std::vector<RegistrationRecord> registrations() const;
    std::vector<ReceivedMessage> received() const;
    int connectionsAccepted() const;
    int registeredCount() const;    // registrations that completed with result 0
    int keepAlivesReceived() const;
    int heldResponses() const;
    // Registered connections the client has not closed yet.
    int openRegistered() const;
    // Error text of the last protocol fault the server saw from a client.
    std::string lastClientError() const;

    // Waits (real time, bounded) until the count reaches n; true when it did.
    bool waitForConnections(int n, std::chrono::milliseconds timeout) const;
    bool waitForRegistrations(int n, std::chrono::milliseconds timeout) const;
    bool waitForMessages(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForKeepAlives(int n, std::chrono::milliseconds timeout) const;
    bool waitForHeld(int n, std::chrono::milliseconds timeout) const;

    // The digest helpers a test needs to build a client exchange by hand.
    static std::array<uint8_t, 16> passwordHash(const std::string& password);
    static std::array<uint8_t, 16> responseDigest(const std::array<uint8_t, 16>& passwordHash,
                                                  const std::array<uint8_t, 32>& challenge);
    static std::array<uint8_t, 16> sessionKey(const std::array<uint8_t, 16>& passwordHash,
                                              const std::array<uint8_t, 16>& responseDigest);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin
