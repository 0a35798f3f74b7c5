// A minimal event loop for the messenger's tests until the runtime's own loop
// is on main: posted tasks only, since the messenger sets no timers.
// runUntil returns false as soon as no task is left that could change `done`.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/runtime/event_loop.h"

namespace tessivar::engine::testing {

class TestLoop final : public runtime::EventLoop {
 public:
  void post(runtime::Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }

  runtime::TimerId setTimer(std::chrono::milliseconds, runtime::Task, bool) override {
    std::fputs("TestLoop: the messenger was not expected to set a timer\n", stderr);
    std::abort();
  }

  void cancelTimer(runtime::TimerId) override {}

  runtime::Clock::time_point now() const override { return runtime::Clock::now(); }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) override {
    const auto deadline = now() + timeout;
    while (!done()) {
      if (now() >= deadline || !runOneTask()) {
        return false;
      }
    }
    return true;
  }

 private:
  bool runOneTask() {
    runtime::Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        return false;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }

  std::mutex mutex_;
  std::deque<runtime::Task> tasks_;
};

}  // namespace tessivar::engine::testing
