#pragma once
// The kernel's answer to one netlink request, read one datagram at a time.
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Receives the data messages (types from NLMSG_MIN_TYPE up) of an answer, each already
// checked for length, port id and sequence number.
class ReplyHandler {
 public:
  // Returns 0 to go on, or an errno that refuses the whole answer.
  virtual int OnMessage(const nlmsghdr& message) = 0;

 protected:
  ~ReplyHandler() = default;
};

// Walks the messages of one datagram of the answer to request `sequence` sent from
// `port_id`. Returns 0 and sets *complete when the answer ended (NLMSG_DONE, or an
// NLMSG_ERROR acknowledgement of 0); 0 with *complete false when more datagrams follow.
// Fails with: EBADMSG for a length that does not hold together, ESRCH for another port
// id, EPROTO for another sequence number, an unknown control message or data after the
// end, EINTR when the kernel flags the dump as interrupted, ENOSPC on overrun, the
// kernel's errno from NLMSG_ERROR or NLMSG_DONE, or what `handler` returned.
int WalkReply(const std::uint8_t* datagram, std::size_t length, std::uint32_t sequence, std::uint32_t port_id,
              ReplyHandler& handler, bool* complete);

}  // namespace platform
