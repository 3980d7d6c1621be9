#pragma once
// The kernel's answer to one netlink request, read one datagram at a time.
#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <span>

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
// `port_id`; `datagram` must be aligned for nlmsghdr (EINVAL otherwise). Returns 0 and sets *complete when
// the answer ended (NLMSG_DONE, or an NLMSG_ERROR acknowledgement of 0); 0 with *complete false when more
// datagrams follow. Fails with: EBADMSG for a length that does not hold together or an error or status that
// is no errno (outside -4095 .. 0), ESRCH for another port
// id, EPROTO for another sequence number, an unknown control message or data after the
// end, EINTR when the kernel flags the dump as interrupted, ENOSPC on overrun, the
// kernel's errno from NLMSG_ERROR or NLMSG_DONE, or what `handler` returned.
int WalkReply(const std::uint8_t* datagram, std::size_t length, std::uint32_t sequence, std::uint32_t port_id,
              ReplyHandler& handler, bool* complete);

// Walks the acknowledgements in one datagram of the answer to requests with the sequence
// numbers `first` .. `first + answered.size() - 1`, sent from `port_id` in one message with
// NLM_F_ACK: for each NLMSG_ERROR of one of them not yet answered (its flag in `answered`
// false), sets that flag and puts its errno (0: done) in `errors` at its place (the spans are
// as long). `datagram` must be aligned for nlmsghdr (EINVAL otherwise). Returns 0 when every
// message was such an acknowledgement, or the errno of the first that was not, which is not
// used: EBADMSG for a length that does not hold together or an error that is no errno,
// ESRCH for another port id, EPROTO for a sequence number out of place (none of these, or
// one answered already) or a message of another type. Acknowledgements before it are taken.
int WalkAcks(const std::uint8_t* datagram, std::size_t length, std::uint32_t first, std::uint32_t port_id,
             std::span<bool> answered, std::span<int> errors);

}  // namespace platform
