#pragma once
#include "platform/network_probe.h"

namespace platform {

// Online when some non-loopback interface is up and running with an IPv4 address.
class LinuxNetworkProbe final : public NetworkProbe {
 public:
  LinuxNetworkProbe();
  ~LinuxNetworkProbe() override;
  LinuxNetworkProbe(const LinuxNetworkProbe&) = delete;
  LinuxNetworkProbe& operator=(const LinuxNetworkProbe&) = delete;

  int InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) override;
};

}  // namespace platform
