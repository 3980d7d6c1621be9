#include "platform/kernel/linux_network_probe.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

namespace platform {
namespace {

int ReadOnline() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return 0;
  int online = 0;
  for (const ifaddrs* entry = interfaces; entry != nullptr && online == 0; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    online = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
             (flags & IFF_LOOPBACK) == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0;
  }
  ::freeifaddrs(interfaces);
  return online;
}

}  // namespace

LinuxNetworkProbe::LinuxNetworkProbe(LinuxHostAddresses& changes) : changes_(changes) {}

LinuxNetworkProbe::~LinuxNetworkProbe() = default;

int LinuxNetworkProbe::InternetGetConnectedState(std::uint32_t* flags, std::uint32_t) {
  if (flags != nullptr) *flags = 0;
  changes_.TakeChanges();
  if (!known_ || changes_.changes() != seen_) {
    online_ = ReadOnline();
    seen_ = changes_.changes();
    known_ = true;
  }
  return online_;
}

}  // namespace platform
