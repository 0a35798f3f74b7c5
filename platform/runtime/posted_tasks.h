// The queue behind `post`: the one place where another thread hands work to
// the loop, so the one place with a lock.
#pragma once

#include <deque>
#include <mutex>

#include "platform/runtime/event_loop.h"
#include "platform/runtime/guarded_call.h"

namespace tessivar::runtime {

class PostedTasks {
 public:
  // Returns true when the queue was empty, i.e. the loop needs waking.
  bool push(Task task);

  // Takes the tasks queued so far; tasks posted while they run wait for the
  // next batch, so a task that posts itself cannot starve timers or sockets.
  std::deque<Task> takeAll();

  // Puts back, at the front, what a batch did not run.
  void putBack(std::deque<Task> rest);

  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
};

// Runs a batch, checking `done` after each task; what is left when `done`
// turns true goes back to the queue. Returns whether `done` turned true.
template <typename Done>
bool runBatch(PostedTasks& queue, const Done& done) {
  std::deque<Task> batch = queue.takeAll();
  while (!batch.empty()) {
    Task task = std::move(batch.front());
    batch.pop_front();
    callGuarded(task);
    if (done()) {
      queue.putBack(std::move(batch));
      return true;
    }
  }
  return false;
}

}  // namespace tessivar::runtime
