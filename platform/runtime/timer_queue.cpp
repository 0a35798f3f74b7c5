/*
 * Keeps each timer in two places. timers_ maps the id to its task and settings. schedule_ is a set
 * ordered by (due, order, id), so its first slot is the next to run. arm inserts the slot, cancel
 * erases both entries, and runOne pops the first due slot, runs it, then re-arms or drops the
 * timer.
 */
#include "platform/runtime/timer_queue.h"

#include "platform/runtime/guarded_call.h"

namespace tessivar::runtime {

namespace {
// A repeating timer of period 0 would run forever within one pass.
constexpr std::chrono::milliseconds kShortestPeriod{1};
}  // namespace

TimerId TimerQueue::add(Clock::time_point now, std::chrono::milliseconds delay, Task task,
                        bool repeating) {
  if (delay.count() < 0) {
    delay = std::chrono::milliseconds{0};
  }
  // Ids count up from 1 and are not handed out again by this queue.
  const TimerId id = ++lastId_;
  Timer& timer = timers_[id];
  timer.task = std::move(task);
  // Example: a repeating timer with delay 0 gets a 1 ms period, but its first run is still due at
  // now.
  timer.period = repeating ? std::max(delay, kShortestPeriod) : delay;
  timer.repeating = repeating;
  arm(id, timer, now + delay);
  return id;
}

void TimerQueue::arm(TimerId id, Timer& timer, Clock::time_point due) {
  timer.due = due;
  // A fresh order on every arm makes timers with equal due times run in the order they were armed.
  timer.order = ++lastOrder_;
  schedule_.emplace(timer.due, timer.order, id);
}

void TimerQueue::cancel(TimerId id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) {
    return;
  }
  // The slot is rebuilt from the stored due and order. A timer cancelling itself from its own task
  // has no slot left, so only the map entry goes.
  schedule_.erase(Slot{it->second.due, it->second.order, id});
  timers_.erase(it);
}

std::optional<Clock::time_point> TimerQueue::nextDue() const {
  if (schedule_.empty()) {
    return std::nullopt;
  }
  return std::get<0>(*schedule_.begin());
}

bool TimerQueue::runOne(Clock::time_point now) {
  if (schedule_.empty() || std::get<0>(*schedule_.begin()) > now) {
    return false;
  }
  const TimerId id = std::get<2>(*schedule_.begin());
  // The slot is erased before the task runs, so the task's add or cancel works on a schedule
  // without it.
  schedule_.erase(schedule_.begin());
  // The task runs from a local: it may cancel its own timer, which erases
  // the entry that held it.
  Task task = std::move(timers_.at(id).task);
  callGuarded(task);
  // Looked up again because the task may have cancelled this timer.
  const auto it = timers_.find(id);
  if (it == timers_.end()) {
    return true;
  }
  if (it->second.repeating) {
    it->second.task = std::move(task);
    // The period counts from the given now, not the old due time, so a late pass pushes later runs
    // back.
    arm(id, it->second, now + it->second.period);
  } else {
    timers_.erase(it);
  }
  return true;
}

}  // namespace tessivar::runtime
