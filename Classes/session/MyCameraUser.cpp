#include "Classes/session/MyCameraUser.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Classes/Categories/DocumentPath.h"
#include "Classes/Categories/PercentEscape.h"
#include "Classes/Web/JsonAction.h"
#include "Classes/Web/WebErrorCodeParser.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Device.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/OperationQueue.h"
#include "Platform/Core/PropertyList.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"
#include "Platform/Core/UserDefaults.h"

namespace kv {
namespace {

constexpr const char* kMyCameraUserTag = "MyCameraUser";
constexpr const char* kClientType = "iTotWatch";

std::atomic<int64_t> g_clientKind{kClientKindParent};

platform::UserDefaults& defaultsOf(const MyCameraUser::Environment& env) {
  return env.defaults ? *env.defaults : platform::UserDefaults::standard();
}

platform::CredentialStore& credentialsOf(const MyCameraUser::Environment& env) {
  return env.credentials ? *env.credentials : platform::CredentialStore::standard();
}

// Length of a UTF-8 text in UTF-16 code units (a byte that starts no valid
// sequence counts as one unit).
size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
    } else if (c >= 0xE0) {
      len = 3;
    } else if (c >= 0xC2 && c < 0xE0) {
      len = 2;
    }
    if (len > s.size() - i) len = 1;
    units += (len == 4) ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace

void Clientkind::initClient() {
  g_clientKind = kClientKindTeacher;
}
int64_t Clientkind::kindClient() {
  return g_clientKind.load();
}
bool Clientkind::setKind(int64_t kind) {
  if (kind != kClientKindHeadMaster && kind != kClientKindTeacher && kind != kClientKindParent) return false;
  g_clientKind = kind;
  return true;
}
void Clientkind::resetForTesting() {
  g_clientKind = kClientKindParent;
}

std::string replyText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_boolean()) return it->get<bool>() ? "1" : "0";
  if (it->is_number()) return it->dump();
  return {};
}

int64_t replyInteger(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return (d > -9.2e18 && d < 9.2e18) ? static_cast<int64_t>(d) : 0;
  }
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_string()) return platform::integerFromText(it->get<std::string>());
  return 0;
}

bool replyBool(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) return platform::boolFromText(it->get<std::string>());
  return false;
}

std::optional<ReplyEnvelope> readReplyEnvelope(const std::optional<std::string>& resultJSON) {
  if (!resultJSON) return std::nullopt;
  const auto json = nlohmann::json::parse(*resultJSON, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto response = json.find("response");
  if (response == json.end() || !response->is_object()) return std::nullopt;
  ReplyEnvelope env;
  env.code = static_cast<int64_t>(web::hexFromString(replyText(*response, "errorcode")));
  if (auto content = response->find("content"); content != response->end()) env.content = *content;
  return env;
}

namespace {
// The process's session once sharedUser() made it; cleared when it is destroyed.
std::atomic<MyCameraUser*> g_sharedUser{nullptr};
}  // namespace

MyCameraUser& MyCameraUser::sharedUser() {
  // Made once and never destroyed, as the log and the platform's owner are: a queue or a
  // C thread still running while the process exits may call it. Its own threads end at
  // the exit, where a static's destructor would have run, so none of them outlives what
  // was made before it (the center, the defaults, the image cache).
  static MyCameraUser* user = [] {
    auto* made = new MyCameraUser;
    g_sharedUser.store(made);
    std::atexit([] { g_sharedUser.load()->endThreadsAtExit(); });
    return made;
  }();
  return *user;
}

MyCameraUser* MyCameraUser::sharedUserIfMade() {
  return g_sharedUser.load();
}

MyCameraUser::MyCameraUser() : MyCameraUser(Environment{}) {}

MyCameraUser::MyCameraUser(Environment env)
    : env_(std::move(env)),
      self_(std::make_shared<MyCameraUser*>(this)),
      requestsMutexQueue_(std::make_unique<platform::SerialQueue>("requestsMutexQueue")),
      connectQueue_(std::make_unique<platform::SerialQueue>("connectQueue")),
      uploadQueue_(std::make_unique<platform::SerialQueue>("uploadQueue")),
      writeLane_(std::make_unique<platform::SerialQueue>("writeLane")) {
  if (!env_.http) env_.http = std::make_shared<platform::HttpClient>();
  http_ = std::make_shared<platform::CancellableHttpClient>(env_.http);
  if (!env_.center) env_.center = &platform::NotificationCenter::defaultCenter();
  if (!env_.deviceIdentifier) env_.deviceIdentifier = [] { return platform::deviceIdentifier(); };
  // The process-wide session outlives main(); the main queue and the clock its
  // destructor still uses must be made first so they are destroyed after it.
  platform::MainQueue::hasReadyWork();
  platform::Clock::current();
  // The same holds for what a sign-in still under way at exit uses (the destructor
  // waits for it): the log, the digest library, whose exit-time clean-up is
  // registered on its first use, and the shared image cache, which holds the avatars.
  platform::logDebug(kMyCameraUserTag, "session object made");
  platform::md5Raw({});
  if (!env_.imageCache) SDImageCache::sharedImageCache();
  loadUserInfo();
  reach_ = env_.makeReachabilityMonitor ? env_.makeReachabilityMonitor(*env_.center)
                                        : std::make_unique<platform::ReachabilityMonitor>(*env_.center);
  if (reach_ && !reach_->start()) platform::logWarning(kMyCameraUserTag, "network changes are not followed");
}

void MyCameraUser::closeForGood() {
  {
    std::lock_guard lock(mutex_);
    ++accountGeneration_;  // a reconnect still queued does not sign in
  }
  sessionStatus_ = kSessionDisconnected;
  closing_ = true;  // uploads still queued send nothing more
  http_->cancelAll();
  // A write's exchange, and a moment's "send_topic", is on a client of its own, which no
  // leave cuts; this is the last word (the exit has let the leave's turn have its time).
  std::shared_ptr<Request> wire;
  requestsMutexQueue_->sync([&] { wire = onTheWire_; });
  if (wire) wire->cutWire(true);
  {
    std::lock_guard lock(publicationsMutex_);
    wire = momentOnTheWire_;
  }
  if (wire) wire->cutWire(true);
}

void MyCameraUser::endThreadsAtExit() {
  if (reach_) reach_->stop();  // its thread posts on the center
  closeForGood();
  releaseQueued(false);  // waiting callers go on; what nobody waits for stays queued
  // What the destructor joins, waited for: a sign-in under way first (it may start a
  // worker), then the worker.
  uploadQueue_->sync([] {});
  connectQueue_->sync([] {});
  sessionStatus_ = kSessionDisconnected;
  stopWorker(true);
  requestsMutexQueue_->sync([] {});
}

MyCameraUser::~MyCameraUser() {
  MyCameraUser* self = this;
  g_sharedUser.compare_exchange_strong(self, nullptr);
  reach_.reset();  // its thread posts on the center
  // Blocks still on the main queue find nothing to run on. Only what `self_` points at
  // is cleared: the holder itself is read by the queues' threads (to post such blocks)
  // until they are joined below, and goes with the other fields.
  *self_ = nullptr;
  platform::MainQueue::cancel(this);
  closeForGood();
  releaseQueued(true);
  uploadQueue_.reset();
  // Join the threads before the fields they use go: first a sign-in under way (it
  // may start a worker), then the worker.
  connectQueue_.reset();
  sessionStatus_ = kSessionDisconnected;
  stopWorker(true);
  writeLane_.reset();
  queue_.reset();
  releaseQueued(true);
  requestsMutexQueue_.reset();
}

void MyCameraUser::postSelfOnMain(std::function<void(MyCameraUser&)> fn) {
  std::weak_ptr<MyCameraUser*> weak = self_;
  platform::MainQueue::post([weak, fn = std::move(fn)] {
    if (auto self = weak.lock(); self && *self) fn(**self);
  });
}

web::XQVServiceSoapBindingResponse MyCameraUser::sharedBindingCall(const std::string& text) {
  std::lock_guard call(sharedCallMutex_);
  std::shared_ptr<web::XQVServiceSoapBinding> binding;
  web::XQVService_getRequestJSON request;
  {
    std::lock_guard lock(mutex_);
    request_.requestJSON = text;
    request = request_;
    binding = serverBinding_;
  }
  if (!binding) return {};  // no address yet: no reply element
  return binding->getRequestJSONUsingParameters(request);
}

std::string MyCameraUser::md5Encrypt(std::string_view text) {
  const size_t n = std::min(utf16Length(text), text.size());
  return platform::md5HexUpper(text.substr(0, n));
}

std::string MyCameraUser::dataFilePath() { return documentPath(); }

SessionInfo MyCameraUser::info() const {
  std::lock_guard lock(mutex_);
  SessionInfo copy = info_;
  copy.sessionStatus = sessionStatus_.load();
  return copy;
}

std::string MyCameraUser::phoneNum() const {
  std::lock_guard lock(mutex_);
  return info_.phoneNum;
}

void MyCameraUser::setPhoneNum(const std::string& phone) {
  std::lock_guard lock(mutex_);
  info_.phoneNum = phone;
}

std::string MyCameraUser::localPwd() const {
  std::lock_guard lock(mutex_);
  return localPwd_;
}

void MyCameraUser::setLocalPwd(const std::string& password) {
  std::lock_guard lock(mutex_);
  localPwd_ = password;
}

std::string MyCameraUser::sessionID() const {
  std::lock_guard lock(mutex_);
  return info_.sessionID;
}

std::string MyCameraUser::webServiceUrl() const {
  std::lock_guard lock(mutex_);
  return info_.webServiceUrl;
}

std::shared_ptr<const Image> MyCameraUser::avatar() const {
  std::lock_guard lock(mutex_);
  return avatar_;
}

void MyCameraUser::setName(const std::string& name) {
  std::lock_guard lock(mutex_);
  info_.name = name;
}

void MyCameraUser::setRelation(const std::string& relation) {
  std::lock_guard lock(mutex_);
  info_.relation = relation;
}

void MyCameraUser::setAvatar(std::shared_ptr<const Image> avatar) {
  std::lock_guard lock(mutex_);
  avatar_ = std::move(avatar);
}

std::shared_ptr<web::XQVServiceSoapBinding> MyCameraUser::serverBinding() const {
  std::lock_guard lock(mutex_);
  return serverBinding_;
}

void MyCameraUser::saveUserInfo() {
  std::string phone, pwd;
  {
    std::lock_guard lock(mutex_);
    phone = info_.phoneNum;
    pwd = localPwd_;
  }
  auto& defaults = defaultsOf(env_);
  defaults.setString(kDefaultsUserID, phone);
  // The password is a secret: it goes to the credential store, never the defaults.
  if (!credentialsOf(env_).set(kCredentialSignInPassword, pwd)) {
    platform::logError(kMyCameraUserTag, "cannot store the sign-in password");
  }
  keepSignedInAccount();
}

namespace {

// The fields of the kept account (kDefaultsSignedInAccount), each a text.
struct KeptAccountField {
  const char* key;
  std::string SessionInfo::*field;
};
constexpr KeptAccountField kKeptAccountFields[] = {
    {"phone", &SessionInfo::phoneNum},        {"userIndex", &SessionInfo::userIndex},
    {"index", &SessionInfo::index},           {"schoolIndex", &SessionInfo::schoolIndex},
    {"classIndex", &SessionInfo::classIndex}, {"schoolName", &SessionInfo::schoolName},
    {"className", &SessionInfo::className},   {"name", &SessionInfo::name},
    {"avatarUrl", &SessionInfo::avatarUrl},
};
// A kept text longer than this is no value a sign-in reply gives (an index, a name, a
// picture's address): the record is not read.
constexpr size_t kMaxKeptAccountText = 4096;

}  // namespace

void MyCameraUser::keepSignedInAccount() {
  platform::PlistValue record;
  {
    std::lock_guard lock(mutex_);
    if (info_.phoneNum.empty() || accountSessions_.empty()) return;  // none signed in
    // A text the defaults cannot carry (a name with a control character) would have the
    // whole record refused, and an older record of this number, with its class and
    // school, would stay: the texts are kept without what the file cannot hold.
    for (const KeptAccountField& f : kKeptAccountFields) record.set(f.key, platform::propertyListText(info_.*f.field));
    record.set("actorType", info_.actorType);
  }
  defaultsOf(env_).setValue(kDefaultsSignedInAccount, std::move(record));
}

void MyCameraUser::loadUserInfo() {
  auto& defaults = defaultsOf(env_);
  auto& credentials = credentialsOf(env_);
  // An older installation kept the password in the defaults: move it once.
  if (auto old = defaults.string(kDefaultsPassword)) {
    if (credentials.set(kCredentialSignInPassword, *old)) {
      defaults.remove(kDefaultsPassword);
    }
  }
  const auto phone = defaults.string(kDefaultsUserID);
  const auto pwd = credentials.get(kCredentialSignInPassword);
  // The account the last sign-in of that number kept: acted for from the start.
  std::optional<SessionInfo> kept;
  if (const auto record = defaults.value(kDefaultsSignedInAccount);
      record && record->isDictionary() && phone && !phone->empty()) {
    kept.emplace();
    for (const KeptAccountField& f : kKeptAccountFields) {
      const platform::PlistValue* value = record->get(f.key);
      const std::string* text = value ? value->string() : nullptr;
      if (!text || text->size() > kMaxKeptAccountText) {
        kept.reset();
        break;
      }
      (*kept).*f.field = *text;
    }
    const platform::PlistValue* actor = record->get("actorType");
    if (kept && (kept->phoneNum != *phone || !actor || !actor->integer())) kept.reset();
    if (kept) kept->actorType = *actor->integer();
  }
  std::lock_guard lock(mutex_);
  if (phone) info_.phoneNum = *phone;
  if (pwd) localPwd_ = *pwd;
  if (kept && accountSessions_.empty()) {
    for (const KeptAccountField& f : kKeptAccountFields) info_.*f.field = (*kept).*f.field;
    info_.actorType = kept->actorType;
    accountSessionsPhone_ = kept->phoneNum;
    keptAccountKnown_ = true;
    keptAccountGeneration_ = accountGeneration_;
  }
}

std::shared_ptr<web::XQVServiceSoapBinding> MyCameraUser::makeBinding(const std::string& address) const {
  auto binding = std::make_shared<web::XQVServiceSoapBinding>(address, http_);
  binding->logXMLInOut = true;
  return binding;
}

void MyCameraUser::postOnMain(const char* name) {
  platform::NotificationCenter* center = env_.center;
  std::string n = name;
  platform::MainQueue::post([center, n] { center->post(n); });
}

uint64_t MyCameraUser::currentAccount() const {
  std::lock_guard lock(mutex_);
  return accountGeneration_;
}

bool MyCameraUser::accountChanged(uint64_t account) const { return currentAccount() != account; }

std::optional<std::string> MyCameraUser::sessionOf(uint64_t account) const {
  std::lock_guard lock(mutex_);
  if (accountGeneration_ != account) return std::nullopt;
  return info_.sessionID;
}

int64_t MyCameraUser::login(const std::function<void(const std::string& phone)>& signedIn) {
  // Before the account is read: a sign-out after it ends this sign-in's exchanges.
  platform::CancellableHttpClient::Scope scope(*http_);
  return loginFor(currentAccount(), signedIn);
}

int64_t MyCameraUser::loginFor(uint64_t account, const std::function<void(const std::string& phone)>& signedIn) {
  const std::string stored = defaultsOf(env_).string(kDefaultsRedirectUrl).value_or("");
  int64_t result = web::kWebErrorNoReply;
  bool tried = false;
  if (!stored.empty() && web::isHttpAddress(stored)) {
    auto binding = makeBinding(stored);
    {
      std::lock_guard lock(mutex_);
      info_.webServiceUrl = stored;
      serverBinding_ = binding;
    }
    result = startTryToConnectFor(account);
    tried = true;
  }
  if (!tried || result != 0) {
    // Signed out meanwhile: nothing more is sent for this sign-in.
    if (tried && accountChanged(account)) return web::kWebErrorNoReply;
    const int64_t redirect = getRedirectUrl(phoneNum());
    if (redirect != 0) return redirect;
    if (accountChanged(account)) return web::kWebErrorNoReply;
    result = startTryToConnectFor(account);
    if (result != 0) return result;
  }
  buildPageAddresses();
  // The worker's first poll files into the conversation index: what another account
  // left there goes first, or the poll's entries would go with it.
  if (signedIn) signedIn(phoneNum());
  othersAnswered(true);  // the service answers: the sign-in itself
  startSendAndRecvQueue();
  return 0;
}

int64_t MyCameraUser::getRedirectUrl(const std::string& phone) {
  std::unique_ptr<web::RedirectServiceSoap12Binding> binding =
      env_.redirectAddress
          ? std::make_unique<web::RedirectServiceSoap12Binding>(*env_.redirectAddress, http_)
          : web::RedirectService::RedirectServiceSoap12Binding(http_);
  binding->logXMLInOut = true;
  const auto response = binding->redirectUsingParameters(web::RedirectService_getRequestParams{phone});
  const auto* reply = response.firstReply();
  if (!reply) {
    platform::logWarning(
        kMyCameraUserTag,
        "redirect: no reply element" + (response.error ? " (" + response.error->description + ")" : std::string()));
    return web::kWebErrorNoReply;
  }
  const auto json = nlohmann::json::parse(reply->resultJSON.value_or(""), nullptr, false);
  if (!json.is_object() || !json.contains("errorcode") || !json.contains("url") || !json["url"].is_string()) {
    platform::logWarning(kMyCameraUserTag, "redirect: reply without errorcode and url");
    return web::kWebErrorNoReply;
  }
  const auto code = static_cast<int64_t>(web::hexFromString(replyText(json, "errorcode")));
  const std::optional<std::string> address = web::webServiceAddressOf(json["url"].get<std::string>());
  if (!address) {
    platform::logWarning(kMyCameraUserTag,
                         "redirect: url longer than " + std::to_string(web::kMaxRedirectUrlBytes) + " bytes; not kept");
    return code != 0 ? code : web::kWebErrorNoReply;
  }
  const std::string& url = *address;
  if (!web::isHttpAddress(url)) {
    platform::logWarning(kMyCameraUserTag, "redirect: url is not an http(s) address; not kept");
    return code != 0 ? code : web::kWebErrorNoReply;
  }
  auto newBinding = makeBinding(url);
  {
    std::lock_guard lock(mutex_);
    info_.webServiceUrl = url;
    serverBinding_ = newBinding;
  }
  auto& defaults = defaultsOf(env_);
  defaults.setString(kDefaultsRedirectUrl, url);
  platform::logInfo(kMyCameraUserTag, "redirect: code " + std::to_string(code) + ", web service " + url);
  return code;
}

int64_t MyCameraUser::startTryToConnect() { return startTryToConnectFor(currentAccount()); }

int64_t MyCameraUser::startTryToConnectFor(uint64_t account) {
  std::string phone, pwd;
  std::shared_ptr<web::XQVServiceSoapBinding> binding;
  {
    std::lock_guard lock(mutex_);
    phone = info_.phoneNum;
    pwd = localPwd_;
    binding = serverBinding_;
  }
  if (!binding) return web::kWebErrorNoReply;
  const std::string text = web::JsonAction("login", {{"mobilephone", phone},
                                                     {"password", md5Encrypt(pwd)},
                                                     {"clientType", kClientType},
                                                     {"deviceId", env_.deviceIdentifier()}})
                               .text();
  const auto response = sharedBindingCall(text);
  const auto replies = response.replies();
  if (replies.empty()) return web::kWebErrorNoReply;
  const auto envelope = readReplyEnvelope(replies.front()->resultJSON);
  if (!envelope) return web::kWebErrorNoReply;
  if (envelope->code != 0) return envelope->code;
  const auto& c = envelope->content;
  if (!c || !c->is_object() || c->empty()) return web::kWebErrorNoReply;

  SessionInfo next;
  {
    std::lock_guard lock(mutex_);
    next = info_;
  }
  next.sessionID = replyText(*c, "sessionId");
  next.status = replyInteger(*c, "status");
  next.classSetable = replyBool(*c, "bSetClass");
  next.name = replyText(*c, "name");
  next.sexuality = replyText(*c, "sex");
  next.relation = replyText(*c, "relation");
  // A reply without the number (or with an empty one) keeps the number signed in with:
  // a blank one would go out with every later action and be saved for the next start.
  if (const std::string replied = replyText(*c, "mobilephone"); !replied.empty()) {
    next.phoneNum = replied;
  } else {
    next.phoneNum = phone;
  }
  next.avatarUrl = replyText(*c, "photourl");
  const std::string node = replyText(*c, "node_server_url");
  next.nodeServerUrl = web::isHttpAddress(node) ? node : std::string();
  std::shared_ptr<const Image> avatar;
  if (!next.avatarUrl.empty()) {
    next.avatarUrl = decodeFromPercentEscapeString(next.avatarUrl).value_or("");
    if (Clientkind::kindClient() != kClientKindParent && !next.avatarUrl.empty()) {
      avatar = loadAvatar(next.avatarUrl);
    }
  }
  next.userIndex = replyText(*c, "index");
  next.schoolIndex = replyText(*c, "schoolindex");
  next.classIndex = replyText(*c, "classindex");
  next.schoolName = replyText(*c, "schoolname");
  next.className = replyText(*c, "classname");
  next.index = replyText(*c, "index");
  next.actorType = replyInteger(*c, "type");
  const std::string appInfo = replyText(*c, "app_info_url");
  if (web::isHttpAddress(appInfo)) {
    next.appInfoUrl = appInfo + (appInfo.find('?') != std::string::npos ? "&u_id=" : "?u_id=") +
                      platform::percentEncode(next.index);
  } else {
    next.appInfoUrl.clear();
  }
  std::string previousPhone, signedIn;
  {
    std::lock_guard lock(mutex_);
    if (accountGeneration_ != account) {
      // Signed out while this sign-in was on the wire: the sign-out stands.
      platform::logInfo(kMyCameraUserTag, "sign-in finished after sign-out; session not taken");
      return web::kWebErrorNoReply;
    }
    next.webServiceUrl = info_.webServiceUrl;
    if (avatar) {
      avatar_ = avatar;
      avatarPhone_ = phone;
      avatarSource_ = next.avatarUrl;
    } else if (next.avatarUrl.empty() || avatarPhone_ != phone || avatarSource_ != next.avatarUrl) {
      // Another account, or no picture named: whatever picture there was is not this
      // account's. Only a failed download of the same picture for the same number (a
      // reconnect on a poor network) keeps the one already shown.
      avatar_.reset();
      avatarPhone_.clear();
      avatarSource_.clear();
    }
    previousPhone = accountSessionsPhone_;
    // Another account's meals (another school's, perhaps) are not this one's: its cookbook
    // shows the cache without asking. A reconnect of the same number keeps them.
    if (previousPhone != next.phoneNum) caches_.inCookbookDic.clear();
    if (!previousPhone.empty() && previousPhone != next.phoneNum) {
      // Another account than the one acted for until now (signed in, or kept from the last
      // start) without a sign-out between: what was written for that one is never this
      // one's, also a write on its way to the queue right now.
      account = ++accountGeneration_;
    }
    takeSessionId(next.phoneNum, next.sessionID);
    info_ = std::move(next);
    // The line hears of the sign-in before the session shows online: a write that goes the
    // moment it does (one in line already, or the kept ones below) is the line's first try
    // since the sign-in, and this sign-in's answer is counted before it.
    line_.signedIn();
    // Set under the same lock as the account test, so a sign-out either comes first
    // (and this sign-in fails) or comes after and sets the state back to 0.
    sessionStatus_ = kSessionOnline;
    signedIn = info_.phoneNum;
  }
  postOnMain(kLoginSuccess);
  // The saved number's sign-in refreshes the account kept for the next start (its class may
  // have changed); another number's is kept once the sign-in screen saves it.
  if (defaultsOf(env_).string(kDefaultsUserID).value_or("") == signedIn) keepSignedInAccount();
  // Another account signed in without a sign-out between: what the one that left still
  // had queued is its own, kept for it, and never goes out under this one.
  if (!previousPhone.empty() && previousPhone != signedIn) leaveAccount(previousPhone);
  // What this account wrote and the service had not taken when it last left goes first.
  takeKeptWrites(account, signedIn);
  return 0;
}

std::shared_ptr<const Image> MyCameraUser::loadAvatar(const std::string& url) {
  if (!web::isHttpAddress(url)) return nullptr;
  SDImageCache& cache = env_.imageCache ? *env_.imageCache : SDImageCache::sharedImageCache();
  if (auto cached = cache.imageFromDiskCacheForKey(url)) return cached;
  return downloadPicture(url);
}

std::shared_ptr<const Image> MyCameraUser::downloadPicture(const std::string& url) {
  if (!web::isHttpAddress(url)) return nullptr;
  platform::HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::milliseconds(static_cast<long long>(env_.avatarTimeoutSeconds * 1000));
  request.maxResponseBytes = 16u * 1024 * 1024;
  const auto reply = http_->send(request);
  if (!reply.ok() || reply.status != 200) {
    platform::logWarning(kMyCameraUserTag, "picture download failed: " +
                                               (reply.ok() ? "HTTP " + std::to_string(reply.status) : reply.error));
    return nullptr;
  }
  auto image = model::decodeImage(reply.body);
  if (!image) return nullptr;
  return std::make_shared<const Image>(std::move(*image));
}

void MyCameraUser::buildPageAddresses() {
  std::lock_guard lock(mutex_);
  const std::string& url = info_.webServiceUrl;
  const size_t at = url.find("Kinderview");
  const size_t end = at == std::string::npos ? std::string::npos : at + 10 + 1;
  if (end == std::string::npos || end > url.size()) {
    // No "Kinderview" segment followed by a character: no pages to open.
    info_.schoolPageUrl.clear();
    info_.reviewPageUrl.clear();
    info_.reviewResultPageUrl.clear();
    return;
  }
  const std::string prefix = url.substr(0, end);
  const std::string idx = platform::percentEncode(info_.index);
  info_.schoolPageUrl = prefix + "extra/school_introduction.php?u_id=" + idx;
  info_.reviewPageUrl = prefix + "extra/judge.php?u_id=" + idx;
  info_.reviewResultPageUrl = prefix + "extra/judge_result.php?u_id=" + idx;
}

int64_t MyCameraUser::logout() {
  // As at the end: what the teacher wrote and the service has not taken gets one short
  // turn over the session she leaves, which the service still holds, under the number that
  // wrote it. Left in her outbox until she signs in again, a message she sent just before
  // signing out would reach nobody while another teacher uses the phone.
  const auto deadline = platform::Clock::current().monotonicNow() + kEndTurn;
  std::optional<outbox::Courier> courier;
  {
    std::lock_guard lock(mutex_);
    if (sessionStatus_.load() == kSessionOnline && !info_.sessionID.empty()) {
      courier = outbox::Courier{info_.webServiceUrl, info_.phoneNum, info_.sessionID, env_.http};
    }
    info_.sessionID.clear();
    // The whole video platform login of the camera list: the next account gets its own
    // from its own list, never this one's user and password.
    info_.c7Address.clear();
    info_.c7Port.clear();
    info_.c7Epid.clear();
    info_.userID.clear();
    platformPassword_.clear();
    avatar_.reset();
    avatarPhone_.clear();
    avatarSource_.clear();
    ++accountGeneration_;
    accountSessions_.clear();
    // The reply caches of this account; the cookbook stays, as do the chat messages
    // polled and not yet stored.
    caches_.inNoticeArray.clear();
    caches_.inNewsArray.clear();
    caches_.inchatHistoryArray.clear();
    caches_.intopicArray.clear();
    caches_.linkParentArray.clear();
    caches_.linkTeacherArray.clear();
    caches_.familyMembersArray.clear();
    caches_.classMembersArray.clear();
    caches_.classMembersClass.clear();
  }
  // The moments being published under this account go with it, and so do their rows:
  // none of it reaches the account that signs in next. They stay in its outbox for its
  // next sign-in (the turn may send them first); one on the wire has its answer read.
  std::vector<Leaving> moments = leavePublications(std::nullopt);
  const bool hadRows = !topics().memCacheArray().empty();
  topics().setMemCacheArray({});
  if (hadRows) postOnMain(kReloadNiceMoment);
  // The state changes before the lists are emptied on requestsMutexQueue, where
  // addJsonRequest tests it: a request is either emptied out there or never queued.
  sessionStatus_ = kSessionDisconnected;
  // Nothing here waits for another thread: the application signs out on the main
  // thread. The worker and a reconnect's sign-in get their exchanges back at once as
  // failed, find their generation or account gone and end by themselves without acting
  // on what they got; a sign-in after this one neither waits for them nor is changed
  // by them.
  stopWorker(false);
  platform::MainQueue::cancel(this);  // a pending reconnect retry
  // Behind every request already queued and before any of a later sign-in. What the
  // account wrote has its turn; what the service has not answered stays in its outbox,
  // which a sign-in of the same account reads only after the turn.
  // The turn is held from here until it has ended: the process's exit waits for it up to
  // its deadline.
  std::shared_ptr<outbox::TurnTicket> turn = courier ? outbox::turnBegins(deadline) : nullptr;
  requestsMutexQueue_->async([this, moments = std::move(moments), courier, deadline, turn]() mutable {
    std::vector<Leaving> leaving = takeQueuedWrites(std::nullopt);
    for (auto& m : moments) leaving.push_back(std::move(m));
    keepLeaving(std::move(leaving), held_, courier, deadline, std::move(turn));
    responsetArray_.clear();
  });
  return web::kWebErrorNoReply;
}

void MyCameraUser::endApplication() {
  // The turn counts from the end itself, whatever the queues do before it begins.
  const auto deadline = platform::Clock::current().monotonicNow() + kEndTurn;
  std::optional<outbox::Courier> courier;
  {
    std::lock_guard lock(mutex_);
    ++accountGeneration_;  // a reconnect's sign-in under way acts on nothing
    // The service still holds the session (a sign-out sends nothing): what is queued gets
    // one turn over it, on a client of its own, under the number that wrote it.
    if (sessionStatus_.load() == kSessionOnline) {
      courier = outbox::Courier{info_.webServiceUrl, info_.phoneNum, info_.sessionID, env_.http};
    }
  }
  sessionStatus_ = kSessionDisconnected;
  closing_ = true;  // uploads still queued send nothing more
  // The moments being published; one whose "send_topic" is on the wire has its answer
  // waited for in the turn, as a queued write on the wire has.
  std::vector<Leaving> moments = leavePublications(std::nullopt);
  {
    // A "send_topic" a sign-out left on the wire (its answer is read whenever it comes):
    // the end's turn waits for it too, rather than let the exit cut it.
    std::lock_guard lock(publicationsMutex_);
    const std::shared_ptr<Request> wire = momentOnTheWire_;
    const bool taken = std::any_of(moments.begin(), moments.end(), [&](const Leaving& l) { return l.wire == wire; });
    if (wire && !taken && !wire->keptId_.empty()) {
      held_->add(wire->keptId_);
      moments.push_back(Leaving{wire->phone_, wire->keptId_, wire, true});
    }
  }
  // For good, unlike a sign-out: what is on the wire ends at once, and what a queue
  // still runs (one handed off for destruction waits at exit for its query) starts
  // nothing, so the process's exit never waits for a server. A write on the wire (a
  // moment's "send_topic" too) is the exception: its exchange runs on a client of its
  // own, and the turn waits for its answer until the deadline, when it is ended
  // (keepLeaving). The exit waits for the turn.
  std::shared_ptr<outbox::TurnTicket> turn = outbox::turnBegins(deadline);
  http_->endAll();
  stopWorker(false);
  platform::MainQueue::cancel(this);  // a pending reconnect retry
  requestsMutexQueue_->async([this, moments = std::move(moments), courier, deadline, turn]() mutable {
    std::vector<Leaving> leaving = takeQueuedWrites(std::nullopt);
    for (auto& m : moments) leaving.push_back(std::move(m));
    keepLeaving(std::move(leaving), held_, courier, deadline, std::move(turn), true);
    responsetArray_.clear();
  });
  closeStoreAfterWorker();
}

void MyCameraUser::waitForSignOut() {
  uint64_t stopped = 0;
  {
    std::lock_guard lock(workerMutex_);
    stopped = stoppedGeneration_;
  }
  waitForStoppedWorker(stopped);
  connectQueue_->sync([] {});
  // The leave has taken the lists: what the lane has now is all it takes of the account.
  std::shared_ptr<Request> onLane;
  requestsMutexQueue_->sync([&] { onLane = onTheWire_; });
  // The write its lane had on the wire is settled (answered, or cut by the leave's turn).
  if (!onLane || !onLane->moment_) writeLane_->sync([] {});
  requestsMutexQueue_->sync([] {});
}

void MyCameraUser::cancelConnection() {
  sessionStatus_ = kSessionDisconnected;
  stopWorker(true);
  releaseQueued(false);
}

std::optional<nlohmann::json> MyCameraUser::sendSoapRequest(const std::string& requestJSON, int64_t& error) {
  error = web::kWebErrorNoReply;
  if (sessionStatus_.load() != kSessionOnline) return std::nullopt;
  const std::string url = webServiceUrl();
  if (!web::isHttpAddress(url)) return std::nullopt;
  const auto exchange = [&](const std::string& text) {
    error = web::kWebErrorNoReply;
    auto binding = makeBinding(url);
    const auto response = binding->getRequestJSONUsingParameters(web::XQVService_getRequestJSON{text});
    std::optional<nlohmann::json> result;
    for (const auto* reply : response.replies()) {
      const auto envelope = readReplyEnvelope(reply->resultJSON);
      if (!envelope) continue;  // not JSON or no "response": no reply
      error = envelope->code;
      if (error == 0) {
        result = envelope->content;
      } else if (error == web::kWebErrorSessionExpired) {
        break;
      }
    }
    return result;
  };
  auto result = exchange(requestJSON);
  if (error != web::kWebErrorSessionExpired) return result;
  // Whose session the service says is gone: it ends the session signed in now only when
  // the text went out with its id. One that went out with an id a reconnect of the same
  // account has since replaced goes once more with the id it has now (the service did
  // nothing with it); one of an account signed out since ends nothing.
  const TextSession whose = sessionOfText(requestJSON);
  if (whose.kind == TextSession::Kind::Gone) return result;
  if (whose.kind == TextSession::Kind::Earlier) {
    platform::logInfo(kMyCameraUserTag, "a request of an earlier session of this account goes again with its new id");
    result = exchange(whose.text);
    if (error != web::kWebErrorSessionExpired) return result;
  }
  postOnMain(kConnectSessionExpire);
  return result;
}

}  // namespace kv
