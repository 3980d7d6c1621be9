#include "platform/kernel/sock_diag_reply.h"

#include <linux/sock_diag.h>

#include <cerrno>
#include <cstring>

namespace platform {

int DumpReplyHandler::OnMessage(const nlmsghdr& message) {
  if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY) return EPROTO;
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return EBADMSG;
  inet_diag_msg socket;
  std::memcpy(&socket, reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_HDRLEN, sizeof socket);
  if (socket.idiag_family != family_) return EPROTO;
  return sink_.OnSocket(socket);
}

int AckReplyHandler::OnMessage(const nlmsghdr&) { return EPROTO; }

}  // namespace platform
