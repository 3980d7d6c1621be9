#pragma once
// The guard's clock when it sleeps while nothing can change: the ticks still fall due every
// 10 ms from the clock's start, as the 10 ms timer would deliver them, and a wake counts
// those that passed since the last one; nothing is lost and nothing counted twice. When it
// must wake next follows from what could change: a ban's expiry, a scan asked for, and
// the stack's next look at the table.
#include <chrono>
#include <functional>
#include <utility>

namespace guard {

class TickClock {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod{10};

  // Tick k falls due k periods after the clock's start, now; `now` tells the time.
  explicit TickClock(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)), start_(now_()) {}

  // How many ticks fell due since the last call. `early`: the tick under way counts too,
  // for news that must not wait for it; it does not count again when it falls due.
  int TakeDue(bool early);
  // How many TakeDue(false) would take now.
  int Due() const;
  // The clock starts again now (a resume): the first tick falls due a period later.
  void Restart();

  // When the tick `ticks` after the last one counted falls due.
  Clock::time_point DueAfter(int ticks) const {
    return start_ + std::chrono::duration_cast<Clock::duration>((counted_ + ticks) * kPeriod);
  }
  // The first tick not yet counted that falls due at `time` or later.
  Clock::time_point DueAtOrAfter(Clock::time_point time) const;

 private:
  std::function<Clock::time_point()> now_;
  Clock::time_point start_;
  long long counted_ = 0;  // ticks counted since start_
};

// What could change, as a wake must know it.
struct WakeReasons {
  // Ticks until the oldest ban expires, or 0 when none will (an empty list, no expiry).
  int ticksToExpiry = 0;
  // A scan was asked for, or the table must be fetched again soon: at the next tick, or a
  // period after the last wake if that comes first (a wake for news counts the tick under
  // way early, and the look that follows it need not wait for the tick after).
  bool nextTick = false;
  TickClock::Clock::time_point lastWake{};
  // Online: the stack's next look is due at `lookDue`. Offline no look is taken, and the
  // clock wakes once every look period to learn whether it is online again.
  bool online = false;
  TickClock::Clock::time_point lookDue{};
  // The look due at `lookDue` was prepared already (see NextWake).
  bool lookPrepared = false;
};

struct Wake {
  TickClock::Clock::time_point at;
  // Only the look's preparation is due then: no tick need be counted, nor the table fetched.
  bool prepareOnly = false;
};

// When the clock must wake next. A look of the stack's is prepared one tick before it is
// due, as a tick every 10 ms would have: the stack takes note of its changes then, so that
// the look finds its table complete up to a tick before and the next look falls due a
// period after that. A preparation with nothing else due wakes for it alone.
Wake NextWake(const TickClock& clock, const WakeReasons& reasons);

}  // namespace guard
