#pragma once
// The ban list of an earlier run, brought to the moment of this start: the clock counts on
// from where it stood, and the ticks of the time the guard was not running are counted as
// if it had been, so that each ban expires when it would have without the restart.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "persistence/ban_record.h"

namespace persistence {

// The clock's period: one counted tick every 10 ms.
inline constexpr std::int64_t kTickMilliseconds = 10;

struct RestoredBans {
  std::vector<RecordedBan> bans;  // those still in force, oldest first
  std::int32_t banTickCount = 0;
  std::size_t expired = 0;  // bans whose time ran out while the guard was down
};

// `record` as read, for a guard whose ban-expiry period is `banTicks` ticks, at `now` (Unix
// time, ms). The time since record.clockAt counts only when the guard was running then
// (not paused) and the time is known; a clock set back counts as no time. With a banTicks
// of 0 or below no ban expires, by the clock or here. A count at or past banTicks (the
// period was shortened since) has the oldest ban expire at the first counted tick.
RestoredBans RestoreBans(BanRecord record, std::int32_t banTicks, std::int64_t now);

}  // namespace persistence
