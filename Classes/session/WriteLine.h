// The rules of the line of the teacher's writes (chat messages and leave answers, comments,
// likes, deletions, a lecture's comments, and moments), in one place: each account's order,
// the pause after a try the service did not answer and what ends it, the time-out the writes
// learn from a slow service, the tries that count toward setting a write aside, and what a
// write set aside and asked once more becomes.
//
// It holds no request, sends nothing and starts no thread: the worker, the writes' lane and
// the moments feed it what each try met and ask it when the next may go. What it keeps of
// one write (WriteLine::Place) travels with that write, and the counted tries with its
// outbox entry (Outbox.h), so they add up across sign-ins and starts.
//
// No write holds its account's line for good. Whatever a try meets while the service answers
// the session's other requests, the write either learns to wait long enough or counts toward
// being set aside, and then the writes behind it go on:
// - a time-out (a slow answer, or a body still going out over a slow uplink) teaches its kind
//   of exchange a longer one (noteExchange), so the next try waits longer; once that kind
//   waits the longest there is, a try that meets it counts;
// - anything else not answered (no connection, a connection that never came within its
//   time-out, a reset, an HTTP error, a page from something between) counts;
// - a try told that the session is gone (72) says nothing of the write and counts nothing,
//   unless the session plainly stands: the try was the line's first since a sign-in, or the
//   write met 72 before under the same sign-in while the service went on answering the
//   session's other requests. Then the 72 is the write's own and counts (the next sign-in,
//   or the next try, would only meet it again);
// - only a try cut on this side (a stop, the teacher's deletion) always counts nothing.
// What one kind of exchange learned, another does not unlearn: a quick upload token leaves a
// slow chunk's time-out as it is. What the kinds learned (Lessons) belongs to the process, not
// to one session: a reconnect, a sign-out and sign-in, or a session object made again goes on
// from it; only a restart of the process starts from the binding's own time-outs again.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class WriteLine {
 public:
  // The platform clock's monotonic time (Clock::monotonicNow).
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // A write the service did not answer in this many tries it plainly could have taken,
  // spanning at least this long, is one it cannot take: it is set aside, and the writes
  // behind it go on.
  static constexpr int kSetAsideAfterTries = 10;
  static constexpr std::chrono::minutes kSetAsideSpan{10};
  // The pause after a try not answered: 2 s, doubled at each further miss up to the
  // longest, so a service that is down is not asked every second.
  static constexpr std::chrono::seconds kFirstPause{2};
  static constexpr std::chrono::seconds kLongestPause{60};
  // The exchange's time-out of the web binding, and the longest the writes learn.
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
  static constexpr std::chrono::milliseconds kLongestTimeout{60000};
  // A count read back from a kept file beyond this is not ours.
  static constexpr int kMaxCountedTries = 1000000;

  // The tries of one write that count toward setting it aside, kept with it in its outbox
  // entry: their count and when the first of them began, in whole seconds since 1970 of the
  // wall clock (0: none yet), the one clock a later process shares.
  struct Tries {
    int counted = 0;
    int64_t firstCounted = 0;
    bool operator==(const Tries&) const = default;
  };

  // What the line keeps of one write while it is in this process's line.
  struct Place {
    Tries tries;
    // The count of the service's other answers when it was last tried (or put in line).
    uint64_t answersAtLastTry = 0;
    // The line's sign-in its last try in this process went under (0: none), and whether
    // that try was answered 72.
    uint64_t signInAtLastTry = 0;
    bool sessionGoneAtLastTry = false;
    // Set aside earlier and asked once more at a sign-in: whatever the service says, it is
    // not put back in line.
    bool aside = false;
  };

  // What a try began with (begin): whether the session was online, the count of the
  // service's other answers then and whether the last of them was none (an outage), whether
  // it answered any since the write's try before, and when (both clocks).
  struct Try {
    bool online = false;
    uint64_t answersBefore = 0;
    bool outageAtStart = false;
    bool othersSince = false;
    // The line's first try since a sign-in: its session is new.
    bool afterSignIn = false;
    // The write's try before was answered 72 under the same sign-in, which still stands.
    bool goneBeforeInThisSession = false;
    TimePoint began{};
    int64_t beganWall = 0;
  };

  // What a try met.
  enum class Met {
    // The service took or refused it: its own word, never asked again.
    Answered,
    // It leaves without an answer: a like that may have reached the service (a second one
    // could be read as taking the first back).
    LeftUnanswered,
    // Not answered (no connection, a reset, HTTP 5xx, a page from something between, a
    // time-out at the longest its kind of exchange waits...), though the service could have
    // taken it: it counts toward setting the write aside.
    Missed,
    // It met its time-out, and its kind of exchange waits longer from now on: the next try
    // gets the longer time-out, and this one counts nothing.
    Learned,
    // Answered that the session is gone (72): nothing said of the write, and it counts
    // nothing, unless the session plainly stands: the try was the line's first since a
    // sign-in (Try::afterSignIn), or the write met 72 before under the same sign-in and the
    // service answered the session's other requests since. Then the 72 is the write's own,
    // and it counts as a miss.
    SessionGone,
    // Not answered, and nothing said of the write: cut on this side (a stop, a deletion).
    // It counts nothing.
    MissedUnclear,
  };
  // What a try of several exchanges met (a moment: its pictures' tokens and chunks, then
  // "send_topic"): a cut says nothing of the write; else a time-out that taught a longer one
  // lets the next try wait for it; else a miss counts. A 72 ranks between a cut and a lesson:
  // the session is gone whatever else the try met.
  static Met together(Met a, Met b);

  // What one exchange of the writes met, for noteExchange.
  struct Exchanged {
    bool answered = false;  // taken or refused: the service's own word
    bool timedOut = false;  // its time-out came first: out whole, or while its body went out
    bool unclear = false;   // cut on this side
    bool sessionGone = false;  // answered that the session is gone (72)
    Duration elapsed{};
    std::chrono::milliseconds used{0};  // the time-out it had
  };

  // What the writes' kinds of exchange learned (timeoutSeconds, noteExchange), shared by the
  // lines that use it: the process's own (processLessons) outlives any one session.
  class Lessons {
   public:
    double timeoutSeconds(std::string_view kind, double fallback) const;
    Met noteExchange(std::string_view kind, const Exchanged& e);
    std::chrono::milliseconds learnedTimeout(std::string_view kind) const;

   private:
    mutable std::mutex mutex_;  // guards learned_; nothing else is taken under it
    // By kind of exchange; none: the binding's own. The kinds are the writes' actions.
    std::map<std::string, std::chrono::milliseconds, std::less<>> learned_;
  };
  // The process's lessons, kept for the life of the process.
  static std::shared_ptr<Lessons> processLessons();

  // A line that learns into `lessons` (a line of its own: lessons of its own).
  explicit WriteLine(std::shared_ptr<Lessons> lessons = std::make_shared<Lessons>());
  WriteLine(const WriteLine&) = delete;
  WriteLine& operator=(const WriteLine&) = delete;

  // What becomes of the write.
  enum class Next {
    Leaves,      // out of the line, and of the outbox or the writes set aside
    GoesAgain,   // first in line again, after `pause`
    SetAside,    // moved beside the outbox; the writes behind it go on
    StaysAside,  // asked once more and not answered: it stays set aside, out of the line
  };
  struct Verdict {
    Next next = Next::Leaves;
    // Its counted tries changed: kept with it in its outbox entry.
    bool triesChanged = false;
    // GoesAgain: the pause before the next try of the line.
    std::chrono::seconds pause{0};
  };

  // A try of the write at `place` begins now: what it began with, and the write's place
  // notes it.
  Try begin(Place& place, bool online, TimePoint now, int64_t wallNow);
  // The try `t` of the write at `place` met `met` (at `now`): what becomes of the write,
  // its counted tries, and the line's pause.
  Verdict settle(Place& place, const Try& t, Met met, TimePoint now);

  // The write at the head of the line left it otherwise (withdrawn, its account left): the
  // next write's first miss pauses 2 s again, and no pause holds it now.
  void headLeft();
  // A sign-in (the service answered it): the writes go at the worker's first pass, and the
  // first try of the line from then on is one right after a sign-in (Try::afterSignIn).
  void signedIn();

  // The session's other requests (the chat poll, the keep-alive, an upload) were answered or
  // not. An answer ends a pause that began in an outage. True when it was an answer.
  bool othersAnswered(bool answered);
  // The count of those answers: a write put in line notes it (Place::answersAtLastTry).
  uint64_t answers() const;

  // Whether the line may hand its next write to the wire at `now`: a pause runs its length,
  // unless it began while the service answered nothing at all (an outage), which its first
  // answer since ends.
  bool mayGo(TimePoint now) const;
  bool paused(TimePoint now) const;

  // The time-out of the writes' exchanges of one kind (`kind`: the action, "uploadfile" for a
  // picture's chunk, "get_uploadfile_token", "send_topic", a queued write's), in seconds:
  // `fallback` (the binding's own) until an exchange of that kind met its time-out; then
  // twice the time-out it had, at most kLongestTimeout, until one of the same kind is
  // answered within the default. Another kind's answer lowers nothing. Kept in the line's
  // Lessons.
  double timeoutSeconds(std::string_view kind, double fallback) const;
  // An exchange of `kind` met `e`: what it means for its try (Answered, Learned, Missed,
  // SessionGone or MissedUnclear), and what the kind learns from it. A time-out teaches twice the time-out
  // the exchange had (several at once, a moment's uploads, learn no more than one would);
  // a time-out of an exchange that already had the longest teaches nothing, and misses.
  Met noteExchange(std::string_view kind, const Exchanged& e);
  // The time-out the kind learned (zero: the binding's own).
  std::chrono::milliseconds learnedTimeout(std::string_view kind) const;

  // Where the writes an account's sign-in claims from its files go in `line`: those kept from
  // earlier sessions first, in the order they were written, ahead of whatever the account
  // queued since (written later); those set aside, asked once more, after every write in
  // line.
  template <class Line, class IsWrite>
  static void placeClaimed(Line& line, const std::vector<typename Line::value_type>& kept,
                           const std::vector<typename Line::value_type>& asked, IsWrite isWrite) {
    line.insert(line.begin(), kept.begin(), kept.end());
    auto after = line.begin();
    for (auto it = line.begin(); it != line.end(); ++it) {
      if (isWrite(*it)) after = std::next(it);
    }
    line.insert(after, asked.begin(), asked.end());
  }
  // The write the writes' lane takes next from `line`: the first write in line, once it is
  // on disk; none behind it goes before it.
  template <class Line, class IsWrite, class OnDisk>
  static typename Line::iterator nextWrite(Line& line, IsWrite isWrite, OnDisk onDisk) {
    const auto it = std::find_if(line.begin(), line.end(), isWrite);
    if (it == line.end() || !onDisk(*it)) return line.end();
    return it;
  }

 private:
  void restartPause();  // under mutex_

  mutable std::mutex mutex_;  // guards every field below; nothing else is taken under it
  uint64_t answers_ = 0;
  bool othersAnswering_ = false;  // false until the service answers: nothing tells an outage
  TimePoint retryAt_{};
  std::chrono::seconds pause_{kFirstPause};
  bool pauseInOutage_ = false;
  uint64_t pauseAnswers_ = 0;
  bool signedIn_ = false;  // a sign-in since the line's last try began
  uint64_t signIns_ = 0;    // the sign-ins so far
  const std::shared_ptr<Lessons> lessons_;  // never null; its own lock, not taken under mutex_
};

}  // namespace kv
