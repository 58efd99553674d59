// Set-up shared by the tests of the session's school actions: a signed-in session
// against the stand-in with the account's school data, a recording moments cache and
// a helper that drives the worker for a queued action.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace sessiontest {

// Records what the notice query hands to the moments cache, in call order.
class RecordingMoments : public kv::MomentsCache {
 public:
  void reload() override { add("reload"); }
  void deleteAllComments(const std::string& index) override { add("deleteAllComments " + index); }
  void reserveCount(int64_t n) override { add("reserveCount " + std::to_string(n)); }
  void cacheTopic(const std::optional<nlohmann::json>& topics) override {
    add("cacheTopic " + (topics ? topics->dump() : std::string("none")));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SchoolFixture : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    moments = &recorded;
  }

  // Runs a waiting (queued) action on a thread of its own and lets the worker send it:
  // the worker and the caller both sleep, one second passes, the worker sends.
  template <typename Action>
  auto queued(Action action) {
    auto result = std::async(std::launch::async, action);
    EXPECT_TRUE(clock.waitForSleepers(2));
    clock.advance(std::chrono::seconds(1));
    return result.get();
  }

  // Lets the worker send what a non-waiting action queued.
  void sendQueued() {
    EXPECT_TRUE(clock.waitForSleepers(1));
    advance(std::chrono::seconds(1));
  }

  // The text of the one request of `action` the stand-in received.
  std::string sentText(const std::string& action) {
    const auto sent = server.requestsFor(action);
    EXPECT_EQ(sent.size(), 1u) << action;
    return sent.empty() ? std::string() : sent.back().requestJSON;
  }

  // The content of the last request of `action`.
  nlohmann::json sentContent(const std::string& action) {
    const auto sent = server.requestsFor(action);
    EXPECT_FALSE(sent.empty()) << action;
    return sent.empty() ? nlohmann::json() : sent.back().content;
  }

  RecordingMoments recorded;
};

}  // namespace sessiontest
