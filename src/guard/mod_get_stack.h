#pragma once
// The connection snapshot and the cutter.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tcp_stack.h"

namespace ModGetStack {

struct ConnectionSlot {
  std::string Spare;
  std::int32_t ProcessId = 0;
  std::string LocalPort;
  std::string LocalPortRaw;
  std::string RemotePort;
  std::string RemotePortRaw;
  std::string LocalAddress;
  std::string LocalAddressRaw;
  std::string RemoteAddress;
  std::string RemoteAddressRaw;
  std::string State;
};

// The stack every fetch and cut goes to. Must be set before the first tick.
void UseStack(platform::TcpStack& stack);

// ... Connections, ConnectionCount, LastConnectionCount, TcpTableChanged,
// BuildConnectionTable, LastConnectionIndex, IpToString, PortToHost, CloseConnection
}  // namespace ModGetStack
