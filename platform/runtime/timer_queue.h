// The timers of one loop, ordered by due time, shared by every loop
// implementation so they all agree on order and cancellation.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "platform/runtime/event_loop.h"

namespace tessivar::runtime {

class TimerQueue {
 public:
  TimerId add(Clock::time_point now, std::chrono::milliseconds delay, Task task, bool repeating);
  void cancel(TimerId id);

  std::optional<Clock::time_point> nextDue() const;

  // Runs the earliest timer due at or before `now`, if there is one, and
  // returns whether it ran. One at a time, so a callback that cancels another
  // due timer stops it. A repeating timer is set again for `now` + its period.
  bool runOne(Clock::time_point now);

 private:
  struct Timer {
    Task task;
    std::chrono::milliseconds period;
    bool repeating;
    Clock::time_point due;
    std::uint64_t order;
  };
  using Slot = std::tuple<Clock::time_point, std::uint64_t, TimerId>;

  void arm(TimerId id, Timer& timer, Clock::time_point due);

  std::map<TimerId, Timer> timers_;
  std::set<Slot> schedule_;
  TimerId lastId_ = 0;
  std::uint64_t lastOrder_ = 0;
};

}  // namespace tessivar::runtime
