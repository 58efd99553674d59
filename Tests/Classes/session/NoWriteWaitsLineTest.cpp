// The line's rules that keep any write from holding its line for good, as tables: what each
// kind of exchange learns from what it met and what lowers it again, what a try of several
// exchanges met, and a wall clock set back after the first counted try.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Classes/session/WriteLine.h"

namespace {

using namespace std::chrono_literals;
using kv::WriteLine;
using Met = WriteLine::Met;

// One exchange of `kind`: what it met, and with what time-out.
struct Exchange {
  const char* what;
  const char* kind;
  bool answered;
  bool timedOut;  // out whole or still going out: the same lesson
  bool unclear;   // cut on this side, or the session gone (72)
  int elapsed;    // seconds
  int used;       // the time-out it had, in seconds
  Met met;
  // What each kind waits afterwards, in seconds (10: the binding's own).
  int chunk;
  int token;
  int chat;
};

TEST(NoWriteWaitsLine, EachKindOfExchangeLearnsItsOwnTimeOutAndOnlyItsOwnAnswerLowersIt) {
  const Exchange steps[] = {
      {"a chunk late once out whole: it waits twice as long", "uploadfile", false, true, false, 10, 10, Met::Learned,
       20, 10, 10},
      {"the next try's token, answered at once: the chunk's stays", "get_uploadfile_token", true, false, false, 1, 10,
       Met::Answered, 20, 10, 10},
      {"a chat message answered at once: the chunk's stays", "user_send_chat", true, false, false, 1, 10, Met::Answered,
       20, 10, 10},
      {"the chunk, its body still going out at its time-out: twice again", "uploadfile", false, true, false, 20, 20,
       Met::Learned, 40, 10, 10},
      {"another picture's chunk at the same time: the next try waits longer than it did", "uploadfile", false, true,
       false, 20, 20, Met::Learned, 40, 10, 10},
      {"a token late: its own kind waits longer", "get_uploadfile_token", false, true, false, 10, 10, Met::Learned, 40,
       20, 10},
      {"the chunk late again: at most 60 s", "uploadfile", false, true, false, 40, 40, Met::Learned, 60, 20, 10},
      {"the chunk late at the longest: nothing more to learn, it misses", "uploadfile", false, true, false, 60, 60,
       Met::Missed, 60, 20, 10},
      {"the chunk answered by an HTTP error: a miss, nothing learned", "uploadfile", false, false, false, 1, 60,
       Met::Missed, 60, 20, 10},
      {"the chunk cut on this side: unclear, nothing learned", "uploadfile", false, false, true, 3, 60,
       Met::MissedUnclear, 60, 20, 10},
      {"a chat message answered 72: unclear, its kind unchanged", "user_send_chat", false, false, true, 1, 10,
       Met::MissedUnclear, 60, 20, 10},
      {"the chunk answered slowly: it keeps waiting that long", "uploadfile", true, false, false, 30, 60, Met::Answered,
       60, 20, 10},
      {"the chunk answered within the default: the binding's own again", "uploadfile", true, false, false, 2, 60,
       Met::Answered, 10, 20, 10},
      {"the token answered within the default: its own again", "get_uploadfile_token", true, false, false, 2, 20,
       Met::Answered, 10, 10, 10},
  };
  WriteLine line;
  for (const Exchange& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(line.noteExchange(step.kind, {.answered = step.answered,
                                            .timedOut = step.timedOut,
                                            .unclear = step.unclear,
                                            .elapsed = std::chrono::seconds(step.elapsed),
                                            .used = std::chrono::seconds(step.used)}),
              step.met);
    EXPECT_EQ(line.timeoutSeconds("uploadfile", 10), step.chunk);
    EXPECT_EQ(line.timeoutSeconds("get_uploadfile_token", 10), step.token);
    EXPECT_EQ(line.timeoutSeconds("user_send_chat", 10), step.chat);
  }
}

TEST(NoWriteWaitsLine, WhatATryOfSeveralExchangesMet) {
  const struct {
    Met a, b, together;
  } rows[] = {
      {Met::Answered, Met::Answered, Met::Answered},
      {Met::Answered, Met::Missed, Met::Missed},
      {Met::Missed, Met::Learned, Met::Learned},               // the next try waits longer: it does not count
      {Met::Learned, Met::MissedUnclear, Met::MissedUnclear},  // a cut says nothing of the write
      {Met::MissedUnclear, Met::Missed, Met::MissedUnclear},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(WriteLine::together(row.a, row.b), row.together);
    EXPECT_EQ(WriteLine::together(row.b, row.a), row.together);
  }
}

// A write whose tries count, each after the pause of the one before; the wall clock is set back
// an hour after its first counted try (a boot clock corrected). The try that began before the
// first counted one starts the span again, so the write is set aside ten minutes of tries
// later, not an hour and ten minutes.
TEST(NoWriteWaitsLine, AWallClockSetBackStartsTheSpanAgain) {
  WriteLine line;
  WriteLine::Place place;
  WriteLine::TimePoint now = WriteLine::TimePoint{} + 1000h;
  int64_t wall = 1'800'000'000;
  const auto miss = [&](int after) {
    now += std::chrono::seconds(after);
    wall += after;
    line.othersAnswered(true);
    const WriteLine::Try t = line.begin(place, true, now, wall);
    return line.settle(place, t, Met::Missed, now);
  };
  ASSERT_EQ(miss(0).next, WriteLine::Next::GoesAgain);
  ASSERT_EQ(place.tries.counted, 1);
  wall -= 3600;  // set back
  WriteLine::Verdict v = miss(2);
  EXPECT_EQ(place.tries.counted, 1) << "counting starts again";
  EXPECT_EQ(place.tries.firstCounted, wall);
  int seconds = 0;
  int pause = static_cast<int>(v.pause.count());
  while (v.next == WriteLine::Next::GoesAgain && seconds < 3600) {
    v = miss(pause);
    seconds += pause;
    pause = static_cast<int>(v.pause.count());
  }
  EXPECT_EQ(v.next, WriteLine::Next::SetAside);
  EXPECT_GE(seconds, 600);
  EXPECT_LE(seconds, 660) << "ten minutes of tries after the clock was set back";
}

}  // namespace
