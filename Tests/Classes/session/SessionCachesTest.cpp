// Readers copy the session's caches while other threads refresh them: every copy is a
// whole list, and the sanitizers see no race or use after free.
#include <atomic>
#include <thread>

#include "SchoolFixture.h"

namespace {

using nlohmann::json;

class SessionCachesTest : public sessiontest::SchoolFixture {};

TEST_F(SessionCachesTest, ReadersCopyNoticesAndContactsWhileOthersRefreshThem) {
  json notices = json::array(), parents = json::array();
  for (int i = 0; i < 6; ++i) {
    notices.push_back(
        {{"index", std::to_string(i)}, {"notifytype", "0"}, {"sendtime", "2026-01-01 09:00:0" + std::to_string(i)}});
    parents.push_back({{"index", std::to_string(100 + i)}, {"name", "P"}, {"babyindex", {"301"}}});
  }
  server.setAccountData(sessiontest::kPhone, {{"notices", notices}, {"contacts", {{"6", parents}}}});
  auto& u = signedIn();

  std::atomic<bool> stop{false};
  std::atomic<size_t> copies{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto n = u.noticeArray();
        const auto p = u.linkParentArray();
        const auto f = u.familyMembersArray();
        // A refresh is seen whole or not at all: 0 or 6 notices per call made.
        EXPECT_EQ(n.size() % 6, 0u);
        EXPECT_TRUE(p.empty() || p.size() == 6) << p.size();
        for (const auto& notice : n) EXPECT_TRUE(notice.notifyID.has_value());
        for (const auto& person : p) EXPECT_EQ(person.name, "P");
        copies += 1;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&] {
      for (int k = 0; k < 15; ++k) {
        int64_t error = 0;
        u.getNotify(sessiontest::kPhone, "", "", "8", "0", "0", k % 2 == 0, error);
        u.getLinkMan("301", true, error, 6);
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(copies.load(), 0u);
  EXPECT_EQ(u.linkParentArray().size(), 6u);
}

}  // namespace
