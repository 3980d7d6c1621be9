#include "fleet/rate_pacer.h"

#include <gtest/gtest.h>

namespace fleet {
namespace {

using std::chrono::milliseconds;
using Clock = RatePacer::Clock;

// A second's worth goes at once, then one a share of a second; a quiet spell gives back a
// burst of a second's worth, never more.
TEST(RatePacer, PacesPastASecondsWorth) {
  const Clock::time_point start{std::chrono::hours(1)};
  RatePacer pacer(10, start);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(pacer.Take(start), Clock::duration::zero()) << k;
  EXPECT_EQ(pacer.Take(start), milliseconds(100));
  EXPECT_EQ(pacer.Take(start + milliseconds(100)), milliseconds(100));  // slept its wait: due next

  const Clock::time_point later = start + std::chrono::seconds(60);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(pacer.Take(later), Clock::duration::zero()) << k;
  EXPECT_EQ(pacer.Take(later), milliseconds(100));
}

}  // namespace
}  // namespace fleet
