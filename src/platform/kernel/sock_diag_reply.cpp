#include "platform/kernel/sock_diag_reply.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

int DumpReplyHandler::OnMessage(const nlmsghdr& message) {
  if (message.nlmsg_type != type_) return EPROTO;
  if (message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return EBADMSG;
  inet_diag_msg socket;
  std::memcpy(&socket, reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_HDRLEN, sizeof socket);
  const bool family = family_ == AF_UNSPEC ? socket.idiag_family == AF_INET || socket.idiag_family == AF_INET6
                                           : socket.idiag_family == family_;
  if (!family) return EPROTO;
  return sink_.OnSocket(socket);
}

int AckReplyHandler::OnMessage(const nlmsghdr&) { return EPROTO; }

}  // namespace platform
