#pragma once
// Whether the host counts as online: some non-loopback interface is up and running
// with an IPv4 address.
#include <cstdint>

namespace platform {

class NetworkProbe {
 public:
  virtual ~NetworkProbe() = default;
  // Non-zero when the host is online. `flags` is set to 0 and not otherwise used.
  virtual int InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) = 0;
};

}  // namespace platform
