#pragma once
// The rows of the TCP table that the guard counts (those in the counted states), by remote
// address and local port: those of the last dump, and the sockets the change counter's
// records told of since. It may count a row that has gone, never miss one a dump or a
// record showed. Request sockets that came since the last dump are not counted: no record
// tells of them, and the look at the unannounced rows finds them within a probe period.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/socket_tuple.h"
#include "platform/open_table.h"
#include "platform/tcp_stack.h"

namespace platform {

class CountedRows {
 public:
  using Tuple = SocketTuple;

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
  // What the guard counts by, as the row holds it.
  struct Pair {
    std::uint32_t RemoteAddr;
    std::uint32_t LocalPort;
    bool operator==(const Pair&) const = default;
  };
  struct Hash {
    std::uint64_t operator()(const Tuple& t) const { return HashOf(t); }
    std::uint64_t operator()(const Pair& p) const { return MixHash(p.RemoteAddr, p.LocalPort); }
  };
  struct Counted {};
  struct Pending {
    Tuple socket;
    std::uint64_t batch;
  };
  static Pair PairOf(const Tuple& socket) { return Pair{socket.RemoteAddr, socket.LocalPort}; }
  void Count(const Tuple& socket);

  // Refilled by every dump of a table of up to some 100,000 rows: in blocks that keep
  // their room, with no allocation for each row.
  OpenTable<Tuple, Counted, Hash> counted_;
  OpenTable<Pair, std::uint32_t, Hash> counts_;
  std::vector<Pending> pending_;
  std::vector<Tuple> kept_aside_;
  std::uint64_t batch_ = 0;
};

}  // namespace platform
