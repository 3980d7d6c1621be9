#pragma once
// The host's TCP table, as the guard reads and changes it.
//
// A fetched table is one buffer: a 32-bit row count, then that many 24-byte rows
// (TcpExRow), row i at byte 4 + 24 * i. Addresses are in network byte order; a port
// is a network-order 16-bit value in the low half of its 32-bit field. The IPv6 rows of
// the same fetch come beside it (Tcp6Rows), with 16-byte addresses.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ip_address.h"

namespace platform {

struct TcpExRow {
  std::uint32_t State;
  std::uint32_t LocalAddr;
  std::uint32_t LocalPort;
  std::uint32_t RemoteAddr;
  std::uint32_t RemotePort;
  std::uint32_t ProcessId;
};
static_assert(sizeof(TcpExRow) == 24);

// One connection to change: the identity of a row and the state to set.
struct TcpRow {
  std::uint32_t State;
  std::uint32_t LocalAddr;
  std::uint32_t LocalPort;
  std::uint32_t RemoteAddr;
  std::uint32_t RemotePort;
};
static_assert(sizeof(TcpRow) == 20);

// An IPv6 address in network order, as an IPv6 row holds it.
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// One IPv6 connection: the fields of TcpExRow, with 16-byte addresses.
struct Tcp6ExRow {
  std::uint32_t State;
  Ipv6Bytes LocalAddr;
  std::uint32_t LocalPort;
  Ipv6Bytes RemoteAddr;
  std::uint32_t RemotePort;
  std::uint32_t ProcessId;
};
static_assert(sizeof(Tcp6ExRow) == 48);

// One IPv6 connection to change.
struct Tcp6Row {
  std::uint32_t State;
  Ipv6Bytes LocalAddr;
  std::uint32_t LocalPort;
  Ipv6Bytes RemoteAddr;
  std::uint32_t RemotePort;
};
static_assert(sizeof(Tcp6Row) == 44);

// Row states, in the table's own numbering.
enum TcpState : std::uint32_t {
  kTcpClosed = 1,
  kTcpListen = 2,
  kTcpSynSent = 3,
  kTcpSynReceived = 4,
  kTcpEstablished = 5,
  kTcpFinWait1 = 6,
  kTcpFinWait2 = 7,
  kTcpCloseWait = 8,
  kTcpClosing = 9,
  kTcpLastAck = 10,
  kTcpTimeWait = 11,
  kTcpDeleteTcb = 12,  // only ever sent: ends the connection at once
};

constexpr std::size_t kTableHeaderBytes = 4;
constexpr std::size_t kTableRowBytes = sizeof(TcpExRow);

// For SetTcpEntry: the caller does not know the connection's row.
constexpr std::uint32_t kUnknownRow = 0xFFFFFFFFU;

// One connection of a batch of cuts (TcpStack::StartCuts): what SetTcpEntry, or for an
// IPv6 one SetTcp6Entry, would be asked, with the same row.
struct CutOrder {
  bool Ipv6 = false;
  TcpRow Row{};
  Tcp6Row Row6{};
  std::uint32_t TableRow = kUnknownRow;
};

// Whether a connection that has just come into the table must be in the next table
// fetched, or may wait for a later look (at most 100 ms later).
class ConnectionUrgency {
 public:
  virtual ~ConnectionUrgency() = default;
  // A connection in a counted state (platform/counted_states.h): its local address and port
  // and its remote address as a row holds them; `count` is how many rows of that remote
  // address and local port the table holds with this one, or more.
  virtual bool IsUrgent(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                        std::uint32_t count) const = 0;
  // The same for an IPv6 connection; `count` is how many rows of its remote address's
  // prefix (UrgencyRules::Ipv6Prefix) and local port the table holds with it, or more.
  virtual bool IsUrgent6(const Ipv6Bytes& localAddr, std::uint32_t localPort, const Ipv6Bytes& remoteAddr,
                         std::uint32_t count) const {
    static_cast<void>(localAddr);
    static_cast<void>(localPort);
    static_cast<void>(remoteAddr);
    static_cast<void>(count);
    return false;
  }
};

// What makes a connection urgent to the guard, as plain data, but for the ban list (see
// TcpStack::FollowBan): a stack that can have the kernel wake the guard for urgent
// connections alone hands these to it. Each is a reason the pass would act on a connection
// at once; the loopback's, the unspecified address and a connection of one address to
// itself never are.
struct UrgencyRules {
  // Rows of one remote address and local port, at which the pass bans.
  std::int64_t MaxConex = 0;
  // A connection to a local port that is not one of AllowedPorts (host order) is cut.
  bool BlockPorts = false;
  std::vector<std::uint16_t> AllowedPorts;
  // IPv6 connections count under their remote address's prefix of this many bits; 0: they
  // are not guarded.
  int Ipv6Prefix = 0;
};

class TcpStack {
 public:
  using Clock = std::chrono::steady_clock;
  // For NextLookDue: the next tick should fetch.
  static constexpr Clock::time_point kNextTick = Clock::time_point::min();

  virtual ~TcpStack() = default;

  // Fetches the TCP table into a buffer that the caller holds until it gives it back
  // through FreeTable; once back, the stack may hand the same buffer out again for a table
  // that has not changed. Returns 0 and sets *table on success; on failure returns a
  // non-zero errno value and sets *table to null.
  virtual int AllocateAndGetTcpExTableFromStack(std::uint8_t** table) = 0;

  // Gives back a buffer from AllocateAndGetTcpExTableFromStack. Null is ignored.
  virtual void FreeTable(std::uint8_t* table) = 0;

  // Which sockets `table` (a buffer of this stack's) holds, as one number: the same for
  // two tables of the same sockets whatever their states, different when a socket came
  // or went (but for a 2^-64 chance).
  virtual std::uint64_t TableFingerprint(const std::uint8_t* table) const = 0;

  // The IPv6 rows fetched with `table` (a buffer of this stack's, until it goes back): one
  // for each IPv6 socket whose addresses are not IPv4-mapped (those are rows of `table`
  // itself, as IPv4 rows), in the order of the kernel's walk. A stack that reads no IPv6
  // sockets has none. TableFingerprint and ResolveOwners take these rows in too.
  virtual std::span<const Tcp6ExRow> Tcp6Rows(const std::uint8_t* table) const {
    static_cast<void>(table);
    return {};
  }

  // Fills in the ProcessId of rows whose owner was not yet known when `table` was
  // fetched. Called just before the rows are copied; the fetch itself stays as cheap
  // as a bare read of the table. Each call spends a bounded time finding owners, so a
  // new row's owner may arrive only over several calls; until then, and for good when
  // its owner cannot be found, a row keeps 0.
  virtual void ResolveOwners(std::uint8_t* table) = 0;

  // Asks the stack to change one connection of the last fetched table, named by its
  // addresses and ports; state kTcpDeleteTcb ends it at once and the peer sees a reset.
  // `tableRow` is the connection's row in that table when the caller knows it, so the
  // stack need not look it up (a row whose tuple is not `row`'s is looked up all the
  // same), or kUnknownRow. Returns 0 when the stack accepted, an errno value otherwise
  // (ENOENT for a connection that is not in the last table, or has gone since).
  virtual int SetTcpEntry(const TcpRow& row, std::uint32_t tableRow) = 0;

  // As SetTcpEntry, for an IPv6 connection of the last fetched table; `tableRow` is its
  // index among Tcp6Rows. A stack with no IPv6 rows has no such connection: ENOENT.
  virtual int SetTcp6Entry(const Tcp6Row& row, std::uint32_t tableRow) {
    static_cast<void>(row);
    static_cast<void>(tableRow);
    return ENOENT;
  }

  // Starts ending the connections `cuts` names, each as SetTcpEntry or SetTcp6Entry would:
  // a stack may cut them off the caller's thread, and make many at once, but the cuts of one
  // remote address (one IPv6 /48) go in the order they were started, within a batch and
  // across batches. Cut i's answer (0 or an errno) is in `answers[i]` once FinishCuts has
  // returned; both spans must stay as they are until then. This default cuts them at once,
  // one by one, on the caller's thread.
  virtual void StartCuts(std::span<const CutOrder> cuts, std::span<int> answers) {
    for (std::size_t i = 0; i < cuts.size() && i < answers.size(); ++i)
      answers[i] = cuts[i].Ipv6 ? SetTcp6Entry(cuts[i].Row6, cuts[i].TableRow)
                                : SetTcpEntry(cuts[i].Row, cuts[i].TableRow);
  }
  // Waits until every cut started so far has its answer.
  virtual void FinishCuts() {}

  // From now on a fetch may hand out a table that lacks connections `urgency` lets wait,
  // and sockets that went, for at most 100 ms; a table handed out is always one the kernel
  // gave at some fetch. Null: every change is in the next table. `urgency` must outlive its
  // use. A stack that reads the whole table at every fetch has nothing to let wait.
  virtual void LetWait(const ConnectionUrgency* urgency) { static_cast<void>(urgency); }

  // While changes may wait: the urgency's rules as they are now (new settings), and each
  // address or prefix that came onto the ban list or left it (`banned`), for a stack that
  // has the kernel wake the guard for urgent connections. The caller tells each change
  // once, from the first: an address listed twice is told once, and lifted once it is gone.
  virtual void FollowUrgency(const UrgencyRules& rules) { static_cast<void>(rules); }
  virtual void FollowBan(const IpAddress& address, bool banned) {
    static_cast<void>(address);
    static_cast<void>(banned);
  }
  // A descriptor (for poll or epoll) that turns readable when an urgent connection may have
  // come, and stays so until a fetch took the news in; -1 when the stack has none, and the
  // guard must fetch at every tick to keep its promise. Valid while the stack lives.
  virtual int NewsDescriptor() const { return -1; }
  // With news on NewsDescriptor: the latest time of the fetch that keeps a lagging table
  // within its period (at most 100 ms behind), or kNextTick when the table must be fetched
  // again at once (none held, or a cut of ours changed it). A time already past means a
  // look is owed and was not taken.
  virtual Clock::time_point NextLookDue() const { return kNextTick; }
  // With news on NewsDescriptor: takes note of how far the kernel's changes have come, with
  // no fetch, so that the look a tick later finds its table complete up to now and the
  // next look falls due a period after it.
  virtual void NoteChanges() {}
  // With news on NewsDescriptor: whether a change may have come since the table was last
  // known complete; if not, the next look needs no NoteChanges before it.
  virtual bool TableBehind() const { return true; }
};

}  // namespace platform
