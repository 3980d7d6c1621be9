// The ban list file's reader on any bytes: what it keeps is a list the program could have
// written (each address once, no host bits past a prefix), written again it reads back the
// same with no line skipped, the skipped lines are counted within the file's lines, and the
// clock brought up to any start keeps every ban it does not expire, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzz_check.h"
#include "persistence/ban_record.h"
#include "persistence/ban_restore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const persistence::ParsedBanRecord parsed = persistence::ParseBanRecord(text);

  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                            (text.empty() || text.back() == '\n' ? 0 : 1);
  FUZZ_CHECK(parsed.badLines + parsed.record.bans.size() <= lines);
  FUZZ_CHECK((parsed.badLines == 0) == (parsed.firstBadLine == 0));
  FUZZ_CHECK(parsed.firstBadLine <= lines);

  std::set<platform::IpAddress> seen;
  for (const persistence::RecordedBan& ban : parsed.record.bans) {
    FUZZ_CHECK(!ban.address.HasHostBits());
    FUZZ_CHECK(seen.insert(ban.address).second);
  }

  const persistence::ParsedBanRecord again =
      persistence::ParseBanRecord(persistence::BanRecordText(parsed.record));
  FUZZ_CHECK(again.badLines == 0);
  FUZZ_CHECK(again.record == parsed.record);

  // A period and a start taken from the input's first bytes.
  std::int32_t banTicks = 600;
  std::int64_t later = 0;
  if (size >= 4) {
    banTicks = static_cast<std::int32_t>(data[0] | data[1] << 8) - 1000;
    later = static_cast<std::int64_t>(data[2] | data[3] << 8) * 997;
  }
  const persistence::RestoredBans restored =
      persistence::RestoreBans(parsed.record, banTicks, parsed.record.clockAt + later);
  FUZZ_CHECK(restored.expired + restored.bans.size() == parsed.record.bans.size());
  FUZZ_CHECK(std::equal(restored.bans.begin(), restored.bans.end(),
                        parsed.record.bans.begin() + static_cast<std::ptrdiff_t>(restored.expired)));
  if (banTicks > 0 && !restored.bans.empty()) {
    FUZZ_CHECK(restored.banTickCount >= 0 && restored.banTickCount < banTicks);
  }
  if (banTicks <= 0) FUZZ_CHECK(restored.expired == 0);
  return 0;
}
