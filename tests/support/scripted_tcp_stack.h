#pragma once
// A TCP stack that serves a table the caller writes and records the cuts asked of it, and a
// network probe that says online: for tests and benchmarks of the guard without a kernel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "platform/network_probe.h"
#include "platform/tcp_stack.h"

namespace support {

// A table buffer holding `rows`, as a fetch hands it out; free it with delete[].
std::uint8_t* NewTable(const std::vector<platform::TcpExRow>& rows);

// Tables in, cut requests out. Every fetch answers with `rows`, and `rows6` as its IPv6
// rows (or fails with `failure` while that is non-zero); the buffers it hands out are
// tracked, so a leak or a double return shows.
class ScriptedTcpStack final : public platform::TcpStack {
 public:
  ~ScriptedTcpStack() override;

  int AllocateAndGetTcpExTableFromStack(std::uint8_t** table) override;
  void FreeTable(std::uint8_t* table) override;
  // The rows' tuples stand for their sockets, so a row whose state alone changes is the
  // same socket, and a row with another tuple another one.
  std::uint64_t TableFingerprint(const std::uint8_t* table) const override;
  // Rows without an owner get `ownerPid`, as the kernel layer's late lookup would.
  void ResolveOwners(std::uint8_t* table) override;
  int SetTcpEntry(const platform::TcpRow& row, std::uint32_t tableRow) override;
  // The IPv6 rows `rows6` held when `table` was fetched.
  std::span<const platform::Tcp6ExRow> Tcp6Rows(const std::uint8_t* table) const override;
  int SetTcp6Entry(const platform::Tcp6Row& row, std::uint32_t tableRow) override;
  // Records each cut as SetTcpEntry does, and the batch's size; with `deferCuts`, answers
  // only at FinishCuts, the latest batch first, as workers that answer out of order would.
  void StartCuts(std::span<const platform::CutOrder> orders, std::span<int> answers) override;
  void FinishCuts() override;

  // Forgets the cuts recorded so far.
  void ClearCuts() {
    cuts.clear();
    cutTableRows.clear();
    cuts6.clear();
    cut6TableRows.clear();
  }
  // Tables handed out and not yet returned.
  std::size_t HeldTables() const { return live_.size(); }
  // The remote ports (host order) of the cut requests, in order: tests give each row its own.
  std::vector<int> CutRemotePorts() const;

  std::vector<platform::TcpExRow> rows;
  std::vector<platform::Tcp6ExRow> rows6;  // served beside `rows`
  int failure = 0;
  int cutStatus = 0;  // what every cut answers
  // When set, what the cut of an IPv4 row answers, in place of cutStatus.
  std::function<int(const platform::TcpRow&)> cutAnswer;
  bool deferCuts = false;
  std::vector<std::size_t> cutBatches;  // the size of each batch StartCuts was handed
  int finishes = 0;                     // calls of FinishCuts
  std::uint32_t ownerPid = 0;

  int fetches = 0;
  int resolves = 0;
  // Buffers returned or resolved that were not out: returned twice, or never ours.
  int strayTables = 0;
  std::vector<platform::TcpRow> cuts;
  std::vector<std::uint32_t> cutTableRows;  // the row each cut named, or kUnknownRow
  std::vector<platform::Tcp6Row> cuts6;     // the IPv6 cuts, answered with cutStatus too
  std::vector<std::uint32_t> cut6TableRows;

 private:
  struct Deferred {
    std::span<int> answers;
    std::vector<int> values;
  };
  std::vector<Deferred> deferred_;
  std::set<std::uint8_t*> live_;
  std::map<const std::uint8_t*, std::vector<platform::Tcp6ExRow>> rows6Of_;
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
platform::TcpExRow Connection(std::uint32_t remote, std::uint16_t localPort, std::uint16_t remotePort);

// A listener on `port` of every IPv4 address of the host: a LISTEN row of the IPv4 table.
platform::TcpExRow Listener(std::uint16_t port);
// Listeners on [::] of each of `ports`, which also accept IPv4 clients: LISTEN rows of the
// IPv6 table, so that the IPv4 table holds the connections alone.
std::vector<platform::Tcp6ExRow> DualStackListeners(std::initializer_list<std::uint16_t> ports);

}  // namespace support
