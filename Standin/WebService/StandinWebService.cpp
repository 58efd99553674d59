/*
 * Runs a loopback HTTP server that stands in for a SOAP web service, a redirect service and plain
 * file downloads, answering from replies and handlers the caller sets. An accept thread starts one
 * thread per connection; each thread reads requests in serveOne and routes them through handle to
 * a file lookup, answerWebService or answerRedirect, then wraps the chosen Reply in a SOAP 1.2
 * envelope. Requests are recorded as they are handled so they can be inspected later. hold delays
 * an answer until its delay ends, releaseHeld is called or stop runs; reads can be throttled by a
 * shared uplink rate or paused by the silent flag. mutex_ guards server, action and hold state,
 * and accountsMutex_ guards accounts, verify codes and upload records; no shown method holds both
 * locks at once.
 */
#include "Standin/WebService/StandinWebService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace standin {
namespace {

constexpr const char* kSoap12Ns = "http://www.w3.org/2003/05/soap-envelope";
constexpr const char* kWebNs = "http://kinderview.invalid/XQVService/";
constexpr const char* kRedirectNs = "http://kinderview.invalid/RedirectService/";
constexpr const char* kRedirectPath = "/redirect/service/redirect.php";
// Longest header block serveOne will buffer before it gives up on a connection without answering.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// Largest Content-Length accepted; anything above it gets a 413 and the connection is closed.
constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;

std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
  // which would be undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  // Moves b forward and e back past whitespace, so "  a b \t" becomes "a b" and an all-space
  // string becomes empty.
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string xmlText(const std::string& s) {
  // Escapes only what element text needs; quotes pass through unchanged because the result is
  // never placed inside an attribute.
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Written as a character reference so an XML parser on the client does not normalise a
      // carriage return in the JSON away.
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Searching resumes after the inserted text, so a replacement is never scanned again;
    // "&amp;amp;" becomes "&amp;" in one call.
    pos += to.size();
  }
}

// The service's SOAP runtime unescapes string parameters once more after parsing.
std::string runtimeUnescape(std::string s) {
  // The order matters: "&amp;" is undone first, so a doubly escaped "&amp;lt;" turns into "&lt;"
  // and then into "<".
  replaceAll(s, "&amp;", "&");
  replaceAll(s, "&quot;", "\"");
  replaceAll(s, "&apos;", "'");
  replaceAll(s, "&lt;", "<");
  replaceAll(s, "&gt;", ">");
  return s;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Any status without a listed phrase is sent as "Status"; clients read the number, not the
    // phrase.
    default: return "Status";
  }
}

std::string hexCode(int code) {
  char buf[32];
  // Lowercase hex with no prefix or padding, so 0x40 becomes "40" and 10 becomes "a".
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(code));
  return buf;
}

xmlNodePtr firstElement(xmlNodePtr n) {
  // Skips text, comment and other non-element siblings, which libxml2 keeps for the whitespace
  // between tags.
  for (; n; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) return n;
  }
  return nullptr;
}

xmlNodePtr childNamed(xmlNodePtr parent, const char* local) {
  for (xmlNodePtr c = firstElement(parent->children); c; c = firstElement(c->next)) {
    // Compares the local name only, so a "Body" element matches whatever namespace prefix the
    // envelope uses.
    if (std::strcmp(reinterpret_cast<const char*>(c->name), local) == 0) return c;
  }
  return nullptr;
}

std::string textOf(xmlNodePtr n) {
  // xmlNodeGetContent joins the text of every descendant; the buffer it returns must be released
  // with xmlFree, and a null result gives an empty string.
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

bool sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    // A zero or failed send ends the loop; the caller drops the connection rather than retrying.
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Each factory sets only the fields of one kind of reply and leaves the rest as Reply's defaults.
Reply Reply::code(int errorcode) {
  Reply r;
  r.errorcode = errorcode;
  return r;
}
Reply Reply::ok(nlohmann::json content) {
  Reply r;
  r.content = std::move(content);
  return r;
}
Reply Reply::http(int status, std::string contentType, std::string body) {
  Reply r;
  r.httpStatus = status;
  r.contentType = std::move(contentType);
  r.rawBody = std::move(body);
  return r;
}
Reply Reply::soapFault(std::string code, int httpStatus) {
  Reply r;
  r.fault = true;
  r.faultCode = std::move(code);
  r.httpStatus = httpStatus;
  return r;
}
Reply Reply::raw(std::string body) {
  Reply r;
  r.rawBody = std::move(body);
  return r;
}
Reply Reply::slow(std::chrono::milliseconds delay) {
  Reply r;
  r.delay = delay;
  return r;
}

Reply Reply::redirect(int errorcode, const std::string& url) {
  Reply r;
  // Redirect replies carry their error code as hex text next to the URL, the same encoding
  // resultJSON uses.
  r.content = {{"errorcode", hexCode(errorcode)}, {"url", url}};
  return r;
}

// Owned by connections_; the serving thread sets done as its last step, and reapFinished uses that
// flag to find threads it can join without blocking.
struct WebService::Connection {
  std::thread thread;
  std::atomic<bool> done{false};
};

WebService::WebService() {
  installSchoolActions();
  installSocialActions();
}

// stop joins every thread that captured this object, so none can outlive it.
WebService::~WebService() { stop(); }

std::string WebService::passwordHash(const std::string& password) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // MD5 digest of the raw password bytes, rendered below as uppercase hex, so the 16-byte digest
  // becomes 32 characters.
  EVP_Digest(password.data(), password.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", digest[i]);
    out += buf;
  }
  return out;
}

std::string WebService::resultJSON(int errorcode, const nlohmann::json& content) {
  nlohmann::json j;
  // Produces {"response":{"errorcode":"<hex>","content":...}}; an errorcode of 0x41 is written as
  // "41".
  j["response"]["errorcode"] = hexCode(errorcode);
  j["response"]["content"] = content;
  return j.dump();
}

bool WebService::start(uint16_t port) {
  // SOCK_CLOEXEC keeps the listening socket out of any child process started while the server
  // runs.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  {
    // Taken because setReceiveWindow may run on another thread.
    std::lock_guard lock(mutex_);
    // Before listen(): the window the connections offer comes from it.
    if (receiveWindow_ > 0) {
      ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &receiveWindow_, sizeof receiveWindow_);
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A port of 0 lets the kernel pick a free port; getsockname below reads back the one chosen.
  addr.sin_port = htons(port);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    // Reset so a later stop does not close a descriptor number that may have been reused.
    listenFd_ = -1;
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  {
    std::lock_guard lock(mutex_);
    // Cleared under the lock before the accept thread starts, so a server stopped earlier can be
    // started again.
    stopping_ = false;
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void WebService::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wakes every hold and takeUplink wait, so connection threads stop waiting and see stopping_.
  stopCv_.notify_all();
  // The accept loop polls in 50 ms steps and checks stopping_ each time, so this join returns soon
  // after.
  if (acceptThread_.joinable()) acceptThread_.join();
  // Joins every connection thread; each notices stopping_ within one 50 ms poll in readMore and
  // returns.
  reapFinished(true);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

// Uses port_, so the URLs below are only meaningful after a successful start.
std::string WebService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string WebService::webServiceUrl() const { return baseUrl() + "/Kinderview/service/s.php"; }
std::string WebService::redirectUrl() const { return baseUrl() + kRedirectPath; }

void WebService::setAction(const std::string& action, ActionHandler handler) {
  std::lock_guard lock(mutex_);
  actions_[action] = std::move(handler);
}

// Returns an empty handler when the action has none, and a copy otherwise, so the caller may run
// it without the lock.
ActionHandler WebService::action(const std::string& action) const {
  std::lock_guard lock(mutex_);
  auto it = actions_.find(action);
  return it == actions_.end() ? ActionHandler() : it->second;
}

void WebService::setActionReply(const std::string& action, Reply reply) {
  // The reply is copied into the handler, so every later request for the action gets the same
  // reply.
  setAction(action, [reply](const RecordedRequest&) { return reply; });
}

void WebService::addAccount(const Account& account) {
  {
    std::lock_guard lock(accountsMutex_);
    accounts_[account.phone] = account;
  }
  // Installs the account actions again on each call; the handlers read accounts_ when they run, so
  // the new account is seen right away.
  installAccountActions();
}

void WebService::installAccountActions() {
  std::lock_guard lock(mutex_);
  // Handlers are stored under mutex_ but run later without it (answerWebService copies the handler
  // before calling it), so they can take either mutex themselves.
  actions_["login"] = [this](const RecordedRequest& req) {
    // Error codes: 1 when content is not an object, 0x40 when the phone is unknown, 0x41 when the
    // password does not match.
    if (!req.content.is_object()) return Reply::code(1);
    const auto phone = req.content.value("mobilephone", std::string());
    const auto pwd = req.content.value("password", std::string());
    // Read under mutex_ and released before accountsMutex_ is taken, so the two locks are never
    // held together.
    std::optional<std::string> nodeServer;
    {
      std::lock_guard lock(mutex_);
      nodeServer = nodeServerUrl_;
    }
    Account account;
    nlohmann::json profile;
    {
      std::lock_guard lock(accountsMutex_);
      auto it = accounts_.find(phone);
      if (it == accounts_.end()) return Reply::code(0x40);
      // The client sends the hash, not the password, so it is compared with storedHash rather than
      // hashed here.
      if (pwd != storedHash(it->second)) return Reply::code(0x41);
      // A new session for this sign-in: the one before ends with it.
      if (freshSessions_) it->second.sessionId = "S-" + std::to_string(5000 + ++sessionSerial_);
      // Copied out so the reply is built after accountsMutex_ is released.
      account = it->second;
      if (auto d = data_.find(phone); d != data_.end() && d->second.is_object()) {
        profile = d->second.value("profile", nlohmann::json::object());
      }
    }
    nlohmann::json c;
    c["sessionId"] = account.sessionId;
    c["status"] = "1";
    c["bSetClass"] = "1";
    c["name"] = "Demo Teacher";
    c["sex"] = "F";
    c["relation"] = "";
    c["mobilephone"] = account.phone;
    c["photourl"] = "";
    c["node_server_url"] = nodeServer.value_or(baseUrl() + "/");
    c["index"] = account.index;
    c["schoolindex"] = "3";
    c["classindex"] = "5";
    c["schoolname"] = "Sunshine";
    c["classname"] = "Class 1";
    c["type"] = std::to_string(account.type);
    c["app_info_url"] = baseUrl() + "/Kinderview/extra/app_info.php";
    // The account's own profile over these defaults.
    if (profile.is_object()) {
      // Any profile key replaces the default of the same name, and new keys are added; each value
      // passes through expandBase first.
      for (auto it = profile.begin(); it != profile.end(); ++it)
        c[it.key()] = expandBase(it.value());
    }
    return Reply::ok(c);
  };
  actions_["keepalive"] = [this](const RecordedRequest& req) {
    // A request without an object body is treated like an unknown session.
    if (!req.content.is_object()) return Reply::code(0x48);
    const auto session = req.content.value("sessionId", std::string());
    std::lock_guard lock(accountsMutex_);
    for (const auto& [phone, account] : accounts_) {
      // Any account's session is accepted; an empty sessionId never matches, even against an
      // account whose session is empty.
      if (!session.empty() && account.sessionId == session) return Reply::ok(nlohmann::json::object());
    }
    return Reply::code(0x48);
  };
  actions_["get_verifycode"] = [this](const RecordedRequest& req) {
    if (!req.content.is_object()) return Reply::code(1);
    const auto phone = req.content.value("mobilephone", std::string());
    if (phone.empty()) return Reply::code(1);
    VerifyCode code;
    std::function<void(const std::string&, const VerifyCode&)> listener;
    {
      std::lock_guard lock(accountsMutex_);
      // The sequence number counts across all phones, so codes issued to two phones never share a
      // seqNo.
      ++verifySeq_;
      code.seqNo = std::to_string(verifySeq_);
      char digits[8];
      // Derived from the sequence number and padded to six digits: seq 1 gives (7919 + 100003) %
      // 1000000 = "107922", seq 2 gives "115841".
      std::snprintf(digits, sizeof digits, "%06u", (verifySeq_ * 7919u + 100003u) % 1000000u);
      code.code = digits;
      // A new request replaces the phone's earlier code, so only the latest code and seqNo can be
      // verified.
      verifyCodes_[phone] = code;
      // The listener is copied under the lock and called after it is released, so it may call
      // lastVerifyCode without blocking on the same mutex.
      listener = verifyListener_;
    }
    if (listener) listener(phone, code);
    return Reply::ok({{"vCodeSeqNo", code.seqNo}});
  };
  actions_["register"] = [this](const RecordedRequest& req) {
    if (!req.content.is_object()) return Reply::code(1);
    const auto phone = req.content.value("mobilephone", std::string());
    std::lock_guard lock(accountsMutex_);
    // The verify code is checked before the duplicate check, so an already registered phone with a
    // wrong code gets kWrongVerifyCode.
    if (!verifyCodeMatches(phone, req.content)) return Reply::code(kWrongVerifyCode);
    if (accounts_.count(phone)) return Reply::code(kAlreadyRegistered);
    Account account;
    account.phone = phone;
    account.passwordHashOnly = req.content.value("password", std::string());
    account.sessionId = "S-" + phone;
    // Numbered from the account count before the insert: with one account present the new one gets
    // "101".
    account.index = std::to_string(100 + accounts_.size());
    accounts_[phone] = account;
    // The code is consumed, so a second register or reset with it fails.
    verifyCodes_.erase(phone);
    return Reply::ok(nlohmann::json::object());
  };
  actions_["reset_user_pwd"] = [this](const RecordedRequest& req) {
    if (!req.content.is_object()) return Reply::code(1);
    const auto phone = req.content.value("mobilephone", std::string());
    std::lock_guard lock(accountsMutex_);
    if (!verifyCodeMatches(phone, req.content)) return Reply::code(kWrongVerifyCode);
    auto it = accounts_.find(phone);
    if (it == accounts_.end()) return Reply::code(0x40);
    // Clearing the plain password makes storedHash fall back to the hash just stored.
    it->second.password.clear();
    it->second.passwordHashOnly = req.content.value("password", std::string());
    verifyCodes_.erase(phone);
    return Reply::ok(nlohmann::json::object());
  };
  actions_["modify_user_pwd"] = [this](const RecordedRequest& req) {
    if (!req.content.is_object()) return Reply::code(1);
    const auto phone = req.content.value("mobilephone", std::string());
    const auto session = req.content.value("sessionId", std::string());
    std::lock_guard lock(accountsMutex_);
    auto it = accounts_.find(phone);
    // Needs the phone's own session; a session from another account is rejected with 0x48.
    if (it == accounts_.end() || session.empty() || it->second.sessionId != session) return Reply::code(0x48);
    // The old password is checked as a hash, like login, before the new hash replaces it.
    if (req.content.value("password", std::string()) != storedHash(it->second)) return Reply::code(0x41);
    it->second.password.clear();
    it->second.passwordHashOnly = req.content.value("newpassword", std::string());
    return Reply::ok(nlohmann::json::object());
  };
}

// Under accountsMutex_.
bool WebService::verifyCodeMatches(const std::string& phone, const nlohmann::json& content) const {
  // Both the code and its seqNo must match the latest code issued to the phone; a phone with no
  // code never matches.
  auto it = verifyCodes_.find(phone);
  if (it == verifyCodes_.end()) return false;
  return content.value("vCode", std::string()) == it->second.code &&
         content.value("vCodeSeqNo", std::string()) == it->second.seqNo;
}

std::string WebService::storedHash(const Account& account) {
  // A plain password, when present, takes priority and is hashed on every call; otherwise the hash
  // stored as given is used.
  return account.password.empty() ? account.passwordHashOnly : passwordHash(account.password);
}

void WebService::setVerifyCodeListener(
    std::function<void(const std::string& phone, const VerifyCode&)> listener) {
  std::lock_guard lock(accountsMutex_);
  verifyListener_ = std::move(listener);
}

std::optional<WebService::VerifyCode> WebService::lastVerifyCode(const std::string& phone) const {
  std::lock_guard lock(accountsMutex_);
  auto it = verifyCodes_.find(phone);
  if (it == verifyCodes_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> WebService::storedPasswordHash(const std::string& phone) const {
  std::lock_guard lock(accountsMutex_);
  auto it = accounts_.find(phone);
  if (it == accounts_.end()) return std::nullopt;
  return storedHash(it->second);
}

void WebService::setFile(const std::string& path, std::string contentType, std::string bytes,
                         std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  files_[path] = File{std::move(contentType), std::move(bytes), delay};
}

void WebService::setRedirect(const std::string& phone, Reply reply) {
  std::lock_guard lock(mutex_);
  redirects_[phone] = std::move(reply);
}

void WebService::setDefaultRedirect(std::optional<Reply> reply) {
  std::lock_guard lock(mutex_);
  defaultRedirect_ = std::move(reply);
  // Set even when reply is nullopt, which makes answerRedirect fall back to its built-in reply.
  defaultRedirectSet_ = true;
}

std::vector<RecordedRequest> WebService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> WebService::requestsFor(const std::string& action) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    // Redirect requests carry no action, so "redirect" also matches them by operation.
    if (r.action == action || (action == "redirect" && r.operation == "redirect")) {
      out.push_back(r);
    }
  }
  return out;
}

void WebService::releaseHeld() {
  {
    std::lock_guard lock(mutex_);
    // hold compares this counter with the value it saw on entry, so one call frees every request
    // held at that moment but none held later.
    ++releases_;
  }
  stopCv_.notify_all();
}

size_t WebService::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void WebService::setClock(std::optional<DelayClock> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

std::optional<WebService::Held> WebService::heldRequest(
    const std::function<bool(const RecordedRequest&)>& which) const {
  std::lock_guard lock(mutex_);
  // Returns the first hold the predicate accepts; the request it is given has no body.
  for (const auto& [req, held] : holds_) {
    if (which(req)) return held;
  }
  return std::nullopt;
}

namespace {

// What a held request is known by: its line, headers and action, without its body.
RecordedRequest withoutBody(const RecordedRequest& req) {
  // Keeps held and recorded entries small: body, content and parsed fields are left empty.
  RecordedRequest brief;
  brief.method = req.method;
  brief.path = req.path;
  brief.headers = req.headers;
  brief.action = req.action;
  return brief;
}

// The client closed its end of the connection (or it broke): nothing it sent is waiting.
bool clientGone(int fd) {
  char c = 0;
  // Peeks one byte without waiting and without consuming it, so a pending request is left for
  // serveOne to read.
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // Zero means an orderly close; an error other than "would block" or an interrupted call means a
  // broken connection.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

// The caller must hold lock on mutex_; the waits below release it while blocked and take it back
// before returning.
bool WebService::hold(std::unique_lock<std::mutex>& lock, int fd, const RecordedRequest& req,
                      std::chrono::milliseconds delay, bool reading) {
  // Captured so a release that happened before this hold does not cut it short.
  const uint64_t seen = releases_;
  const auto clock = clock_;
  // The deadline is taken from the injected clock when one is set, so tests can move time by hand.
  const auto until = (clock ? clock->now() : std::chrono::steady_clock::now()) + delay;
  // Registered so heldRequest and heldCount can see the request while it waits; it is removed
  // again before returning.
  const auto mine = holds_.emplace(holds_.end(), withoutBody(req), Held{reading, until});
  ++held_;
  bool kept = true;
  // With the real clock the wait ends on the delay, a release or stop, and the client is not
  // checked while it waits.
  if (!clock) {
    stopCv_.wait_for(lock, delay, [&] { return stopping_ || releases_ != seen; });
  } else {
    const auto stop = [&] { return stopping_ || releases_ != seen; };
    while (!stop() && clock->now() < until) {
      // With an injected clock each wake also checks the client, so a request the client abandoned
      // ends without an answer.
      if (clientGone(fd)) {
        kept = false;
        break;
      }
      clock->wait(lock, stopCv_, until, stop);
    }
  }
  --held_;
  holds_.erase(mine);
  // False when the client went or the server is stopping; callers then close the connection
  // without sending anything.
  return kept && !stopping_;
}

std::chrono::milliseconds WebService::bodyReadTime(const RecordedRequest& req) const {
  // Only upload requests whose token names a known upload can be slowed; every other request
  // returns zero.
  if (req.action != "uploadfile" || !req.content.is_object()) return std::chrono::milliseconds(0);
  const auto token = req.content.find("token");
  if (token == req.content.end() || !token->is_string()) return std::chrono::milliseconds(0);
  std::lock_guard lock(accountsMutex_);
  const auto up = uploads_.find(token->get<std::string>());
  if (up == uploads_.end()) return std::chrono::milliseconds(0);
  // The fault is looked up by the upload's size, so every upload of that size gets the same read
  // time.
  const auto fault = uploadFaults_.find(up->second.size);
  return fault == uploadFaults_.end() ? std::chrono::milliseconds(0) : fault->second.chunkRead;
}

size_t WebService::connectionCount() const {
  std::lock_guard lock(mutex_);
  return connectionCount_;
}

void WebService::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void WebService::reapFinished(bool all) {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    // Unfinished connections are moved to the front; with all set, every connection counts as
    // finished and is taken.
    auto it = std::partition(connections_.begin(), connections_.end(),
                             [all](const auto& c) { return !(all || c->done.load()); });
    std::move(it, connections_.end(), std::back_inserter(finished));
    connections_.erase(it, connections_.end());
  }
  // Joined after the lock is released, because a finishing thread may still need mutex_ to get
  // through its last steps.
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void WebService::setReceiveWindow(int bytes) {
  std::lock_guard lock(mutex_);
  receiveWindow_ = bytes;
}

int WebService::receivedWindow() const {
  std::lock_guard lock(mutex_);
  return receivedWindow_;
}

void WebService::setUplinkRate(size_t bytesPerSecond) {
  std::lock_guard lock(mutex_);
  uplinkRate_ = bytesPerSecond;
  // The uplink becomes free now, so time reserved under an earlier rate does not delay reads under
  // the new one.
  uplinkFree_ = std::chrono::steady_clock::now();
}

void WebService::setNewSessionAtEachSignIn(bool fresh) {
  std::lock_guard lock(accountsMutex_);
  freshSessions_ = fresh;
}

size_t WebService::takeUplink(size_t most) {
  std::unique_lock lock(mutex_);
  // A rate of zero means no limit: the whole buffer may be read at once.
  if (uplinkRate_ == 0) return most;
  // A twentieth of a second of the link at a time, so the connections take turns.
  const size_t bytes = std::clamp<size_t>(uplinkRate_ / 20, 1, most);
  const auto now = std::chrono::steady_clock::now();
  // Turns queue one after another: each begins where the previous one ends, even when it was
  // reserved by another connection.
  const auto start = std::max(now, uplinkFree_);
  const auto until =
      start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                  std::chrono::duration<double>(static_cast<double>(bytes) / uplinkRate_));
  // Reserved before waiting, so concurrent callers get later slots rather than sharing one.
  uplinkFree_ = until;
  stopCv_.wait_until(lock, until, [&] { return stopping_ || silent_; });
  // Returns 0 when stopped or silenced; readMore then loops without reading.
  if (stopping_ || silent_) return 0;
  return bytes;
}

void WebService::setSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void WebService::acceptLoop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms timeout lets the loop check stopping_ and reap finished connections even when no
    // client connects.
    const int r = ::poll(&p, 1, 50);
    reapFinished(false);
    if (r <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int window = 0;
    socklen_t windowSize = sizeof window;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, &windowSize);
    auto conn = std::make_unique<Connection>();
    // The raw pointer stays valid inside the thread because connections_ owns the Connection until
    // reapFinished has joined that thread.
    Connection* raw = conn.get();
    // Held while the thread is created and stored, so reapFinished cannot look at the Connection
    // before it is in connections_.
    std::lock_guard lock(mutex_);
    ++connectionCount_;
    receivedWindow_ = window;
    conn->thread = std::thread([this, fd, raw] {
      serve(fd);
      ::close(fd);
      // Set only after close, so a reaped connection has already released its socket.
      raw->done = true;
    });
    connections_.push_back(std::move(conn));
  }
}

void WebService::serve(int fd) {
  // Bytes past one request's body stay here for the next call, so pipelined requests on a
  // kept-alive connection are not lost.
  std::string data;  // bytes read and not yet part of an answered request
  while (serveOne(fd, data)) {
  }
}

bool WebService::serveOne(int fd, std::string& data) {
  char buf[8192];
  size_t headerEnd = std::string::npos;
  auto readMore = [&]() -> bool {
    // Reused across iterations; poll rewrites only revents.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
      bool silent = false;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        silent = silent_;
      }
      // While silent, nothing is read and the bytes stay in the socket; the loop keeps checking
      // stopping_ every 50 ms.
      if (silent) {
        ::poll(nullptr, 0, 50);
        continue;
      }
      const int r = ::poll(&p, 1, 50);
      if (r < 0) return false;
      if (r == 0) continue;
      // Over a thin uplink the bytes come at its rate, whatever the socket holds.
      const size_t most = takeUplink(sizeof buf);
      // No turn on the uplink was granted, because the server is stopping or silent; the next
      // iteration checks both again.
      if (most == 0) continue;
      const ssize_t n = ::recv(fd, buf, most, 0);
      // Zero means the client closed, negative means an error; either ends the connection.
      if (n <= 0) return false;
      bytesRead_ += static_cast<size_t>(n);
      data.append(buf, static_cast<size_t>(n));
      return true;
    }
  };
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // Over-long headers and a closed socket both end the connection with no response.
    if (data.size() > kMaxHeaderBytes || !readMore()) return false;
  }
  RecordedRequest req;
  const std::string head = data.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  // For "POST /path HTTP/1.1", sp1 is 4 and sp2 is 10; a line with fewer than two spaces is
  // rejected.
  const size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  req.method = requestLine.substr(0, sp1);
  req.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  // With no CRLF in the head there are no header lines, and pos starts at the end.
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(pos, e - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Names are trimmed and lowercased so lookups like "content-length" ignore case; a repeated
      // header keeps its last value.
      req.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    pos = e + 2;
  }
  size_t bodyLen = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    char* end = nullptr;
    // Rejects an empty value, trailing characters such as "12abc", and values over the limit; "-1"
    // wraps to a huge number and is rejected as too large.
    const unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || *end != '\0' || v > kMaxBodyBytes) {
      sendAll(fd, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return false;
    }
    bodyLen = static_cast<size_t>(v);
  }
  // Reads until the whole declared body is buffered; with no Content-Length the body is empty.
  while (data.size() - (headerEnd + 4) < bodyLen) {
    if (!readMore()) return false;
  }
  req.body = data.substr(headerEnd + 4, bodyLen);
  req.received = std::chrono::steady_clock::now();
  // Only this request's bytes are removed, so whatever followed it stays buffered.
  data.erase(0, headerEnd + 4 + bodyLen);
  // HTTP/1.1 keeps the connection unless the client says otherwise; HTTP/1.0 closes it.
  const auto connection = req.headers.find("connection");
  const bool keep = version == "HTTP/1.1" && (connection == req.headers.end() || lower(connection->second) != "close");

  int status = 200;
  std::string contentType;
  // The response is built only after handle has decided status, type and body, because they depend
  // on the route taken.
  const std::optional<std::string> answered = handle(fd, req, status, contentType);
  if (!answered) return false;  // the client went first
  const std::string& body = *answered;
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Content-Length is always sent, so a kept-alive client knows where this response ends.
  out += keep ? "\r\n" : "Connection: close\r\n\r\n";
  out += body;
  // An HTTP/1.0 request or a "Connection: close" header ends the loop in serve once the answer is
  // sent.
  return sendAll(fd, out) && keep;
}

std::optional<std::string> WebService::handle(int fd, RecordedRequest& req, int& status,
                                              std::string& contentType) {
  // Matched against the full path, so a redirect request with a query string goes to the web
  // service instead.
  const bool isRedirect = req.path == kRedirectPath;
  // Only GET is served from files; every other method goes to the SOAP handlers.
  if (req.method == "GET") {
    req.query = parseQuery(req.path);
    const std::string plainPath = req.path.substr(0, req.path.find('?'));
    // The comment server: the client joins its base address and the path as they are,
    // so "//live_camera_discuss" is the same place.
    if (plainPath.find_first_not_of('/') != std::string::npos &&
        plainPath.substr(plainPath.find_first_not_of('/')) == "live_camera_discuss") {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      return answerComments(req, status, contentType);
    }
    // The unique_lock is needed because hold releases and retakes it while waiting.
    std::unique_lock lock(mutex_);
    requests_.push_back(req);
    // Looked up by the full path including any query, so "/a.png?x=1" matches only a file
    // registered under exactly that string.
    if (auto it = files_.find(req.path); it != files_.end()) {
      const File file = it->second;
      // A delayed file is held before it is sent; if the client leaves or the server stops, no
      // response is written.
      if (file.delay.count() > 0 && !hold(lock, fd, req, file.delay, false)) return std::nullopt;
      contentType = file.contentType;
      return file.bytes;
    }
    status = 404;
    contentType = "text/plain";
    return "not found";
  }
  // A nullopt from answerWebService means the client went while its body was held, so nothing is
  // recorded or sent.
  std::optional<Reply> answer =
      isRedirect ? std::optional<Reply>(answerRedirect(req)) : answerWebService(fd, req);
  if (!answer) return std::nullopt;
  Reply& reply = *answer;
  // Saved before req is moved into the record, because the delay below still needs to identify the
  // request.
  const RecordedRequest brief = withoutBody(req);
  {
    // The request is answered: the record takes it over (an upload's is megabytes).
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(req));
  }
  // The request is already recorded, so requests() shows it while its answer is still held.
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mutex_);
    if (!hold(lock, fd, brief, reply.delay, false)) return std::nullopt;
  }
  status = reply.httpStatus;
  contentType = reply.contentType;
  // A raw body is sent as it is, with no envelope and the reply's own status and content type.
  if (reply.rawBody) return *reply.rawBody;

  const char* ns = isRedirect ? kRedirectNs : kWebNs;
  std::string inner;
  // Fault replies carry their code in the envelope; only "env:Sender" gets the reason "Bad
  // request".
  if (reply.fault) {
    inner = "<env:Fault><env:Code><env:Value>" + reply.faultCode +
            "</env:Value></env:Code>"
            "<env:Reason><env:Text xml:lang=\"en\">" +
            (reply.faultCode == "env:Sender" ? std::string("Bad request") : std::string("Internal error")) +
            "</env:Text></env:Reason></env:Fault>";
  } else {
    std::string text;
    // An explicit resultJSON takes priority over content and error code.
    if (reply.resultJSON) {
      text = *reply.resultJSON;
    } else if (isRedirect) {
      text = reply.content.dump();
    } else {
      text = resultJSON(reply.errorcode, reply.content);
    }
    const char* element = isRedirect ? "getResponseParams" : "getResponseJSON";
    // Repeated replyElements times, so 0 gives an empty Body and 2 gives the same answer twice.
    for (int i = 0; i < reply.replyElements; ++i) {
      inner += std::string("<ns1:") + element + "><resultJSON>" + xmlText(text) +
               "</resultJSON></ns1:" + element + ">\n";
    }
  }
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
         "<env:Envelope xmlns:env=\"" + kSoap12Ns + "\" xmlns:ns1=\"" + ns + "\">\n" +
         "  <env:Body>\n" + inner + "  </env:Body>\n</env:Envelope>\n";
}

std::optional<Reply> WebService::answerWebService(int fd, RecordedRequest& req) {
  // XML_PARSE_NONET keeps the parser from fetching anything over the network; errors are silenced
  // because a bad body is answered with a 400.
  xmlDocPtr doc = xmlReadMemory(req.body.data(), static_cast<int>(req.body.size()), "request.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // A body that is not XML is answered with a plain HTTP 400, not a SOAP fault.
  if (!doc) return Reply::http(400, "text/plain", "not XML");
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr body = root ? childNamed(root, "Body") : nullptr;
  // The operation is the first element inside the SOAP Body, such as getRequestJSON.
  xmlNodePtr op = body ? firstElement(body->children) : nullptr;
  if (op) {
    req.operation = reinterpret_cast<const char*>(op->name);
    if (xmlNodePtr rj = childNamed(op, "requestJSON")) req.requestJSON = textOf(rj);
  }
  xmlFreeDoc(doc);
  // Any other operation, or a missing Body, is answered with the default SOAP fault.
  if (req.operation != "getRequestJSON") return Reply::soapFault();

  // Parsing without exceptions gives a discarded value on bad JSON, so jsonValid stays false and
  // action and content stay empty.
  auto json = nlohmann::json::parse(req.requestJSON, nullptr, false);
  if (json.is_object()) {
    req.jsonValid = true;
    if (json.contains("action") && json["action"].is_string()) req.action = json["action"];
    if (json.contains("content")) req.content = std::move(json["content"]);
  }
  // A body read slowly (a slow uplink) is taken only once it has been read whole.
  if (const auto read = bodyReadTime(req); read.count() > 0) {
    // Held before the handler runs, so the request looks like a body still being read; reading is
    // set to true so heldRequest can tell this kind of hold apart.
    std::unique_lock lock(mutex_);
    if (!hold(lock, fd, req, read, true)) return std::nullopt;
  }
  ActionHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = actions_.find(req.action); it != actions_.end()) handler = it->second;
  }
  // An action with no handler gets error code 1.
  if (!handler) return Reply::code(1);
  return handler(req);
}

Reply WebService::answerRedirect(RecordedRequest& req) {
  xmlDocPtr doc = xmlReadMemory(req.body.data(), static_cast<int>(req.body.size()), "request.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return Reply::http(400, "text/plain", "not XML");
  xmlNodePtr root = xmlDocGetRootElement(doc);
  xmlNodePtr body = root ? childNamed(root, "Body") : nullptr;
  xmlNodePtr op = body ? firstElement(body->children) : nullptr;
  // Only getRequestParams is accepted; every other operation gets the default SOAP fault.
  if (op && std::strcmp(reinterpret_cast<const char*>(op->name), "getRequestParams") == 0) {
    req.operation = "redirect";
    // Unescaped once more after XML parsing, so a phone sent as "&amp;lt;" is looked up as "<".
    if (xmlNodePtr m = childNamed(op, "mobilephone")) req.mobilephone = runtimeUnescape(textOf(m));
  }
  xmlFreeDoc(doc);
  if (req.operation != "redirect") return Reply::soapFault();

  std::lock_guard lock(mutex_);
  // A reply set for this phone comes first, then the default redirect if one is set, then the
  // built-in one.
  if (auto it = redirects_.find(req.mobilephone); it != redirects_.end()) return it->second;
  if (defaultRedirectSet_ && defaultRedirect_) return *defaultRedirect_;
  // The built-in answer has error code 0 and points the client at this server's own service
  // description.
  return Reply::redirect(0, baseUrl() + "/Kinderview/service/s.wsdl");
}

}  // namespace standin
