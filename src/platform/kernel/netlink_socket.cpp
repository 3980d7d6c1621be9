#include "platform/kernel/netlink_socket.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

NetlinkSocket::~NetlinkSocket() { Close(); }

int NetlinkSocket::Open(int protocol, std::uint32_t groups, bool nonblocking) {
  Close();
  const int type = SOCK_RAW | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0);
  const int fd = ::socket(AF_NETLINK, type, protocol);
  if (fd < 0) return errno;

  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = groups;
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (length != sizeof local || local.nl_family != AF_NETLINK) {
    ::close(fd);
    return EPROTO;
  }
  fd_ = fd;
  port_id_ = local.nl_pid;
  return 0;
}

void NetlinkSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_id_ = 0;
}

int NetlinkSocket::Send(const void* request, std::size_t length) {
  if (fd_ < 0) return EBADF;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd_, request, length, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  return static_cast<std::size_t>(sent) == length ? 0 : EMSGSIZE;
}

long NetlinkSocket::Receive(std::uint8_t* buffer, std::size_t capacity) {
  if (fd_ < 0) return -EBADF;
  return ReceiveDatagram(fd_, buffer, capacity);
}

long NetlinkSocket::ReceiveWithin(std::uint8_t* buffer, std::size_t capacity, int timeout_ms) {
  if (fd_ < 0) return -EBADF;
  const long received = ReceiveDatagram(fd_, buffer, capacity, MSG_DONTWAIT);
  if (received != -EAGAIN) return received;
  pollfd readable{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&readable, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -errno;
  if (ready == 0) return -EAGAIN;
  return ReceiveDatagram(fd_, buffer, capacity, MSG_DONTWAIT);
}

long ReceiveDatagram(int fd, std::uint8_t* buffer, std::size_t capacity, int flags) {
  sockaddr_nl sender{};
  iovec io{buffer, capacity};
  msghdr message{};
  message.msg_name = &sender;
  message.msg_namelen = sizeof sender;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  ssize_t received;
  do {
    received = ::recvmsg(fd, &message, flags);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return -errno;
  if (message.msg_flags & MSG_TRUNC) return -EMSGSIZE;
  if (received == 0) return -EBADMSG;
  if (message.msg_namelen != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
    return -ESRCH;
  return static_cast<long>(received);
}

}  // namespace platform
