#include "persistence/ban_restore.h"

#include <algorithm>

namespace persistence {

RestoredBans RestoreBans(BanRecord record, std::int32_t banTicks, std::int64_t now) {
  RestoredBans restored;
  restored.banTickCount = record.banTickCount;
  if (banTicks <= 0) {
    restored.bans = std::move(record.bans);
    return restored;
  }
  std::int64_t count = std::min<std::int64_t>(record.banTickCount, banTicks - 1);
  std::int64_t elapsed = 0;
  if (!record.paused && record.clockAt > 0 && now > record.clockAt) {
    elapsed = (now - record.clockAt) / kTickMilliseconds;
  }
  // The count moves only while the list holds bans, and each expiry takes the oldest.
  std::size_t oldest = 0;
  while (oldest < record.bans.size() && elapsed >= banTicks - count) {
    elapsed -= banTicks - count;
    count = 0;
    ++oldest;
  }
  if (oldest < record.bans.size()) count += elapsed;
  restored.expired = oldest;
  restored.bans.assign(std::make_move_iterator(record.bans.begin() + static_cast<std::ptrdiff_t>(oldest)),
                       std::make_move_iterator(record.bans.end()));
  restored.banTickCount = static_cast<std::int32_t>(count);
  return restored;
}

}  // namespace persistence
