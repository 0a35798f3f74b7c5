/*
 * A mutex-guarded deque of tasks: any thread pushes, the loop takes the whole deque at once, and a
 * batch's leftovers go back ahead of tasks pushed meanwhile.
 */
#include "platform/runtime/posted_tasks.h"

namespace tessivar::runtime {

bool PostedTasks::push(Task task) {
  std::lock_guard lock(mutex_);
  const bool wasEmpty = tasks_.empty();
  tasks_.push_back(std::move(task));
  return wasEmpty;
}

std::deque<Task> PostedTasks::takeAll() {
  std::lock_guard lock(mutex_);
  return std::exchange(tasks_, {});
}

void PostedTasks::putBack(std::deque<Task> rest) {
  if (rest.empty()) {
    return;
  }
  std::lock_guard lock(mutex_);
  // Tasks pushed since takeAll are appended behind the leftovers, so the order stays as posted.
  for (auto& task : tasks_) {
    rest.push_back(std::move(task));
  }
  tasks_ = std::move(rest);
}

bool PostedTasks::empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

}  // namespace tessivar::runtime
