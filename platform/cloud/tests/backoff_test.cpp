/*
 * Checks Backoff's delays with a fixed random source: growth by half from one second up to one
 * minute, jitter within half the delay, a jump to the longest delay on resource exhaustion, reset,
 * and a policy with other bounds.
 */
#include "platform/cloud/backoff.h"

#include <vector>

#include <gtest/gtest.h>

namespace tessivar::cloud {
namespace {

using std::chrono::milliseconds;

// Returns `count` successive delays in milliseconds, all asked with the same exhausted flag.
std::vector<long long> delays(Backoff& backoff, int count, bool exhausted = false) {
  std::vector<long long> out;
  for (int i = 0; i < count; ++i)
    out.push_back(backoff.next(exhausted).count());
  return out;
}

TEST(Backoff, GrowsByHalfFromOneSecondUpToOneMinute) {
  // A random value of 0.5 gives the plain delay: 1000, 1500, 2250, 3375, then 5062.5 cut to 5062.
  Backoff backoff({}, [] { return 0.5; });  // no jitter
  EXPECT_EQ(delays(backoff, 5), (std::vector<long long>{1000, 1500, 2250, 3375, 5062}));
  auto later = delays(backoff, 10);
  EXPECT_EQ(later.back(), 60000);
}

TEST(Backoff, JitterStaysWithinHalfTheDelay) {
  struct Case {
    double random;
    long long first;
  };
  // The first delay is 1000 × (0.5 + r): r = 0 gives 500, 0.25 gives 750, and 0.999999 gives
  // 1499.999, cut to 1499.
  for (auto c : {Case{0.0, 500}, Case{0.25, 750}, Case{0.999999, 1499}}) {
    Backoff backoff({}, [&] { return c.random; });
    EXPECT_EQ(backoff.next(false).count(), c.first) << c.random;
  }
}

TEST(Backoff, ResourceExhaustedJumpsToTheLongestDelay) {
  Backoff backoff({}, [] { return 0.5; });
  EXPECT_EQ(backoff.next(true).count(), 60000);
  // Once at the longest delay, a plain call stays there rather than starting over.
  EXPECT_EQ(backoff.next(false).count(), 60000);
}

TEST(Backoff, ResetStartsOver) {
  Backoff backoff({}, [] { return 0.5; });
  delays(backoff, 4);
  backoff.reset();
  EXPECT_EQ(backoff.next(false).count(), 1000);
}

TEST(Backoff, TestsChooseShortDelays) {
  BackoffPolicy policy;
  policy.initial = milliseconds(2);
  policy.max = milliseconds(4);
  Backoff backoff(policy, [] { return 0.5; });
  // The delays are 2, 3, and then 4.5 held at the 4 ms maximum.
  EXPECT_EQ(delays(backoff, 3), (std::vector<long long>{2, 3, 4}));
}

}  // namespace
}  // namespace tessivar::cloud
