#pragma once
// The TCP table of the running Linux kernel, read and changed through sock_diag netlink.
#include <vector>

#include "platform/netlink_socket.h"
#include "platform/socket_owner_cache.h"
#include "platform/tcp_stack.h"

namespace platform {

class LinuxTcpStack final : public TcpStack {
 public:
  LinuxTcpStack();
  ~LinuxTcpStack() override;
  LinuxTcpStack(const LinuxTcpStack&) = delete;
  LinuxTcpStack& operator=(const LinuxTcpStack&) = delete;

  int AllocateAndGetTcpExTableFromStack(std::uint8_t** table) override;
  void FreeTable(std::uint8_t* table) override;
  void ResolveOwners(std::uint8_t* table) override;
  int SetTcpEntry(const TcpRow& row) override;

 private:
  class RowCollector;

  // Opens the sock_diag socket when it is closed; 0 or an errno.
  int EnsureOpen();
  int Destroy(std::uint8_t family, const TcpRow& row);

  NetlinkSocket socket_;
  std::vector<std::uint8_t> receive_;
  // The rows of the fetch under way and their socket inodes; kept to reuse their room.
  std::vector<TcpExRow> rows_;
  std::vector<std::uint32_t> inodes_;
  SocketOwnerCache owners_;
};

}  // namespace platform
