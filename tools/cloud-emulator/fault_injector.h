#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tessivar::emulator {

enum class Service { firestore, auth };

struct InjectedFailure {
  int http_status = 503;
  nlohmann::json body;
};

// Failures and delays that tests ask for through the /emulator/v1/faults
// route. A target is one service or both ("all"); each has at most one
// pending failure run and one delay, the latest setting winning.
class FaultInjector {
 public:
  enum class Target { firestore, auth, all };

  void fail_next(Target target, int count, InjectedFailure failure);
  void set_delay(Target target, std::chrono::milliseconds delay);
  void clear();

  // Takes one failure for a request to `service`, if any is pending.
  std::optional<InjectedFailure> take_failure(Service service);
  std::chrono::milliseconds delay_for(Service service);

 private:
  struct Slot {
    int remaining = 0;
    InjectedFailure failure;
    std::chrono::milliseconds delay{0};
  };
  static constexpr int kTargets = 3;
  Slot& slot(Target target) { return slots_[static_cast<int>(target)]; }

  std::mutex mutex_;
  Slot slots_[kTargets];
};

}  // namespace tessivar::emulator
