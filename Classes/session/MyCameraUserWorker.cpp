// The session's worker loop, its request queue, keep-alive and reconnect.
//
// Cycle of the session state: 0 or 1 -> 2 (reconnect started) -> 1 (no network; the
// main screen calls startReconnect when the network is back), 3 (signed in, a new
// worker) or 0 (failed; retried after 10 s unless the server refused the sign-in).
#include <algorithm>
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
// The longest a picture's upload exchange may take in all, its body going out over a slow
// uplink (a chunk's 683 KB at 10 kbit/s); silence cuts it long before otherwise.
constexpr auto kUploadExchangeLimit = 10min;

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

void Request::settle(bool done) {
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
    done_ = done;
  }
  changed_.notify_all();
}

std::optional<bool> Request::waitSettled(std::chrono::steady_clock::time_point deadline) {
  auto& clock = platform::Clock::current();
  std::unique_lock lock(mutex_);
  // Bounded in real time too: a clock that is not moved on (a test's) holds no turn for ever.
  clock.waitUntil(lock, changed_, deadline, [&] { return settled_; },
                  std::chrono::steady_clock::now() + MyCameraUser::kEndTurn);
  if (!settled_) return std::nullopt;
  return done_;
}

void Request::cutWire(bool forGood) {
  std::shared_ptr<platform::CancellableHttpClient> client;
  {
    std::lock_guard lock(mutex_);
    client = wireClient_;
  }
  if (!client) return;
  if (forGood) {
    client->endAll();
  } else {
    client->cancelAll();
  }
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
  // Written with no session yet for the account kept by the last sign-in, before this
  // process signed it in (also one that reaches the queue just after its sign-in): that
  // account's, and it goes out with the id that account has when it is sent.
  if (carried.empty() && actsForKeptAccount()) {
    out.kind = TextSession::Kind::Current;
    return out;
  }
  out.kind = TextSession::Kind::Gone;
  return out;
}

bool MyCameraUser::actsForKeptAccount() const {
  return keptAccountKnown_ && accountGeneration_ == keptAccountGeneration_;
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
  // One of the teacher's writes: in her outbox from now until the service answers it
  // (one taken from the outbox at a sign-in is there already).
  const bool write = !request->sync && isKeptAction(request->action);
  const bool newWrite = write && request->keptId_.empty();
  if (newWrite) {
    request->keptId_ = outbox::newId();
    held_->add(request->keptId_);
  }
  if (write) request->place_.answersAtLastTry = line_.answers();
  // The state test and the append are one block, so a sign-out (which changes the
  // state and the account before it empties the list on the same queue) cannot miss a
  // request. A write of the account signed in is queued while its session reconnects
  // too: the next worker of the account sends it.
  requestsMutexQueue_->sync([&] {
    if (sessionStatus_.load() != kSessionOnline && !(write && !accountChanged(whose.account))) return;
    if (newWrite) {
      // On the outbox's queue, never the caller's (the main thread's), and given to it
      // before the worker can take the request from the list: the worker waits for that
      // queue before the write goes on the wire, and so always finds it kept.
      outbox::queue().async([request, phone = request->phone_,
                             kept = KeptWrite{request->action, request->json, std::nullopt, request->keptId_, {}}] {
        if (!outbox::keep(phone, {kept})) {
          platform::logError(kMyCameraUserWorkerTag, "\"" + kept.action + "\" could not be written to the outbox");
        }
        request->onDisk_ = true;
      });
    }
    requestArray_.push_back(request);
    queued = true;
  });
  if (!queued) {
    if (newWrite) held_->release(request->keptId_);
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

std::shared_ptr<Request> MyCameraUser::popForSending(Lane lane) {
  std::shared_ptr<Request> first;
  requestsMutexQueue_->sync([&] {
    // Each lane keeps the order of its own requests. A write goes only once its keep has
    // ended (it is on disk), and none behind it goes before it.
    const auto isWrite = [](const std::shared_ptr<Request>& r) { return !r->keptId_.empty(); };
    const auto it = lane == Lane::Writes
                        ? WriteLine::nextWrite(requestArray_, isWrite,
                                               [](const std::shared_ptr<Request>& r) { return r->onDisk_.load(); })
                        : std::find_if_not(requestArray_.begin(), requestArray_.end(), isWrite);
    if (it == requestArray_.end()) return;
    first = *it;
    requestArray_.erase(it);
    (lane == Lane::Writes ? onTheWire_ : questionOnTheWire_) = first;
  });
  if (first && lane == Lane::Writes) {
    auto client = std::make_shared<platform::CancellableHttpClient>(env_.http);
    std::lock_guard lock(first->mutex_);
    first->wireClient_ = std::move(client);
  }
  return first;
}

bool MyCameraUser::settleSent(const std::shared_ptr<Request>& request, bool done, bool putBack, bool cut) {
  {
    std::lock_guard lock(request->mutex_);
    request->wireClient_.reset();
  }
  bool back = false;
  requestsMutexQueue_->sync([&] {
    if (onTheWire_ == request) onTheWire_.reset();
    if (questionOnTheWire_ == request) questionOnTheWire_.reset();
    if (done || !putBack || request->left_) return;
    request->cut_ = cut;
    requestArray_.push_front(request);
    back = true;
  });
  // After the block: a leave that took it reads its outcome only from here.
  request->settle(done);
  return back;
}

std::vector<MyCameraUser::Leaving> MyCameraUser::takeQueuedWrites(const std::optional<std::string>& phone) {
  std::vector<Leaving> leaving;
  std::vector<std::shared_ptr<Request>> released;
  // The one on the wire was made first. The worker settles it (its answer may be in hand);
  // the leave's turn holds it too and waits for that. A waiting one stays with the worker,
  // which releases its caller.
  if (onTheWire_ && !onTheWire_->sync && !onTheWire_->left_ && (!phone || onTheWire_->phone_ == *phone)) {
    onTheWire_->left_ = true;
    // A moment's place: its publication's leave hands it over (leavePublications).
    if (!onTheWire_->keptId_.empty() && !onTheWire_->moment_) {
      held_->add(onTheWire_->keptId_);
      leaving.push_back(Leaving{onTheWire_->phone_, onTheWire_->keptId_, onTheWire_});
    }
  }
  // A question nobody waits for, on the worker's wire: never put back under the next one.
  if (questionOnTheWire_ && !questionOnTheWire_->sync && (!phone || questionOnTheWire_->phone_ == *phone)) {
    questionOnTheWire_->left_ = true;
  }
  std::deque<std::shared_ptr<Request>> stay;
  for (auto& r : requestArray_) {
    if (phone && r->phone_ != *phone) {
      stay.push_back(r);
      continue;
    }
    // A write is in its account's outbox: its hold goes to the leave's turn. Anything else
    // is dropped, as ever.
    if (!r->keptId_.empty() && !r->moment_) leaving.push_back(Leaving{r->phone_, r->keptId_, nullptr});
    released.push_back(r);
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
  for (auto& r : released) {
    held_->release(r->keptId_);  // a write stays in its outbox
    r->complete(std::nullopt);
  }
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
  othersAnswered(result != web::kWebErrorNoReply);
  platform::logDebug(kMyCameraUserWorkerTag, "keepalive: " + std::to_string(result));
  return result;
}

void MyCameraUser::othersAnswered(bool answered) {
  if (!line_.othersAnswered(answered)) return;
  {
    std::lock_guard lock(workerMutex_);
    workerWake_.notify_all();
  }
}

void MyCameraUser::wakeForWrites() {
  {
    std::lock_guard lock(workerMutex_);
    wakeForWrites_ = true;
  }
  workerWake_.notify_all();
}

void MyCameraUser::waitForWriteLane() {
  if (writeLane_ && !writeLane_->isCurrent()) writeLane_->sync([] {});
}

MyCameraUser::WriteExchange MyCameraUser::writeExchange(const std::string& url,
                                                        const std::shared_ptr<platform::CancellableHttpClient>& client,
                                                        const std::string& text, double fallback, bool log,
                                                        bool upload) {
  // Its kind is its action: what a chunk learned, a token or a chat message does not unlearn.
  const std::string_view kind = actionOfText(text);
  web::XQVServiceSoapBinding binding(url, client);
  binding.logXMLInOut = log;
  // The longer time-out a slow service asked for, kept for the writes of this kind.
  const double timeout = line_.timeoutSeconds(kind, fallback);
  if (upload) {
    // A picture's body may take long over a slow uplink: only silence cuts it.
    binding.silenceTimeout = timeout;
    binding.defaultTimeout = std::chrono::duration<double>(kUploadExchangeLimit).count();
  } else {
    binding.defaultTimeout = timeout;
  }
  const auto used = std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
  auto& clock = platform::Clock::current();
  const auto began = clock.monotonicNow();
  WriteExchange out;
  {
    const OnTheWire onTheWire(writesOnTheWire_);
    out.response = binding.getRequestJSONUsingParameters(web::XQVService_getRequestJSON{text});
  }
  out.answer = answerOf(out.response);
  WriteLine::Exchanged e;
  e.answered = out.answer.answered();
  e.timedOut = out.answer.timedOut;
  e.unclear = out.answer.cut;
  e.sessionGone = out.answer.code() == web::kWebErrorSessionExpired;
  e.elapsed = clock.monotonicNow() - began;
  e.used = used;
  out.met = line_.noteExchange(kind, e);
  if (out.met == WriteLine::Met::Learned) {
    platform::logWarning(kMyCameraUserWorkerTag,
                         "\"" + std::string(kind) + "\" met its time-out" +
                             (out.answer.whole ? " once it was out whole" : " while it still went out") +
                             ": it waits " + std::to_string(line_.learnedTimeout(kind).count() / 1000) +
                             " s from now on");
  }
  return out;
}

std::optional<nlohmann::json> MyCameraUser::sendRequest2(const std::string& json) {
  return sendQueued(json).response;
}

MyCameraUser::QueuedReply MyCameraUser::sendQueued(const std::string& json, const Request* write) {
  web::XQVServiceSoapBindingResponse response;
  WriteLine::Met met = WriteLine::Met::MissedUnclear;
  if (!write) {
    response = sharedBindingCall(json);
  } else {
    std::shared_ptr<web::XQVServiceSoapBinding> shared;
    std::shared_ptr<platform::CancellableHttpClient> client;
    {
      std::lock_guard lock(mutex_);
      shared = serverBinding_;
    }
    {
      std::lock_guard lock(write->mutex_);
      client = write->wireClient_;
    }
    if (shared && client) {
      // The shared binding's address and settings, on the write's own client.
      WriteExchange sent = writeExchange(shared->address(), client, json, shared->defaultTimeout, shared->logXMLInOut);
      response = std::move(sent.response);
      met = sent.met;
    }
  }
  QueuedReply out;
  out.answer = answerOf(response);
  out.met = met;
  for (const auto* part : response.replies()) {
    out.response.reset();
    if (!part->resultJSON) continue;
    const auto parsed = nlohmann::json::parse(*part->resultJSON, nullptr, false);
    if (!parsed.is_object()) continue;
    auto it = parsed.find("response");
    if (it != parsed.end() && it->is_object()) out.response = *it;
  }
  return out;
}

// --- The worker ------------------------------------------------------------------

void MyCameraUser::startSendAndRecvQueue() {
  uint64_t generation = 0;
  platform::OperationQueue* queue = nullptr;
  {
    std::lock_guard lock(workerMutex_);
    generation = ++workerGeneration_;  // a worker still running ends at its next wake-up
    if (!queue_) queue_ = std::make_unique<platform::OperationQueue>(1);
  }
  // The sign-in, an answer, is the line's already (startTryToConnectFor): the writes go at
  // the worker's first pass.
  {
    std::lock_guard lock(workerMutex_);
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
  // generation gone and ends without acting on it. A write's exchange is left to its
  // answer (a leave's turn waits for it), unless the caller waits for the worker.
  http_->cancelAll();
  if (!wait) return;
  const auto cutLane = [this] {
    std::shared_ptr<Request> wire;
    requestsMutexQueue_->sync([&] { wire = onTheWire_; });
    if (wire) wire->cutWire(false);
    {
      std::lock_guard lock(publicationsMutex_);
      wire = momentOnTheWire_;
    }
    if (wire) wire->cutWire(false);
  };
  cutLane();
  waitForStoppedWorker(stopped);
  // The writes' lane ends its write or moment (cut above) before the caller goes on.
  if (writeLane_ && !writeLane_->isCurrent()) {
    cutLane();
    writeLane_->sync([] {});
  }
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
                  [&] { return workerGeneration_ != generation || std::exchange(wakeForWrites_, false); });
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

void MyCameraUser::dispatchWrite(uint64_t generation) {
  {
    std::lock_guard lock(laneMutex_);
    if (writeOnLane_) return;
  }
  // A pause that began while the service answered nothing (an outage) ends with its first
  // answer since; any other pause runs its length.
  if (!line_.mayGo(platform::Clock::current().monotonicNow())) return;
  bool waiting = false;
  requestsMutexQueue_->sync([&] {
    waiting = std::any_of(requestArray_.begin(), requestArray_.end(),
                          [](const std::shared_ptr<Request>& r) { return !r->keptId_.empty(); });
  });
  if (!waiting) return;
  {
    std::lock_guard lock(laneMutex_);
    writeOnLane_ = true;
  }
  writeLane_->async([this, generation] {
    // A write is taken for the wire only once its keep has ended: one still being kept is
    // waited for here, on the lane, and stays in the list meanwhile (a leave takes it from
    // there and sends it in its turn).
    std::shared_ptr<Request> request = popForSending(Lane::Writes);
    if (!request) {
      outbox::queue().sync([] {});
      request = popForSending(Lane::Writes);
    }
    if (request) runWrite(request, generation);
    {
      std::lock_guard lock(laneMutex_);
      writeOnLane_ = false;
    }
  });
}

WriteLine::Try MyCameraUser::beginTry(WriteLine::Place& place) {
  auto& clock = platform::Clock::current();
  const int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
  return line_.begin(place, sessionStatus_.load() == kSessionOnline, clock.monotonicNow(), wall);
}

WriteLine::Verdict MyCameraUser::settleTry(WriteLine::Place& place, const WriteLine::Try& t, WriteLine::Met met,
                                           const std::string& phone, const std::string& id, const std::string& action,
                                           const std::string& what) {
  const WriteLine::Verdict verdict = line_.settle(place, t, met, platform::Clock::current().monotonicNow());
  if (verdict.next == WriteLine::Next::GoesAgain) {
    platform::logWarning(kMyCameraUserWorkerTag, "\"" + action + "\": not answered (" + what + "); sent again in " +
                                                     std::to_string(verdict.pause.count()) + " s");
    if (verdict.triesChanged && !id.empty()) {
      // Kept with it: the next sign-in, in this process or the next, goes on counting.
      outbox::queue().async([phone, id, tries = place.tries] { outbox::noteTries(phone, id, tries); });
    }
  }
  return verdict;
}

bool MyCameraUser::writesPaused() const {
  return line_.paused(platform::Clock::current().monotonicNow());
}

bool MyCameraUser::writeLaneBusy() const {
  std::lock_guard lock(laneMutex_);
  return writeOnLane_;
}

void MyCameraUser::runWrite(const std::shared_ptr<Request>& request, uint64_t generation) {
  if (request->moment_) return runMoment(request, generation);
  const std::optional<std::string> session = sessionOf(request->account_);
  // A newer worker of the same account (a reconnect) replaced the one that handed it over:
  // it goes all the same.
  const bool stopped = workerShouldStop(generation) && sessionStatus_.load() != kSessionOnline;
  if (!session || stopped) {
    // Its account signed out, or its worker was stopped, before it went out: never on the
    // wire. A leave that took it sends it in its turn; otherwise it goes back first in line
    // (its account's next worker sends it) or stays in its outbox.
    {
      std::lock_guard lock(request->mutex_);
      request->neverSent_ = true;
    }
    const bool back = session && settleSent(request, false, true, false);
    if (!session) settleSent(request, false, false, false);
    if (!back) {
      platform::logInfo(kMyCameraUserWorkerTag,
                        "request \"" + request->action + "\": its account left; it stays in its outbox");
      held_->release(request->keptId_);
      request->complete(std::nullopt);
    }
    return;
  }
  sendWrite(request, *session, generation);
}

void MyCameraUser::sendWrite(const std::shared_ptr<Request>& request, const std::string& session,
                             uint64_t generation) {
  const WriteLine::Try now = beginTry(request->place_);
  const QueuedReply sent = sendQueued(withSessionId(request->json, session), request.get());
  const ServiceAnswer& answer = sent.answer;
  const bool stopped = workerShouldStop(generation);
  // What the service said decides (ServiceAnswer.h): taken or refused, it leaves the
  // outbox. A like is the exception: one that may have landed unanswered is never sent
  // again, as a second could take the first back; one the service said it did not act on
  // ("not now") goes again as any write.
  const bool likeLanded = answer.mayHaveLanded() && request->action == kLikeAction;
  // Otherwise what the exchange met (WriteLine::noteExchange): a miss counts toward setting
  // it aside, a time-out that taught a longer one, a cut or a session gone (72) does not,
  // but a 72 to the line's first try after a sign-in counts: that session was not gone.
  const WriteLine::Met met = likeLanded ? WriteLine::Met::LeftUnanswered : sent.met;
  const bool asideTry = request->place_.aside;
  const WriteLine::Verdict verdict =
      settleTry(request->place_, now, met, request->phone_, request->keptId_, request->action, answer.what);
  const bool out = verdict.next != WriteLine::Next::GoesAgain;
  const bool back = settleSent(request, out, !out, answer.reached);
  if (answer.refused()) {
    platform::logWarning(kMyCameraUserWorkerTag,
                         "\"" + request->action + "\" refused (" + answer.what + "); not sent again");
  }
  if (likeLanded) {
    platform::logWarning(kMyCameraUserWorkerTag, "a like cut on the wire is not sent again: it may have landed");
  }
  if (asideTry) {
    settleAsideTry(request->phone_, request->keptId_, request->action, verdict.next == WriteLine::Next::Leaves);
  } else if (verdict.next == WriteLine::Next::SetAside) {
    setAsideKept(request->phone_, request->keptId_, request->action);
  } else if (out) {
    answeredKept(request->phone_, request->keptId_);
  } else if (!back) {
    held_->release(request->keptId_);  // its account left: it stays in its outbox
  }
  if (!back) {
    // A refusal without a reply (a Sender fault, a refusing page) is a refusal too: its
    // callback hears kWebErrorNoReply, so a refused deletion shows its moment again.
    if ((answer.reply || answer.refused()) && request->callback) request->callback(answer.code());
    request->complete(std::nullopt);
  }
  if (answer.code() == web::kWebErrorSessionExpired && !stopped) expireSession();
}

void MyCameraUser::webServericeCommute(uint64_t generation) {
  uint64_t keepAliveMark = secondsNow();
  uint64_t chatMark = keepAliveMark;
  // A keep-alive failed while the writes' exchanges were on the wire: asked again once they
  // have ended, before the session is given up.
  bool keepAliveOwed = false;
  const auto online = [&] { return sessionStatus_.load() == kSessionOnline && !workerShouldStop(generation); };

  while (online()) {
    const uint64_t now = secondsNow();

    if (now - keepAliveMark >= kTimeOutSeconds) {
      platform::logWarning(kMyCameraUserWorkerTag, "--------- time out");
      if (dropOnline()) reconnectOnMain();
      break;
    }

    if (now - keepAliveMark >= kKeepAliveSeconds || (keepAliveOwed && writesOnTheWire_.load() == 0)) {
      const bool writesOut = writesOnTheWire_.load() != 0;
      const int64_t code = keepAlive();
      keepAliveMark = now;
      keepAliveOwed = false;
      // Stopped while the exchange ran (sign-out, a newer worker): its answer is about
      // a session that is gone and must not end or reconnect the one there is now.
      if (workerShouldStop(generation)) break;
      if (code == web::kWebErrorSessionExpired) {
        expireSession();
        break;
      }
      if (code != 0 && (writesOut || writesOnTheWire_.load() != 0)) {
        // The writes' bodies still go out (over a thin uplink, the keep-alive waits behind
        // them): a reconnect now would cut them, and a new sign-in ends the session they go
        // out under. Asked again once they have ended.
        platform::logWarning(kMyCameraUserWorkerTag, "keepalive failed: " + std::to_string(code) +
                                                         "; asked again once the writes on the wire have ended");
        keepAliveOwed = true;
      } else if (code != 0) {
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
    // The writes go on their own lane: nothing here waits for a write's exchange or its
    // pause.
    dispatchWrite(generation);
    std::shared_ptr<Request> request = popForSending(Lane::Questions);
    if (request) {
      const std::optional<std::string> session = sessionOf(request->account_);
      if (request->cancel()) {
        settleSent(request, false, false, false);
        request->complete(std::nullopt);  // its caller has gone; never sent
      } else if (!session) {
        // Its account signed out after it was queued: not sent under another one.
        settleSent(request, false, false, false);
        platform::logWarning(kMyCameraUserWorkerTag,
                             "request \"" + request->action + "\" dropped: its account signed out");
        if (request->callback) request->callback(web::kWebErrorNoReply);
        request->complete(std::nullopt);
      } else {
        const QueuedReply sent = sendQueued(withSessionId(request->json, *session));
        const std::optional<nlohmann::json>& reply = sent.response;
        const std::optional<int64_t> code = reply ? std::optional<int64_t>(codeOf(*reply)) : std::nullopt;
        const bool answered = code && *code != web::kWebErrorSessionExpired;
        const bool stopped = workerShouldStop(generation);
        // A request nobody waits for goes again with the next worker when a stop cut it.
        const bool back = settleSent(request, answered, !reply && !request->sync && stopped, sent.answer.reached);
        if (code == web::kWebErrorSessionExpired) {
          if (!back) request->complete(std::nullopt);
          if (!stopped) expireSession();
          break;
        }
        if (!back) {
          if (stopped && !reply) {
            // Cut by a stop: a caller waiting for a query gets no reply at once rather
            // than never.
            request->complete(std::nullopt);
            break;
          }
          if (reply && request->callback) request->callback(*code);
          if (!reply) platform::logWarning(kMyCameraUserWorkerTag, "request \"" + request->action + "\": no reply");
          if (request->sync) {
            std::lock_guard lock(mutex_);
            handledRequest_ = request->action;
          }
          request->complete(request->sync ? reply : std::nullopt);
        }
        if (stopped) break;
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
