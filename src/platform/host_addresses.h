#pragma once
// The host's own addresses, as the kernel has them now: a connection from one of them is the
// host talking to itself, which the guard passes over like the loopback's.
#include <cstdint>

#include "platform/ip_address.h"

namespace platform {

class HostAddresses {
 public:
  virtual ~HostAddresses() = default;
  // Whether `address` (a single address) is one the host holds in the guard's network
  // namespace at the moment of the question: one added while running counts at once.
  virtual bool IsOwn(const IpAddress& address) const = 0;
  // Takes in the kernel's news of the host's addresses so far. Called after each fetch of
  // the TCP table and before its rows are judged: an address is in place before a
  // connection can use it, so every row of the table is answered for.
  virtual void Refresh() {}
  // Grows whenever the answers of IsOwn may have changed: whoever keeps what it made of them
  // makes it again when this moved. Addresses that never change keep it at 0.
  virtual std::uint64_t Version() const { return 0; }
};

}  // namespace platform
