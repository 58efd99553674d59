#include "Classes/session/WriteLine.h"

namespace kv {

WriteLine::Try WriteLine::begin(Place& place, bool online, TimePoint now, int64_t wallNow) {
  std::lock_guard lock(mutex_);
  Try t;
  t.online = online;
  t.answersBefore = answers_;
  t.outageAtStart = !othersAnswering_;
  t.othersSince = answers_ != place.answersAtLastTry;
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
  // A try counts only when the service plainly could have taken it: the session was online
  // (a worker runs), the service answered its other requests since the write's try before
  // (no outage), and the request went out whole and did not meet its time-out.
  if (met == Met::Missed && t.online && t.othersSince) {
    if (place.tries.counted == 0 || place.tries.firstCounted <= 0) {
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

double WriteLine::timeoutSeconds(double fallback) const {
  std::lock_guard lock(mutex_);
  return learned_.count() > 0 ? static_cast<double>(learned_.count()) / 1000.0 : fallback;
}

bool WriteLine::noteExchange(bool answered, bool lateAfterWhole, Duration elapsed, std::chrono::milliseconds used) {
  std::lock_guard lock(mutex_);
  if (lateAfterWhole) {
    // Twice what this exchange had: exchanges at the same time (a moment's uploads) that
    // all meet the same time-out double it once, not once each.
    const auto had = used.count() > 0 ? used : kDefaultTimeout;
    const auto next = std::min<std::chrono::milliseconds>(had * 2, kLongestTimeout);
    if (next <= learned_) return false;
    learned_ = next;
    return true;
  }
  if (answered && elapsed <= kDefaultTimeout) learned_ = std::chrono::milliseconds(0);
  return false;
}

std::chrono::milliseconds WriteLine::learnedTimeout() const {
  std::lock_guard lock(mutex_);
  return learned_;
}

}  // namespace kv
