#include "guard/ignore_list.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "guard/ipv4_text.h"

namespace guard {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// 0 to 32 in plain decimal: no sign, no blank, no leading zero.
std::optional<int> ParsePrefix(std::string_view text) {
  if (text.empty() || text.size() > 2 || (text.size() == 2 && text.front() == '0')) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 32) return std::nullopt;
  return value;
}

std::string DottedQuad(std::uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", number >> 24, number >> 16 & 0xFF, number >> 8 & 0xFF,
                number & 0xFF);
  return text;
}

// The IPv4 addresses from `first` of a block with `prefix` network bits.
AddressRanges::Range Ipv4Range(std::uint32_t first, int prefix) {
  // A shift by 32 is undefined: /0 has no network bits.
  const std::uint32_t hostBits = prefix == 0 ? 0xFFFFFFFFu : (std::uint32_t{1} << (32 - prefix)) - 1;
  return {first, first | hostBits};
}

// An IPv6 address or range ("2001:db8::5", "2001:db8::/32"): false for an entry that is no
// IPv6 one, which is then read as IPv4. An IPv4-mapped address is the IPv4 one it maps.
bool AddIpv6Entry(std::string_view entry, IgnoreList& list, std::vector<AddressRanges::Range>& ranges,
                  std::vector<AddressRanges::Range6>& ranges6) {
  if (entry.find(':') == std::string_view::npos) return false;
  const std::optional<platform::IpAddress> parsed = platform::ParseIpAddress(entry);
  if (!parsed) {
    list.rejected.push_back({std::string(entry), RejectedEntry::Why::NotAnAddress, {}});
  } else if (parsed->HasHostBits()) {
    list.rejected.push_back(
        {std::string(entry), RejectedEntry::Why::HostBitsSet, parsed->Prefix(parsed->PrefixLength()).Text()});
  } else if (parsed->IsV4()) {
    ranges.push_back(Ipv4Range(AddressNumber(parsed->V4()), parsed->PrefixLength()));
  } else {
    std::array<std::uint8_t, 16> last = parsed->Bytes();
    for (int bit = parsed->PrefixLength(); bit < 128; ++bit)
      last[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
    ranges6.push_back({AddressNumber6(parsed->Bytes()), AddressNumber6(last)});
  }
  return true;
}

}  // namespace

IgnoreList ParseIgnoreList(std::string_view text) {
  IgnoreList list;
  std::vector<AddressRanges::Range> ranges;
  std::vector<AddressRanges::Range6> ranges6;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = TrimBlanks(text.substr(0, comma));
    if (!entry.empty() && !AddIpv6Entry(entry, list, ranges, ranges6)) {
      const std::size_t slash = entry.find('/');
      const std::optional<std::uint32_t> address = ParseIpv4(entry.substr(0, slash));
      const std::optional<int> prefix =
          slash == std::string_view::npos ? std::optional<int>(32) : ParsePrefix(entry.substr(slash + 1));
      if (!address || !prefix) {
        list.rejected.push_back({std::string(entry), RejectedEntry::Why::NotAnAddress, {}});
      } else {
        const std::uint32_t number = AddressNumber(*address);
        const std::uint32_t first = number & ~Ipv4Range(0, *prefix).last;
        if (first != number) {
          list.rejected.push_back({std::string(entry), RejectedEntry::Why::HostBitsSet,
                                   DottedQuad(first) + "/" + std::to_string(*prefix)});
        } else {
          ranges.push_back(Ipv4Range(first, *prefix));
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  list.addresses = AddressRanges(std::move(ranges), std::move(ranges6));
  return list;
}

}  // namespace guard
