#include "platform/kernel/cut_permission.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/kernel/netlink_socket.h"
#include "platform/kernel/sock_diag.h"

namespace platform {
namespace {

// A TCP socket that leaves no TIME_WAIT behind: closed with a reset.
class ProbeSocket {
 public:
  explicit ProbeSocket(int fd) : fd_(fd) {}
  ~ProbeSocket() {
    if (fd_ < 0) return;
    const linger reset{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd_);
  }
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

int LocalAddress(int fd, sockaddr_in* address) {
  socklen_t length = sizeof *address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) != 0) return errno;
  return length == sizeof *address ? 0 : EAFNOSUPPORT;
}

}  // namespace

int ProbeCutPermission() {
  const ProbeSocket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const ProbeSocket client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0 || client.fd() < 0) return errno;

  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
      ::listen(listener.fd(), 1) != 0)
    return errno;
  if (const int error = LocalAddress(listener.fd(), &server); error != 0) return error;
  if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) return errno;
  const ProbeSocket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  if (accepted.fd() < 0) return errno;
  sockaddr_in local{};
  if (const int error = LocalAddress(client.fd(), &local); error != 0) return error;

  inet_diag_sockid id{};
  id.idiag_sport = local.sin_port;
  id.idiag_dport = server.sin_port;
  id.idiag_src[0] = local.sin_addr.s_addr;
  id.idiag_dst[0] = server.sin_addr.s_addr;
  // The probe's own connection is alive, so its tuple names it and nothing else.
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  NetlinkSocket diag;
  if (const int error = diag.Open(NETLINK_SOCK_DIAG); error != 0) return error;
  std::array<std::uint8_t, 4096> receive;
  return DestroyTcpSocket(diag, AF_INET, id, receive.data(), receive.size());
}

}  // namespace platform
