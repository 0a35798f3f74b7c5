// Delays between retries, as the official SDKs space them: 1 s, then 1.5
// times longer each time up to 60 s, each with ±50 % jitter; 429 jumps
// straight to the longest delay.
#pragma once

#include <chrono>
#include <functional>

namespace tessivar::cloud {

struct BackoffPolicy {
  std::chrono::milliseconds initial{1000};
  double multiplier = 1.5;
  std::chrono::milliseconds max{60000};
  double jitter = 0.5;  // ± this fraction of the base delay
  // Attempts of one call before its last transient error is surfaced; 0 for
  // no limit (a listener keeps trying).
  int maxAttempts = 8;
};

class Backoff {
 public:
  // `random01` gives numbers in [0, 1); tests pass a fixed one.
  explicit Backoff(BackoffPolicy policy, std::function<double()> random01 = {});

  // The delay before the next retry; `resourceExhausted` for a 429.
  std::chrono::milliseconds next(bool resourceExhausted);
  // After a success: the next failure starts from the first delay again.
  void reset();
  const BackoffPolicy& policy() const { return policy_; }

 private:
  BackoffPolicy policy_;
  std::function<double()> random01_;
  double base_ = 0;  // ms; 0 before the first retry
};

}  // namespace tessivar::cloud
