#include "guard/address_ranges.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace guard {

std::uint32_t AddressNumber(std::uint32_t rowAddress) {
  unsigned char octets[4];
  std::memcpy(octets, &rowAddress, sizeof octets);
  return std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 | std::uint32_t{octets[2]} << 8 |
         std::uint32_t{octets[3]};
}

Address6Number AddressNumber6(const std::array<std::uint8_t, 16>& bytes) {
  Address6Number number{0, 0};
  for (std::size_t i = 0; i < 8; ++i) number.first = number.first << 8 | bytes[i];
  for (std::size_t i = 8; i < 16; ++i) number.second = number.second << 8 | bytes[i];
  return number;
}

namespace {

// Whether `next` starts right after `last` or before: the two ranges make one.
bool Touches(const Address6Number& last, const Address6Number& next) {
  if (next <= last) return true;
  if (last.second != std::numeric_limits<std::uint64_t>::max())
    return next == Address6Number{last.first, last.second + 1};
  return last.first != std::numeric_limits<std::uint64_t>::max() && next == Address6Number{last.first + 1, 0};
}

}  // namespace

AddressRanges::AddressRanges(std::vector<Range> ranges, std::vector<Range6> ranges6) {
  std::sort(ranges6.begin(), ranges6.end(),
            [](const Range6& a, const Range6& b) { return a.first < b.first; });
  for (const Range6& range : ranges6) {
    if (!ranges6_.empty() && Touches(ranges6_.back().last, range.first)) {
      ranges6_.back().last = std::max(ranges6_.back().last, range.last);
    } else {
      ranges6_.push_back(range);
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  for (const Range& range : ranges) {
    // 64 bits: a range that ends at 255.255.255.255 touches nothing after it.
    if (!ranges_.empty() && std::uint64_t{range.first} <= std::uint64_t{ranges_.back().last} + 1) {
      ranges_.back().last = std::max(ranges_.back().last, range.last);
    } else {
      ranges_.push_back(range);
    }
  }
}

bool AddressRanges::Contains(std::uint32_t rowAddress) const {
  if (ranges_.empty()) return false;
  const std::uint32_t number = AddressNumber(rowAddress);
  // The last range that starts at or before the address is the only one that may hold it.
  const auto after =
      std::upper_bound(ranges_.begin(), ranges_.end(), number,
                       [](std::uint32_t value, const Range& range) { return value < range.first; });
  return after != ranges_.begin() && number <= std::prev(after)->last;
}

bool AddressRanges::Contains(const platform::IpAddress& address) const {
  if (address.IsV4()) return Contains(address.V4());
  if (ranges6_.empty()) return false;
  const Address6Number number = AddressNumber6(address.Bytes());
  const auto after =
      std::upper_bound(ranges6_.begin(), ranges6_.end(), number,
                       [](const Address6Number& value, const Range6& range) { return value < range.first; });
  return after != ranges6_.begin() && number <= std::prev(after)->last;
}

bool AddressRanges::Overlaps(const platform::IpAddress& prefix) const {
  const platform::IpAddress first = prefix.Prefix(prefix.PrefixLength());
  std::array<std::uint8_t, 16> last = first.Bytes();
  const int bits = first.FullLength();
  for (int bit = first.PrefixLength(); bit < bits; ++bit)
    last[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80U >> (bit % 8));
  if (first.IsV4()) {
    const auto number = [](const std::array<std::uint8_t, 16>& bytes) {
      return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
             bytes[3];
    };
    const std::uint32_t low = number(first.Bytes());
    const std::uint32_t high = number(last);
    // The first range that ends at or after the prefix's first address.
    const auto at =
        std::lower_bound(ranges_.begin(), ranges_.end(), low,
                         [](const Range& range, std::uint32_t value) { return range.last < value; });
    return at != ranges_.end() && at->first <= high;
  }
  const Address6Number low = AddressNumber6(first.Bytes());
  const Address6Number high = AddressNumber6(last);
  const auto at =
      std::lower_bound(ranges6_.begin(), ranges6_.end(), low,
                       [](const Range6& range, const Address6Number& value) { return range.last < value; });
  return at != ranges6_.end() && at->first <= high;
}

bool AddressRanges::CoversEverything() const {
  return ranges_.size() == 1 && ranges_.front().first == 0 &&
         ranges_.front().last == std::numeric_limits<std::uint32_t>::max();
}

}  // namespace guard
