#pragma once
#include <cstdint>

#include "platform/kernel/linux_host_addresses.h"
#include "platform/network_probe.h"

namespace platform {

// Online when some non-loopback interface is up and running with an IPv4 address.
// Reading the interfaces costs tens of microseconds, so the answer is kept and read
// again only after the kernel announced a change of a link or an address, which the
// host's addresses hear of on their socket: each question takes their announcements too.
class LinuxNetworkProbe final : public NetworkProbe {
 public:
  // `changes` must outlive the probe.
  explicit LinuxNetworkProbe(LinuxHostAddresses& changes);
  ~LinuxNetworkProbe() override;
  LinuxNetworkProbe(const LinuxNetworkProbe&) = delete;
  LinuxNetworkProbe& operator=(const LinuxNetworkProbe&) = delete;

  int InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) override;

 private:
  LinuxHostAddresses& changes_;
  std::uint64_t seen_ = 0;  // changes_.changes() when the interfaces were read
  bool known_ = false;
  int online_ = 0;
};

}  // namespace platform
