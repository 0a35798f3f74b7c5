// The manual-clock loop the UI tests use: its time moves only on request.
#include "platform/runtime/manual_clock_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tessivar::runtime {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockLoop, TimerRunsExactlyWhenTheClockReachesIt) {
  auto loop = makeManualClockLoop();
  const auto start = loop->now();
  std::vector<Clock::duration> ranAt;
  loop->setTimer(4s, [&] { ranAt.push_back(loop->now() - start); });
  // One millisecond short of the 4s timer, so it must not run yet; the next 1ms makes it run at
  // exactly 4s.
  loop->advanceClock(3999ms);
  EXPECT_TRUE(ranAt.empty());
  EXPECT_EQ(loop->now() - start, 3999ms);
  loop->advanceClock(1ms);
  EXPECT_EQ(ranAt, std::vector<Clock::duration>{4s});
}

TEST(ManualClockLoop, ClockStandsStillWithoutAdvance) {
  auto loop = makeManualClockLoop();
  const auto start = loop->now();
  bool ran = false;
  loop->setTimer(0ms, [&] { ran = true; });
  loop->post([] {});
  // runUntil waits 20ms of real time, but now() does not move, and even the already-due 0ms timer
  // does not run. Only advanceClock runs timers, as the 0ms advance below shows.
  EXPECT_FALSE(loop->runUntil([&] { return ran; }, 20ms));
  EXPECT_EQ(loop->now(), start);
  loop->advanceClock(0ms);
  EXPECT_TRUE(ran);
}

TEST(ManualClockLoop, OneAdvanceRunsDueTimersInOrderEachAtItsTime) {
  auto loop = makeManualClockLoop();
  const auto start = loop->now();
  std::vector<std::pair<char, Clock::duration>> seen;
  auto note = [&](char c) { return [&, c] { seen.emplace_back(c, loop->now() - start); }; };
  loop->setTimer(3s, note('c'));
  loop->setTimer(1s, note('a'));
  loop->setTimer(2s, note('b'));
  loop->setTimer(2s, note('B'));
  // The 500ms is counted from the clock when this callback runs, so 'x' is due at 1500ms and runs
  // inside the same advance, before 'b'.
  loop->setTimer(1s, [&] { loop->setTimer(500ms, note('x')); });
  loop->setTimer(9s, note('z'));
  loop->advanceClock(5s);
  using Seen = std::vector<std::pair<char, Clock::duration>>;
  // 'a' runs before the 1s setter because it was set first, and 'b' before 'B' for the same
  // reason. 'z' at 9s lies past the 5s advance.
  EXPECT_EQ(seen, (Seen{{'a', 1s}, {'x', 1500ms}, {'b', 2s}, {'B', 2s}, {'c', 3s}}));
  EXPECT_EQ(loop->now() - start, 5s);
}

TEST(ManualClockLoop, RepeatingTimerRunsOncePerPeriodPassed) {
  auto loop = makeManualClockLoop();
  int runs = 0;
  const TimerId id = loop->setTimer(
      1s, [&] { ++runs; }, true);
  // Ten seconds give exactly ten runs, at 1s through 10s. The next 500ms and 499ms reach 10.999s
  // without a run, and 1ms more reaches 11s.
  loop->advanceClock(10s);
  EXPECT_EQ(runs, 10);
  loop->advanceClock(500ms);
  loop->advanceClock(499ms);
  EXPECT_EQ(runs, 10);
  loop->advanceClock(1ms);
  EXPECT_EQ(runs, 11);
  loop->cancelTimer(id);
  loop->advanceClock(10s);
  EXPECT_EQ(runs, 11);
}

TEST(ManualClockLoop, CancelFromACallbackStopsATimerDueAtTheSameTime) {
  auto loop = makeManualClockLoop();
  std::string seen;
  TimerId victim = 0;
  loop->setTimer(1s, [&] {
    seen += 'k';
    loop->cancelTimer(victim);
  });
  // Same due time as the canceller but set after it, so it is cancelled before its turn.
  victim = loop->setTimer(1s, [&] { seen += 'v'; });
  loop->advanceClock(2s);
  EXPECT_EQ(seen, "k");
}

TEST(ManualClockLoop, TasksPostedByTimersRunBeforeTheNextTimer) {
  auto loop = makeManualClockLoop();
  std::string seen;
  loop->setTimer(1s, [&] {
    seen += 'a';
    loop->post([&] { seen += 'p'; });
  });
  loop->setTimer(2s, [&] { seen += 'b'; });
  // 'p' is posted at 1s and runs before 'b' at 2s, so posted tasks are drained before the clock
  // moves on to the next timer.
  loop->advanceClock(2s);
  EXPECT_EQ(seen, "apb");
}

TEST(ManualClockLoop, PostFromAnotherThreadWakesRunUntil) {
  auto loop = makeManualClockLoop();
  bool ran = false;
  // A post from another thread must wake runUntil even though this loop's clock never moves.
  std::thread poster([&] { loop->post([&] { ran = true; }); });
  EXPECT_TRUE(loop->runUntil([&] { return ran; }, 10s));
  poster.join();
}

}  // namespace
}  // namespace tessivar::runtime
