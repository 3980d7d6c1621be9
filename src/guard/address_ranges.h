#pragma once
// A set of IPv4 and IPv6 addresses kept as sorted, disjoint ranges of each family: a lookup
// is a binary search, so a row costs O(log n) however long the list it was made from.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ip_address.h"

namespace guard {

// An address as a number, the first octet highest, from one as it lies in a table row
// (network order: the first octet in the lowest byte).
std::uint32_t AddressNumber(std::uint32_t rowAddress);

// An IPv6 address as a number: its first eight bytes, then its last eight, as written.
using Address6Number = std::pair<std::uint64_t, std::uint64_t>;
Address6Number AddressNumber6(const std::array<std::uint8_t, 16>& bytes);

class AddressRanges {
 public:
  // The addresses from `first` to `last`, both included, as AddressNumber gives them.
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
    bool operator==(const Range&) const = default;
  };

  // The IPv6 addresses from `first` to `last`, both included, as AddressNumber6 gives them.
  struct Range6 {
    Address6Number first;
    Address6Number last;
    bool operator==(const Range6&) const = default;
  };

  AddressRanges() = default;
  // Ranges that overlap or touch are merged; the order given does not matter.
  explicit AddressRanges(std::vector<Range> ranges, std::vector<Range6> ranges6 = {});

  // Whether the address of an IPv4 table row lies in one of the ranges.
  bool Contains(std::uint32_t rowAddress) const;
  // Whether a single address of either family lies in one of them.
  bool Contains(const platform::IpAddress& address) const;
  // Whether any address of `prefix` (an address or a prefix of either family) lies in them.
  bool Overlaps(const platform::IpAddress& prefix) const;
  // Whether every IPv4 address lies in them: 0.0.0.0/0, or ranges that add up to it.
  bool CoversEverything() const;
  // Sorted, disjoint and not touching.
  const std::vector<Range>& Ranges() const { return ranges_; }
  const std::vector<Range6>& Ranges6() const { return ranges6_; }

 private:
  std::vector<Range> ranges_;
  std::vector<Range6> ranges6_;
};

}  // namespace guard
