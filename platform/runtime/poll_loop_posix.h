// The POSIX loop over poll(): posted tasks wake it through a self-pipe,
// timers come from its timer queue, and sockets register for readiness.
#pragma once

#include <poll.h>

#include <map>

#include "platform/runtime/event_loop.h"
#include "platform/runtime/posted_tasks.h"
#include "platform/runtime/timer_queue.h"
#include "platform/runtime/unique_fd_posix.h"

namespace tessivar::runtime {

class PollLoop final : public EventLoop {
 public:
  // Called on the loop with poll()'s revents for the descriptor.
  using ReadyHandler = std::function<void(short revents)>;

  PollLoop();
  ~PollLoop() override;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void post(Task task) override;
  TimerId setTimer(std::chrono::milliseconds delay, Task task, bool repeating = false) override;
  void cancelTimer(TimerId id) override;
  Clock::time_point now() const override { return Clock::now(); }
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override;

  // Watches `fd` for `events` (POLLIN, POLLOUT), replacing an earlier watch
  // of it. An event of the old watch that is already collected is dropped.
  void watch(int fd, short events, ReadyHandler handler);
  // Changes the events of a watched descriptor, keeping its handler.
  void setEvents(int fd, short events);
  void unwatch(int fd);

 private:
  struct Watch {
    short events;
    std::uint64_t generation;
    ReadyHandler handler;
  };

  // One poll() and the dispatch of what it reported; true when `done`.
  bool pollOnce(int timeoutMs, const std::function<bool()>& done);
  void drainWakePipe();

  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  PostedTasks posted_;
  TimerQueue timers_;
  std::map<int, Watch> watches_;
  std::uint64_t lastGeneration_ = 0;
};

}  // namespace tessivar::runtime
