#pragma once
// The kernel's refusal of banned addresses, as the guard sees it: a set of IPv4 addresses,
// and one of IPv6 prefixes, whose new TCP connections the host drops before any socket
// sees them.
#include <cerrno>
#include <cstdint>
#include <span>

#include "platform/ip_address.h"

namespace platform {

class BanFirewall {
 public:
  virtual ~BanFirewall() = default;
  // Makes the set afresh and empty, replacing what an earlier run left. Returns 0, or an
  // errno that says why the firewall cannot be used (EPERM: no right to change it).
  virtual int Create() = 0;
  // Takes `removed` out of the set, then puts `added` in: network-order IPv4 addresses,
  // all in one change that applies whole or not at all. An address already in the set,
  // or already out of it, is no error. Returns 0 or an errno.
  virtual int Update(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed) = 0;
  // As Update, in the same one change, with IPv6 prefixes too (addresses of the IPv6
  // family, of any prefix length; a bare address is its /128): `removed6` taken out of the
  // IPv6 set, then `added6` put in. The prefixes in the set never overlap: the caller adds
  // none that overlaps one staying in it, and removes only ones it added. A firewall
  // without an IPv6 set refuses IPv6 prefixes with EAFNOSUPPORT and changes nothing.
  virtual int UpdateWithIpv6(std::span<const std::uint32_t> added, std::span<const std::uint32_t> removed,
                             std::span<const IpAddress> added6, std::span<const IpAddress> removed6) {
    if (!added6.empty() || !removed6.empty()) return EAFNOSUPPORT;
    return Update(added, removed);
  }
  // Takes the set and what enforces it away; 0 also when there is none. Returns 0 or an errno.
  virtual int Remove() = 0;
};

}  // namespace platform
