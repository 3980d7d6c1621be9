#include "fleet/ban_message.h"

#include <array>
#include <charconv>
#include <utility>

namespace fleet {
namespace {

// "velmora-ban1 KIND ADDRESS WHEN HOLD HOST": a version word, so that a later shape is
// refused here rather than misread.
constexpr std::string_view kVersion = "velmora-ban1";
constexpr std::array<std::pair<BanKind, std::string_view>, 3> kKinds = {{
    {BanKind::kAutomatic, "auto"},
    {BanKind::kByHand, "hand"},
    {BanKind::kLifted, "lift"},
}};
// Seconds since 1970 before the year 5000: more digits are no time a host could give.
constexpr std::int64_t kLatestWhen = 95'617'584'000;

std::optional<std::int64_t> ParseCount(std::string_view text, std::int64_t most) {
  if (text.empty() || text.size() > 12 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  // Digits alone: from_chars takes a sign, and "-0" would read as 0.
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0 || value > most) {
    return std::nullopt;
  }
  return value;
}

// Splits off the text up to the next single space; nothing when there is no such word.
std::optional<std::string_view> NextWord(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view word = rest.substr(0, space);
  if (word.empty()) return std::nullopt;
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  if (space != std::string_view::npos && rest.empty()) return std::nullopt;  // a trailing blank
  return word;
}

}  // namespace

bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > kLongestHostName) return false;
  for (const char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    if (!fits) return false;
  }
  return true;
}

bool IsBannable(const platform::IpAddress& address) {
  if (address.HasHostBits() || address.IsUnspecified()) return false;
  if (address.IsV4()) return address.IsSingle();
  return address.PrefixLength() >= kWidestV6Prefix;
}

std::string Format(const BanMessage& message) {
  std::string line(kVersion);
  for (const auto& [kind, word] : kKinds) {
    if (kind == message.kind) (line += ' ') += word;
  }
  line += ' ' + message.address.Text();
  line += ' ' + std::to_string(message.when);
  line += ' ' + std::to_string(message.holdSeconds);
  line += ' ' + message.host;
  return line;
}

std::optional<BanMessage> Parse(std::string_view bytes) {
  if (bytes.size() > kMostMessageBytes) return std::nullopt;
  std::string_view rest = bytes;
  std::array<std::string_view, 6> words{};
  for (std::string_view& word : words) {
    const std::optional<std::string_view> next = NextWord(rest);
    if (!next) return std::nullopt;
    word = *next;
  }
  if (!rest.empty() || words[0] != kVersion) return std::nullopt;

  BanMessage message;
  bool kindKnown = false;
  for (const auto& [kind, word] : kKinds) {
    if (word == words[1]) {
      message.kind = kind;
      kindKnown = true;
    }
  }
  if (!kindKnown) return std::nullopt;

  // Only the canonical text: one address has one spelling, so two messages about it
  // cannot pass for two addresses (nor take two subjects).
  const std::optional<platform::IpAddress> address = platform::ParseIpAddress(words[2]);
  if (!address || !IsBannable(*address) || address->Text() != words[2]) return std::nullopt;
  message.address = *address;

  const std::optional<std::int64_t> when = ParseCount(words[3], kLatestWhen);
  const std::optional<std::int64_t> hold = ParseCount(words[4], kLongestHoldSeconds);
  if (!when || !hold) return std::nullopt;
  if ((message.kind == BanKind::kLifted) != (*hold == 0)) return std::nullopt;
  message.when = *when;
  message.holdSeconds = *hold;

  if (!IsHostName(words[5])) return std::nullopt;
  message.host = std::string(words[5]);
  return message;
}

std::string SubjectFor(const platform::IpAddress& address) {
  // A subject's words are split at '.', and '*' and '>' are wildcards: an address's text
  // has none of them once its dots are dashes. ':' and '/' are plain characters there.
  std::string token = address.Text();
  for (char& c : token) {
    if (c == '.') c = '-';
  }
  return "velmora.bans." + token;
}

}  // namespace fleet
