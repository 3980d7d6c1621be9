#pragma once
// The kernel's refusal of banned addresses, as the guard sees it: a set of IPv4 addresses
// whose new TCP connections the host drops before any socket sees them.
#include <cstdint>
#include <span>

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
  // Takes the set and what enforces it away; 0 also when there is none. Returns 0 or an errno.
  virtual int Remove() = 0;
};

}  // namespace platform
