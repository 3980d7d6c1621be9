#pragma once
// The rows of the TCP table that the guard counts (all but LISTEN and TIME_WAIT), by remote
// address and local port: those of the last dump, and the sockets the change counter's
// records told of since. It may count a row that has gone, never miss one a dump or a
// record showed. Request sockets that came since the last dump are not counted: no record
// tells of them, and the look at the unannounced rows finds them within a probe period.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/tcp_stack.h"

namespace platform {

class CountedRows {
 public:
  // A socket's addresses and ports, as its row holds them.
  struct Tuple {
    std::uint32_t LocalAddr;
    std::uint32_t LocalPort;
    std::uint32_t RemoteAddr;
    std::uint32_t RemotePort;
    bool operator==(const Tuple&) const = default;
  };

  // The records of the next fetch begin.
  void BeginBatch() { ++batch_; }
  // A socket came into the counted rows: counted unless it is already.
  void Appeared(const Tuple& socket);
  // A counted socket left them: no longer counted, if it was.
  void Gone(const Tuple& socket);

  // A dump of the whole table begins: it will hold every row instead. The appearances of
  // this batch are kept aside, for the dump may run before their sockets are visible.
  void BeginDump();
  // One row of the dump, of any state.
  void AddDumped(const TcpExRow& row);
  // The dump is over: a socket of this batch's appearances that it did not list counts on.
  void EndDump();

  // How many rows of `remoteAddr` and `localPort` are counted.
  std::uint32_t Count(std::uint32_t remoteAddr, std::uint32_t localPort) const;
  // Calls `visit(socket, count)` for each socket counted since the last dump, but not by
  // it, with the count of its remote address and local port.
  template <typename Visit>
  void ForEachSinceDump(Visit visit) const {
    for (const Pending& pending : pending_)
      visit(pending.socket, Count(pending.socket.RemoteAddr, pending.socket.LocalPort));
  }

 private:
  struct TupleHash {
    std::size_t operator()(const Tuple& t) const;
  };
  struct Pending {
    Tuple socket;
    std::uint64_t batch;
  };
  static std::uint64_t PairKey(std::uint32_t remoteAddr, std::uint32_t localPort) {
    return std::uint64_t{remoteAddr} << 16 | (localPort & 0xFFFFU);
  }
  void Count(const Tuple& socket);

  std::unordered_set<Tuple, TupleHash> counted_;
  std::unordered_map<std::uint64_t, std::uint32_t> counts_;
  std::vector<Pending> pending_;
  std::vector<Tuple> kept_aside_;
  std::uint64_t batch_ = 0;
};

}  // namespace platform
