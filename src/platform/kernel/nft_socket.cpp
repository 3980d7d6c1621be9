#include "platform/kernel/nft_socket.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/kernel/netlink_socket.h"

namespace platform {
namespace {

// netlink refuses a message longer than the send buffer less this.
constexpr std::size_t kSendSlack = 32;

}  // namespace

NftSocket::~NftSocket() {
  if (socket_ != nullptr) mnl_socket_close(socket_);
}

int NftSocket::Open() {
  if (socket_ != nullptr) return 0;
  mnl_socket* opened = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (opened == nullptr) return errno;
  // Errors echo only the header of the refused message, not a whole list of elements.
  int on = 1;
  int size = 0;
  socklen_t size_length = sizeof size;
  if (mnl_socket_bind(opened, 0, MNL_SOCKET_AUTOPID) != 0 ||
      mnl_socket_setsockopt(opened, NETLINK_CAP_ACK, &on, sizeof on) != 0 ||
      getsockopt(mnl_socket_get_fd(opened), SOL_SOCKET, SO_SNDBUF, &size, &size_length) != 0) {
    const int error = errno;
    mnl_socket_close(opened);
    return error;
  }
  socket_ = opened;
  send_buffer_ = static_cast<std::size_t>(size);
  return 0;
}

std::uint32_t NftSocket::PortId() const { return socket_ != nullptr ? mnl_socket_get_portid(socket_) : 0; }

int NftSocket::Commit(NftBatch& batch) {
  if (const int error = Open(); error != 0) return error;
  const auto& bytes = batch.Close();
  sequence_ = batch.next_sequence();
  if (const int error = GrowSendBuffer(bytes.size()); error != 0) return error;
  ssize_t sent;
  do {
    sent = mnl_socket_sendto(socket_, bytes.data(), bytes.size());
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  if (static_cast<std::size_t>(sent) != bytes.size()) return EMSGSIZE;

  // Everything the kernel answers is queued by now: read until the socket is empty.
  replies_.Reset(PortId(), batch.begin_sequence(), batch.message_count());
  int read_error = 0;
  for (;;) {
    const long received = Receive();
    if (received == -EAGAIN) break;
    if (received < 0) {
      if (read_error == 0) read_error = static_cast<int>(-received);
      if (received == -ENOBUFS || received == -EMSGSIZE || received == -ESRCH) continue;
      break;
    }
    replies_.Take(receive_.data(), static_cast<std::size_t>(received));
  }
  return read_error != 0 ? read_error : replies_.Outcome();
}

// A batch goes out in one send, so the buffer must hold it whole. With CAP_NET_ADMIN
// (which the batch needs anyway) the buffer may grow past the system's cap.
int NftSocket::GrowSendBuffer(std::size_t bytes) {
  if (bytes + kSendSlack <= send_buffer_) return 0;
  const int fd = mnl_socket_get_fd(socket_);
  const int wanted = static_cast<int>(bytes + kSendSlack);
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &wanted, sizeof wanted) != 0 &&
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted) != 0)
    return errno;
  int size = 0;
  socklen_t length = sizeof size;
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) return errno;
  send_buffer_ = static_cast<std::size_t>(size);
  return 0;
}

// One datagram into receive_, as ReceiveDatagram reads it.
long NftSocket::Receive() {
  return ReceiveDatagram(mnl_socket_get_fd(socket_), receive_.data(), receive_.size());
}

}  // namespace platform
