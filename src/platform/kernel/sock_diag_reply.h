#pragma once
// What the two sock_diag requests accept in their answers, message by message.
#include <linux/inet_diag.h>

#include <cstdint>

#include "platform/kernel/netlink_reply.h"
#include "platform/kernel/sock_diag.h"

namespace platform {

// A dump's data messages: each a message of the request's `type` holding a whole
// inet_diag_msg of the family asked for (AF_UNSPEC: AF_INET or AF_INET6), handed to the
// sink. EPROTO for another type or family, EBADMSG for a message too short for a socket.
class DumpReplyHandler final : public ReplyHandler {
 public:
  DumpReplyHandler(std::uint16_t type, std::uint8_t family, TcpSocketSink& sink)
      : type_(type), family_(family), sink_(sink) {}
  int OnMessage(const nlmsghdr& message) override;

 private:
  std::uint16_t type_;
  std::uint8_t family_;
  TcpSocketSink& sink_;
};

// A destroy is answered by an acknowledgement alone: any data message is EPROTO.
class AckReplyHandler final : public ReplyHandler {
 public:
  int OnMessage(const nlmsghdr& message) override;
};

}  // namespace platform
