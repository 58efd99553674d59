// How long the chat poll takes to store one reply's messages: 200 messages in one unit
// of work, into a store that holds 10,000 rows already, through the session's own
// storing routine (duplicate check, numbering, one transaction, durable commit).
// Goal: at most 10 ms a batch on a developer's machine. Run by hand:
//   kv_chat_store_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Classes/model/ChatInfo.h"
#include "Classes/model/KinderviewStore.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/SDImageCache.h"
#include "Platform/Core/CredentialStore.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/NotificationCenter.h"
#include "Platform/Core/Paths.h"
#include "Platform/Core/Reachability.h"
#include "Platform/Core/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

// Rows already in the store before timing starts.
constexpr int kStored = 10000;
constexpr int kBatch = 200;

// Stores nothing: set and remove report success, and get always returns no value.
class NoCredentials : public platform::CredentialStore {
 public:
  bool set(const std::string&, const std::string&) override { return true; }
  std::optional<std::string> get(const std::string&) const override { return std::nullopt; }
  bool remove(const std::string&) override { return true; }
};

// Builds kBatch messages whose remote indexes run from first to first+kBatch-1 as text.
std::vector<kv::model::ChatMessage> batch(int first) {
  std::vector<kv::model::ChatMessage> out;
  for (int i = 0; i < kBatch; ++i) {
    kv::model::ChatMessage m;
    m.index = std::to_string(first + i);
    m.senderIndex = "3";
    m.receiverIndex = "17";
    m.status = "0";
    m.groupIndex = "-1";
    m.content = "message number " + std::to_string(first + i) + " with some text in it";
    out.push_back(std::move(m));
  }
  return out;
}

void BM_StorePolledMessages(benchmark::State& state) {
  // A directory per process id keeps concurrent runs apart. Leftovers from an earlier run are
  // removed first.
  const fs::path root = fs::temp_directory_path() / ("kv-chat-store-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  platform::Paths::setDataRoot(root);
  platform::MainQueue::bindToCurrentThread();
  auto opened = platform::ObjectStore::open(root / kv::model::kStoreName, kv::model::kinderviewModel());
  if (!opened.store) {
    // Reports why the store failed to open and skips the benchmark instead of running without one.
    state.SkipWithError(opened.status.message.c_str());
    return;
  }
  auto store = opened.store;
  platform::UserDefaults defaults(root / "prefs.plist");
  NoCredentials credentials;
  platform::NotificationCenter center;
  kv::SDImageCache cache("bench", root / "caches", &center);
  kv::MyCameraUser::Environment env;
  env.defaults = &defaults;
  env.credentials = &credentials;
  env.center = &center;
  env.imageCache = &cache;
  env.store = store;
  // The factory returns an empty monitor.
  env.makeReachabilityMonitor = [](platform::NotificationCenter&) {
    return std::unique_ptr<platform::ReachabilityMonitor>();
  };
  auto user = std::make_unique<kv::MyCameraUser>(env);

  // The preload is 50 batches with indexes from 1000000 to 1009999, so they can never collide with
  // the timed batches, which start at 0.
  for (int at = 0; at < kStored; at += kBatch) user->updateChatInfoContext(batch(1000000 + at));
  int next = 0;
  for (auto _ : state) {
    // This call is the only timed work. Each iteration uses new indexes, so the duplicate check
    // never drops any of the 200.
    const auto stored = user->updateChatInfoContext(batch(next));
    if (!stored || stored->size() != kBatch) state.SkipWithError("not stored");
    state.PauseTiming();
    // Back to 10,000 rows for the next batch.
    store->saveAndWait([&](platform::ObjectContext& ctx) {
      return ctx.deleteWhere(kv::model::ChatInfo::kEntity, platform::Predicate::greater("localIndex", kStored))
          .has_value();
    });
    next += kBatch;
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(kStored);
  // Teardown order: the user first, then pending main-queue work, then the store, and only then
  // the files.
  user.reset();
  platform::MainQueue::runUntilIdle();
  store.reset();
  fs::remove_all(root);
}
BENCHMARK(BM_StorePolledMessages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
