#pragma once
#include <array>
#include <cstdint>

#include "platform/kernel/netlink_socket.h"
#include "platform/network_probe.h"

namespace platform {

// Online when some non-loopback interface is up and running with an IPv4 address.
// Reading the interfaces costs tens of microseconds, so the answer is kept and read
// again only after the kernel announced a change of a link or an IPv4 address.
class LinuxNetworkProbe final : public NetworkProbe {
 public:
  LinuxNetworkProbe();
  ~LinuxNetworkProbe() override;
  LinuxNetworkProbe(const LinuxNetworkProbe&) = delete;
  LinuxNetworkProbe& operator=(const LinuxNetworkProbe&) = delete;

  int InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) override;

 private:
  // Takes every pending announcement; true if there was any (or some were lost).
  bool TakeChanges();

  NetlinkSocket changes_;
  std::array<std::uint8_t, 8192> receive_{};
  bool known_ = false;
  int online_ = 0;
};

}  // namespace platform
