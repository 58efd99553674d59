// Only the service's own word refuses a write. A page from something between the phone and
// the service (a filtering proxy's 403, a load balancer's 404 during a deployment, a
// proxy's 407) says nothing of the request: the write stays and is taken once the service
// answers. A page that speaks of the request itself (400, 413, 422) refuses it: asked
// once, it leaves the outbox and the chat behind it goes. And a moment's kept deletion
// refused in any way shows the moment again, as published.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

#include "Classes/session/Outbox.h"
#include "Platform/Core/Crypto.h"
#include "SchoolFixture.h"

namespace outboxschedulerefusals {

using namespace std::chrono_literals;
using nlohmann::json;
using sessiontest::kPhone;
using standin::Reply;
namespace fs = std::filesystem;
namespace outbox = kv::outbox;

void outboxRan() {
  outbox::queue().sync([] {});
}

// An error page as a web server or a proxy sends it: HTML, no SOAP body.
Reply page(int status) {
  return Reply::http(status, "text/html",
                     "<html><head><title>" + std::to_string(status) + "</title></head><body><h1>" +
                         std::to_string(status) + "</h1></body></html>");
}

class OutboxScheduleFixture : public sessiontest::SchoolFixture {
 protected:
  void TearDown() override {
    server.releaseHeld();
    SchoolFixture::TearDown();
  }
  // One second of virtual time, and the passes it wakes (the worker's, a pause's) until
  // they sleep again, and the write the worker handed to the writes' lane until it is
  // settled: a loaded machine's slow disk holds the lane's keep, and virtual time must not
  // run ahead of it.
  void second() {
    const size_t sleeping = clock.sleeperCount();
    clock.advance(1s);
    platform::MainQueue::runUntil([&] { return clock.sleeperCount() >= std::max<size_t>(sleeping, 1); }, 5s);
    writesSettle();
    platform::MainQueue::runUntilIdle();
  }
  // Seconds until `done` holds, at most `limit`; whether it did.
  bool secondsUntil(const std::function<bool()>& done, int limit) {
    for (int n = 0; n < limit && !done(); ++n) second();
    return done();
  }
  // The next row begins afresh: no session, nothing asked, nothing kept.
  void nextRow() {
    user.reset();
    server.clearRequests();
    outboxRan();
    fs::remove_all(outbox::folder());
  }
};

// --- Pages -----------------------------------------------------------------------------------

class OutboxScheduleRefusals : public OutboxScheduleFixture {
 protected:
  struct Asked {
    std::string text;  // the request's JSON text
    bool paged;        // answered with the page
  };
  // "user_send_chat" answers the first `pages` requests with `reply`, the others as the
  // stand-in does; every request is noted with what it got.
  void pageFirst(const Reply& reply, int pages) {
    if (!chat_) chat_ = server.action("user_send_chat");
    ASSERT_TRUE(chat_);
    {
      std::lock_guard lock(mutex_);
      asked_.clear();
    }
    auto left = std::make_shared<std::atomic<int>>(pages);
    server.setAction("user_send_chat", [this, inner = chat_, reply, left](const standin::RecordedRequest& r) {
      const bool paged = left->fetch_sub(1) > 0;
      {
        std::lock_guard lock(mutex_);
        asked_.push_back({r.requestJSON, paged});
      }
      return paged ? reply : inner(r);
    });
  }
  // How often the message `text` was asked, and how often the stand-in took it.
  size_t asked(const std::string& text) { return count(text, false); }
  size_t taken(const std::string& text) { return count(text, true); }
  // Whether `first` was taken before `second` was asked at all.
  bool takenBefore(const std::string& first, const std::string& second) {
    const std::string a = platform::base64Encode(first), b = platform::base64Encode(second);
    std::lock_guard lock(mutex_);
    for (const auto& e : asked_) {
      if (e.text.find(b) != std::string::npos) return false;
      if (e.text.find(a) != std::string::npos && !e.paged) return true;
    }
    return false;
  }

 private:
  size_t count(const std::string& text, bool takenOnly) {
    const std::string encoded = platform::base64Encode(text);
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : asked_) n += e.text.find(encoded) != std::string::npos && (!takenOnly || !e.paged);
    return n;
  }
  standin::ActionHandler chat_;
  std::mutex mutex_;
  std::vector<Asked> asked_;
};

TEST_F(OutboxScheduleRefusals, APageRefusesAWriteOnlyWhenItSpeaksOfTheRequest) {
  const struct {
    int status;
    bool refused;
  } rows[] = {
      {403, false}, {404, false}, {407, false}, {400, true}, {413, true}, {422, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("HTTP " + std::to_string(row.status));
    // The first message meets the page (three times, when it is tried again), then the
    // service answers.
    pageFirst(page(row.status), row.refused ? 1 : 3);
    auto& u = signedIn();
    ASSERT_EQ(u.sendChat("第一", "18", "17", "-1"), 0);
    ASSERT_EQ(u.sendChat("第二", "18", "17", "-1"), 0);
    EXPECT_TRUE(secondsUntil([&] { return taken("第二") == 1; }, 200)) << "the chat behind it taken";
    for (int i = 0; i < 70; ++i) second();
    if (row.refused) {
      EXPECT_EQ(asked("第一"), 1u) << "refused: asked once, never again";
      EXPECT_EQ(taken("第一"), 0u);
    } else {
      EXPECT_EQ(asked("第一"), 4u) << "not answered: asked until the service answered it";
      EXPECT_EQ(taken("第一"), 1u) << "taken once the service answers";
      EXPECT_TRUE(takenBefore("第一", "第二")) << "first in line";
    }
    EXPECT_EQ(taken("第二"), 1u);
    outboxRan();
    EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "nothing left in the outbox";
    EXPECT_FALSE(fs::exists(outbox::asideFileFor(kPhone))) << "nothing set aside";
    nextRow();
  }
}

// --- A kept deletion refused -----------------------------------------------------------------

class OutboxScheduleDeleteRefused : public OutboxScheduleFixture {
 protected:
  // The highest index of the account's topics on the service; 0 without one.
  int64_t lastPublished() {
    int64_t last = 0;
    for (const auto& t : server.accountData(kPhone).value("topics", json::array())) {
      const std::string text = t.value("index", std::string());
      if (!text.empty()) last = std::max<int64_t>(last, std::stoll(text));
    }
    return last;
  }
  bool stored(int64_t index) {
    const auto all = storedTopics();
    return std::find(all.begin(), all.end(), index) != all.end();
  }
  std::atomic<int> reloads{0};  // kReloadNiceMoment posted
};

// The teacher deletes a moment whose "send_topic" is on the wire; the service publishes it,
// and its deletion goes as one of her kept writes. The service refuses that deletion, by
// its code, by a Sender fault or by a page that speaks of the request: the moment stays
// published on the service and shows again, as published.
TEST_F(OutboxScheduleDeleteRefused, ARefusedDeletionShowsTheMomentAgain) {
  const standin::ActionHandler publishes = server.action("send_topic");
  ASSERT_TRUE(publishes);
  // The service takes the moment at once and holds its answer.
  server.setAction("send_topic", [publishes](const standin::RecordedRequest& r) {
    Reply reply = publishes(r);
    reply.delay = 60s;
    return reply;
  });
  const struct {
    const char* what;
    Reply reply;
  } rows[] = {
      {"a Sender fault", Reply::soapFault("env:Sender", 500)},
      {"a 400 page", page(400)},
      {"the code 5", Reply::code(5)},
  };
  center.addObserver(kv::kReloadNiceMoment, this, [this](const platform::Notification&) { ++reloads; });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.setActionReply("del_topic", row.reply);
    auto& u = signedIn();
    u.sendNiceMoment(row.what, "0", "", {}, "5", "3");
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return server.heldCount() == 1; }, 30s)) << "on the wire";
    const int64_t index = lastPublished();
    ASSERT_GT(index, 0) << "published on the service";
    ASSERT_EQ(topics->memCacheArray().size(), 1u);
    EXPECT_TRUE(u.cancelNiceMoment(topics->memCacheArray()[0]));
    server.releaseHeld();
    u.waitForUploadQueue();
    platform::MainQueue::runUntilIdle();
    reloads = 0;
    EXPECT_TRUE(secondsUntil([&] { return sent("del_topic") == 1 && stored(index); }, 60))
        << "its deletion refused, the moment shows again";
    EXPECT_TRUE(runMainUntil([&] { return reloads.load() > 0; })) << "the lists rebuilt";
    for (int i = 0; i < 10; ++i) second();
    EXPECT_EQ(sent("del_topic"), 1u) << "refused: asked once";
    EXPECT_EQ(lastPublished(), index) << "still published on the service";
    outboxRan();
    EXPECT_FALSE(fs::exists(outbox::fileFor(kPhone))) << "nothing left in the outbox";
    nextRow();
  }
}

}  // namespace outboxschedulerefusals
