#pragma once
// The sock_diag requests the TCP table needs: dump every socket of a family, and destroy
// sockets by their 4-tuple and cookie, one or many at a time.
#include <linux/inet_diag.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/kernel/netlink_socket.h"

namespace platform {

// Receives the sockets of a dump, each a whole inet_diag_msg of the family asked for.
class TcpSocketSink {
 public:
  // Returns 0 to go on, or an errno that refuses the whole dump.
  virtual int OnSocket(const inet_diag_msg& socket) = 0;

 protected:
  ~TcpSocketSink() = default;
};

// Room for one datagram of a dump: the kernel fills at most about 32 KiB at a time.
constexpr std::size_t kSockDiagReceiveBytes = 64 * 1024;

// Each request below reads the datagrams of its answer into `buffer`, which must be aligned for
// nlmsghdr.

// Dumps the TCP sockets of `family` (AF_INET or AF_INET6) whose Linux state is in
// `state_mask` (bit n for state n) over `socket` (NETLINK_SOCK_DIAG), reading each
// datagram into `buffer`. Returns 0 when the dump ended, or an errno: the socket's, the
// reply checks' (see WalkReply), EPROTO for a message of another type or family,
// EBADMSG for one too short for a socket, or what `sink` returned. After a failure the
// socket may still hold the rest of the answer: close it.
int DumpTcpSockets(NetlinkSocket& socket, std::uint8_t family, std::uint32_t state_mask, std::uint8_t* buffer,
                   std::size_t capacity, TcpSocketSink& sink);

// As DumpTcpSockets, for AF_INET and AF_INET6 sockets at once, their rows mixed: the older
// TCPDIAG_GETSOCK request walks the kernel's tables once for both families, which halves
// the cost of a dump that finds few sockets in a large table.
int DumpTcpSocketsOfBothFamilies(NetlinkSocket& socket, std::uint32_t state_mask, std::uint8_t* buffer,
                                 std::size_t capacity, TcpSocketSink& sink);

// Asks the kernel to destroy the TCP socket of `family` named by `id`: its 4-tuple (ports
// and addresses in network byte order) and its cookie (the interface is ignored). Give the
// cookie a dump reported: with INET_DIAG_NOCOOKIE the kernel takes whatever its lookup finds
// for the tuple, and once the connection is gone that is the listener of the local port.
// Returns 0 when the kernel did, or an errno: ENOENT for no such socket, EPERM without
// CAP_NET_ADMIN, EOPNOTSUPP on a kernel without socket destroy, or a failure of the
// exchange itself.
int DestroyTcpSocket(NetlinkSocket& socket, std::uint8_t family, const inet_diag_sockid& id,
                     std::uint8_t* buffer, std::size_t capacity);

// A socket for DestroyTcpSockets, named as DestroyTcpSocket names one. The kernel's answer
// is merged into *answer: 0 once any destroy that answers there was made, else the latest
// errno.
struct SocketToDestroy {
  std::uint8_t family;
  inet_diag_sockid id;
  int* answer;
};

// The requests one message carries at most: each acknowledgement is a datagram of its own,
// and all of a message's must fit the socket's receive queue at once (about 200 KiB by
// default, well under a kilobyte each).
constexpr std::size_t kDestroysPerMessage = 64;

// Destroys `sockets` as DestroyTcpSocket does each, in their order, up to
// kDestroysPerMessage requests in one message, each acknowledgement matched to its request
// by its sequence number. Every socket is answered: by the kernel, or with the errno of the
// exchange that failed: the send's, ENOBUFS for acknowledgements the receive queue had no
// room for, EPROTO for one that never came. Returns 0, or the errno of a failure of the
// socket itself (the sockets not yet asked for are answered with it): open it again. Sets
// *destroyed when any destroy was made.
int DestroyTcpSockets(NetlinkSocket& socket, std::span<const SocketToDestroy> sockets, std::uint8_t* buffer,
                      std::size_t capacity, bool* destroyed);

}  // namespace platform
