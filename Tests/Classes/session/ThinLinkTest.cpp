// A moment's pictures over a thin uplink, in real time on loopback. The stand-in web service
// reads what all the session's connections bring at one rate through a small receive window
// (setReceiveWindow, setUplinkRate), so the client's socket takes each body at once, as a
// real socket's buffer takes it, and the service takes it at the link's rate. On a link that
// keeps moving no picture is cut and none goes twice: the moment is published once, within
// about the time its bytes need, and the message written behind it goes after it; a keep-alive
// that fails meanwhile cuts nothing. A link that stops for good still meets the silence cut,
// which counts as the line's rule says. The exchanges run in fast motion (FastMotion): their
// time-outs a quarter of the session's, so a row takes seconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Classes/session/ImageCodec.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Crypto.h"
#include "Platform/Core/Log.h"
#include "SessionFixture.h"

namespace thinlink {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using sessiontest::kPhone;
using standin::Reply;

// The real clock, whose wall time the test can move on: the worker's keep-alive (due two
// minutes of wall time after the last) comes due at once.
class WallJumpClock final : public platform::Clock {
 public:
  TimePoint monotonicNow() const override { return real().monotonicNow(); }
  WallTimePoint wallNow() const override { return real().wallNow() + offset_.load(); }
  void sleepFor(Duration d) override { real().sleepFor(d); }
  void sleepUntil(TimePoint deadline) override { real().sleepUntil(deadline); }
  void jumpWall(std::chrono::seconds d) { offset_ = offset_.load() + d; }

 protected:
  bool doWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, TimePoint deadline,
                   const std::function<bool()>& pred, std::optional<Steady::time_point> realLimit) override {
    return real().waitUntil(lock, cv, deadline, pred, realLimit);
  }

 private:
  static platform::RealClock& real() { return platform::RealClock::instance(); }
  std::atomic<std::chrono::system_clock::duration> offset_{std::chrono::system_clock::duration::zero()};
};

// The session's client, its exchanges in fast motion: each time-out (the silence of an
// upload's too) a quarter of what the session asks. What the session learns of a time-out it
// learns in its own terms (10 s, then 20 s...).
class FastMotion : public platform::HttpClient {
 public:
  static constexpr int kFactor = 4;
  platform::HttpResponse send(const platform::HttpRequest& request) const override {
    platform::HttpRequest quick = request;
    quick.timeout = request.timeout / kFactor;
    quick.silence = request.silence / kFactor;
    return real_.send(quick);
  }

 private:
  platform::HttpClient real_;
};

// A picture as the composer hands one over: detail in every part (a gradient with noise),
// about 29 KB as the JPEG that is uploaded.
kv::model::Image composerPicture(uint32_t seed) {
  constexpr uint32_t kWidth = 496;
  constexpr uint32_t kHeight = 372;
  kv::model::Image image;
  image.width = kWidth;
  image.height = kHeight;
  image.rgba.resize(size_t{kWidth} * kHeight * 4);
  uint32_t noise = seed;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const auto n = static_cast<int>((noise >> 16) & 31);
      uint8_t* p = &image.rgba[(size_t{y} * kWidth + x) * 4];
      p[0] = static_cast<uint8_t>((x * 255 / kWidth + n) & 255);
      p[1] = static_cast<uint8_t>((y * 255 / kHeight + n) & 255);
      p[2] = static_cast<uint8_t>(((x + y) / 7 + n) & 255);
      p[3] = 255;
    }
  }
  return image;
}

class ThinLinkFixture : public sessiontest::SessionFixture {
 protected:
  // The link's rate: five such pictures need about eight seconds.
  static constexpr size_t kRate = 25 * 1024;
  static constexpr int kPictures = 5;

  void SetUp() override {
    SessionFixture::SetUp();
    platform::Clock::setCurrent(&realClock);
    // The window is the listening socket's: set before it listens.
    server.stop();
    server.setReceiveWindow(4096);
    ASSERT_TRUE(server.start());
    server.setNewSessionAtEachSignIn(true);
    http = std::make_shared<FastMotion>();
    previousSink = platform::setLogSink([this](platform::LogLevel, std::string_view tag, std::string_view message) {
      std::lock_guard lock(mutex);
      logged.push_back(std::string(tag) + ": " + std::string(message));
    });
    for (const char* action : {"get_uploadfile_token", "uploadfile", "send_topic", "user_send_chat", "keepalive"}) {
      watch(action);
    }
    for (uint32_t i = 0; i < kPictures; ++i) {
      photos.push_back(composerPicture(i + 1));
      const auto jpeg = kv::encodeJpeg(photos.back(), 0.5);
      ASSERT_TRUE(jpeg);
      pictureBytes += jpeg->size();
    }
    std::cout << "[ " << kPictures << " pictures of " << pictureBytes / kPictures << " bytes on average ]\n";
  }
  void TearDown() override {
    server.setSilent(false);
    user.reset();
    platform::setLogSink(previousSink);
    platform::Clock::setCurrent(&clock);
    SessionFixture::TearDown();
  }
  // Notes when the stand-in took each request of `action` (and how many bytes it had read by
  // then), and answers it as the stand-in does unless `failing` answers first.
  void watch(const std::string& action) {
    const standin::ActionHandler inner = server.action(action);
    ASSERT_TRUE(inner) << action;
    server.setAction(action, [this, inner, action](const standin::RecordedRequest& r) {
      std::function<std::optional<Reply>()> fail;
      Taken t{Steady::now(), server.bytesRead(), {}};
      {
        std::lock_guard lock(mutex);
        fail = failing[action];
      }
      std::optional<Reply> reply = fail ? fail() : std::nullopt;
      if (!reply) reply = inner(r);
      // An upload's token: the one a token request got, or the one a chunk names.
      const nlohmann::json& named = action == "uploadfile" ? r.content : reply->content;
      if (named.is_object() && named.contains("token") && named["token"].is_string()) t.token = named["token"];
      std::lock_guard lock(mutex);
      taken[action].push_back(std::move(t));
      return *reply;
    });
  }
  struct Taken {
    Steady::time_point at;
    size_t bytesRead = 0;
    std::string token;
  };
  std::vector<Taken> takenOf(const std::string& action) {
    std::lock_guard lock(mutex);
    return taken[action];
  }
  bool loggedLine(const std::string& text) {
    std::lock_guard lock(mutex);
    return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }
  kv::MyCameraUser& signedInOverTheLink() {
    auto& u = makeUser();
    u.setPhoneNum(kPhone);
    u.setLocalPwd(sessiontest::kPassword);
    EXPECT_EQ(u.login(), 0);
    platform::MainQueue::runUntilIdle();
    return u;
  }
  // Runs the main queue until `pred` holds, at most `limit` of real time.
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    return platform::MainQueue::runUntil(pred, kvtest::forBuild(limit));
  }
  // The moments the service holds whose theme is `title`.
  size_t publishedTitled(const std::string& title) {
    size_t n = 0;
    for (const auto& t : server.accountData(kPhone).value("topics", nlohmann::json::array())) {
      n += t.value("theme", "") == platform::base64Encode(title);
    }
    return n;
  }
  // A moment of the five pictures (or the first `count`), a chat message written behind it;
  // what the stand-in had read when it was written.
  size_t writeMomentAndMessage(kv::MyCameraUser& u, const std::string& title, size_t count = kPictures) {
    const size_t before = server.bytesRead();
    written = Steady::now();
    const std::vector<kv::model::Image> some(photos.begin(), photos.begin() + static_cast<std::ptrdiff_t>(count));
    EXPECT_EQ(u.sendNiceMoment(title, "0", "", some, "5", "3"), 0);
    EXPECT_EQ(u.sendChat("你好", "18", "17", "-1"), 0);
    return before;
  }
  // Published once within one and a half times the time its bytes need at the link's rate,
  // each picture taken once, the message behind it taken after it.
  void publishedOnceInTime(const std::string& title, size_t readBefore) {
    ASSERT_TRUE(until([&] { return !takenOf("user_send_chat").empty(); }, 60s)) << "the message behind it";
    const auto published = takenOf("send_topic");
    ASSERT_EQ(published.size(), 1u) << "published once";
    const double took = std::chrono::duration<double>(published.front().at - written).count();
    const double need = static_cast<double>(published.front().bytesRead - readBefore) / kRate;
    std::cout << "[ published after " << took << " s; its bytes need " << need << " s at the link's rate ]\n";
    EXPECT_GE(need, static_cast<double>(pictureBytes) * 4 / 3 / kRate) << "its pictures went over the link";
    // Half that time more for the session's own work (the pictures encoded, the tokens,
    // "send_topic"), which a sanitizer build does several times slower: 1.5 times in all in
    // the optimised build.
    const auto ownWork = kvtest::forBuild(std::chrono::milliseconds(static_cast<int64_t>(need * 500)));
    EXPECT_LE(took, need + std::chrono::duration<double>(ownWork).count());
    EXPECT_EQ(takenOf("uploadfile").size(), static_cast<size_t>(kPictures)) << "each picture taken once";
    EXPECT_EQ(server.requestsFor("uploadfile").size(), static_cast<size_t>(kPictures)) << "and stored once";
    EXPECT_EQ(takenOf("get_uploadfile_token").size(), static_cast<size_t>(kPictures)) << "never begun again";
    EXPECT_GT(takenOf("user_send_chat").front().at, published.front().at) << "the message after it";
    EXPECT_EQ(publishedTitled(title), 1u);
    EXPECT_FALSE(loggedLine("met its time-out"));
  }

  WallJumpClock realClock;
  std::vector<kv::model::Image> photos;
  size_t pictureBytes = 0;
  Steady::time_point written{};
  std::mutex mutex;  // guards the fields below
  std::map<std::string, std::vector<Taken>> taken;
  std::map<std::string, std::function<std::optional<Reply>()>> failing;
  std::vector<std::string> logged;
  platform::LogSink previousSink;
};

// --- A link that keeps moving ----------------------------------------------------------------

class ThinLinkMoment : public ThinLinkFixture {};

TEST_F(ThinLinkMoment, FivePicturesGoOnceAndTheMessageBehindGoesAfter) {
  auto& u = signedInOverTheLink();
  server.setUplinkRate(kRate);
  const size_t before = writeMomentAndMessage(u, "细水长流");
  publishedOnceInTime("细水长流", before);
  EXPECT_EQ(server.receivedWindow() > 0 && server.receivedWindow() <= 16384, true) << server.receivedWindow();
  std::cout << "[ receive window the kernel gave: " << server.receivedWindow() << " bytes ]\n";
}

// --- A keep-alive that fails meanwhile --------------------------------------------------------

class ThinLinkKeepAlive : public ThinLinkFixture {};

// The service gives a new session at each sign-in and ends the one before, as a real one
// does: a reconnect while the pictures went out would end the session they go out under.
TEST_F(ThinLinkKeepAlive, AKeepAliveFailingWhileThePicturesGoCutsNone) {
  auto& u = signedInOverTheLink();
  {
    std::lock_guard lock(mutex);
    failing["keepalive"] = [n = std::make_shared<std::atomic<int>>(0)]() -> std::optional<Reply> {
      if ((*n)++ == 0) return Reply::code(1);
      return std::nullopt;
    };
  }
  server.setUplinkRate(kRate);
  const size_t before = writeMomentAndMessage(u, "风雨无阻");
  // A third of the pictures' bytes on their way: the keep-alive comes due, and fails.
  ASSERT_TRUE(until([&] { return server.bytesRead() - before >= pictureBytes / 3; }, 30s));
  ASSERT_TRUE(takenOf("send_topic").empty());
  realClock.jumpWall(120s);
  ASSERT_TRUE(until([&] { return !takenOf("keepalive").empty(); }, 10s));
  EXPECT_TRUE(takenOf("uploadfile").empty()) << "it failed while the pictures still went out";
  publishedOnceInTime("风雨无阻", before);
  EXPECT_EQ(takenOf("keepalive").front().at < takenOf("send_topic").front().at, true);
}

// --- A link that stops ----------------------------------------------------------------------

class ThinLinkStops : public ThinLinkFixture {};

// Mid-body the link stops for good: each picture is cut for its silence, not whole, and the
// try counts nothing (its kind of exchange learned to wait twice as long); the moment stays in
// the outbox.
TEST_F(ThinLinkStops, APictureOfALinkThatStopsIsCutForItsSilence) {
  auto& u = signedInOverTheLink();
  server.setUplinkRate(kRate);
  const size_t before = writeMomentAndMessage(u, "戛然而止");
  ASSERT_TRUE(until([&] { return server.bytesRead() - before >= pictureBytes / 2; }, 30s));
  const auto stopped = Steady::now();
  server.setSilent(true);
  ASSERT_TRUE(until([&] { return loggedLine("\"uploadfile\" met its time-out while it still went out"); }, 30s));
  const double cutAfter = std::chrono::duration<double>(Steady::now() - stopped).count();
  std::cout << "[ cut " << cutAfter << " s after the link stopped ]\n";
  // Within a quarter of the silence of it: the watch looks four times a silence.
  EXPECT_GE(cutAfter, 10.0 / FastMotion::kFactor * 0.7) << "after about its silence";
  EXPECT_TRUE(loggedLine("it waits 20 s from now on"));
  // The try settles (the writes wait out their pause): it counted nothing.
  ASSERT_TRUE(until([&] { return u.writesPaused() && !u.writeLaneBusy(); }, 30s));
  kv::outbox::queue().sync([] {});
  std::ifstream in(kv::outbox::fileFor(kPhone), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto writes = kv::outbox::decode(text, kPhone);
  ASSERT_TRUE(writes);
  ASSERT_EQ(writes->size(), 2u) << "the moment and the message behind it stay";
  ASSERT_TRUE(writes->front().moment);
  EXPECT_EQ(writes->front().tries.counted, 0) << "a time-out that taught a longer one counts nothing";
  EXPECT_TRUE(takenOf("send_topic").empty());
  EXPECT_TRUE(takenOf("user_send_chat").empty());
}

// The link stops mid-body and comes back once the pictures were cut: the next try sends them
// one at a time (together they would share the link again, each as long as all), and the
// moment is published once.
class ThinLinkAfterACut : public ThinLinkFixture {};

TEST_F(ThinLinkAfterACut, ThePicturesGoOneAtATime) {
  auto& u = signedInOverTheLink();
  server.setUplinkRate(kRate);
  const size_t before = writeMomentAndMessage(u, "一张一张", 2);
  ASSERT_TRUE(until([&] { return server.bytesRead() - before >= pictureBytes / kPictures; }, 30s));
  const auto stopped = Steady::now();
  server.setSilent(true);
  ASSERT_TRUE(until([&] { return loggedLine("its pictures go one at a time from now on"); }, 30s));
  server.setSilent(false);
  ASSERT_TRUE(until([&] { return !takenOf("user_send_chat").empty(); }, 60s)) << "the message behind it";
  ASSERT_EQ(takenOf("send_topic").size(), 1u) << "published once";
  EXPECT_EQ(publishedTitled("一张一张"), 1u);
  EXPECT_GT(takenOf("user_send_chat").front().at, takenOf("send_topic").front().at);
  // The next try's uploads, in the order their tokens were given: each picture's chunk was
  // taken before the next picture's token was asked for.
  std::vector<Taken> tokens;
  for (const Taken& t : takenOf("get_uploadfile_token")) {
    if (t.at > stopped) tokens.push_back(t);
  }
  ASSERT_EQ(tokens.size(), 2u) << "the two pictures once more";
  const auto chunkOf = [&](const std::string& token) -> std::optional<Steady::time_point> {
    for (const Taken& c : takenOf("uploadfile")) {
      if (c.token == token) return c.at;
    }
    return std::nullopt;
  };
  const auto first = chunkOf(tokens[0].token);
  ASSERT_TRUE(first);
  EXPECT_TRUE(chunkOf(tokens[1].token));
  EXPECT_TRUE(*first < tokens[1].at) << "one at a time: the first picture's chunk before the second's token";
}

}  // namespace
}  // namespace thinlink
