// What a netlink socket refuses to hand on as the kernel's answer.
#include "platform/kernel/netlink_socket.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "kernel_test_support.h"

namespace platform {
namespace {

using testing_support::Fd;

// Another user-space socket of the same netlink family: unicast between such sockets needs
// no privilege, and what it sends does not come from the kernel.
Fd UserSocketPeer() {
  Fd peer(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  EXPECT_EQ(::bind(peer.get(), reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << errno;
  return peer;
}

void SendTo(const Fd& peer, const NetlinkSocket& to, std::size_t bytes) {
  const std::vector<std::uint8_t> datagram(bytes, 0x5A);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_pid = to.PortId();
  ASSERT_EQ(::sendto(peer.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                     sizeof address),
            static_cast<ssize_t>(bytes))
      << errno;
}

TEST(NetlinkSocketReceive, RefusesADatagramFromAnotherSocket) {
  NetlinkSocket socket;
  ASSERT_EQ(socket.Open(NETLINK_USERSOCK), 0);
  const Fd peer = UserSocketPeer();
  SendTo(peer, socket, NLMSG_HDRLEN);
  std::vector<std::uint8_t> buffer(256);
  EXPECT_EQ(socket.Receive(buffer.data(), buffer.size()), -ESRCH);
}

TEST(NetlinkSocketReceive, RefusesADatagramLargerThanTheBuffer) {
  NetlinkSocket socket;
  ASSERT_EQ(socket.Open(NETLINK_USERSOCK), 0);
  const Fd peer = UserSocketPeer();
  SendTo(peer, socket, 64);
  std::vector<std::uint8_t> buffer(63);
  EXPECT_EQ(socket.Receive(buffer.data(), buffer.size()), -EMSGSIZE);
}

// Netlink itself sends nothing empty; a local datagram pair stands in for the socket.
TEST(ReceiveDatagram, RefusesAnEmptyDatagramAndOneFromOutsideNetlink) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  const Fd reader(pair[0]);
  const Fd writer(pair[1]);
  std::vector<std::uint8_t> buffer(64);

  ASSERT_EQ(::send(writer.get(), buffer.data(), 0, 0), 0);
  EXPECT_EQ(ReceiveDatagram(reader.get(), buffer.data(), buffer.size()), -EBADMSG);

  ASSERT_EQ(::send(writer.get(), buffer.data(), NLMSG_HDRLEN, 0), static_cast<ssize_t>(NLMSG_HDRLEN));
  EXPECT_EQ(ReceiveDatagram(reader.get(), buffer.data(), buffer.size()), -ESRCH);
}

}  // namespace
}  // namespace platform
