// Set-up shared by the tests of the session's school actions: a signed-in session
// against the stand-in with the account's school data, helpers that drive the worker
// for a queued action and read what the moments cache stored.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "SessionFixture.h"

namespace sessiontest {

// A square picture of `side` pixels whose bytes differ with `shade`: pictures a teacher
// picks for a moment.
inline kv::model::Image picture(uint32_t side, uint8_t shade) {
  kv::model::Image image;
  image.width = side;
  image.height = side;
  image.rgba.resize(size_t{side} * side * 4);
  for (size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<uint8_t>((i * 7 + shade) & 0xFF);
  return image;
}

class SchoolFixture : public SessionFixture {
 protected:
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

  // The stored topics' indexes, highest first, and the number of stored comments.
  std::vector<int64_t> storedTopics() {
    std::vector<int64_t> out;
    auto rows = store->mainContext().fetch({kv::model::TopicInfo::kEntity, {}, {{"index", false}}});
    if (rows) {
      for (const auto& r : *rows) out.push_back(r->integer("index"));
    }
    return out;
  }
  int64_t storedComments() { return store->mainContext().count(kv::model::Comment::kEntity).value_or(-1); }
};

}  // namespace sessiontest
