#pragma once
// IpsIgnoradas: the addresses the guard never counts, cuts or bans, written as a list of
// IPv4 and IPv6 addresses and ranges ("203.0.113.5, 192.168.0.0/16, 2001:db8::/32").
#include <string>
#include <string_view>
#include <vector>

#include "guard/address_ranges.h"

namespace guard {

// An entry of the list that names no addresses, and is left out.
struct RejectedEntry {
  enum class Why {
    NotAnAddress,  // neither an address nor one with a prefix of its family's lengths
    HostBitsSet,   // a range whose address has bits set past its prefix
  };
  std::string entry;
  Why why;
  // HostBitsSet: the range as it would be written, e.g. "192.168.0.0/16", "2001:db8::/32".
  std::string range;
  bool operator==(const RejectedEntry&) const = default;
};

struct IgnoreList {
  AddressRanges addresses;
  std::vector<RejectedEntry> rejected;  // in the order they stand
};

// Entries are separated by commas and may have blanks (spaces, tabs) around them; an empty
// entry is no entry. An address takes ParseIpv4's plain form and stands for itself; a range
// is such an address, '/' and a prefix length of 0 to 32 in plain decimal, and the address
// must be the range's first. An entry with a ':' is IPv6: an address in any standard form
// (ParseIpAddress) with an optional prefix length of 0 to 128, on the same terms. A range whose address has
// bits past the prefix is refused, not widened: "192.168.1.5/16" may mean 192.168.1.5 as well as
// 192.168.0.0/16, and the list only exempts, so it never ignores more than it plainly says.
IgnoreList ParseIgnoreList(std::string_view text);

}  // namespace guard
