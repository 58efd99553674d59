// The rules of the line of writes as tables: what each try met goes in; the next try's time,
// the counted tries and whether the write is set aside come out, also across a restart that
// reads its counted tries back from its outbox entry.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "Classes/session/Outbox.h"
#include "Classes/session/WriteLine.h"

namespace {

using namespace std::chrono_literals;
using kv::WriteLine;
using Met = WriteLine::Met;
using Next = WriteLine::Next;

constexpr const char* kLinePhone = "13800000000";

// One try of a write: `after` seconds after the step before, the service's other requests
// answered in between or not, the session online or not, and what the try met; what the line
// makes of it.
struct Step {
  const char* what;
  int after;
  bool othersAnswered;
  bool online;
  Met met;
  Next next;
  int pause;  // GoesAgain: the pause in seconds
  int counted;
};

// The first `n` misses of a write the service could have taken, each after the pause of the
// one before (2, 4, 8 ... 60 s) and each counted, then `more`.
std::vector<Step> misses(int n, std::vector<Step> more = {}) {
  static const Step kMisses[] = {
      {"1", 0, true, true, Met::Missed, Next::GoesAgain, 2, 1},
      {"2", 2, true, true, Met::Missed, Next::GoesAgain, 4, 2},
      {"3", 4, true, true, Met::Missed, Next::GoesAgain, 8, 3},
      {"4", 8, true, true, Met::Missed, Next::GoesAgain, 16, 4},
      {"5", 16, true, true, Met::Missed, Next::GoesAgain, 32, 5},
      {"6", 32, true, true, Met::Missed, Next::GoesAgain, 60, 6},
      {"7", 60, true, true, Met::Missed, Next::GoesAgain, 60, 7},
  };
  std::vector<Step> steps(std::begin(kMisses), std::begin(kMisses) + n);
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

// Runs the steps on one write of `line` from `place`, at the line's own times.
class Runner {
 public:
  explicit Runner(WriteLine& line) : line_(line) {}
  void run(WriteLine::Place& place, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      pass(std::chrono::seconds(step.after));
      if (step.othersAnswered) line_.othersAnswered(true);
      const WriteLine::Try t = line_.begin(place, step.online, now_, wall_);
      const WriteLine::Verdict v = line_.settle(place, t, step.met, now_);
      EXPECT_EQ(v.next, step.next);
      if (step.next == Next::GoesAgain) {
        EXPECT_EQ(v.pause.count(), step.pause);
        EXPECT_FALSE(line_.mayGo(now_ + v.pause - 1s)) << "the pause runs its length";
        EXPECT_TRUE(line_.mayGo(now_ + v.pause));
      } else {
        EXPECT_TRUE(line_.mayGo(now_)) << "no pause holds the next write";
      }
      EXPECT_EQ(place.tries.counted, step.counted);
    }
  }
  void pass(std::chrono::seconds d) {
    now_ += d;
    wall_ += d.count();
  }
  WriteLine::TimePoint now() const { return now_; }
  int64_t wall() const { return wall_; }

 private:
  WriteLine& line_;
  WriteLine::TimePoint now_ = WriteLine::TimePoint{} + 1000h;
  int64_t wall_ = 1'800'000'000;
};

TEST(KeptWritesLine, EachTryMakesTheNextTryTheCountAndTheSetAside) {
  const struct {
    const char* what;
    std::vector<Step> steps;
  } tables[] = {
      {"misses the service could have taken: 2, 4, 8 ... 60 s, each counted", misses(7)},
      {"ten counted in under ten minutes go again; the one that spans ten minutes is set aside",
       misses(7, {{"8", 60, true, true, Met::Missed, Next::GoesAgain, 60, 8},
                  {"9", 60, true, true, Met::Missed, Next::GoesAgain, 60, 9},
                  {"10 at 302 s", 60, true, true, Met::Missed, Next::GoesAgain, 60, 10},
                  {"11 at 362 s", 60, true, true, Met::Missed, Next::GoesAgain, 60, 11},
                  {"12 at 599 s", 237, true, true, Met::Missed, Next::GoesAgain, 60, 12},
                  {"13 at 600 s", 1, true, true, Met::Missed, Next::SetAside, 0, 13}})},
      {"what the service could not plainly take counts nothing",
       {{"not online (no worker runs)", 0, true, false, Met::Missed, Next::GoesAgain, 2, 0},
        {"nothing else answered since (an outage)", 700, false, true, Met::Missed, Next::GoesAgain, 4, 0},
        {"out whole but late, or cut", 700, true, true, Met::MissedUnclear, Next::GoesAgain, 8, 0},
        {"the first that counts", 700, true, true, Met::Missed, Next::GoesAgain, 16, 1}}},
      {"an answer: it leaves, the next write's first miss pauses 2 s",
       {{"1", 0, true, true, Met::Missed, Next::GoesAgain, 2, 1},
        {"2", 2, true, true, Met::Missed, Next::GoesAgain, 4, 2},
        {"taken or refused", 4, true, true, Met::Answered, Next::Leaves, 0, 2}}},
      {"a like that may have landed leaves",
       {{"1", 0, true, true, Met::Missed, Next::GoesAgain, 2, 1},
        {"cut on the wire", 2, true, true, Met::LeftUnanswered, Next::Leaves, 0, 1}}},
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(table.what);
    WriteLine line;
    Runner runner(line);
    WriteLine::Place place;
    runner.run(place, table.steps);
    if (table.steps.back().next != Next::GoesAgain) {
      // The write behind it: its first miss waits the first pause again.
      WriteLine::Place next;
      runner.run(next, {{"the next write's first miss", 1, true, true, Met::Missed, Next::GoesAgain, 2, 1}});
    }
  }
}

TEST(KeptWritesLine, AWriteSetAsideAndAskedOnceMoreNeverGoesBackInLine) {
  const struct {
    const char* what;
    Met met;
    Next next;
  } rows[] = {
      {"taken or refused: it leaves the writes set aside", Met::Answered, Next::Leaves},
      {"not answered: it stays aside", Met::Missed, Next::StaysAside},
      {"cut: it stays aside", Met::MissedUnclear, Next::StaysAside},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteLine line;
    Runner runner(line);
    // The line paused for a write before it: the ask holds it no longer.
    WriteLine::Place before;
    runner.run(before, {{"a miss before", 0, true, true, Met::Missed, Next::GoesAgain, 2, 1},
                        {"and another", 2, true, true, Met::Missed, Next::GoesAgain, 4, 2},
                        {"taken", 4, true, true, Met::Answered, Next::Leaves, 0, 2}});
    WriteLine::Place asked;
    asked.aside = true;
    asked.tries = {10, runner.wall() - 3600};
    runner.run(asked, {{"asked once more", 1, true, true, row.met, row.next, 0, 10}});
    WriteLine::Place next;
    runner.run(next, {{"the next write's first miss", 1, true, true, Met::Missed, Next::GoesAgain, 2, 1}});
  }
}

// Six tries counted in one session, kept in its outbox entry; the process ends, and the next
// one reads them back at its sign-in and goes on counting: the write is set aside at its
// tenth counted try, once they span ten minutes, not ten tries later.
TEST(KeptWritesLine, CountedTriesAddUpAcrossARestartOfTheEntry) {
  WriteLine::Tries kept;
  int64_t wallAtEnd = 0;
  {
    WriteLine line;
    Runner runner(line);
    WriteLine::Place place;
    runner.run(place, misses(6));
    kept = place.tries;
    wallAtEnd = runner.wall();
  }
  // Through the file's form, as a later sign-in reads it.
  kv::KeptWrite write("user_discuss_topic", R"({"action":"user_discuss_topic","content":{"sessionId":"S-1"}})",
                      std::nullopt, "id-1");
  write.tries = kept;
  const auto read = kv::outbox::decode(kv::outbox::encode(kLinePhone, {write}), kLinePhone);
  ASSERT_TRUE(read && read->size() == 1u);
  EXPECT_EQ(read->front().tries, kept);

  const struct {
    const char* what;
    int restartAfter;
    std::vector<Step> steps;
  } rows[] = {
      {"the next start four minutes later",
       240,
       {{"7 at 302 s", 0, true, true, Met::Missed, Next::GoesAgain, 2, 7},
        {"8", 2, true, true, Met::Missed, Next::GoesAgain, 4, 8},
        {"9", 4, true, true, Met::Missed, Next::GoesAgain, 8, 9},
        {"10 at 316 s: not ten minutes yet", 8, true, true, Met::Missed, Next::GoesAgain, 16, 10},
        {"11 at 600 s", 284, true, true, Met::Missed, Next::SetAside, 0, 11}}},
      {"the next start a day later",
       86400,
       {{"7", 0, true, true, Met::Missed, Next::GoesAgain, 2, 7},
        {"8", 2, true, true, Met::Missed, Next::GoesAgain, 4, 8},
        {"9", 4, true, true, Met::Missed, Next::GoesAgain, 8, 9},
        {"10: ten counted over a day", 8, true, true, Met::Missed, Next::SetAside, 0, 10}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteLine line;  // a new process
    Runner runner(line);
    runner.pass(std::chrono::seconds(wallAtEnd - runner.wall() + row.restartAfter));
    WriteLine::Place place;
    place.tries = read->front().tries;
    line.signedIn();  // its sign-in: answered
    runner.run(place, row.steps);
  }
  // Older files hold no count: it starts from none.
  const auto old = kv::outbox::decode(
      R"({"kind":"kinderview-outbox","version":1,"phone":"MTM4MDAwMDAwMDA=","writes":[{"action":"user_send_chat",)"
      R"("text":"eyJhY3Rpb24iOiJ1c2VyX3NlbmRfY2hhdCJ9"}]})",
      kLinePhone);
  ASSERT_TRUE(old && old->size() == 1u);
  EXPECT_EQ(old->front().tries, WriteLine::Tries{});
}

TEST(KeptWritesLine, APauseInAnOutageEndsWithTheFirstAnswerAnyOtherRunsItsLength) {
  const struct {
    const char* what;
    bool answeringBefore;  // the service answered the session's last other request
    bool endsAtAnAnswer;
  } rows[] = {
      {"the service answered nothing when the try went out", false, true},
      {"the service answered the rest", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteLine line;
    const WriteLine::TimePoint t0 = WriteLine::TimePoint{} + 10h;
    line.othersAnswered(true);
    line.othersAnswered(row.answeringBefore);
    WriteLine::Place place;
    // Four misses: the fourth pause is 16 s.
    WriteLine::TimePoint t = t0;
    WriteLine::Verdict v;
    for (int i = 0; i < 4; ++i) {
      const WriteLine::Try tr = line.begin(place, true, t, 0);
      v = line.settle(place, tr, Met::Missed, t);
      t += v.pause;
    }
    t -= v.pause;
    ASSERT_EQ(v.pause, 16s);
    EXPECT_FALSE(line.mayGo(t + 1s));
    line.othersAnswered(true);  // the chat poll, a keep-alive
    EXPECT_EQ(line.mayGo(t + 1s), row.endsAtAnAnswer);
    EXPECT_TRUE(line.mayGo(t + 16s));
  }
}

TEST(KeptWritesLine, ASlowServiceTeachesTheWritesALongerTimeOut) {
  const struct {
    const char* what;
    bool answered;
    bool timedOut;
    bool cut;
    int elapsedSeconds;
    int usedSeconds;  // the time-out the exchange had
    double learnedAfter;
  } rows[] = {
      {"out whole, then the time-out: twice the default", false, true, false, 10, 10, 20},
      {"a picture at the same time, with the same time-out: no more", false, true, false, 10, 10, 20},
      {"the next, late too: twice again", false, true, false, 20, 20, 40},
      {"and again, at most 60 s", false, true, false, 40, 40, 60},
      {"cut before it was out whole: as it was", false, false, true, 3, 60, 60},
      {"answered slowly: as it was", true, false, false, 12, 60, 60},
      {"answered within the default: the binding's own again", true, false, false, 2, 60, 10},
  };
  WriteLine line;
  EXPECT_EQ(line.timeoutSeconds("send_topic", 10), 10);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    line.noteExchange("send_topic", {.answered = row.answered,
                                     .timedOut = row.timedOut,
                                     .unclear = row.cut,
                                     .elapsed = std::chrono::seconds(row.elapsedSeconds),
                                     .used = std::chrono::seconds(row.usedSeconds)});
    EXPECT_EQ(line.timeoutSeconds("send_topic", 10), row.learnedAfter);
  }
}

TEST(KeptWritesLine, EachAccountsOrder) {
  // Writes are positive, questions negative, and a write is on disk unless it is 99.
  const auto isWrite = [](int r) { return r > 0; };
  const auto onDisk = [](int r) { return r != 99; };
  {
    SCOPED_TRACE("claimed at a sign-in: kept first, asked once more after every write in line");
    std::deque<int> line = {-1, 5, -2, 6, -3};
    WriteLine::placeClaimed(line, {1, 2}, {7, 8}, isWrite);
    EXPECT_EQ(line, (std::deque<int>{1, 2, -1, 5, -2, 6, 7, 8, -3}));
  }
  {
    SCOPED_TRACE("nothing else in line");
    std::deque<int> line;
    WriteLine::placeClaimed(line, {1}, {7}, isWrite);
    EXPECT_EQ(line, (std::deque<int>{1, 7}));
  }
  {
    SCOPED_TRACE("the next write: the first in line, once it is on disk");
    std::deque<int> line = {-1, 3, 4};
    EXPECT_EQ(*WriteLine::nextWrite(line, isWrite, onDisk), 3);
    line = {-1, 99, 4};
    EXPECT_EQ(WriteLine::nextWrite(line, isWrite, onDisk), line.end()) << "none passes one not yet kept";
    line = {-1, -2};
    EXPECT_EQ(WriteLine::nextWrite(line, isWrite, onDisk), line.end());
  }
}

}  // namespace
