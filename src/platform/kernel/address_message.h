#pragma once
// One address announcement of rtnetlink (RTM_NEWADDR, RTM_DELADDR), as the kernel sends it
// in a dump of the addresses or to a listener of their changes.
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/ip_address.h"

namespace platform {

struct AddressChange {
  bool added = false;  // RTM_NEWADDR; else RTM_DELADDR
  int interface = 0;   // its index
  IpAddress address;   // a single address
};

// The change `message` announces: the interface's own address (IFA_LOCAL where given, which
// a point-to-point link holds apart from its peer's IFA_ADDRESS), IPv4 or IPv6. Nothing for
// another message type or family, or for lengths that do not hold together: `message` must
// be a whole message whose nlmsg_len the caller checked against what it holds.
std::optional<AddressChange> ReadAddressMessage(const nlmsghdr& message);

// Hands the address change of each message of one datagram of announcements to `take`, in
// order; other messages are passed over. `datagram` must be aligned for nlmsghdr. Returns
// false when a message's length does not hold together: what follows it is lost.
bool ReadAnnouncements(const std::uint8_t* datagram, std::size_t length,
                       const std::function<void(const AddressChange&)>& take);

}  // namespace platform
