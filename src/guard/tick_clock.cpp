#include "guard/tick_clock.h"

#include <algorithm>

namespace guard {
namespace {

// Ticks from the clock's start to `time`, rounded down or up.
long long TicksTo(TickClock::Clock::time_point start, TickClock::Clock::time_point time, bool up) {
  const auto elapsed = time - start;
  long long ticks = elapsed / TickClock::kPeriod;
  if (up && ticks * TickClock::kPeriod < elapsed) ++ticks;
  return ticks;
}

// Offline, a wake every look period (as the stack's probe) to see whether it is online.
constexpr int kOfflineTicks = 10;

}  // namespace

int TickClock::TakeDue(bool early) {
  const long long due = std::max(TicksTo(start_, now_(), early), counted_);
  const auto ticks = static_cast<int>(due - counted_);
  counted_ = due;
  return ticks;
}

int TickClock::Due() const {
  return static_cast<int>(std::max(TicksTo(start_, now_(), false) - counted_, 0LL));
}

void TickClock::Restart() {
  start_ = now_();
  counted_ = 0;
}

TickClock::Clock::time_point TickClock::DueAtOrAfter(Clock::time_point time) const {
  const Clock::time_point due =
      start_ + std::chrono::duration_cast<Clock::duration>(TicksTo(start_, time, true) * kPeriod);
  return std::max(due, DueAfter(1));
}

Wake NextWake(const TickClock& clock, const WakeReasons& reasons) {
  if (reasons.nextTick) return {std::min(clock.DueAfter(1), reasons.lastWake + TickClock::kPeriod)};
  TickClock::Clock::time_point wake = clock.DueAfter(reasons.online ? kOfflineTicks * 10 : kOfflineTicks);
  if (reasons.ticksToExpiry > 0) wake = std::min(wake, clock.DueAfter(reasons.ticksToExpiry));
  if (reasons.online) {
    // The tick before the look, unless it has been counted or the look was prepared: then
    // the look's own. A preparation on the tick of another wake is that wake's.
    const TickClock::Clock::time_point prepare = clock.DueAtOrAfter(reasons.lookDue - TickClock::kPeriod);
    if (!reasons.lookPrepared && prepare < reasons.lookDue && prepare < wake) return {prepare, true};
    wake = std::min(wake, clock.DueAtOrAfter(reasons.lookDue));
  }
  return {wake};
}

}  // namespace guard
