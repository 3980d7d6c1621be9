#include "persistence/ban_record.h"

#include <array>
#include <charconv>
#include <optional>
#include <unordered_set>

namespace persistence {
namespace {

constexpr std::array<std::string_view, 2> kKindNames{"automatic", "hand"};

std::string_view KindName(RecordedKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<RecordedKind> KindNamed(std::string_view name) {
  for (std::size_t k = 0; k < kKindNames.size(); ++k) {
    if (kKindNames[k] == name) return static_cast<RecordedKind>(k);
  }
  return std::nullopt;
}

// A plain decimal of at most `most`: digits only, no sign, no leading zero but "0" itself.
template <typename Number>
std::optional<Number> PlainNumber(std::string_view text, Number most) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > most)
    return std::nullopt;
  return value;
}

// Both kinds of line are four fields, separated by single spaces, none empty.
std::optional<std::array<std::string_view, 4>> FourFields(std::string_view line) {
  std::array<std::string_view, 4> fields;
  for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    fields[i] = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  if (line.find(' ') != std::string_view::npos) return std::nullopt;
  fields.back() = line;
  for (const std::string_view field : fields) {
    if (field.empty()) return std::nullopt;
  }
  return fields;
}

constexpr std::int64_t kLatestTime = std::int64_t{1} << 53;

}  // namespace

std::string BanRecordText(const BanRecord& record) {
  std::string text = "# Velmora's ban list, oldest first, and its clock: written by the program\n";
  text += "clock " + std::to_string(record.banTickCount) + " " + std::to_string(record.clockAt) + " " +
          (record.paused ? "1" : "0") + "\n";
  for (const RecordedBan& ban : record.bans) {
    text += "ban " + std::to_string(ban.madeAt) + " ";
    text += KindName(ban.kind);
    text += " " + ban.address.Text() + "\n";
  }
  return text;
}

ParsedBanRecord ParseBanRecord(std::string_view text) {
  ParsedBanRecord parsed;
  bool clockSeen = false;
  std::unordered_set<platform::IpAddress, platform::IpAddressHash> listed;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    bool good = false;
    if (line.empty() || line[0] == '#') {
      good = true;
    } else if (line.starts_with("clock ")) {
      const auto fields = FourFields(line);
      if (fields && !clockSeen) {
        const auto ticks = PlainNumber<std::int32_t>((*fields)[1], INT32_MAX);
        const auto at = PlainNumber<std::int64_t>((*fields)[2], kLatestTime);
        const std::string_view paused = (*fields)[3];
        if (ticks && at && (paused == "0" || paused == "1")) {
          parsed.record.banTickCount = *ticks;
          parsed.record.clockAt = *at;
          parsed.record.paused = paused == "1";
          clockSeen = good = true;
        }
      }
    } else if (line.starts_with("ban ")) {
      const auto fields = FourFields(line);
      if (fields) {
        const auto made = PlainNumber<std::int64_t>((*fields)[1], kLatestTime / 1000);
        const auto kind = KindNamed((*fields)[2]);
        const auto address = platform::ParseIpAddress((*fields)[3]);
        // Host bits past a prefix are no ban the program makes; the same address twice would
        // be listed twice, which the program never does.
        if (made && kind && address && !address->HasHostBits() && listed.insert(*address).second) {
          parsed.record.bans.push_back(RecordedBan{*address, *made, *kind});
          good = true;
        }
      }
    }
    if (!good) {
      if (parsed.badLines == 0) parsed.firstBadLine = number;
      ++parsed.badLines;
    }
  }
  return parsed;
}

}  // namespace persistence
