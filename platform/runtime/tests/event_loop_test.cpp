// The platform loop (poll() natively, Win32 messages under Wine) against its
// contract: order of tasks and timers, cancellation, wake-ups from threads.
#include "platform/runtime/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessivar::runtime {
namespace {

using namespace std::chrono_literals;

// Upper bound for each runUntil call: a passing test finishes well inside it, and a hang fails
// after it instead of stalling the run.
constexpr auto kPatience = 10s;

TEST(EventLoop, PostedTasksRunInPostOrderAndTheirPostsAfterThem) {
  auto loop = makeEventLoop();
  std::string seen;
  loop->post([&] {
    seen += 'a';
    // Posted while 'a' runs, after 'b' was already queued, so "abc" shows that tasks posted from
    // inside a task join the back of the queue.
    loop->post([&] { seen += 'c'; });
  });
  loop->post([&] { seen += 'b'; });
  EXPECT_TRUE(loop->runUntil([&] { return seen.size() == 3; }, kPatience));
  EXPECT_EQ(seen, "abc");
}

TEST(EventLoop, PostFromOtherThreadsWakesTheLoopAndKeepsEachThreadsOrder) {
  auto loop = makeEventLoop();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  // One list per thread, so each thread's own order is checked while the interleaving between
  // threads stays free.
  std::vector<std::vector<int>> seen(kThreads);
  int total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // `seen` and `total` have no lock: the test relies on every task running on the thread
        // that calls runUntil.
        loop->post([&, t, i] {
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  // The threads are joined only after the run, so the loop may sit idle while they post and must
  // be woken by posts from other threads.
  EXPECT_TRUE(loop->runUntil([&] { return total == kThreads * kPerThread; }, kPatience));
  for (auto& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) {
      EXPECT_EQ(seen[t][i], i);
    }
  }
}

TEST(EventLoop, TimersRunInDueOrder) {
  auto loop = makeEventLoop();
  std::string seen;
  // Set out of due order on purpose; the 0ms timer set third must still run first.
  loop->setTimer(60ms, [&] { seen += 'd'; });
  loop->setTimer(20ms, [&] { seen += 'b'; });
  loop->setTimer(0ms, [&] { seen += 'a'; });
  loop->setTimer(40ms, [&] { seen += 'c'; });
  EXPECT_TRUE(loop->runUntil([&] { return seen.size() == 4; }, kPatience));
  EXPECT_EQ(seen, "abcd");
}

TEST(EventLoop, TimersDueTogetherRunInTheOrderTheyWereSet) {
  auto loop = makeEventLoop();
  std::string seen;
  for (char c : std::string("abcdef")) {
    // All six are due at once, so only the order they were set can give "abcdef".
    loop->setTimer(0ms, [&seen, c] { seen += c; });
  }
  EXPECT_TRUE(loop->runUntil([&] { return seen.size() == 6; }, kPatience));
  EXPECT_EQ(seen, "abcdef");
}

TEST(EventLoop, CancelledTimersNeverRun) {
  auto loop = makeEventLoop();
  std::vector<std::string> ran;
  // Cancelled before it is due.
  const TimerId early = loop->setTimer(10ms, [&] { ran.push_back("early"); });
  loop->cancelTimer(early);
  // Cancelled when it is already due but has not run yet.
  const TimerId due = loop->setTimer(0ms, [&] { ran.push_back("due"); });
  // The sleep lets the 0ms timer become due before it is cancelled, which covers a timer that is
  // due but has not run.
  std::this_thread::sleep_for(5ms);
  loop->cancelTimer(due);
  // Cancelled by another timer that is due at the same pass.
  TimerId victim = 0;
  // Set before `victim` with the same 0ms delay, so it runs first and cancels `victim` in the same
  // pass. `victim` is captured by reference and filled in before the loop runs.
  loop->setTimer(0ms, [&] {
    ran.push_back("canceller");
    loop->cancelTimer(victim);
  });
  victim = loop->setTimer(0ms, [&] { ran.push_back("victim"); });
  // Unknown and spent ids are ignored.
  loop->cancelTimer(0);
  // Neither 0 nor 987654 comes from setTimer here; cancelling them must do nothing.
  loop->cancelTimer(987654);
  bool last = false;
  // End marker: by 30ms every other timer in this test would long have been due.
  loop->setTimer(30ms, [&] { last = true; });
  EXPECT_TRUE(loop->runUntil([&] { return last; }, kPatience));
  // `early` was already cancelled, so this cancels a spent id after the run.
  loop->cancelTimer(early);
  EXPECT_EQ(ran, std::vector<std::string>{"canceller"});
}

TEST(EventLoop, RepeatingTimerStopsWhenItsCallbackCancelsIt) {
  auto loop = makeEventLoop();
  int runs = 0;
  TimerId id = 0;
  // `id` is assigned before the loop runs, so the callback sees the real id when it cancels on the
  // third run.
  id = loop->setTimer(
      1ms,
      [&] {
        if (++runs == 3) {
          loop->cancelTimer(id);
        }
      },
      true);
  bool later = false;
  EXPECT_TRUE(loop->runUntil([&] { return runs == 3; }, kPatience));
  // After the third run, another 30ms gives a 1ms timer many chances to run again if the cancel
  // had not held.
  loop->setTimer(30ms, [&] { later = true; });
  EXPECT_TRUE(loop->runUntil([&] { return later; }, kPatience));
  EXPECT_EQ(runs, 3);
}

TEST(EventLoop, ThrowingCallbackDoesNotStopTheLoop) {
  auto loop = makeEventLoop();
  bool after = false;
  // A task and a timer both throw; the later timer still has to run.
  loop->post([] { throw std::runtime_error("task"); });
  loop->setTimer(0ms, [] { throw std::runtime_error("timer"); });
  loop->setTimer(1ms, [&] { after = true; });
  EXPECT_TRUE(loop->runUntil([&] { return after; }, kPatience));
}

TEST(EventLoop, RunUntilReportsTimeoutWhenNeverDone) {
  auto loop = makeEventLoop();
  // The predicate is never true, so runUntil gives false once the 20ms pass.
  EXPECT_FALSE(loop->runUntil([] { return false; }, 20ms));
}

// The exe and each DLL have their own loop on the UI thread.
TEST(EventLoop, TwoLoopsOnOneThreadKeepTheirOwnTasksAndTimers) {
  auto first = makeEventLoop();
  auto second = makeEventLoop();
  std::string seen;
  first->post([&] { seen += "1p"; });
  second->post([&] { seen += "2p"; });
  first->setTimer(5ms, [&] { seen += "1t"; });
  second->setTimer(5ms, [&] { seen += "2t"; });
  // Each loop is run only until its own timer has fired.
  EXPECT_TRUE(first->runUntil([&] { return seen.find("1t") != std::string::npos; }, kPatience));
  EXPECT_TRUE(second->runUntil([&] { return seen.find("2t") != std::string::npos; }, kPatience));
  // Eight characters are the four two-character marks, each seen exactly once.
  EXPECT_EQ(seen.size(), 8u);

  // Destroying the first loop must leave the second able to run both timers and posts.
  first.reset();
  bool stillWorks = false;
  second->setTimer(1ms, [&] { second->post([&] { stillWorks = true; }); });
  EXPECT_TRUE(second->runUntil([&] { return stillWorks; }, kPatience));
}

}  // namespace
}  // namespace tessivar::runtime
