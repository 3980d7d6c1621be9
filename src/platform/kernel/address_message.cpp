#include "platform/kernel/address_message.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// An attribute's payload: where it starts and how long it is, once its length was checked.
struct Payload {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

std::optional<IpAddress> AddressOf(std::uint8_t family, const Payload& payload) {
  if (family == AF_INET && payload.length == 4) {
    std::uint32_t v4;
    std::memcpy(&v4, payload.data, sizeof v4);
    return IpAddress::FromV4(v4);
  }
  if (family == AF_INET6 && payload.length == 16) {
    std::array<std::uint8_t, 16> v6;
    std::memcpy(v6.data(), payload.data, v6.size());
    return IpAddress::FromV6(v6);
  }
  return std::nullopt;
}

}  // namespace

std::optional<AddressChange> ReadAddressMessage(const nlmsghdr& message) {
  if (message.nlmsg_type != RTM_NEWADDR && message.nlmsg_type != RTM_DELADDR) return std::nullopt;
  const std::size_t header = NLMSG_LENGTH(sizeof(ifaddrmsg));
  if (message.nlmsg_len < header) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&message);
  ifaddrmsg info;
  std::memcpy(&info, bytes + NLMSG_HDRLEN, sizeof info);
  if (info.ifa_family != AF_INET && info.ifa_family != AF_INET6) return std::nullopt;

  Payload local;
  Payload address;
  for (std::size_t at = NLMSG_ALIGN(header); at + sizeof(rtattr) <= message.nlmsg_len;) {
    rtattr attribute;
    std::memcpy(&attribute, bytes + at, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > message.nlmsg_len) return std::nullopt;
    const Payload payload{bytes + at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0)};
    if (attribute.rta_type == IFA_LOCAL) local = payload;
    if (attribute.rta_type == IFA_ADDRESS) address = payload;
    at += RTA_ALIGN(attribute.rta_len);
  }
  const std::optional<IpAddress> own = AddressOf(info.ifa_family, local.data != nullptr ? local : address);
  if (!own) return std::nullopt;
  return AddressChange{message.nlmsg_type == RTM_NEWADDR, static_cast<int>(info.ifa_index), *own};
}

bool ReadAnnouncements(const std::uint8_t* datagram, std::size_t length,
                       const std::function<void(const AddressChange&)>& take) {
  for (std::size_t at = 0; at + NLMSG_HDRLEN <= length;) {
    nlmsghdr header;
    std::memcpy(&header, datagram + at, sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > length - at) return false;
    if (const std::optional<AddressChange> change =
            ReadAddressMessage(*reinterpret_cast<const nlmsghdr*>(datagram + at)))
      take(*change);
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
  return true;
}

}  // namespace platform
