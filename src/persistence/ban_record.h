#pragma once
// The ban list and the clock's position as the file baneos.txt holds them between two runs
// (RecordarBaneos=1). A text file, one line each:
//
//   # comment
//   clock TICKS AT PAUSED     the ban-expiry count stood at TICKS at AT (Unix time, ms);
//                             PAUSED 1 when the guard was paused then, else 0
//   ban MADE KIND ADDRESS     one ban, oldest first: made at MADE (Unix time, s), KIND
//                             automatic or hand, ADDRESS an address or a prefix
//
// Fields are separated by one space, numbers are plain decimal; lines end in LF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"

namespace persistence {

// Bans from the fleet are not kept: the fleet gives those still in force again when the
// guard joins it.
enum class RecordedKind : std::uint8_t { kAutomatic, kHand };

struct RecordedBan {
  platform::IpAddress address;
  std::int64_t madeAt = 0;  // Unix time, seconds
  RecordedKind kind = RecordedKind::kAutomatic;

  bool operator==(const RecordedBan&) const = default;
};

struct BanRecord {
  std::vector<RecordedBan> bans;  // oldest first, each address once
  std::int32_t banTickCount = 0;
  std::int64_t clockAt = 0;  // Unix time in ms at which banTickCount stood so; 0 when unknown
  bool paused = false;

  bool operator==(const BanRecord&) const = default;
};

// The file's text for `record`.
std::string BanRecordText(const BanRecord& record);

struct ParsedBanRecord {
  BanRecord record;
  std::size_t badLines = 0;      // lines skipped
  std::size_t firstBadLine = 0;  // 1-based number of the first of them, 0 when none
};

// Reads the file's text as if an attacker wrote it: each line is checked whole, and one
// that is not a comment, an empty line, the first clock line or a ban of an address not
// listed before it is skipped and counted.
ParsedBanRecord ParseBanRecord(std::string_view text);

}  // namespace persistence
