#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Classes/session/WriteLine.h"

namespace platform {
class CancellableHttpClient;
}  // namespace platform

namespace kv {

class MyCameraUser;

// One action queued for the session's worker. The caller fills `json`, `action`,
// `sync` and `callback` before handing it to MyCameraUser::addJsonRequest and keeps
// its own reference while it waits.
//
// The reply travels with the request it answers, so a waiting caller takes its own
// reply and never another caller's, whatever the order in which callers wake.
class Request {
 public:
  std::string json;    // the complete JSON request text
  std::string action;  // the action's name, a label for the log and handledRequest
  bool sync = false;   // the caller waits in addJsonRequest until the request is done
  // Called on the worker's thread with the reply's error code, when a reply came, or
  // with -1 when its account signed out before it could be sent (unless it is one of the
  // teacher's writes, which stays in that account's outbox instead, see Outbox.h).
  std::function<void(int64_t)> callback;

  // Stops a waiting caller: addJsonRequest returns, and a request still queued is
  // taken out so it is never sent after its caller gave up.
  void setCancel();
  bool cancel() const;
  // Set by the worker when the request was sent (reply or not), or when it was
  // released without being sent (sign-out, end of the worker).
  bool excuteComplete() const;
  // The "response" object of this request's own reply; none when no reply came or
  // the request was released unsent.
  std::optional<nlohmann::json> response() const;

 private:
  friend class MyCameraUser;
  void complete(std::optional<nlohmann::json> reply);
  // The worker is done with it on the wire: `done` when the service answered it (or it is
  // a like that may have landed, never sent again). Wakes a leave's turn waiting for it.
  void settle(bool done);
  // Waits for settle() until `deadline` of the platform's clock: whether it was done,
  // none when the worker has not settled it by then.
  std::optional<bool> waitSettled(std::chrono::steady_clock::time_point deadline);
  // Ends the exchange of a write on the wire (for good: nothing of it starts again).
  void cutWire(bool forGood);

  // Guards the six fields below and wireClient_; no other lock of the session is taken
  // while it is held.
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool cancel_ = false;
  bool complete_ = false;
  std::optional<nlohmann::json> response_;
  bool settled_ = false;
  bool done_ = false;
  // Settled without having gone on the wire (its lane found its account or worker gone):
  // a leave's turn sends it as any write in line.
  bool neverSent_ = false;
  // The account its text was written for (MyCameraUser::currentAccount of the session
  // its id names): it goes out with that account's session id of the moment it is sent,
  // never under another account. Set by addJsonRequest before the request is queued.
  uint64_t account_ = 0;
  // That account's number: where a write it could not go out under is kept.
  std::string phone_;
  // It was on the wire when its exchange was cut (a sign-out, the worker replaced): it may
  // have reached the service. Touched only on the session's requestsMutexQueue.
  bool cut_ = false;
  // A leave (a sign-out, the end, another account's sign-in) took it while it was on the
  // wire: the worker settles it and puts it back nowhere. On requestsMutexQueue only.
  bool left_ = false;
  // One of the teacher's writes: its name in its account's outbox (Outbox.h), where it
  // is from before it is queued until the service has answered it. Set before it is queued.
  std::string keptId_;
  // Its write is in the outbox's file (or could not be: logged); before that the worker
  // waits for the outbox's queue rather than send it. Its keep is given to that queue
  // before the request can be taken from the list, so the wait always finds it.
  std::atomic<bool> onDisk_{false};
  // A write's exchange runs on a client of its own, which no leave cuts: a leave waits for
  // its answer (and cuts it only at the end of its turn), so a write on its way is never
  // sent beside itself. Under mutex_.
  std::shared_ptr<platform::CancellableHttpClient> wireClient_;
  // What the line of writes keeps of it (WriteLine.h): its counted tries (restored from its
  // outbox entry when it was kept from an earlier session), the service's answers at its last
  // try, and whether it is a write set aside asked once more at a sign-in of its account
  // (whatever the service says it is not put back in line; answered, it leaves the writes
  // set aside). The writes' lane alone touches it once it is queued.
  WriteLine::Place place_;
  // A moment's place in its account's line of writes: when the writes' lane takes it, the
  // moment of the same outbox name (keptId_) uploads its pictures and sends "send_topic"
  // (its own exchange on the wire is another Request). Done (complete) once the moment
  // needs the lane no more: answered, set aside, withdrawn, or gone with its account.
  bool moment_ = false;
};

}  // namespace kv
