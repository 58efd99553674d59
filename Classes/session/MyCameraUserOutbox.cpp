// What the teacher wrote outlives the session it was written in: the leaves (the
// application's end, a sign-out, another account's sign-in) hand the writes the service
// has not taken to the account's kept file, and the account's next sign-in sends them
// first.
#include <map>

#include "Classes/model/KinderviewStore.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/MainQueue.h"
#include "Platform/Core/ObjectStore.h"
#include "Platform/Core/SerialQueue.h"

namespace kv {
namespace {

constexpr const char* kKeptWritesTag = "MyCameraUser";
// How long the store's close waits for the worker to end: it ends at its next look once
// the end has cut its exchange, so this only bounds the end when it does not.
constexpr auto kStoreCloseWait = std::chrono::milliseconds(1000);

}  // namespace

void MyCameraUser::keepLeaving(std::vector<Leaving> leaving, std::optional<outbox::Courier> courier,
                               std::chrono::steady_clock::time_point deadline) {
  if (leaving.empty()) return;
  outbox::queue().async([leaving = std::move(leaving), courier = std::move(courier), deadline]() mutable {
    // By number, each in the order its writes were made.
    std::vector<std::string> phones;
    std::map<std::string, std::vector<KeptWrite>> writes;
    for (Leaving& l : leaving) {
      if (l.write.moment) {
        // The JPEGs as they are uploaded: those encoded already, the others now.
        for (size_t i = 0; i < l.jpegs.size(); ++i) {
          if (l.jpegs[i]) {
            l.write.moment->jpegs.push_back(*l.jpegs[i]);
          } else if (l.photos && i < l.photos->size()) {
            if (auto jpeg = encodeJpeg((*l.photos)[i], 0.5)) l.write.moment->jpegs.push_back(std::move(*jpeg));
          }
        }
      }
      if (!writes.count(l.phone)) phones.push_back(l.phone);
      writes[l.phone].push_back(std::move(l.write));
    }
    for (const std::string& phone : phones) {
      std::vector<KeptWrite>& mine = writes[phone];
      if (courier && courier->phone == phone) mine = outbox::deliver(*courier, std::move(mine), deadline);
      if (!mine.empty() && !outbox::keep(phone, mine)) {
        platform::logError(kKeptWritesTag, std::to_string(mine.size()) + " write(s) could not be kept");
      }
    }
  });
}

std::function<void(int64_t)> MyCameraUser::keptCallback(const std::string& action) {
  if (action != "del_topic") return nullptr;
  // As deleteNiceMoment's: an accepted deletion rebuilds the lists from the store.
  return [this](int64_t code) {
    if (code == 0) postOnMain(kReloadNiceMoment);
  };
}

void MyCameraUser::leaveAccount(const std::string& phone) {
  std::vector<Leaving> leaving;
  requestsMutexQueue_->sync([&] { leaving = takeQueuedWrites(phone); });
  for (auto& m : leavePublications(phone, false)) leaving.push_back(std::move(m));
  if (!leaving.empty()) {
    platform::logInfo(kKeptWritesTag, "another account signed in: " + std::to_string(leaving.size()) +
                                          " write(s) of the one that left are kept for it");
  }
  keepLeaving(std::move(leaving));
}

void MyCameraUser::takeKeptWrites(uint64_t account, const std::string& phone) {
  // The leaves asked for before this sign-in hand their writes to the kept files first
  // (from requestsMutexQueue), so a sign-in right after a sign-out finds them.
  requestsMutexQueue_->sync([] {});
  std::vector<KeptWrite> kept;
  outbox::queue().sync([&] { kept = outbox::take(phone); });
  if (kept.empty()) return;
  std::vector<std::shared_ptr<Request>> requests;
  std::vector<KeptWrite::Moment> moments;
  for (KeptWrite& write : kept) {
    if (write.moment) {
      moments.push_back(std::move(*write.moment));
      continue;
    }
    auto r = std::make_shared<Request>();
    r->json = std::move(write.text);
    r->action = std::move(write.action);
    r->callback = keptCallback(r->action);
    r->account_ = account;
    r->phone_ = phone;
    requests.push_back(std::move(r));
  }
  // Ahead of whatever this account queued since (a worker reconnecting keeps its
  // requests): they were written before. The worker starts once this sign-in returns.
  requestsMutexQueue_->sync([&] {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) requestArray_.push_front(*it);
  });
  for (auto& moment : moments) publishKept(account, phone, std::move(moment));
}

void MyCameraUser::closeStoreAfterWorker() {
  // The process's store, which the application opened; one a caller gave the session is
  // that caller's to close.
  std::shared_ptr<platform::ObjectStore> store = model::sharedStore();
  if (!store) return;
  // Holds the store and the count of workers, nothing of the session: the exit runs it
  // whatever has become of the session by then.
  platform::SerialQueue::shared("objectStoreEnd").async([runs = workerRuns_, store] {
    {
      std::unique_lock lock(runs->mutex);
      runs->ended.wait_for(lock, kStoreCloseWait, [&] { return runs->running == 0; });
    }
    store->close();
  });
}

}  // namespace kv
