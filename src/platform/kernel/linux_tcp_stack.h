#pragma once
// The TCP table of the running Linux kernel, read and changed through sock_diag netlink.
#include <linux/inet_diag.h>

#include <chrono>
#include <memory>
#include <span>
#include <vector>

#include "platform/kernel/change_watch.h"
#include "platform/kernel/cut_workers.h"
#include "platform/kernel/netlink_socket.h"
#include "platform/kernel/socket_owner_cache.h"
#include "platform/kernel/tcp_change_counter.h"
#include "platform/row_index.h"
#include "platform/tcp_stack.h"

namespace platform {

class LinuxTcpStack final : public TcpStack {
 public:
  // The look for the sockets' owners under /proc runs a slice at most every
  // `ownerSweepPeriod` (see SocketOwnerCache); a benchmark of the sweep itself runs one on
  // every call with 0.
  explicit LinuxTcpStack(std::chrono::nanoseconds ownerSweepPeriod = SocketOwnerCache::kGuardSweepPeriod);
  ~LinuxTcpStack() override;
  LinuxTcpStack(const LinuxTcpStack&) = delete;
  LinuxTcpStack& operator=(const LinuxTcpStack&) = delete;

  int AllocateAndGetTcpExTableFromStack(std::uint8_t** table) override;
  void FreeTable(std::uint8_t* table) override;
  std::uint64_t TableFingerprint(const std::uint8_t* table) const override;
  std::span<const Tcp6ExRow> Tcp6Rows(const std::uint8_t* table) const override;
  void ResolveOwners(std::uint8_t* table) override;
  int SetTcpEntry(const TcpRow& row, std::uint32_t tableRow) override;
  int SetTcp6Entry(const Tcp6Row& row, std::uint32_t tableRow) override;
  // A few cuts while none is under way go at once on the caller's thread, as SetTcpEntry
  // would make them; more go to worker threads (started at the first such batch), shared
  // out by remote address (an IPv6 one by its /48), many to a message.
  void StartCuts(std::span<const CutOrder> cuts, std::span<int> answers) override;
  void FinishCuts() override;
  // With changes watched: a fetch dumps at once when a connection that came since the
  // last dump is urgent, when its records were lost, or when one came with no port yet;
  // otherwise at the latest a probe period after the last fetch that found the table
  // complete (see ChangeWatch and TableGate).
  void LetWait(const ConnectionUrgency* urgency) override { watch_.LetWait(urgency); }

  // From now on a fetch answers with its last table, without asking the kernel, while
  // `changes` has not moved (see TableGate); without this call every fetch dumps.
  // `changes` must be loaded and outlive the stack.
  void WatchChanges(TcpChangeCounter& changes) { watch_.Watch(changes); }

  void FollowUrgency(const UrgencyRules& rules) override { watch_.FollowUrgency(rules); }
  void FollowBan(const IpAddress& address, bool banned) override { watch_.FollowBan(address, banned); }
  int NewsDescriptor() const override { return watch_.NewsDescriptor(); }
  Clock::time_point NextLookDue() const override { return watch_.NextLookDue(); }
  void NoteChanges() override { watch_.Note(ChangeWatch::Clock::now()); }
  bool TableBehind() const override { return watch_.Behind(); }

  // What the fetches asked of the kernel so far: dumps of the whole table, and probes of
  // the unannounced rows alone (see ChangeWatch).
  struct Dumps {
    std::uint64_t full = 0;
    std::uint64_t unannounced = 0;
  };
  const Dumps& DumpsMade() const { return dumps_; }

 private:
  class RowCollector;
  class DigestCollector;

  // Opens the sock_diag socket when it is closed; 0 or an errno.
  int EnsureOpen();
  // The whole table, dumped into a new buffer; 0 or an errno.
  int Dump(std::uint8_t** table);
  // Whether the unannounced rows are as the last dump found them; if so the probe at `now`
  // counts as a look.
  bool UnannouncedAsDumped(ChangeWatch::Clock::time_point now);
  // The socket a row stood for, as a cut must name it.
  struct SocketIdentity {
    std::uint8_t family;
    std::uint32_t cookie[2];
  };
  // Each socket of the last table that `row` names (see SetTcpEntry), or none.
  template <class Visit>
  void ForEachSocketOf(const TcpRow& row, std::uint32_t tableRow, const Visit& visit);
  template <class Visit>
  void ForEachSocketOf(const Tcp6Row& row, std::uint32_t tableRow, const Visit& visit);
  // SetTcpEntry and SetTcp6Entry: one row's sockets cut on the caller's thread.
  template <class Row>
  int CutOne(const Row& row, std::uint32_t tableRow);
  static SocketToDestroy ToDestroy(const SocketIdentity& socket, const TcpRow& row, int* answer);
  static SocketToDestroy ToDestroy(const SocketIdentity& socket, const Tcp6Row& row, int* answer);
  int Destroy(const SocketToDestroy& socket);

  NetlinkSocket socket_;
  std::vector<std::uint8_t> receive_;
  // The rows of the last fetch, their socket inodes and identities; kept to reuse their
  // room, and so that a cut names the sockets of the table the guard looked at.
  std::vector<TcpExRow> rows_;
  std::vector<std::uint32_t> inodes_;
  std::vector<SocketIdentity> identities_;
  // The IPv4-mapped IPv6 sockets of the dump under way, which go after the IPv4 ones.
  struct MappedSocket {
    TcpExRow row;
    std::uint32_t inode;
    SocketIdentity identity;
  };
  std::vector<MappedSocket> mapped_;
  // The IPv6 rows of the last fetch, their inodes and cookies, as the IPv4 ones above.
  std::vector<Tcp6ExRow> rows6_;
  std::vector<std::uint32_t> inodes6_;
  std::vector<SocketIdentity> identities6_;
  std::uint64_t fingerprint_ = 0;  // of the sockets collected so far
  // The rows by their tuple, built at the first cut after a fetch: most fetches are never
  // cut from.
  RowIndex tuples_;
  bool tuples_built_ = false;
  SocketOwnerCache owners_;

  ChangeWatch watch_;
  Dumps dumps_;
  // The sockets of a batch of cuts for each worker, kept to reuse their room.
  std::vector<std::vector<SocketToDestroy>> shares_;
  std::unique_ptr<CutWorkers> workers_;
  // The last dumped table, handed out again while it stands; `kept_lent_` while the
  // caller holds it.
  std::uint8_t* kept_ = nullptr;
  bool kept_lent_ = false;
};

}  // namespace platform
