#include "platform/kernel/sock_diag.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/netlink_reply.h"

namespace platform {
namespace {

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

DiagRequest MakeRequest(NetlinkSocket& socket, std::uint16_t type, std::uint16_t flags, std::uint8_t family) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  request.header.nlmsg_seq = socket.NextSequence();
  request.header.nlmsg_pid = socket.PortId();
  request.body.sdiag_family = family;
  request.body.sdiag_protocol = IPPROTO_TCP;
  return request;
}

// `request` is a whole request: its header, then its body.
template <class Request>
int Exchange(NetlinkSocket& socket, const Request& request, std::uint8_t* buffer, std::size_t capacity,
             ReplyHandler& handler) {
  if (const int error = socket.Send(&request, sizeof request); error != 0) return error;
  bool complete = false;
  while (!complete) {
    const long received = socket.Receive(buffer, capacity);
    if (received < 0) return static_cast<int>(-received);
    const int error = WalkReply(buffer, static_cast<std::size_t>(received), request.header.nlmsg_seq,
                                socket.PortId(), handler, &complete);
    if (error != 0) return error;
  }
  return 0;
}

// Answers come in messages of the request's type; `family` AF_UNSPEC takes either family.
class DumpHandler final : public ReplyHandler {
 public:
  DumpHandler(std::uint16_t type, std::uint8_t family, TcpSocketSink& sink)
      : type_(type), family_(family), sink_(sink) {}

  int OnMessage(const nlmsghdr& message) override {
    if (message.nlmsg_type != type_) return EPROTO;
    if (message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return EBADMSG;
    inet_diag_msg socket;
    std::memcpy(&socket, reinterpret_cast<const std::uint8_t*>(&message) + NLMSG_HDRLEN, sizeof socket);
    const bool family = family_ == AF_UNSPEC
                            ? socket.idiag_family == AF_INET || socket.idiag_family == AF_INET6
                            : socket.idiag_family == family_;
    if (!family) return EPROTO;
    return sink_.OnSocket(socket);
  }

 private:
  std::uint16_t type_;
  std::uint8_t family_;
  TcpSocketSink& sink_;
};

// A destroy is answered by an acknowledgement alone.
class AckHandler final : public ReplyHandler {
 public:
  int OnMessage(const nlmsghdr&) override { return EPROTO; }
};

}  // namespace

int DumpTcpSockets(NetlinkSocket& socket, std::uint8_t family, std::uint32_t state_mask, std::uint8_t* buffer,
                   std::size_t capacity, TcpSocketSink& sink) {
  DiagRequest request = MakeRequest(socket, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, family);
  request.body.idiag_states = state_mask;
  DumpHandler handler(SOCK_DIAG_BY_FAMILY, family, sink);
  return Exchange(socket, request, buffer, capacity, handler);
}

int DumpTcpSocketsOfBothFamilies(NetlinkSocket& socket, std::uint32_t state_mask, std::uint8_t* buffer,
                                 std::size_t capacity, TcpSocketSink& sink) {
  struct {
    nlmsghdr header;
    inet_diag_req body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = TCPDIAG_GETSOCK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = socket.NextSequence();
  request.header.nlmsg_pid = socket.PortId();
  request.body.idiag_states = state_mask;
  DumpHandler handler(TCPDIAG_GETSOCK, AF_UNSPEC, sink);
  return Exchange(socket, request, buffer, capacity, handler);
}

int DestroyTcpSocket(NetlinkSocket& socket, std::uint8_t family, const inet_diag_sockid& id,
                     std::uint8_t* buffer, std::size_t capacity) {
  DiagRequest request = MakeRequest(socket, SOCK_DESTROY, NLM_F_ACK, family);
  request.body.idiag_states = ~0U;
  request.body.id = id;
  request.body.id.idiag_if = 0;
  AckHandler handler;
  return Exchange(socket, request, buffer, capacity, handler);
}

}  // namespace platform
