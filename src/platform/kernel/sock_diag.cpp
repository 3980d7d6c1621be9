#include "platform/kernel/sock_diag.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>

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

Request<inet_diag_req_v2> MakeDestroyRequest(NetlinkSocket& socket, std::uint8_t family,
                                             const inet_diag_sockid& id) {
  auto request = MakeTcpRequest(socket, SOCK_DESTROY, NLM_F_ACK, family);
  request.body.idiag_states = ~0U;
  request.body.id = id;
  request.body.id.idiag_if = 0;
  return request;
}

// The kernel takes a message to sock_diag while it is sent, so its acknowledgements are
// queued by the time the send returns; the wait is for a kernel that would not.
constexpr int kAckWaitMs = 50;

// Reads the acknowledgements of one message until each of its requests has one, or none
// comes within the wait. Returns 0, or the errno of a failure of the socket; *missing says
// why a request left unanswered has no acknowledgement.
int ReadAcks(NetlinkSocket& socket, std::uint8_t* buffer, std::size_t capacity, std::uint32_t first,
             std::span<bool> answered, std::span<int> errors, int* missing) {
  std::size_t left = answered.size();
  while (left > 0) {
    const long received = socket.ReceiveWithin(buffer, capacity, kAckWaitMs);
    if (received == -EAGAIN) return 0;
    if (received == -ENOBUFS) {
      *missing = ENOBUFS;  // dropped: the queue still holds the ones that found room
      continue;
    }
    // A datagram that is no answer of the kernel's, or too big for an acknowledgement.
    if (received == -ESRCH || received == -EMSGSIZE || received == -EBADMSG) continue;
    if (received < 0) return static_cast<int>(-received);
    // A message not used is no acknowledgement of these requests: the ones before it count.
    static_cast<void>(
        WalkAcks(buffer, static_cast<std::size_t>(received), first, socket.PortId(), answered, errors));
    left = static_cast<std::size_t>(std::count(answered.begin(), answered.end(), false));
  }
  return 0;
}

void Merge(int& answer, int error) {
  if (error == 0 || answer != 0) answer = error;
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
  const auto request = MakeDestroyRequest(socket, family, id);
  AckReplyHandler handler;
  return Exchange(socket, request, buffer, capacity, handler);
}

int DestroyTcpSockets(NetlinkSocket& socket, std::span<const SocketToDestroy> sockets, std::uint8_t* buffer,
                      std::size_t capacity, bool* destroyed) {
  using DestroyRequest = Request<inet_diag_req_v2>;
  static_assert(sizeof(DestroyRequest) % NLMSG_ALIGNTO == 0, "requests follow each other unpadded");
  std::array<DestroyRequest, kDestroysPerMessage> requests;
  std::array<bool, kDestroysPerMessage> answered;
  std::array<int, kDestroysPerMessage> errors;
  for (std::size_t start = 0; start < sockets.size(); start += kDestroysPerMessage) {
    const std::span<const SocketToDestroy> batch =
        sockets.subspan(start, std::min(kDestroysPerMessage, sockets.size() - start));
    for (std::size_t k = 0; k < batch.size(); ++k)
      requests[k] = MakeDestroyRequest(socket, batch[k].family, batch[k].id);
    const std::uint32_t first = requests[0].header.nlmsg_seq;
    answered.fill(false);
    int missing = EPROTO;
    int failure = socket.Send(requests.data(), batch.size() * sizeof(DestroyRequest));
    if (failure == 0)
      failure = ReadAcks(socket, buffer, capacity, first, std::span(answered.data(), batch.size()),
                         std::span(errors.data(), batch.size()), &missing);
    for (std::size_t k = 0; k < batch.size(); ++k) {
      const int error = answered[k] ? errors[k] : failure != 0 ? failure : missing;
      Merge(*batch[k].answer, error);
      if (error == 0) *destroyed = true;
    }
    if (failure != 0) {
      for (const SocketToDestroy& rest : sockets.subspan(start + batch.size())) Merge(*rest.answer, failure);
      return failure;
    }
  }
  return 0;
}

}  // namespace platform
