#pragma once
// The host's own addresses, as the kernel has them now: a connection from one of them is the
// host talking to itself, which the guard passes over like the loopback's.
#include "platform/ip_address.h"

namespace platform {

class HostAddresses {
 public:
  virtual ~HostAddresses() = default;
  // Whether `address` (a single address) is one the host holds in the guard's network
  // namespace at the moment of the question: one added while running counts at once.
  virtual bool IsOwn(const IpAddress& address) const = 0;
};

}  // namespace platform
