#pragma once
// A set of IPv4 addresses kept as sorted, disjoint ranges: a lookup is a binary search, so
// a row costs O(log n) however long the list it was made from.
#include <cstdint>
#include <vector>

namespace guard {

// An address as a number, the first octet highest, from one as it lies in a table row
// (network order: the first octet in the lowest byte).
std::uint32_t AddressNumber(std::uint32_t rowAddress);

class AddressRanges {
 public:
  // The addresses from `first` to `last`, both included, as AddressNumber gives them.
  struct Range {
    std::uint32_t first;
    std::uint32_t last;
    bool operator==(const Range&) const = default;
  };

  AddressRanges() = default;
  // Ranges that overlap or touch are merged; the order given does not matter.
  explicit AddressRanges(std::vector<Range> ranges);

  // Whether the address of a table row lies in one of the ranges.
  bool Contains(std::uint32_t rowAddress) const;
  // Whether every address lies in them: 0.0.0.0/0, or ranges that add up to it.
  bool CoversEverything() const;
  // Sorted, disjoint and not touching.
  const std::vector<Range>& Ranges() const { return ranges_; }

 private:
  std::vector<Range> ranges_;
};

}  // namespace guard
