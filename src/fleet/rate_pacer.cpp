#include "fleet/rate_pacer.h"

#include <algorithm>

namespace fleet {

RatePacer::RatePacer(std::int64_t perSecond, Clock::time_point start)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                std::max<std::int64_t>(perSecond, 1)),
      burst_(std::chrono::seconds(1)),
      next_(start - burst_) {}

RatePacer::Clock::duration RatePacer::Take(Clock::time_point now) {
  // A quiet spell leaves at most a second's worth to go at once.
  next_ = std::max(next_, now - burst_) + interval_;
  return next_ > now ? next_ - now : Clock::duration::zero();
}

}  // namespace fleet
