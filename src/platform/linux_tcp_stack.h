#pragma once
// The TCP table of the running Linux kernel, read and changed through sock_diag netlink.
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
};

}  // namespace platform
