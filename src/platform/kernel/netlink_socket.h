#pragma once
// One netlink socket bound to a kernel-assigned port id, with the sequence numbers of
// the requests sent on it. Replies are read into a buffer the caller owns.
#include <cstddef>
#include <cstdint>

namespace platform {

class NetlinkSocket {
 public:
  NetlinkSocket() = default;
  ~NetlinkSocket();
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  // Opens a socket of netlink `protocol` (NETLINK_SOCK_DIAG, NETLINK_ROUTE, ...),
  // subscribed to the multicast `groups`; non-blocking reads when `nonblocking`.
  // Returns 0, or the errno of socket/bind/getsockname (the socket stays closed).
  int Open(int protocol, std::uint32_t groups = 0, bool nonblocking = false);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  std::uint32_t PortId() const { return port_id_; }
  // A fresh sequence number for the next request.
  std::uint32_t NextSequence() { return ++sequence_; }

  // Sends one whole request to the kernel. Returns 0 or an errno (EMSGSIZE if only
  // part of it went out).
  int Send(const void* request, std::size_t length);

  // Reads one datagram from the kernel into `buffer`, as ReceiveDatagram does.
  long Receive(std::uint8_t* buffer, std::size_t capacity);
  // As Receive, but waits at most `timeout_ms` for a datagram to come: -EAGAIN when none did.
  long ReceiveWithin(std::uint8_t* buffer, std::size_t capacity, int timeout_ms);

 private:
  int fd_ = -1;
  std::uint32_t port_id_ = 0;
  std::uint32_t sequence_ = 0;
};

// Reads one datagram from the kernel on the socket `fd` into `buffer`. Returns its length
// (> 0), or a negated errno: EMSGSIZE when it did not fit, EBADMSG when it is empty, ESRCH
// when it did not come from the kernel, EAGAIN when a non-blocking socket has nothing.
// `flags` are recvmsg's (MSG_DONTWAIT).
long ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t capacity, int flags = 0);

}  // namespace platform
