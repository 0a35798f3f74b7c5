// A loop for tests whose clock stands still until the test moves it, so a
// test can check "gone after 4 s" without waiting 4 s. Posted tasks run as
// usual (also from other threads); timers run only inside advanceClock.
// It has no sockets: TCP needs makeEventLoop().
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/runtime/event_loop.h"
#include "platform/runtime/posted_tasks.h"
#include "platform/runtime/timer_queue.h"

namespace tessivar::runtime {

class ManualClockLoop final : public EventLoop {
 public:
  ManualClockLoop();

  void post(Task task) override;
  TimerId setTimer(std::chrono::milliseconds delay, Task task, bool repeating = false) override;
  void cancelTimer(TimerId id) override;
  Clock::time_point now() const override { return now_; }

  // Runs posted tasks until `done` (timers stay put: the clock does not move).
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;

  // Moves the clock forward by `step`. Each timer that becomes due runs in
  // due order, with now() reading its due time; a repeating timer runs as
  // many times as its period fits. Posted tasks run after each timer and at
  // the end, when now() reads the old time plus `step`.
  void advanceClock(std::chrono::milliseconds step);

  // Runs the tasks posted so far, and those they post, until none is left.
  void runPending();

 private:
  void wake();

  PostedTasks posted_;
  TimerQueue timers_;
  Clock::time_point now_;
  std::mutex wakeMutex_;
  std::condition_variable woken_;
  bool wakePending_ = false;
};

std::unique_ptr<ManualClockLoop> makeManualClockLoop();

}  // namespace tessivar::runtime
