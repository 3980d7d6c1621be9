#pragma once
// A TCP stack that serves a table the caller writes and counts the cuts asked of it, and a
// network probe that says online: for tests and benchmarks of the guard without a kernel.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/network_probe.h"
#include "platform/tcp_stack.h"

namespace scripted {

// A table buffer holding `rows`, as a fetch hands it out; free it with delete[].
inline std::uint8_t* NewTable(const std::vector<platform::TcpExRow>& rows) {
  const auto count = static_cast<std::uint32_t>(rows.size());
  auto* buffer = new std::uint8_t[platform::kTableHeaderBytes + platform::kTableRowBytes * rows.size()];
  std::memcpy(buffer, &count, sizeof count);
  if (!rows.empty()) std::memcpy(buffer + platform::kTableHeaderBytes, rows.data(), platform::kTableRowBytes * rows.size());
  return buffer;
}

class ScriptedTcpStack final : public platform::TcpStack {
 public:
  std::vector<platform::TcpExRow> rows;
  int fetches = 0;
  std::int64_t cuts = 0;

  int AllocateAndGetTcpExTableFromStack(std::uint8_t** table) override {
    ++fetches;
    *table = NewTable(rows);
    return 0;
  }
  void FreeTable(std::uint8_t* table) override { delete[] table; }
  void ResolveOwners(std::uint8_t*) override {}
  int SetTcpEntry(const platform::TcpRow&) override {
    ++cuts;
    return 0;
  }
};

class OnlineProbe final : public platform::NetworkProbe {
 public:
  int asked = 0;
  int InternetGetConnectedState(std::uint32_t* flags, std::uint32_t) override {
    ++asked;
    *flags = 0;
    return 1;
  }
};

// An established connection from `remote` (host order a.b.c.d) to local port `localPort`
// of 10.0.0.1.
inline platform::TcpExRow Connection(std::uint32_t remote, std::uint16_t localPort, std::uint16_t remotePort) {
  auto network32 = [](std::uint32_t v) { return __builtin_bswap32(v); };
  auto network16 = [](std::uint16_t v) { return static_cast<std::uint32_t>(__builtin_bswap16(v)); };
  return {platform::kTcpEstablished, network32(0x0A000001), network16(localPort), network32(remote),
          network16(remotePort), 0};
}

}  // namespace scripted
