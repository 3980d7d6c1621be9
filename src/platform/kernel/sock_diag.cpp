#include "platform/kernel/sock_diag.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>

#include "platform/kernel/netlink_reply.h"
#include "platform/kernel/sock_diag_reply.h"

namespace platform {
namespace {

// A request's header, then its body: inet_diag_req_v2 for the requests by family, the
// older inet_diag_req for TCPDIAG_GETSOCK.
template <class Body>
struct Request {
  nlmsghdr header;
  Body body;
};

template <class Body>
Request<Body> MakeRequest(NetlinkSocket& socket, std::uint16_t type, std::uint16_t flags) {
  Request<Body> request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  request.header.nlmsg_seq = socket.NextSequence();
  request.header.nlmsg_pid = socket.PortId();
  return request;
}

Request<inet_diag_req_v2> MakeTcpRequest(NetlinkSocket& socket, std::uint16_t type, std::uint16_t flags,
                                         std::uint8_t family) {
  auto request = MakeRequest<inet_diag_req_v2>(socket, type, flags);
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

}  // namespace

int DumpTcpSockets(NetlinkSocket& socket, std::uint8_t family, std::uint32_t state_mask, std::uint8_t* buffer,
                   std::size_t capacity, TcpSocketSink& sink) {
  auto request = MakeTcpRequest(socket, SOCK_DIAG_BY_FAMILY, NLM_F_DUMP, family);
  request.body.idiag_states = state_mask;
  DumpReplyHandler handler(SOCK_DIAG_BY_FAMILY, family, sink);
  return Exchange(socket, request, buffer, capacity, handler);
}

int DumpTcpSocketsOfBothFamilies(NetlinkSocket& socket, std::uint32_t state_mask, std::uint8_t* buffer,
                                 std::size_t capacity, TcpSocketSink& sink) {
  auto request = MakeRequest<inet_diag_req>(socket, TCPDIAG_GETSOCK, NLM_F_DUMP);
  request.body.idiag_states = state_mask;
  DumpReplyHandler handler(TCPDIAG_GETSOCK, AF_UNSPEC, sink);
  return Exchange(socket, request, buffer, capacity, handler);
}

int DestroyTcpSocket(NetlinkSocket& socket, std::uint8_t family, const inet_diag_sockid& id,
                     std::uint8_t* buffer, std::size_t capacity) {
  auto request = MakeTcpRequest(socket, SOCK_DESTROY, NLM_F_ACK, family);
  request.body.idiag_states = ~0U;
  request.body.id = id;
  request.body.id.idiag_if = 0;
  AckReplyHandler handler;
  return Exchange(socket, request, buffer, capacity, handler);
}

}  // namespace platform
