#include "Classes/session/WriteLine.h"

#include <utility>

namespace kv {

std::shared_ptr<WriteLine::Lessons> WriteLine::processLessons() {
  // Kept for the life of the process, as the sessions that share it may be.
  static const auto* const lessons = new std::shared_ptr<Lessons>(std::make_shared<Lessons>());
  return *lessons;
}

WriteLine::WriteLine(std::shared_ptr<Lessons> lessons)
    : lessons_(lessons ? std::move(lessons) : std::make_shared<Lessons>()) {}

WriteLine::Try WriteLine::begin(Place& place, bool online, TimePoint now, int64_t wallNow) {
  std::lock_guard lock(mutex_);
  Try t;
  t.online = online;
  t.answersBefore = answers_;
  t.outageAtStart = !othersAnswering_;
  t.othersSince = answers_ != place.answersAtLastTry;
  t.afterSignIn = std::exchange(signedIn_, false);
  t.goneBeforeInThisSession =
      place.sessionGoneAtLastTry && place.signInAtLastTry != 0 && place.signInAtLastTry == signIns_;
  place.signInAtLastTry = signIns_;
  t.began = now;
  t.beganWall = wallNow;
  place.answersAtLastTry = answers_;
  return t;
}

WriteLine::Verdict WriteLine::settle(Place& place, const Try& t, Met met, TimePoint now) {
  std::lock_guard lock(mutex_);
  Verdict v;
  if (met == Met::Answered || met == Met::LeftUnanswered) {
    // Out of the line (and of the writes set aside, for one asked once more).
    v.next = Next::Leaves;
    restartPause();
    return v;
  }
  if (place.aside) {
    // Asked once more: not put back in line, whatever the service said.
    v.next = Next::StaysAside;
    restartPause();
    return v;
  }
  // A try counts only when the service could have taken it: the session was online (a
  // worker runs), the service answered its other requests since the write's try before (no
  // outage), and what it met was a miss, not a time-out that taught a longer one nor a cut.
  // A 72 is a miss where the session plainly stands: to the first try after a sign-in (the
  // session had only just begun), or again under the same sign-in while the service answered
  // the rest since. A write the service answers so every time would otherwise end every
  // session, or hold its line, for good.
  place.sessionGoneAtLastTry = met == Met::SessionGone;
  const bool missed = met == Met::Missed || (met == Met::SessionGone && (t.afterSignIn || t.goneBeforeInThisSession));
  if (missed && t.online && t.othersSince) {
    // The span starts again from a try that began before the first counted one: the wall
    // clock was set back meanwhile (a boot clock corrected), and the old start would keep
    // the span from ever passing.
    if (place.tries.counted == 0 || place.tries.firstCounted <= 0 || t.beganWall < place.tries.firstCounted) {
      place.tries.counted = 0;
      place.tries.firstCounted = t.beganWall;
    }
    if (place.tries.counted < kMaxCountedTries) ++place.tries.counted;
    v.triesChanged = true;
    const auto span = std::chrono::seconds(t.beganWall - place.tries.firstCounted);
    if (place.tries.counted >= kSetAsideAfterTries && span >= kSetAsideSpan) {
      v.next = Next::SetAside;
      restartPause();
      return v;
    }
  }
  // First in line again after its pause, which runs its length unless it began while the
  // service answered nothing (the last of the session's other requests not answered when
  // the try went out): then the service's first answer since the try ends it.
  v.next = Next::GoesAgain;
  v.pause = pause_;
  pauseInOutage_ = t.outageAtStart;
  pauseAnswers_ = t.answersBefore;
  retryAt_ = now + pause_;
  pause_ = std::min<std::chrono::seconds>(pause_ * 2, kLongestPause);
  return v;
}

void WriteLine::restartPause() {
  pause_ = kFirstPause;
  retryAt_ = {};
  pauseInOutage_ = false;
}

void WriteLine::headLeft() {
  std::lock_guard lock(mutex_);
  restartPause();
}

void WriteLine::signedIn() {
  std::lock_guard lock(mutex_);
  restartPause();
  othersAnswering_ = true;
  signedIn_ = true;
  ++signIns_;
  ++answers_;
}

bool WriteLine::othersAnswered(bool answered) {
  std::lock_guard lock(mutex_);
  othersAnswering_ = answered;
  if (answered) ++answers_;
  return answered;
}

uint64_t WriteLine::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

bool WriteLine::mayGo(TimePoint now) const {
  std::lock_guard lock(mutex_);
  if (pauseInOutage_ && answers_ != pauseAnswers_) return true;
  return now >= retryAt_;
}

bool WriteLine::paused(TimePoint now) const {
  return !mayGo(now);
}

WriteLine::Met WriteLine::together(Met a, Met b) {
  // The order of what a try says: a cut says nothing, then a lesson, then a miss.
  const auto rank = [](Met m) {
    switch (m) {
      case Met::MissedUnclear:
        return 5;
      case Met::SessionGone:
        return 4;
      case Met::Learned:
        return 3;
      case Met::Missed:
        return 2;
      case Met::LeftUnanswered:
        return 1;
      case Met::Answered:
        return 0;
    }
    return 0;
  };
  return rank(a) >= rank(b) ? a : b;
}

double WriteLine::Lessons::timeoutSeconds(std::string_view kind, double fallback) const {
  std::lock_guard lock(mutex_);
  const auto it = learned_.find(kind);
  return it != learned_.end() ? static_cast<double>(it->second.count()) / 1000.0 : fallback;
}

WriteLine::Met WriteLine::Lessons::noteExchange(std::string_view kind, const Exchanged& e) {
  std::lock_guard lock(mutex_);
  if (e.answered) {
    // Only an answer of the same kind within the default lowers what the kind learned.
    if (e.elapsed <= kDefaultTimeout) {
      if (const auto it = learned_.find(kind); it != learned_.end()) learned_.erase(it);
    }
    return Met::Answered;
  }
  if (e.unclear) return Met::MissedUnclear;
  if (e.sessionGone) return Met::SessionGone;
  if (!e.timedOut) return Met::Missed;
  // Twice what this exchange had: exchanges at the same time (a moment's uploads) that all
  // meet the same time-out double it once, not once each.
  const auto had = e.used.count() > 0 ? e.used : std::chrono::milliseconds(kDefaultTimeout);
  const auto next = std::min<std::chrono::milliseconds>(had * 2, kLongestTimeout);
  auto it = learned_.find(kind);
  if (it == learned_.end()) {
    it = learned_.emplace(std::string(kind), next).first;
  } else if (next > it->second) {
    it->second = next;
  }
  // The next try waits longer than this one did: it learned. At the longest, it missed.
  return it->second > had ? Met::Learned : Met::Missed;
}

std::chrono::milliseconds WriteLine::Lessons::learnedTimeout(std::string_view kind) const {
  std::lock_guard lock(mutex_);
  const auto it = learned_.find(kind);
  return it != learned_.end() ? it->second : std::chrono::milliseconds(0);
}

double WriteLine::timeoutSeconds(std::string_view kind, double fallback) const {
  return lessons_->timeoutSeconds(kind, fallback);
}

WriteLine::Met WriteLine::noteExchange(std::string_view kind, const Exchanged& e) {
  return lessons_->noteExchange(kind, e);
}

std::chrono::milliseconds WriteLine::learnedTimeout(std::string_view kind) const {
  return lessons_->learnedTimeout(kind);
}

}  // namespace kv
