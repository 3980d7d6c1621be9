#include "syn_flood.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/kernel/netlink_socket.h"
#include "platform/kernel/sock_diag.h"

namespace e2e {
namespace {

std::runtime_error Failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

std::uint16_t Checksum(const void* data, std::size_t length, std::uint32_t sum = 0) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += std::uint32_t{bytes[i]} << 8 | bytes[i + 1];
  if (length % 2 != 0) sum += std::uint32_t{bytes[length - 1]} << 8;
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(static_cast<std::uint16_t>(~sum));
}

struct Packet {
  iphdr ip;
  tcphdr tcp;
};

// The TCP checksum covers a pseudo-header of the addresses, the protocol and the length.
std::uint16_t TcpChecksum(const Packet& packet) {
  struct {
    std::uint32_t source, destination;
    std::uint8_t zero, protocol;
    std::uint16_t length;
    tcphdr tcp;
  } pseudo{packet.ip.saddr, packet.ip.daddr, 0, IPPROTO_TCP, htons(sizeof(tcphdr)), packet.tcp};
  pseudo.tcp.check = 0;
  return Checksum(&pseudo, sizeof pseudo);
}

class RemoteCounter final : public platform::TcpSocketSink {
 public:
  explicit RemoteCounter(std::uint32_t remote) : remote_(remote) {}
  int OnSocket(const inet_diag_msg& socket) override {
    if (socket.id.idiag_dst[0] == remote_) ++count;
    return 0;
  }
  int count = 0;

 private:
  std::uint32_t remote_;
};

}  // namespace

std::vector<std::int64_t> SendSyns(const std::string& source, const Endpoint& target, int count) {
  const auto& to = reinterpret_cast<const sockaddr_in&>(target.addr);
  in_addr from{};
  if (inet_pton(AF_INET, source.c_str(), &from) != 1) throw std::invalid_argument("bad address " + source);
  const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (fd < 0) throw Failure("raw socket", errno);
  std::vector<std::int64_t> sent;
  for (int i = 0; i < count; ++i) {
    Packet packet{};
    packet.ip.version = 4;
    packet.ip.ihl = 5;
    packet.ip.ttl = 64;
    packet.ip.protocol = IPPROTO_TCP;
    packet.ip.tot_len = htons(sizeof packet);
    packet.ip.saddr = from.s_addr;
    packet.ip.daddr = to.sin_addr.s_addr;
    packet.tcp.source = htons(static_cast<std::uint16_t>(20000 + i));
    packet.tcp.dest = to.sin_port;
    packet.tcp.seq = htonl(0x5EED0000U + static_cast<std::uint32_t>(i));
    packet.tcp.doff = 5;
    packet.tcp.syn = 1;
    packet.tcp.window = htons(64240);
    packet.tcp.check = TcpChecksum(packet);
    if (sendto(fd, &packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(sizeof packet)) {
      const int error = errno;
      close(fd);
      throw Failure("sending a SYN", error);
    }
    sent.push_back(NowNs());
  }
  close(fd);
  return sent;
}

namespace {

// The rows with remote address `remote` in one of `linux_states` (a mask of 1 << state).
int RowsWith(const std::string& remote, std::uint32_t linux_states) {
  in_addr address{};
  if (inet_pton(AF_INET, remote.c_str(), &address) != 1) throw std::invalid_argument("bad address " + remote);
  platform::NetlinkSocket socket;
  if (const int error = socket.Open(NETLINK_SOCK_DIAG); error != 0) throw Failure("sock_diag", error);
  std::vector<std::uint8_t> buffer(platform::kSockDiagReceiveBytes);
  RemoteCounter counter(address.s_addr);
  if (const int error =
          platform::DumpTcpSockets(socket, AF_INET, linux_states, buffer.data(), buffer.size(), counter);
      error != 0)
    throw Failure("dump", error);
  return counter.count;
}

}  // namespace

int HalfOpenFrom(const std::string& source) {
  return RowsWith(source, 1U << 3 | 1U << 12);  // SYN_RECV, NEW_SYN_RECV
}

int SynSentTo(const std::string& remote) { return RowsWith(remote, 1U << 2); }

}  // namespace e2e
