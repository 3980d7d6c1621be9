#pragma once
// Netlink answers made by hand, for the reply checks: each message with the header fields
// a test wants, its payload, and a length that may lie.
#include <linux/netlink.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::crafted {

constexpr std::uint32_t kSequence = 77;
constexpr std::uint32_t kPort = 4242;

struct Message {
  std::uint16_t type;
  std::vector<std::uint8_t> payload;
  std::uint32_t sequence = kSequence;
  std::uint32_t port = kPort;
  std::uint16_t flags = 0;
  int length_change = 0;  // added to the honest nlmsg_len
};

template <class Value>
std::vector<std::uint8_t> Bytes(const Value& value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

inline std::vector<std::uint8_t> Int(int value) { return Bytes(value); }

inline std::vector<std::uint8_t> Error(int error) {
  nlmsgerr body{};
  body.error = error;
  return Bytes(body);
}

// The messages one after the other, each padded to NLMSG_ALIGNTO but maybe the last.
inline std::vector<std::uint8_t> Datagram(const std::vector<Message>& messages, bool pad_last = true) {
  std::vector<std::uint8_t> datagram;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& m = messages[i];
    nlmsghdr header{};
    header.nlmsg_len =
        static_cast<std::uint32_t>(static_cast<int>(NLMSG_LENGTH(m.payload.size())) + m.length_change);
    header.nlmsg_type = m.type;
    header.nlmsg_flags = m.flags;
    header.nlmsg_seq = m.sequence;
    header.nlmsg_pid = m.port;
    const std::size_t start = datagram.size();
    datagram.resize(start + NLMSG_HDRLEN);
    std::memcpy(datagram.data() + start, &header, sizeof header);
    datagram.insert(datagram.end(), m.payload.begin(), m.payload.end());
    if (pad_last || i + 1 < messages.size()) datagram.resize(NLMSG_ALIGN(datagram.size()));
  }
  return datagram;
}

}  // namespace platform::crafted
