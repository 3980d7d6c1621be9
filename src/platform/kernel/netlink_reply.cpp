#include "platform/kernel/netlink_reply.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// What a control message means for the answer: go on, end it, or an errno that refuses it.
constexpr int kGoOn = 0;
constexpr int kEnd = -1;

const std::uint8_t* PayloadOf(const nlmsghdr& message) {
  return reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_HDRLEN;
}
std::size_t PayloadLength(const nlmsghdr& message) { return message.nlmsg_len - NLMSG_HDRLEN; }

// The kernel's errnos run from 1 to 4095 (MAX_ERRNO). Anything else in an error or status
// field is no errno, and negating INT_MIN would overflow.
constexpr int kMostErrno = 4095;

// What a kernel status means: 0 ends the answer, -errno refuses it.
int StatusResult(int status) {
  if (status == 0) return kEnd;
  if (status > 0 || status < -kMostErrno) return EBADMSG;
  return -status;
}

int OnNoop(const nlmsghdr&) { return kGoOn; }

int OnError(const nlmsghdr& message) {
  if (PayloadLength(message) < sizeof(nlmsgerr)) return EBADMSG;
  nlmsgerr error;
  std::memcpy(&error, PayloadOf(message), sizeof error);
  return StatusResult(error.error);
}

// A dump's end carries the dump's own status as an int; older kernels send none.
int OnDone(const nlmsghdr& message) {
  if (PayloadLength(message) < sizeof(int)) return kEnd;
  int status;
  std::memcpy(&status, PayloadOf(message), sizeof status);
  return StatusResult(status);
}

int OnOverrun(const nlmsghdr&) { return ENOSPC; }

int OnReserved(const nlmsghdr&) { return EPROTO; }

using ControlHandler = int (*)(const nlmsghdr&);
constexpr std::array<ControlHandler, NLMSG_MIN_TYPE> kControl = [] {
  std::array<ControlHandler, NLMSG_MIN_TYPE> table{};
  table.fill(&OnReserved);
  table[NLMSG_NOOP] = &OnNoop;
  table[NLMSG_ERROR] = &OnError;
  table[NLMSG_DONE] = &OnDone;
  table[NLMSG_OVERRUN] = &OnOverrun;
  return table;
}();

}  // namespace

int WalkReply(const std::uint8_t* datagram, std::size_t length, std::uint32_t sequence, std::uint32_t port_id,
              ReplyHandler& handler, bool* complete) {
  *complete = false;
  // Messages start at multiples of NLMSG_ALIGNTO from the start, and the handlers read
  // them in place.
  if (reinterpret_cast<std::uintptr_t>(datagram) % alignof(nlmsghdr) != 0) return EINVAL;
  std::size_t offset = 0;
  while (offset < length) {
    if (*complete) return EPROTO;
    const std::size_t remaining = length - offset;
    if (remaining < NLMSG_HDRLEN) return EBADMSG;
    nlmsghdr header;
    std::memcpy(&header, datagram + offset, sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > remaining) return EBADMSG;
    if (header.nlmsg_pid != port_id) return ESRCH;
    if (header.nlmsg_seq != sequence) return EPROTO;
    if (header.nlmsg_flags & NLM_F_DUMP_INTR) return EINTR;

    const auto& message = *reinterpret_cast<const nlmsghdr*>(datagram + offset);
    if (header.nlmsg_type < NLMSG_MIN_TYPE) {
      const int result = kControl[header.nlmsg_type](message);
      if (result == kEnd)
        *complete = true;
      else if (result != kGoOn)
        return result;
    } else if (const int result = handler.OnMessage(message); result != 0) {
      return result;
    }
    // The last message of a datagram may come without its padding.
    offset += NLMSG_ALIGN(header.nlmsg_len) < remaining ? NLMSG_ALIGN(header.nlmsg_len) : remaining;
  }
  return 0;
}

int WalkAcks(const std::uint8_t* datagram, std::size_t length, std::uint32_t first, std::uint32_t port_id,
             std::span<bool> answered, std::span<int> errors) {
  if (reinterpret_cast<std::uintptr_t>(datagram) % alignof(nlmsghdr) != 0) return EINVAL;
  std::size_t offset = 0;
  while (offset < length) {
    const std::size_t remaining = length - offset;
    if (remaining < NLMSG_HDRLEN) return EBADMSG;
    nlmsghdr header;
    std::memcpy(&header, datagram + offset, sizeof header);
    if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > remaining) return EBADMSG;
    if (header.nlmsg_pid != port_id) return ESRCH;
    if (header.nlmsg_type != NLMSG_ERROR) return EPROTO;
    // Unsigned, so a number before `first` wraps far past the count.
    const std::uint32_t at = header.nlmsg_seq - first;
    if (at >= answered.size() || at >= errors.size() || answered[at]) return EPROTO;
    const auto& message = *reinterpret_cast<const nlmsghdr*>(datagram + offset);
    if (PayloadLength(message) < sizeof(nlmsgerr)) return EBADMSG;
    nlmsgerr body;
    std::memcpy(&body, PayloadOf(message), sizeof body);
    if (body.error > 0 || body.error < -kMostErrno) return EBADMSG;
    answered[at] = true;
    errors[at] = -body.error;
    offset += NLMSG_ALIGN(header.nlmsg_len) < remaining ? NLMSG_ALIGN(header.nlmsg_len) : remaining;
  }
  return 0;
}

}  // namespace platform
