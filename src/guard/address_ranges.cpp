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

AddressRanges::AddressRanges(std::vector<Range> ranges) {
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

bool AddressRanges::CoversEverything() const {
  return ranges_.size() == 1 && ranges_.front().first == 0 &&
         ranges_.front().last == std::numeric_limits<std::uint32_t>::max();
}

}  // namespace guard
