// Shared set-up of the session tests that run the worker: a stand-in web service on
// loopback, a virtual clock, the main queue bound to the test thread and a session
// object with its own defaults, credential store and notification center.
#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/model/BabyInfoManager.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Notifications.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/Clock.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/HttpClient.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/UserDefaults.h"
#include "Standin/WebService/StandinWebService.h"
#include "Tests/Support/Eventually.h"
#include "Tests/Support/MemoryCredentials.h"
#include "Tests/Support/RunFolder.h"
#include "Tests/Support/TestTimeouts.h"

namespace sessiontest {

inline constexpr const char* kPhone = "13800000000";
// How long (real time) a test pacing virtual time waits for one pass of the worker, or for
// the write it handed to the writes' lane, before it moves on: never reached but on a
// machine so loaded that a pass, a poll's exchange among it, takes seconds. A shorter bound
// let virtual time run ahead of the lane, so a write was noted a second late.
inline constexpr std::chrono::milliseconds kPassLimit = kvtest::forBuild(std::chrono::milliseconds(5000));
inline constexpr const char* kPassword = "secret-1";
// A second account (addOtherAccount), for what must stay with the first.
inline constexpr const char* kOtherPhone = "13900000000";
inline constexpr const char* kOtherPassword = "secret-2";

using MemoryCredentials = kvtest::MemoryCredentials;

// Holds the exchanges whose request body names `action` until open(): before they are sent
// (an exchange that outlasts a sign-out), or once their answer is in (a reply in hand,
// not yet acted upon). Others pass at once. A held exchange ends as the real client's does
// when its cancel flag is set or its time-out has passed (without an answer). With
// AnswerReturned the answer is the caller's already: it is returned once opened, whatever
// comes meanwhile (the thread that has it has not run on yet).
class GatedHttp : public platform::HttpClient {
 public:
  enum class Hold { BeforeSending, AnswerInHand, AnswerReturned };
  explicit GatedHttp(std::string action, Hold hold = Hold::BeforeSending)
      : action_(std::move(action)), hold_(hold) {}
  platform::HttpResponse send(const platform::HttpRequest& request) const override {
    const bool gated = request.body.find(action_) != std::string::npos;
    const auto until = std::chrono::steady_clock::now() + request.timeout;
    if (gated && hold_ == Hold::BeforeSending && !wait(request, until)) return notAnswered();
    platform::HttpResponse response = inner_.send(request);
    if (gated && hold_ == Hold::AnswerInHand && !wait(request, until)) return notAnswered();
    if (gated && hold_ == Hold::AnswerReturned) {
      platform::HttpRequest uncancelled = request;
      uncancelled.cancel.reset();
      wait(uncancelled, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    return response;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  static platform::HttpResponse notAnswered() {
    platform::HttpResponse r;
    r.error = "held past its end";
    return r;
  }
  // True once opened; false when the exchange was cancelled or timed out first.
  bool wait(const platform::HttpRequest& request, std::chrono::steady_clock::time_point until) const {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // The flag is looked at between short waits: its cancel wakes no one here.
    const auto ended = [&] {
      return (request.cancel && request.cancel->cancelled()) || std::chrono::steady_clock::now() >= until;
    };
    while (!open_ && !ended()) cv_.wait_for(lock, std::chrono::milliseconds(10));
    --waiting_;
    return open_;
  }
  std::string action_;
  Hold hold_;
  platform::HttpClient inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable int waiting_ = 0;
  bool open_ = false;
};

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = kvtest::runFolder(KV_TEST_RUN_DIR,
                             "worker-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(root);
    platform::Paths::setDataRoot(root);
    auto opened = platform::ObjectStore::open(root / kv::model::kStoreName, kv::model::kinderviewModel());
    ASSERT_TRUE(opened.store) << opened.status.message;
    store = opened.store;
    topics = std::make_unique<kv::model::TopicInfoManager>(store);
    platform::MainQueue::resetForTesting();
    platform::MainQueue::bindToCurrentThread();
    platform::Reachability::setFakeStatus(platform::Reachability::Status::ReachableViaWiFi);
    ASSERT_TRUE(server.start());
    server.addAccount({kPhone, kPassword});
    defaults = std::make_unique<platform::UserDefaults>(root / "prefs.plist");
    cache = std::make_unique<kv::SDImageCache>("default", root / "caches", &center);
    kv::Clientkind::initClient();
    for (const char* name : {kv::kConnectSessionExpire, kv::kClientWillBeginReconnect,
                             kv::kClientDidCompleteReconnect, kv::kLoginSuccess,
                             kv::kQueryIssueMessagesSuccess}) {
      center.addObserver(name, this, [this](const platform::Notification& n) {
        std::lock_guard lock(postedMutex);
        posted.push_back(n);
      });
    }
  }

  void TearDown() override {
    user.reset();
    server.stop();
    topics.reset();
    store.reset();
    center.removeObserver(this);
    kv::Clientkind::resetForTesting();
    platform::MainQueue::resetForTesting();
    platform::Reachability::setFakeStatus(std::nullopt);
    platform::Paths::setDataRoot({});
    kvtest::removeRunFolder(root);
  }

  kv::MyCameraUser& makeUser() {
    user = std::make_unique<kv::MyCameraUser>(environment());
    return *user;
  }

  // What the fixture's sessions are made with: its settings, credentials, stores and client
  // (a second session object on the same data root takes the same).
  kv::MyCameraUser::Environment environment() {
    kv::MyCameraUser::Environment env;
    env.defaults = defaults.get();
    env.credentials = &credentials;
    env.center = &center;
    env.imageCache = cache.get();
    env.deviceIdentifier = [] { return std::string("DEV-1"); };
    env.redirectAddress = server.redirectUrl();
    env.http = http;
    env.store = store;
    env.topics = topics.get();
    if (!babyStore) babyStore = std::make_unique<kv::model::BabyInfoManager>();
    env.babyStore = babyStore.get();
    env.avatarTimeoutSeconds = avatarTimeoutSeconds;
    env.commentTimeoutSeconds = commentTimeoutSeconds;
    // The test's own: the process's would carry what one case learned to the next of its
    // suite. Every session the test makes learns into it, as the process's sessions do.
    env.lessons = lessons;
    return env;
  }
  std::shared_ptr<kv::WriteLine::Lessons> lessons = std::make_shared<kv::WriteLine::Lessons>();

  // Signs in (which starts the worker) and waits until the worker sleeps after its
  // first pass; the request log and the notifications start empty.
  kv::MyCameraUser& signedIn() {
    auto& u = makeUser();
    u.setPhoneNum(kPhone);
    u.setLocalPwd(kPassword);
    EXPECT_EQ(u.login(), 0);
    EXPECT_TRUE(clock.waitForSleepers(1));
    platform::MainQueue::runUntilIdle();
    server.clearRequests();
    clearPosted();
    return u;
  }

  void addOtherAccount() { server.addAccount({kOtherPhone, kOtherPassword, "S-0815", "18"}); }
  // Once the threads of the account signed out have ended, the other account signs in.
  void signInOtherAccount(kv::MyCameraUser& u) {
    u.waitForSignOut();
    u.setPhoneNum(kOtherPhone);
    u.setLocalPwd(kOtherPassword);
    ASSERT_EQ(u.login(), 0);
    ASSERT_EQ(u.info().sessionID, "S-0815");
  }

  // The signed-in account signs in again through the session's reconnect, and the service
  // gives it a new session id; the new worker sleeps after its first pass.
  void reconnectWithNewSession(kv::MyCameraUser& u, const std::string& session) {
    server.addAccount({kPhone, kPassword, session});
    u.setSessionStatus(kv::kSessionDisconnected);
    u.startReconnect();
    ASSERT_TRUE(runMainUntil([&] { return u.sessionStatus() == kv::kSessionOnline; }));
    ASSERT_EQ(u.sessionID(), session);
    EXPECT_TRUE(clock.waitForSleepers(1)) << "the new worker";
    platform::MainQueue::runUntilIdle();
  }

  // Moves virtual time on by `d` and waits until `sleepers` threads sleep again, and the
  // write the worker handed to the writes' lane meanwhile has been settled.
  void advance(std::chrono::seconds d, size_t sleepers = 1) {
    clock.advance(d);
    EXPECT_TRUE(clock.waitForSleepers(sleepers)) << "after advancing " << d.count() << " s";
    writesSettle();
    platform::MainQueue::runUntilIdle();
  }

  // The worker hands the teacher's writes to a lane of their own and goes on: waits
  // (bounded, in real time) until the write handed over, if any, has been settled.
  void writesSettle(std::chrono::milliseconds limit = kPassLimit) {
    if (!user) return;
    platform::MainQueue::runUntil([&] { return !user->writeLaneBusy(); }, limit);
  }

  // The writes' lane has let go of its last try (a moment's too), and the writes wait out
  // their pause.
  bool writesWaitOutAPause() const { return user && user->writesPaused() && !user->writeLaneBusy(); }

  // Runs the main queue until `pred` holds (real-time limit).
  bool runMainUntil(const std::function<bool()>& pred) { return platform::MainQueue::runUntil(pred); }

  int postedCount(const std::string& name) {
    std::lock_guard lock(postedMutex);
    int n = 0;
    for (const auto& p : posted) n += p.name == name;
    return n;
  }
  std::vector<platform::Notification> postedNamed(const std::string& name) {
    std::lock_guard lock(postedMutex);
    std::vector<platform::Notification> out;
    for (const auto& p : posted) {
      if (p.name == name) out.push_back(p);
    }
    return out;
  }
  void clearPosted() {
    std::lock_guard lock(postedMutex);
    posted.clear();
  }
  size_t sent(const std::string& action) const { return server.requestsFor(action).size(); }

  platform::VirtualClock clock;
  platform::ScopedClock scopedClock{&clock};
  std::filesystem::path root;
  standin::WebService server;
  std::unique_ptr<platform::UserDefaults> defaults;
  MemoryCredentials credentials;
  platform::NotificationCenter center;
  std::unique_ptr<kv::SDImageCache> cache;
  std::shared_ptr<const platform::HttpClient> http;  // null: the session's own client
  // The object store of the session (chat rows, moments) on a file under `root`.
  std::shared_ptr<platform::ObjectStore> store;
  std::unique_ptr<kv::model::TopicInfoManager> topics;
  std::unique_ptr<kv::model::BabyInfoManager> babyStore;  // made over `root` by makeUser
  double avatarTimeoutSeconds = 10.0;
  double commentTimeoutSeconds = 60.0;
  std::unique_ptr<kv::MyCameraUser> user;
  std::mutex postedMutex;
  std::vector<platform::Notification> posted;
};

}  // namespace sessiontest
