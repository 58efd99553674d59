// What the tests of the line of writes share: services that fail, hold or answer slowly,
// the kept files read back, and a fixture that paces the worker, the writes' lane and
// virtual time a second at a time against the stand-in web service.
#pragma once

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Classes/Web/JsonAction.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Crypto.h"
#include "SchoolFixture.h"
#include "Tests/Support/OutageHttp.h"

namespace outboxschedule {

using namespace std::chrono_literals;
using nlohmann::json;
using sessiontest::GatedHttp;
using sessiontest::kPhone;
using sessiontest::picture;
using standin::Reply;
namespace fs = std::filesystem;
namespace outbox = kv::outbox;

inline void outboxRan() {
  outbox::queue().sync([] {});
}

inline std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The teacher's comment "好的" on topic 3 as her outbox keeps it (written with no session
// id), under a new name.
inline kv::KeptWrite keptComment() {
  kv::KeptWrite comment;
  comment.action = "user_discuss_topic";
  comment.text = kv::web::JsonAction("user_discuss_topic", {{"mobilephone", kPhone},
                                                            {"sessionId", ""},
                                                            {"topic_index", "3"},
                                                            {"content", platform::base64Encode("好的")},
                                                            {"receiver_user_index", ""}})
                     .text();
  comment.id = outbox::newId();
  return comment;
}

// The actions (a moment by its title) in a kept file of the account.
inline std::vector<std::string> keptActions(const fs::path& path) {
  std::vector<std::string> out;
  if (!fs::exists(path)) return out;
  const auto writes = outbox::decode(readAll(path), kPhone);
  if (!writes) return {"(unreadable)"};
  for (const auto& w : *writes) out.push_back(w.moment ? "moment " + w.moment->title : w.action);
  return out;
}

using kvtest::OutageHttp;

// A service that takes `action` at once and answers it only after `answerAfter` of the
// virtual clock: an exchange whose time-out is shorter meets it once the whole request is
// out (the service has it all the same).
class SlowHttp : public platform::HttpClient {
 public:
  SlowHttp(std::string action, platform::VirtualClock& clock, std::chrono::seconds answerAfter)
      : action_(std::move(action)), clock_(clock), answerAfter_(answerAfter) {}
  platform::HttpResponse send(const platform::HttpRequest& request) const override {
    platform::HttpResponse response = real_.send(request);
    if (request.body.find(action_) == std::string::npos || !response.ok()) return response;
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout);
    clock_.sleepFor(std::min<std::chrono::milliseconds>(timeout, answerAfter_));
    if (timeout >= answerAfter_) return response;
    platform::HttpResponse late;
    late.error = platform::kHttpTimedOut;
    late.requestSent = true;
    late.requestWhole = true;
    return late;
  }

 private:
  std::string action_;
  platform::VirtualClock& clock_;
  std::chrono::milliseconds answerAfter_;
  platform::HttpClient real_;
};

// Holds the exchanges of `action` before they are sent until open() (or their cancel),
// whatever their time-out, at most a minute of real time.
class HoldHttp : public platform::HttpClient {
 public:
  explicit HoldHttp(std::string action) : action_(std::move(action)) {}
  platform::HttpResponse send(const platform::HttpRequest& request) const override {
    if (request.body.find(action_) != std::string::npos) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (!open_ && !(request.cancel && request.cancel->cancelled()) && std::chrono::steady_clock::now() < until) {
        cv_.wait_for(lock, 10ms);
      }
      --waiting_;
      if (!open_) {
        platform::HttpResponse r;
        r.error = "held past its end";
        return r;
      }
    }
    return real_.send(request);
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
  std::string action_;
  platform::HttpClient real_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable int waiting_ = 0;
  bool open_ = false;
};

class OutboxScheduleFixture : public sessiontest::SchoolFixture {
 protected:
  void TearDown() override {
    if (hold) hold->open();
    server.releaseHeld();
    SchoolFixture::TearDown();
  }
  // One second of virtual time, the worker's pass in it and the write it handed to the
  // writes' lane (unless `paceLane` is off: a test that holds the lane's exchange); with no
  // worker, what the main queue has.
  void second() {
    clock.advance(1s);
    platform::MainQueue::runUntilIdle();
    if (user && user->sessionStatus() == kv::kSessionOnline) {
      // Its pass has ended once it sleeps again, or once the pass ended the worker.
      platform::MainQueue::runUntil(
          [&] { return clock.sleeperCount() >= 1 || user->sessionStatus() != kv::kSessionOnline; },
          sessiontest::kPassLimit);
      if (paceLane) writesSettle();
    }
    platform::MainQueue::runUntilIdle();
  }
  // Seconds go by, the worker's passes and any exchange of a slow service among them:
  // after each, the writes' lane (a moment being published on it too) is idle or waits on
  // the slow service.
  void slowSeconds(int n) {
    for (int i = 0; i < n; ++i) {
      clock.advance(1s);
      platform::MainQueue::runUntilIdle();
      clock.waitForSleepers(1, sessiontest::kPassLimit);
      platform::MainQueue::runUntil([&] { return clock.sleeperCount() >= 1 + (user->writeLaneBusy() ? 1 : 0); },
                                       sessiontest::kPassLimit);
      platform::MainQueue::runUntilIdle();
    }
  }
  int secondsUntil(const std::function<bool()>& done, int limit) {
    int n = 0;
    while (!done() && n < limit) {
      second();
      ++n;
    }
    return n;
  }
  // Virtual seconds since the fixture's clock began.
  double now() const { return std::chrono::duration<double>(clock.monotonicNow() - start).count(); }
  // Wraps the stand-in's `action`: each request's virtual time is noted in `times`, and
  // `reply` answers it while `failing` says so (otherwise the stand-in does).
  void watch(const std::string& action, std::function<std::optional<Reply>()> failing = {}) {
    const standin::ActionHandler inner = server.action(action);
    ASSERT_TRUE(inner) << action;
    server.setAction(action, [this, inner, action, failing](const standin::RecordedRequest& r) {
      {
        std::lock_guard lock(timesMutex);
        times[action].push_back(now());
      }
      if (failing) {
        if (auto reply = failing()) return *reply;
      }
      Reply reply = inner(r);
      // A write under a session the service has ended (72) is not taken: the sign-in that
      // follows sends it again.
      if (reply.errorcode != kv::web::kWebErrorSessionExpired) {
        std::lock_guard lock(timesMutex);
        ++taken[action];
      }
      return reply;
    });
  }
  // `failing` ends, and the next sign-in of `u` asks the write set aside as `action` once
  // more: taken once, it leaves the writes set aside.
  void takenAtTheNextSignIn(kv::MyCameraUser& u, const std::string& action, std::atomic<bool>& failing) {
    failing = false;
    u.logout();
    signIn(u);
    secondsUntil([&] { return takenOf(action) == 1; }, 10);
    for (int i = 0; i < 10; ++i) second();
    EXPECT_EQ(takenOf(action), 1) << "taken once";
    outboxRan();
    EXPECT_TRUE(keptActions(outbox::asideFileFor(kPhone)).empty()) << "taken: it left";
  }
  // `ask` on a thread of its own while seconds pass: the seconds it took to be answered (not
  // with "no reply"), none when it was not answered within 2 s (a sign-out then releases
  // its caller, so a failure does not hold the suite).
  std::optional<int> answerWithinTwoSeconds(kv::MyCameraUser& u, const std::function<int64_t()>& ask) {
    auto answer = std::async(std::launch::async, ask);
    EXPECT_TRUE(clock.waitForSleepers(2)) << "the worker and the caller";
    int took = 0;
    while (answer.wait_for(0s) != std::future_status::ready && took < 2) {
      second();
      ++took;
      answer.wait_for(5s);
    }
    if (answer.wait_for(0s) != std::future_status::ready) {
      u.logout();
      return std::nullopt;
    }
    EXPECT_NE(answer.get(), kv::web::kWebErrorNoReply);
    return took;
  }
  // As watch, `action` answered HTTP 500 while `failing` holds.
  void watchFailingWhile(const std::string& action, const std::atomic<bool>& failing) {
    watch(action, [&failing]() -> std::optional<Reply> {
      if (failing.load()) return Reply::http(500, "text/html", "<html>500</html>");
      return std::nullopt;
    });
  }
  std::vector<double> timesOf(const std::string& action) {
    std::lock_guard lock(timesMutex);
    return times[action];
  }
  int takenOf(const std::string& action) {
    std::lock_guard lock(timesMutex);
    return taken[action];
  }
  void signIn(kv::MyCameraUser& u) {
    u.waitForSignOut();
    u.setPhoneNum(kPhone);
    u.setLocalPwd(sessiontest::kPassword);
    ASSERT_EQ(u.login(), 0);
    ASSERT_TRUE(clock.waitForSleepers(1));
    platform::MainQueue::runUntilIdle();
  }

  platform::Clock::TimePoint start = clock.monotonicNow();
  std::mutex timesMutex;
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, int> taken;
  std::shared_ptr<HoldHttp> hold;
  bool paceLane = true;
};

}  // namespace outboxschedule
