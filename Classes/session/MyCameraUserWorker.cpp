// The session's worker loop, its request queue, keep-alive and reconnect.
//
// Cycle of the session state: 0 or 1 -> 2 (reconnect started) -> 1 (no network; the
// main screen calls startReconnect when the network is back), 3 (signed in, a new
// worker) or 0 (failed; retried after 10 s unless the server refused the sign-in).
#include <chrono>
#include <thread>

#include "Classes/Web/JsonAction.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/OperationQueue.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/SerialQueue.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMyCameraUserWorkerTag = "MyCameraUser";

constexpr uint64_t kTimeOutSeconds = 180;
constexpr uint64_t kKeepAliveSeconds = 120;
constexpr uint64_t kChatPollSeconds = 2;
constexpr auto kWorkerWake = 1s;
constexpr auto kWaitingPoll = 500ms;
constexpr auto kReconnectRetry = 10s;

// Whole seconds since 1970 of the current clock; differences are taken unsigned, so a
// clock set back counts as a very long pass.
uint64_t secondsNow() {
  const auto since = platform::Clock::current().wallNow().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

int64_t codeOf(const nlohmann::json& response) {
  return static_cast<int64_t>(web::hexFromString(replyText(response, "errorcode")));
}

// How many earlier session ids of the account signed in now still name it in a text.
constexpr size_t kKeptSessionIds = 8;

}  // namespace

// --- Request ---------------------------------------------------------------------

void Request::setCancel() {
  {
    std::lock_guard lock(mutex_);
    cancel_ = true;
  }
  changed_.notify_all();
}

bool Request::cancel() const {
  std::lock_guard lock(mutex_);
  return cancel_;
}

bool Request::excuteComplete() const {
  std::lock_guard lock(mutex_);
  return complete_;
}

std::optional<nlohmann::json> Request::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

void Request::complete(std::optional<nlohmann::json> reply) {
  {
    std::lock_guard lock(mutex_);
    if (complete_) return;
    complete_ = true;
    response_ = std::move(reply);
  }
  changed_.notify_all();
}

// --- Whose a text is --------------------------------------------------------------

void MyCameraUser::takeSessionId(const std::string& phone, const std::string& session) {
  if (accountSessionsPhone_ != phone) accountSessions_.clear();
  accountSessionsPhone_ = phone;
  accountSessions_.push_back(session);
  if (accountSessions_.size() > kKeptSessionIds) accountSessions_.erase(accountSessions_.begin());
}

MyCameraUser::TextSession MyCameraUser::sessionOfText(const std::string& text) const {
  const auto span = sessionIdSpan(text);
  std::lock_guard lock(mutex_);
  TextSession out;
  out.account = accountGeneration_;
  out.phone = info_.phoneNum;
  if (!span) {
    out.kind = TextSession::Kind::Current;
    return out;
  }
  const std::string_view carried(text.data() + span->first, span->second - span->first);
  if (!accountSessions_.empty() && carried == quotedSessionId(info_.sessionID)) {
    out.kind = TextSession::Kind::Current;
    return out;
  }
  for (const std::string& earlier : accountSessions_) {
    if (carried == quotedSessionId(earlier)) {
      out.kind = TextSession::Kind::Earlier;
      out.text = withSessionId(text, info_.sessionID);
      return out;
    }
  }
  out.kind = TextSession::Kind::Gone;
  return out;
}

// --- The request list ------------------------------------------------------------

bool MyCameraUser::addJsonRequest(const std::shared_ptr<Request>& request) {
  if (!request) return false;
  bool queued = false;
  // The account the text was written for, taken before the state test: a sign-out after
  // it either empties the request out below or makes the worker find its account gone. A
  // text written for an account that signed out before it came here is not queued under
  // the account signed in now (with that account's session id, by the worker).
  const TextSession whose = sessionOfText(request->json);
  if (whose.kind == TextSession::Kind::Gone) {
    platform::logInfo(kMyCameraUserWorkerTag,
                      "request \"" + request->action + "\" dropped: written for an account that signed out");
    return false;
  }
  request->account_ = whose.account;
  request->phone_ = whose.phone;
  // The state test and the append are one block, so a sign-out (which changes the
  // state before it empties the list on the same queue) cannot miss a request.
  requestsMutexQueue_->sync([&] {
    if (sessionStatus_.load() != kSessionOnline) return;
    requestArray_.push_back(request);
    queued = true;
  });
  if (!queued) {
    platform::logInfo(kMyCameraUserWorkerTag, "request \"" + request->action + "\" dropped: not signed in");
    return false;
  }
  if (!request->sync) return true;

  auto& clock = platform::Clock::current();
  bool cancelled = false;
  {
    std::unique_lock lock(request->mutex_);
    while (!request->complete_ && !request->cancel_) {
      clock.waitUntil(lock, request->changed_, clock.monotonicNow() + kWaitingPoll,
                      [&] { return request->complete_ || request->cancel_; });
    }
    cancelled = !request->complete_;
  }
  if (cancelled) {
    // Not sent yet: take it out so it is not sent after its caller gave up.
    requestsMutexQueue_->sync([&] {
      for (auto it = requestArray_.begin(); it != requestArray_.end(); ++it) {
        if (*it == request) {
          requestArray_.erase(it);
          break;
        }
      }
    });
  }
  return true;
}

int64_t MyCameraUser::sendQueuedRequest(const std::string& json, const std::string& action,
                                        std::optional<nlohmann::json>* content) {
  auto request = std::make_shared<Request>();
  request->json = json;
  request->action = action;
  request->sync = true;
  if (!addJsonRequest(request)) return web::kWebErrorNoReply;
  if (request->cancel() && !request->excuteComplete()) return web::kWebErrorNoReply;
  const auto reply = request->response();
  if (!reply) return web::kWebErrorNoReply;
  const int64_t code = codeOf(*reply);
  if (content && code == 0 && reply->is_object()) {
    if (auto it = reply->find("content"); it != reply->end()) *content = *it;
  }
  return code;
}

int64_t MyCameraUser::queueRequest(const std::string& json, const std::string& action,
                                   std::function<void(int64_t)> callback) {
  auto request = std::make_shared<Request>();
  request->json = json;
  request->action = action;
  request->callback = std::move(callback);
  return addJsonRequest(request) ? int64_t{0} : int64_t{web::kWebErrorNoReply};
}

std::shared_ptr<Request> MyCameraUser::popFirstReuqest() {
  std::shared_ptr<Request> first;
  requestsMutexQueue_->sync([&] {
    if (requestArray_.empty()) return;
    first = requestArray_.front();
    requestArray_.pop_front();
  });
  return first;
}

std::shared_ptr<Request> MyCameraUser::popForSending() {
  std::shared_ptr<Request> first;
  requestsMutexQueue_->sync([&] {
    if (requestArray_.empty()) return;
    first = requestArray_.front();
    requestArray_.pop_front();
    onTheWire_ = first;
  });
  return first;
}

bool MyCameraUser::settleSent(const std::shared_ptr<Request>& request) {
  bool mine = false;
  requestsMutexQueue_->sync([&] {
    mine = onTheWire_ == request;
    if (mine) onTheWire_.reset();
  });
  return mine;
}

void MyCameraUser::putBackCut(const std::shared_ptr<Request>& request) {
  requestsMutexQueue_->sync([&] {
    if (onTheWire_ != request) return;  // a leave has it
    onTheWire_.reset();
    request->cut_ = true;
    requestArray_.push_front(request);
  });
}

std::vector<MyCameraUser::Leaving> MyCameraUser::takeQueuedWrites(const std::optional<std::string>& phone) {
  std::vector<Leaving> leaving;
  std::vector<std::shared_ptr<Request>> released;
  const auto take = [&](const std::shared_ptr<Request>& r, bool cut) {
    if (r->cancel()) {
      released.push_back(r);
    } else if (cut && r->action == kLikeAction) {
      platform::logWarning(kMyCameraUserWorkerTag, "a like cut on the wire is not kept: it may have landed");
      released.push_back(r);
    } else if (!isKeptAction(r->action)) {
      released.push_back(r);  // not one of the teacher's writes: dropped, as ever
    } else {
      leaving.push_back(Leaving{r->phone_, KeptWrite{r->action, r->json, std::nullopt}, {}, {}});
      released.push_back(r);
    }
  };
  // The one on the wire was made first; a waiting one stays with the worker, which
  // releases its caller.
  if (onTheWire_ && !onTheWire_->sync && (!phone || onTheWire_->phone_ == *phone)) {
    take(onTheWire_, true);
    onTheWire_.reset();
  }
  std::deque<std::shared_ptr<Request>> stay;
  for (auto& r : requestArray_) {
    if (phone && r->phone_ != *phone) {
      stay.push_back(r);
    } else if (r->sync) {
      released.push_back(r);
    } else {
      take(r, r->cut_);
    }
  }
  requestArray_.swap(stay);
  for (auto& r : released) r->complete(std::nullopt);
  return leaving;
}

void MyCameraUser::addResponse(const nlohmann::json& response) {
  requestsMutexQueue_->sync([&] { responsetArray_.push_back(response); });
}

std::optional<nlohmann::json> MyCameraUser::popFirstResponse() {
  std::optional<nlohmann::json> first;
  requestsMutexQueue_->sync([&] {
    if (responsetArray_.empty()) return;
    first = std::move(responsetArray_.front());
    responsetArray_.pop_front();
  });
  return first;
}

size_t MyCameraUser::queuedRequestCount() const {
  size_t n = 0;
  requestsMutexQueue_->sync([&] { n = requestArray_.size(); });
  return n;
}

void MyCameraUser::releaseQueued(bool all) {
  std::vector<std::shared_ptr<Request>> released;
  requestsMutexQueue_->sync([&] {
    std::deque<std::shared_ptr<Request>> keep;
    for (auto& r : requestArray_) {
      if (all || r->sync) {
        released.push_back(r);
      } else {
        keep.push_back(r);
      }
    }
    requestArray_.swap(keep);
    if (all) responsetArray_.clear();
  });
  for (auto& r : released) r->complete(std::nullopt);
  if (!released.empty()) {
    platform::logInfo(kMyCameraUserWorkerTag, std::to_string(released.size()) + " queued request(s) released unsent");
  }
}

// --- Shared-binding exchanges ----------------------------------------------------

int64_t MyCameraUser::keepAlive() {
  const std::string text = web::JsonAction("keepalive", {{"sessionId", sessionID()}}).text();
  const auto response = sharedBindingCall(text);
  int64_t result = web::kWebErrorNoReply;
  for (const auto* part : response.replies()) {
    const auto envelope = readReplyEnvelope(part->resultJSON);
    result = envelope ? envelope->code : web::kWebErrorNoReply;
  }
  platform::logDebug(kMyCameraUserWorkerTag, "keepalive: " + std::to_string(result));
  return result;
}

std::optional<nlohmann::json> MyCameraUser::sendRequest2(const std::string& json) {
  const auto response = sharedBindingCall(json);
  std::optional<nlohmann::json> result;
  for (const auto* part : response.replies()) {
    result.reset();
    if (!part->resultJSON) continue;
    const auto parsed = nlohmann::json::parse(*part->resultJSON, nullptr, false);
    if (!parsed.is_object()) continue;
    auto it = parsed.find("response");
    if (it != parsed.end() && it->is_object()) result = *it;
  }
  return result;
}

// --- The worker ------------------------------------------------------------------

void MyCameraUser::startSendAndRecvQueue() {
  uint64_t generation = 0;
  platform::OperationQueue* queue = nullptr;
  {
    std::lock_guard lock(workerMutex_);
    generation = ++workerGeneration_;  // a worker still running ends at its next wake-up
    if (!queue_) queue_ = std::make_unique<platform::OperationQueue>(1);
    queue = queue_.get();
  }
  workerWake_.notify_all();
  queue->cancelAll();
  queue->add([this, generation, runs = workerRuns_] {
    // Before the generation test: a stop after it ends every exchange of this worker.
    platform::CancellableHttpClient::Scope scope(*http_);
    {
      std::lock_guard lock(workerMutex_);
      if (workerGeneration_ != generation) return;  // stopped before it began
      runningWorker_ = generation;
      workerThread_ = std::this_thread::get_id();
      std::lock_guard counting(runs->mutex);
      ++runs->running;
    }
    webServericeCommute(generation);
    {
      std::lock_guard lock(workerMutex_);
      runningWorker_ = 0;
      workerThread_ = {};
    }
    workerEnded_.notify_all();
    {
      std::lock_guard counting(runs->mutex);
      --runs->running;
    }
    runs->ended.notify_all();
  });
}

void MyCameraUser::stopWorker(bool wait) {
  platform::OperationQueue* queue = nullptr;
  uint64_t stopped = 0;
  {
    std::lock_guard lock(workerMutex_);
    stopped = ++workerGeneration_;
    stoppedGeneration_ = stopped;
    queue = queue_.get();
  }
  workerWake_.notify_all();
  if (queue) queue->cancelAll();  // a worker not begun yet never begins
  // A worker in the middle of an exchange gets it back at once as failed, finds its
  // generation gone and ends without acting on it.
  http_->cancelAll();
  if (wait) waitForStoppedWorker(stopped);
}

void MyCameraUser::waitForStoppedWorker(uint64_t stopped) {
  std::unique_lock lock(workerMutex_);
  if (workerThread_ == std::this_thread::get_id()) return;  // called by the worker itself
  // Returns once the stopped worker has ended, so a caller may replace or drop the
  // clock (a test's virtual one) and nothing of the old session still runs. A worker
  // started after this stop is not waited for (one worker runs at a time).
  workerEnded_.wait(lock, [&] { return runningWorker_ == 0 || runningWorker_ > stopped; });
}

bool MyCameraUser::workerShouldStop(uint64_t generation) const {
  std::lock_guard lock(workerMutex_);
  return workerGeneration_ != generation;
}

void MyCameraUser::sleepWorker(uint64_t generation, std::chrono::milliseconds d) {
  std::unique_lock lock(workerMutex_);
  if (workerGeneration_ != generation) return;
  auto& clock = platform::Clock::current();
  clock.waitUntil(lock, workerWake_, clock.monotonicNow() + d,
                  [&] { return workerGeneration_ != generation; });
}

void MyCameraUser::reconnectOnMain() {
  // Taken after the state left 3: a sign-out from now on bumps the account, and the
  // reconnect that reaches the main queue after it must not sign the user back in.
  const uint64_t account = currentAccount();
  postSelfOnMain([account](MyCameraUser& user) {
    if (user.currentAccount() == account) user.startReconnect();
  });
}

bool MyCameraUser::dropOnline() {
  int32_t expected = kSessionOnline;
  return sessionStatus_.compare_exchange_strong(expected, kSessionDisconnected);
}

void MyCameraUser::expireSession() {
  dropOnline();
  postOnMain(kConnectSessionExpire);
}

std::vector<model::ChatMessage> MyCameraUser::realChatMsgs() const {
  std::lock_guard lock(mutex_);
  return realChatMsgs_;
}

std::vector<model::ChatMessage> MyCameraUser::takeRealChatMsgs() {
  std::lock_guard lock(mutex_);
  std::vector<model::ChatMessage> out;
  out.swap(realChatMsgs_);
  return out;
}

std::string MyCameraUser::handledRequest() const {
  std::lock_guard lock(mutex_);
  return handledRequest_;
}

void MyCameraUser::webServericeCommute(uint64_t generation) {
  uint64_t keepAliveMark = secondsNow();
  uint64_t chatMark = keepAliveMark;
  const auto online = [&] { return sessionStatus_.load() == kSessionOnline && !workerShouldStop(generation); };

  while (online()) {
    const uint64_t now = secondsNow();

    if (now - keepAliveMark >= kTimeOutSeconds) {
      platform::logWarning(kMyCameraUserWorkerTag, "--------- time out");
      if (dropOnline()) reconnectOnMain();
      break;
    }

    if (now - keepAliveMark >= kKeepAliveSeconds) {
      const int64_t code = keepAlive();
      keepAliveMark = now;
      // Stopped while the exchange ran (sign-out, a newer worker): its answer is about
      // a session that is gone and must not end or reconnect the one there is now.
      if (workerShouldStop(generation)) break;
      if (code == web::kWebErrorSessionExpired) {
        expireSession();
        break;
      }
      if (code != 0) {
        platform::logWarning(kMyCameraUserWorkerTag, "keepalive failed: " + std::to_string(code));
        if (dropOnline()) reconnectOnMain();
        break;
      }
    }

    if (now - chatMark >= kChatPollSeconds && online()) {
      if (!pollChat(generation)) break;
      chatMark = now;
    }

    if (!online()) break;
    if (auto request = popForSending()) {
      const std::optional<std::string> session = sessionOf(request->account_);
      if (request->cancel()) {
        settleSent(request);
        request->complete(std::nullopt);  // its caller has gone; never sent
      } else if (request->cut_ && request->action == kLikeAction) {
        // It may have landed before its exchange was cut; a second one could take it back.
        settleSent(request);
        platform::logWarning(kMyCameraUserWorkerTag, "a like cut on the wire is not sent again: it may have landed");
        request->complete(std::nullopt);
      } else if (!session) {
        // Its account signed out after it was queued: not sent under another one.
        if (settleSent(request)) {
          if (request->sync || !isKeptAction(request->action)) {
            platform::logWarning(kMyCameraUserWorkerTag,
                                 "request \"" + request->action + "\" dropped: its account signed out");
            if (request->callback) request->callback(web::kWebErrorNoReply);
          } else {
            platform::logWarning(kMyCameraUserWorkerTag,
                                 "request \"" + request->action + "\": its account signed out; kept for it");
            keepLeaving({Leaving{request->phone_, KeptWrite{request->action, request->json, std::nullopt}, {}, {}}});
          }
        }
        request->complete(std::nullopt);
      } else {
        const auto reply = sendRequest2(withSessionId(request->json, *session));
        if (!reply && !request->sync && workerShouldStop(generation)) {
          // Cut by a stop (a sign-out, the end, a newer worker): whoever comes next takes
          // it, a leave of its account or the next worker.
          putBackCut(request);
          break;
        }
        if (!settleSent(request)) break;  // a leave took it off the wire meanwhile
        if (reply) {
          const int64_t code = codeOf(*reply);
          if (code == web::kWebErrorSessionExpired) {
            request->complete(std::nullopt);
            if (!workerShouldStop(generation)) expireSession();
            break;
          }
          if (request->callback) request->callback(code);
        } else {
          platform::logWarning(kMyCameraUserWorkerTag, "request \"" + request->action + "\": no reply");
        }
        if (request->sync) {
          std::lock_guard lock(mutex_);
          handledRequest_ = request->action;
        }
        request->complete(request->sync ? reply : std::nullopt);
      }
    }

    sleepWorker(generation, kWorkerWake);
  }

  // A worker replaced by a newer one (or stopped by sign-out, which releases the
  // callers itself) leaves the queue to its successor. Otherwise waiting callers are
  // released now rather than left blocked until some later sign-in; requests that
  // nobody waits for stay for the worker after a reconnect of the same account.
  if (!workerShouldStop(generation)) releaseQueued(false);
}

// --- Reconnect -------------------------------------------------------------------

void MyCameraUser::startReconnect() {
  int32_t state = sessionStatus_.load();
  do {
    if (state == kSessionReconnecting || state == kSessionOnline) return;
  } while (!sessionStatus_.compare_exchange_weak(state, kSessionReconnecting));

  const auto reach = platform::Reachability::currentStatus();
  platform::logInfo(kMyCameraUserWorkerTag,
                    "--- start creatSession  status = " + std::to_string(static_cast<int>(reach)));
  if (reach == platform::Reachability::Status::NotReachable) {
    int32_t expected = kSessionReconnecting;
    sessionStatus_.compare_exchange_strong(expected, kSessionNoNetwork);
    platform::logInfo(kMyCameraUserWorkerTag, "--- netReachabe NO end creatSession");
    return;
  }

  platform::MainQueue::cancel(this);
  env_.center->post(kClientWillBeginReconnect);
  uint64_t account = 0;
  {
    std::lock_guard lock(mutex_);
    account = accountGeneration_;
  }
  connectQueue_->async([this, account] {
    // Before the account test: a sign-out after it ends this sign-in's exchanges.
    platform::CancellableHttpClient::Scope scope(*http_);
    bool signedOut = false;
    {
      std::lock_guard lock(mutex_);
      signedOut = accountGeneration_ != account;
    }
    const int64_t result = signedOut ? web::kWebErrorNoReply : loginFor(account);
    postSelfOnMain([result, account](MyCameraUser& user) { user.reconnectFinished(result, account); });
  });
}

void MyCameraUser::reconnectFinished(int64_t result, uint64_t account) {
  bool signedOut = false;
  {
    std::lock_guard lock(mutex_);
    signedOut = accountGeneration_ != account;
  }
  if (signedOut) {
    // The user signed out while this sign-in ran. The sign-in did not take the session
    // (or took it before the sign-out, which then ended it); whatever is online now
    // belongs to a later sign-in and stays.
    platform::logInfo(kMyCameraUserWorkerTag, "--- reconnect finished after sign-out; ignored");
  } else if (web::isLoginRejected(result)) {
    int32_t expected = kSessionReconnecting;
    sessionStatus_.compare_exchange_strong(expected, kSessionDisconnected);
    platform::logWarning(kMyCameraUserWorkerTag, "--- relink platform error");
  } else if (result != 0) {
    std::weak_ptr<MyCameraUser*> weak = self_;
    platform::MainQueue::postAfter(kReconnectRetry, this, [weak] {
      if (auto self = weak.lock(); self && *self) (*self)->startReconnect();
    });
    int32_t expected = kSessionReconnecting;
    sessionStatus_.compare_exchange_strong(expected, kSessionDisconnected);
    platform::logWarning(kMyCameraUserWorkerTag, "--- relink platform error");
  }
  env_.center->post(kClientDidCompleteReconnect, static_cast<int32_t>(result));
}

}  // namespace kv
