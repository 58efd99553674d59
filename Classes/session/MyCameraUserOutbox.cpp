// What the teacher wrote is on disk until the web service has it: the leaves (the
// application's end, a sign-out, another account's sign-in) give her writes one turn over
// the session they leave, and the account's next sign-in sends first what is still in
// its outbox.
#include "Classes/model/KinderviewStore.h"
#include "Classes/model/TopicInfoManager.h"
#include "Classes/session/MyCameraUser.h"
#include "Classes/session/Outbox.h"
#include "Platform/Core/Clock.h"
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

void MyCameraUser::keepLeaving(std::vector<Leaving> leaving, std::shared_ptr<outbox::Held> held,
                               std::optional<outbox::Courier> courier,
                               std::chrono::steady_clock::time_point deadline,
                               std::shared_ptr<outbox::TurnTicket> turn, bool forGood) {
  if (leaving.empty()) return;
  outbox::queue().async([leaving = std::move(leaving), held, courier = std::move(courier), deadline,
                         turn = std::move(turn), forGood] {
    // A write on the wire is never cut by the leave itself: its answer decides, and it is
    // waited for until the deadline. One in hand is done and never sent again; one the
    // worker has not settled by then has its exchange cut now and stays in the outbox,
    // keeping the others behind it. A moment's "send_topic" likewise, for the moments.
    bool wireOpen = false;
    bool momentWireOpen = false;
    // The turn is the courier's number's; the others' writes only wait for their sign-in.
    std::vector<std::string> ids;
    std::vector<std::string> momentIds;
    const auto mine = [&](const Leaving& l) { return courier && l.phone == courier->phone; };
    for (const Leaving& l : leaving) {
      if (!l.wire) {
        if (mine(l)) (l.moment ? momentIds : ids).push_back(l.id);
        continue;
      }
      // A wire is waited for in a turn, or at the end (a moment's "send_topic" a sign-out
      // left on the wire too, whose answer the exit would otherwise cut).
      if (!courier && !forGood) continue;
      const std::optional<bool> done = l.wire->waitSettled(deadline);
      // A moment's "send_topic" is cut only at the end: after a sign-out its answer is
      // read whenever it comes (a deletion the teacher asked for follows it), and its
      // publication keeps it from being sent beside itself.
      if (!done && (forGood || !l.moment)) l.wire->cutWire(forGood);
      bool neverSent = false;
      {
        std::lock_guard lock(l.wire->mutex_);
        neverSent = l.wire->neverSent_;
      }
      if (done.value_or(false)) {
        // Answered: out of the outbox in the turn, which the exit waits for; its
        // publication's own removal may come only after the process has ended.
        if (l.moment) {
          outbox::forget(l.phone, {l.id});
          outbox::forgetAside(l.phone, {l.id});  // one asked once more at its sign-in
        }
      } else if (done && neverSent) {
        // Its lane let it go before it went out: it goes in the turn, first as it was.
        if (mine(l)) (l.moment ? momentIds : ids).push_back(l.id);
      } else if (mine(l) || !courier) {
        (l.moment ? momentWireOpen : wireOpen) = true;  // it stays first in line
      }
    }
    if (courier) {
      if (wireOpen) ids.clear();
      if (!momentWireOpen) ids.insert(ids.end(), momentIds.begin(), momentIds.end());
      if (!ids.empty()) outbox::deliver(*courier, outbox::pick(courier->phone, ids), deadline);
    }
    for (const Leaving& l : leaving) held->release(l.id);
  });
}

std::function<void(int64_t)> MyCameraUser::keptCallback(const std::string& action) {
  if (action != "del_topic") return nullptr;
  // As deleteNiceMoment's: an accepted deletion rebuilds the lists from the store.
  return [this](int64_t code) {
    if (code == 0) postOnMain(kReloadNiceMoment);
  };
}

void MyCameraUser::answeredKept(const std::string& phone, const std::string& id) {
  if (id.empty()) return;
  // Out of the file before the hold goes: a sign-in's claim in between would send it again.
  outbox::queue().sync([&] {
    if (!outbox::forget(phone, {id})) {
      platform::logError(kKeptWritesTag, "an answered write could not leave the outbox; it may go again");
    }
    held_->release(id);
  });
}

void MyCameraUser::setAsideKept(const std::string& phone, const std::string& id, const std::string& action) {
  if (id.empty()) return;
  outbox::queue().sync([&] {
    if (outbox::putAside(phone, id)) {
      platform::logError(kKeptWritesTag, "\"" + action +
                                             "\" set aside: the service did not answer it in ten tries over ten "
                                             "minutes while it answered the rest; the writes behind it go on, and "
                                             "each later sign-in of its account asks it once more for seven days (" +
                                             outbox::asideFileFor(phone).filename().string() + ")");
    } else {
      platform::logError(kKeptWritesTag, "\"" + action + "\" could not be set aside; it stays in the outbox");
    }
    held_->release(id);
  });
}

void MyCameraUser::settleAsideTry(const std::string& phone, const std::string& id, const std::string& action,
                                  bool answered) {
  if (id.empty()) return;
  outbox::queue().sync([&] {
    if (!answered) {
      platform::logInfo(kKeptWritesTag, "\"" + action + "\" set aside, asked once more: not answered; it stays aside");
    } else if (outbox::forgetAside(phone, {id})) {
      platform::logInfo(kKeptWritesTag, "\"" + action + "\" set aside, asked once more: answered; it leaves");
    } else {
      platform::logError(kKeptWritesTag, "an answered write could not leave the writes set aside; it may go again");
    }
    held_->release(id);
  });
}

void MyCameraUser::leaveAccount(const std::string& phone) {
  std::vector<Leaving> leaving;
  requestsMutexQueue_->sync([&] { leaving = takeQueuedWrites(phone); });
  // Its pending rows go with it, as at a sign-out: none shows in the next account's feed.
  const std::vector<model::TopicInfo> rows = pendingRowsOf(phone);
  for (auto& m : leavePublications(phone)) leaving.push_back(std::move(m));
  bool removed = false;
  for (const auto& row : rows) removed = topics().removeMemCacheTopic(row) || removed;
  if (removed) postOnMain(kReloadNiceMoment);
  if (!leaving.empty()) {
    platform::logInfo(kKeptWritesTag, "another account signed in: " + std::to_string(leaving.size()) +
                                          " write(s) of the one that left stay in its outbox");
  }
  keepLeaving(std::move(leaving), held_);
}

void MyCameraUser::takeKeptWrites(uint64_t account, const std::string& phone) {
  // A web exchange has run by now (this sign-in): the guard comes after the set-up of the
  // libraries under it, so it runs before their clean-up at exit.
  outbox::guardTurnsAtExit();
  // The leaves asked for before this sign-in hand their writes to their turns first (from
  // requestsMutexQueue), so a sign-in right after a sign-out finds what the turn left.
  requestsMutexQueue_->sync([] {});
  std::vector<KeptWrite> kept;
  std::vector<KeptWrite> aside;
  const std::shared_ptr<outbox::Held> held = held_;
  outbox::queue().sync([&] {
    // Those in this process's hands already (a reconnect keeps its queue, another session
    // object may have them) are not taken twice; those taken are held from here on, in the
    // same step.
    kept = outbox::claim(phone, outbox::heldInThisProcess);
    for (const KeptWrite& w : kept) held->add(w.id);
    // Then those set aside, asked once more after the writes in line (for seven days
    // from when they were written).
    for (KeptWrite& w : outbox::claimAside(phone, outbox::heldInThisProcess)) {
      held->add(w.id);
      aside.push_back(std::move(w));
    }
  });
  if (kept.empty() && aside.empty()) return;
  // A kept write as a queued request of this account, already on disk.
  auto requestOf = [&](KeptWrite& write) {
    auto r = std::make_shared<Request>();
    r->json = std::move(write.text);
    r->action = std::move(write.action);
    r->callback = keptCallback(r->action);
    r->account_ = account;
    r->phone_ = phone;
    r->keptId_ = std::move(write.id);
    r->onDisk_ = true;
    r->place_.tries = write.tries;  // its tries so far go on counting
    return r;
  };
  // In the order they were written, a moment among them in its place.
  std::vector<std::shared_ptr<Request>> requests;
  for (KeptWrite& write : kept) {
    requests.push_back(write.moment ? publishKept(account, phone, std::move(write), false) : requestOf(write));
  }
  // The worker starts once this sign-in returns.
  const uint64_t answers = line_.answers();
  for (auto& r : requests) r->place_.answersAtLastTry = answers;
  std::vector<std::shared_ptr<Request>> asked;
  std::vector<std::string> dropped;
  for (KeptWrite& write : aside) {
    const std::string id = write.id;
    std::shared_ptr<Request> r = write.moment ? publishKept(account, phone, std::move(write), true) : requestOf(write);
    if (!r) {
      dropped.push_back(id);  // a moment whose row the teacher deleted since
      continue;
    }
    r->place_.aside = true;
    r->place_.answersAtLastTry = answers;
    asked.push_back(std::move(r));
  }
  if (!dropped.empty()) {
    // Out of the writes set aside (the deletion's own removal may have come before this
    // claim's), then let go: no later sign-in or start asks them again.
    outbox::queue().async([phone, dropped, held] {
      if (!outbox::forgetAside(phone, dropped)) {
        platform::logError(kKeptWritesTag, "a deleted moment could not leave the writes set aside");
      }
      for (const std::string& id : dropped) held->release(id);
    });
    platform::logInfo(kKeptWritesTag, std::to_string(dropped.size()) +
                                          " moment(s) set aside whose rows were deleted meanwhile: not asked again");
  }
  requestsMutexQueue_->sync([&] {
    WriteLine::placeClaimed(requestArray_, requests, asked,
                            [](const std::shared_ptr<Request>& r) { return !r->keptId_.empty(); });
  });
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
