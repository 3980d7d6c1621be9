#pragma once
// What a fetch of the TCP table must ask of the kernel, from the change counter: its count
// and its ring of records (TcpChangeCounter), the rows they let the watch count
// (CountedRows), and the gate that turns them into a look (TableGate). The stack that owns
// the watch does the dumps and keeps the table; the watch only decides, and is told what
// each dump found.
#include <linux/inet_diag.h>

#include <cstdint>

#include <unordered_map>
#include <vector>

#include "platform/ip_address.h"
#include "platform/kernel/counted_rows.h"
#include "platform/kernel/socket_digest.h"
#include "platform/kernel/table_gate.h"
#include "platform/kernel/tcp_change_counter.h"
#include "platform/tcp_stack.h"

namespace platform {

// Whether `socket` is in one of kUnannouncedStates.
inline bool IsUnannounced(const inet_diag_msg& socket) {
  return socket.idiag_state < 32 && (kUnannouncedStates >> socket.idiag_state & 1U) != 0;
}

class ChangeWatch {
 public:
  using Clock = TableGate::Clock;
  using Look = TableGate::Look;

  // From now on follows `changes`, which must be loaded and outlive the watch; until then
  // every look is a dump.
  void Watch(TcpChangeCounter& changes);
  // A connection that came since the last dump may wait for a later look unless `urgency`
  // calls it urgent (see TcpStack::LetWait); null: none waits. The next look is a dump.
  void LetWait(const ConnectionUrgency* urgency);

  // What the fetch at `now` asks of the kernel. Letting wait, it takes the ring's records
  // in first, and dumps at once for an urgent connection among them, for lost records, or
  // for a connect whose record came before its local port.
  Look Next(Clock::time_point now);
  // Reads how far the changes have come at `now`, with no look (see TableGate::Note).
  void Note(Clock::time_point now) { gate_.Note(now); }
  bool Behind() const { return gate_.Behind(); }

  // A dump of the whole table begins; each of its sockets follows (AddDumped), and the row
  // of each that the counted rows may hold (CountDumped), then EndDump: `complete` when the
  // dump ended well and its table stands.
  void BeginDump();
  void AddDumped(const inet_diag_msg& socket);
  void CountDumped(const TcpExRow& row);
  void CountDumped6(const Tcp6ExRow& row);
  void EndDump(Clock::time_point now, bool complete);

  // Whether a probe (a dump of kUnannouncedStates alone) found the table's unannounced
  // rows as the last dump did (`found`: their digest); if so the table stands and the probe
  // made at `now` counts as a look.
  bool StandsAfter(const SocketDigest& found, Clock::time_point now);

  // The table changed with no event to tell (a cut of ours), or no table is held: the
  // next look is a dump.
  void Forget() { gate_.Forget(); }

  // See TcpStack: the kernel wakes the reader for what `rules` call urgent, once changes
  // may wait and the rules are known; until then there is no descriptor to wait on.
  void FollowUrgency(const UrgencyRules& rules);
  void FollowBan(const IpAddress& address, bool banned);
  int NewsDescriptor() const { return LettingWait() && following_ ? changes_->WakeDescriptor() : -1; }
  Clock::time_point NextLookDue() const { return gate_.Standing() ? gate_.LookDue() : TcpStack::kNextTick; }

 private:
  class RecordCollector;

  // The records and rows are read only while changes may wait.
  bool LettingWait() const { return changes_ != nullptr && urgency_ != nullptr; }
  // Takes the ring's records in; whether this fetch's table must be dumped.
  bool TakeChanges();

  // Hands the counter the rules, or tells it that nothing wakes the reader.
  void Wake();

  TableGate gate_;
  TcpChangeCounter* changes_ = nullptr;
  WakeRules wake_rules_;
  bool following_ = false;  // the kernel wakes the reader as wake_rules_ say
  const ConnectionUrgency* urgency_ = nullptr;
  CountedRows counted_;
  bool have_rules_ = false;
  bool counting_dump_ = false;  // the dump under way counts its rows
  // Dumps still owed to a connect whose record came before its local port (two: the
  // first may run before the socket is visible).
  int unplaced_dumps_ = 0;
  SocketDigest unannounced_;  // the last dump's rows in kUnannouncedStates

  // The IPv6 side of the counted rows: rows by their remote address's prefix and local
  // port, from the last dump and the records since, and the sockets that came since.
  struct Pair6 {
    IpAddress prefix;
    std::uint32_t localPort;
    bool operator==(const Pair6&) const = default;
  };
  struct Pair6Hash {
    std::size_t operator()(const Pair6& pair) const;
  };
  struct Came6 {
    Ipv6Bytes local;
    std::uint32_t localPort;
    Ipv6Bytes remote;
    std::uint32_t remotePort;
  };
  Pair6 PairOf6(const Ipv6Bytes& remote, std::uint32_t localPort) const;
  void Appeared6(const Came6& socket);
  void Gone6(const Came6& socket);
  std::unordered_map<Pair6, std::uint32_t, Pair6Hash> counts6_;
  std::vector<Came6> came6_;
};

}  // namespace platform
