/*
 * Computes retry delays. A base starts at the initial delay, grows by the multiplier up to the
 * maximum, and is scaled by a random jitter factor; reset returns the base to the start.
 */
#include "platform/cloud/backoff.h"

#include <algorithm>
#include <random>

namespace tessivar::cloud {

Backoff::Backoff(BackoffPolicy policy, std::function<double()> random01)
    : policy_(policy), random01_(std::move(random01)) {
  if (!random01_) {
    random01_ = [engine = std::mt19937_64(std::random_device{}())]() mutable {
      return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
    };
  }
}

std::chrono::milliseconds Backoff::next(bool resourceExhausted) {
  const auto maxMs = static_cast<double>(policy_.max.count());
  if (resourceExhausted) {
    // After a 429, later ordinary failures stay at the maximum, because the min caps the growth.
    base_ = maxMs;
  } else if (base_ == 0) {
    base_ = static_cast<double>(policy_.initial.count());
  } else {
    base_ = std::min(base_ * policy_.multiplier, maxMs);
  }
  // With jitter 0.5, a draw of 0 gives a factor of 0.5 and a draw near 1 gives nearly 1.5, so a
  // 1500 ms base yields 750 to about 2250 ms.
  double factor = 1.0 + policy_.jitter * (2.0 * random01_() - 1.0);
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(base_ * factor));
}

void Backoff::reset() {
  base_ = 0;
}

}  // namespace tessivar::cloud
