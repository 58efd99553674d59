// The line of writes' tests over a link to the stand-in web service in virtual time
// (kvtest::VirtualLink): the clock moves on only once the link is quiet.
#pragma once

#include "Classes/session/ImageCodec.h"
#include "OutboxScheduleFixture.h"
#include "Tests/Support/VirtualLink.h"

#include <optional>
#include <string>
#include <vector>

namespace outboxschedule {

using UploadFault = standin::WebService::UploadFault;

class NoWriteWaitsFixture : public OutboxScheduleFixture {
 protected:
  void SetUp() override {
    OutboxScheduleFixture::SetUp();
    link = std::make_shared<kvtest::VirtualLink>(clock, server);
    link->hold();
    http = link;
  }
  void TearDown() override {
    user.reset();
    server.setClock(std::nullopt);
    OutboxScheduleFixture::TearDown();
  }
  // One second of virtual time (or `d`), once the link is quiet again: the worker sleeps, and
  // the writes' lane is idle, waits out a pause, or waits on an exchange the stand-in holds.
  void linkSecond(std::chrono::seconds d = 1s) {
    clock.advance(d);
    platform::MainQueue::runUntilIdle();
    link->waitQuiet([&] { return size_t{user && user->sessionStatus() == kv::kSessionOnline ? 1u : 0u}; },
                    [&] { return user && user->writeLaneBusy(); }, sessiontest::kPassLimit);
    platform::MainQueue::runUntilIdle();
  }
  int linkSecondsUntil(const std::function<bool()>& done, int limit) {
    int n = 0;
    for (; !done() && n < limit; ++n) linkSecond();
    return n;
  }
  // As linkSecondsUntil, ten seconds at a time while the writes only wait out a pause (a
  // try then starts up to nine seconds late): for what needs many tries, not their times.
  void linkPausesUntil(const std::function<bool()>& done, int limitSeconds) {
    for (int n = 0; !done() && n < limitSeconds;) {
      const auto step = writesWaitOutAPause() ? 10s : 1s;
      linkSecond(step);
      n += static_cast<int>(step.count());
    }
  }
  // A picture whose upload meets `fault` (the stand-in knows an upload by its size).
  kv::model::Image faultyPicture(uint8_t shade, const UploadFault& fault) {
    const kv::model::Image photo = picture(16, shade);
    const auto jpeg = kv::encodeJpeg(photo, 0.5);
    EXPECT_TRUE(jpeg);
    if (jpeg) server.setUploadFault(jpeg->size(), fault);
    return photo;
  }
  // Sends a moment titled `title`, which the service fails meanwhile, and lets the line set it
  // aside: its row, still pending, or none when it did not go so.
  std::optional<kv::model::TopicInfo> momentSetAside(kv::MyCameraUser& u, const std::string& title) {
    const bool sent = u.sendNiceMoment(title, "0", "", {}, "5", "3") == 0;
    EXPECT_TRUE(sent);
    linkPausesUntil([&] { return fs::exists(outbox::asideFileFor(kPhone)); }, 1500);
    outboxRan();
    const std::vector<std::string> aside = keptActions(outbox::asideFileFor(kPhone));
    EXPECT_EQ(aside, std::vector<std::string>{"moment " + title});
    const auto rows = topics->memCacheArray();
    EXPECT_EQ(rows.size(), 1u) << "its row still pending";
    if (!sent || aside != std::vector<std::string>{"moment " + title} || rows.size() != 1) return std::nullopt;
    return rows.front();
  }
  // The moments the service holds whose theme is `title`.
  size_t publishedTitled(const std::string& title) {
    size_t n = 0;
    const json data = server.accountData(kPhone);
    for (const auto& t : data.value("topics", json::array())) {
      n += t.value("theme", "") == platform::base64Encode(title);
    }
    return n;
  }
  void forgetTries() {
    std::lock_guard lock(timesMutex);
    times.clear();
    taken.clear();
  }

  std::shared_ptr<kvtest::VirtualLink> link;
};

}  // namespace outboxschedule
