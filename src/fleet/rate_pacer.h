#pragma once
// The pace at which the fleet's bans are taken: `perSecond` a second, and after a quiet
// spell a burst of one second's worth at once. A message past the pace
// waits on the client's thread, so the servers hold the rest (the subscription's flow
// control) and nothing is lost; the guard never waits for it.
#include <chrono>
#include <cstdint>

namespace fleet {

class RatePacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RatePacer(std::int64_t perSecond, Clock::time_point start = Clock::now());

  // Takes one message at `now`: how long to wait before it may go (zero: at once). The
  // wait is counted as spent, so the caller sleeps it and goes on.
  Clock::duration Take(Clock::time_point now);

 private:
  Clock::duration interval_;  // one message's share of a second
  Clock::duration burst_;     // a second: how far the pace may have fallen behind
  Clock::time_point next_;    // when the next message is due at the pace
};

}  // namespace fleet
