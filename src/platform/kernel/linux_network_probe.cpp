#include "platform/kernel/linux_network_probe.h"

#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>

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

// Subscribing before the first read means no change can fall between the two.
LinuxNetworkProbe::LinuxNetworkProbe() {
  changes_.Open(NETLINK_ROUTE, RTMGRP_LINK | RTMGRP_IPV4_IFADDR, /*nonblocking=*/true);
}

LinuxNetworkProbe::~LinuxNetworkProbe() = default;

bool LinuxNetworkProbe::TakeChanges() {
  bool changed = false;
  for (;;) {
    const long received = changes_.Receive(receive_.data(), receive_.size());
    if (received == -EAGAIN) return changed;
    changed = true;
    // Lost or oversized announcements still mean a change; anything else is a broken
    // socket, and without it every call reads the interfaces afresh.
    if (received < 0 && received != -ENOBUFS && received != -EMSGSIZE && received != -ESRCH) {
      changes_.Close();
      return true;
    }
  }
}

int LinuxNetworkProbe::InternetGetConnectedState(std::uint32_t* flags, std::uint32_t) {
  if (flags != nullptr) *flags = 0;
  const bool changed = changes_.IsOpen() ? TakeChanges() : true;
  if (changed || !known_) {
    online_ = ReadOnline();
    known_ = changes_.IsOpen();
  }
  return online_;
}

}  // namespace platform
