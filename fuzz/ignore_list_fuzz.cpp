// IpsIgnoradas on any text: the ranges of each family are sorted, apart and not touching;
// and every entry is either left out (and said) or held whole by one range.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_check.h"
#include "guard/ignore_list.h"
#include "platform/ip_address.h"

namespace {

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first and last address of `prefix` (IPv6), as numbers: an IPv4-mapped one among them
// is an IPv6 number here, not the IPv4 address the guard reads it as.
std::pair<guard::Address6Number, guard::Address6Number> Block6(const platform::IpAddress& prefix) {
  std::array<std::uint8_t, 16> last = prefix.Bytes();
  for (int bit = prefix.PrefixLength(); bit < 128; ++bit)
    last[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
  return {guard::AddressNumber6(prefix.Bytes()), guard::AddressNumber6(last)};
}

bool HeldWhole(const guard::AddressRanges& addresses, const platform::IpAddress& prefix) {
  if (prefix.IsV4()) {
    const std::uint32_t first = guard::AddressNumber(prefix.V4());
    const std::uint32_t hosts =
        prefix.PrefixLength() == 0 ? 0xFFFFFFFFU : (1U << (32 - prefix.PrefixLength())) - 1;
    for (const auto& range : addresses.Ranges())
      if (range.first <= first && (first | hosts) <= range.last) return true;
    return false;
  }
  const auto [first, last] = Block6(prefix);
  for (const auto& range : addresses.Ranges6())
    if (range.first <= first && last <= range.last) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const guard::IgnoreList list = guard::ParseIgnoreList(text);

  const auto& ranges = list.addresses.Ranges();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    FUZZ_CHECK(ranges[i].first <= ranges[i].last);
    if (i > 0) FUZZ_CHECK(std::uint64_t{ranges[i - 1].last} + 1 < ranges[i].first);
  }
  const auto& ranges6 = list.addresses.Ranges6();
  for (std::size_t i = 0; i < ranges6.size(); ++i) {
    FUZZ_CHECK(ranges6[i].first <= ranges6[i].last);
    if (i > 0) {
      const guard::Address6Number& last = ranges6[i - 1].last;
      const guard::Address6Number after = last.second != UINT64_MAX
                                              ? guard::Address6Number{last.first, last.second + 1}
                                              : guard::Address6Number{last.first + 1, 0};
      FUZZ_CHECK(after < ranges6[i].first);
    }
  }

  // Each entry the list took holds its whole block.
  std::size_t rejected = 0;
  for (std::string_view rest = text;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = Trim(rest.substr(0, comma));
    if (!entry.empty()) {
      const bool left_out = rejected < list.rejected.size() && list.rejected[rejected].entry == entry;
      if (left_out) {
        ++rejected;
      } else {
        const std::optional<platform::IpAddress> parsed = platform::ParseIpAddress(entry);
        FUZZ_CHECK(parsed && !parsed->HasHostBits());
        FUZZ_CHECK(HeldWhole(list.addresses, *parsed));
        FUZZ_CHECK(list.addresses.Overlaps(*parsed));
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  FUZZ_CHECK(rejected == list.rejected.size());
  return 0;
}
