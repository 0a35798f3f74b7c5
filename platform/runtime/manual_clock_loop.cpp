/*
 * ManualClockLoop keeps its own time in now_, starting at kStart, and only advanceClock moves it.
 * advanceClock runs due timers one at a time in due order, with now_ set to each one's due time,
 * and drains posted tasks after each timer. runUntil only runs posted tasks, sleeping on a
 * condition variable that post() signals.
 */
#include "platform/runtime/manual_clock_loop.h"

namespace tessivar::runtime {

namespace {
// A fixed start, so a test's times read the same on every run.
constexpr Clock::time_point kStart{std::chrono::hours{1}};
// Used as runBatch's `done` so that runPending never stops part-way.
bool never() {
  return false;
}
}  // namespace

ManualClockLoop::ManualClockLoop() : now_(kStart) {}

void ManualClockLoop::post(Task task) {
  posted_.push(std::move(task));
  wake();
}

void ManualClockLoop::wake() {
  {
    std::lock_guard lock(wakeMutex_);
    wakePending_ = true;
  }
  woken_.notify_one();
}

TimerId ManualClockLoop::setTimer(std::chrono::milliseconds delay, Task task, bool repeating) {
  return timers_.add(now_, delay, std::move(task), repeating);
}

void ManualClockLoop::cancelTimer(TimerId id) {
  timers_.cancel(id);
}

bool ManualClockLoop::runUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  if (done()) {
    return true;
  }
  for (;;) {
    {
      std::unique_lock lock(wakeMutex_);
      // Cleared before the batch runs, so a post during it sets the flag again and the wait below
      // returns at once.
      wakePending_ = false;
    }
    if (runBatch(posted_, done)) {
      return true;
    }
    std::unique_lock lock(wakeMutex_);
    if (!woken_.wait_until(lock, deadline, [this] { return wakePending_; })) {
      return done();
    }
  }
}

void ManualClockLoop::runPending() {
  while (!posted_.empty()) {
    runBatch(posted_, never);
  }
}

void ManualClockLoop::advanceClock(std::chrono::milliseconds step) {
  const Clock::time_point target = now_ + std::max(step, std::chrono::milliseconds{0});
  runPending();
  for (auto due = timers_.nextDue(); due && *due <= target; due = timers_.nextDue()) {
    now_ = std::max(now_, *due);
    timers_.runOne(now_);
    runPending();
  }
  // E.g. stepping 4000 ms from 10 s with a timer due at 11 s: the timer sees 11 s, then the clock
  // lands on 14 s.
  now_ = target;
  runPending();
}

std::unique_ptr<ManualClockLoop> makeManualClockLoop() {
  return std::make_unique<ManualClockLoop>();
}

}  // namespace tessivar::runtime
