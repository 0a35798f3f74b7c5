// The one-thread event loop the application runs on. Every callback (posted
// tasks, timers, socket events, completions) runs on the loop's thread, so the
// code above it needs no locks. `post` is the only call that is safe from
// another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tessivar::runtime {

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;

// Identifies a timer for cancellation; 0 is never a valid timer.
using TimerId = std::uint64_t;

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Queues `task` to run on the loop's thread after the tasks already queued.
  // Safe from any thread; wakes a loop that is waiting.
  virtual void post(Task task) = 0;

  // Runs `task` once after `delay` (or every `delay` when `repeating`), on the
  // loop's thread. Timers due at the same moment run in the order they were
  // set.
  virtual TimerId setTimer(std::chrono::milliseconds delay, Task task, bool repeating = false) = 0;

  // A cancelled timer never runs again, also when it is already due. Unknown
  // or spent ids are ignored.
  virtual void cancelTimer(TimerId id) = 0;

  // The loop's clock: real time, or the test clock of a manual loop.
  virtual Clock::time_point now() const = 0;

  // For tests and benchmarks: runs the loop until `done` returns true (checked
  // after each dispatched event) or `timeout` of real time has passed. Returns
  // whether `done` became true.
  virtual bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) = 0;
};

// The platform's loop: on Windows one driven by the host's GetMessage /
// DispatchMessage loop (it owns a message-only window of its own module, so
// the exe and each DLL can have theirs on the same thread); elsewhere one
// over poll(). Sockets and files work on it. It must outlive everything that
// was made on it.
std::unique_ptr<EventLoop> makeEventLoop();

}  // namespace tessivar::runtime
