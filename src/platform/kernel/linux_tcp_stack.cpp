#include "platform/kernel/linux_tcp_stack.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hash_mix.h"
#include "platform/kernel/sock_diag.h"
#include "platform/kernel/socket_tuple.h"
#include "platform/kernel/tcp_state_table.h"

// A fetched buffer holds, after the rows the interface promises, one 32-bit socket inode
// per row, then the table's 64-bit fingerprint, then the IPv6 rows: their 32-bit count,
// the rows and their inodes. ResolveOwners, TableFingerprint and Tcp6Rows find there what
// they need, with no bookkeeping beside the buffer and no allocation on the fetch beyond
// the buffer itself.

namespace platform {
namespace {

constexpr std::uint32_t kMappedPrefix = 0xFFFF;  // ::ffff:a.b.c.d, third word

bool IsMapped(const __be32 (&address)[4]) {
  return address[0] == 0 && address[1] == 0 && address[2] == htonl(kMappedPrefix);
}

std::uint8_t* InodesOf(std::uint8_t* table, std::uint32_t count) {
  return table + kTableHeaderBytes + std::size_t{count} * kTableRowBytes;
}

std::size_t FingerprintOffset(std::uint32_t count) {
  return kTableHeaderBytes + std::size_t{count} * (kTableRowBytes + sizeof(std::uint32_t));
}

// The IPv6 section: its count, then its rows (4-byte aligned, as a row needs), then inodes.
std::size_t Ipv6Offset(std::uint32_t count) { return FingerprintOffset(count) + sizeof(std::uint64_t); }

std::uint32_t Ipv6Count(const std::uint8_t* table, std::uint32_t count) {
  std::uint32_t count6;
  std::memcpy(&count6, table + Ipv6Offset(count), sizeof count6);
  return count6;
}

std::size_t Ipv6RowsOffset(std::uint32_t count) { return Ipv6Offset(count) + sizeof(std::uint32_t); }

std::size_t Ipv6InodesOffset(std::uint32_t count, std::uint32_t count6) {
  return Ipv6RowsOffset(count) + std::size_t{count6} * sizeof(Tcp6ExRow);
}

std::uint32_t RowCount(const std::uint8_t* table) {
  std::uint32_t count;
  std::memcpy(&count, table, sizeof count);
  return count;
}

Ipv6Bytes BytesOf(const __be32 (&address)[4]) {
  Ipv6Bytes bytes;
  std::memcpy(bytes.data(), address, bytes.size());
  return bytes;
}

// The kernel gives no two sockets the same cookie while it runs, so the sum of the
// cookies' mixes tells one set of sockets from another, in whatever order a dump lists them.
std::uint64_t MixCookie(std::uint32_t low, std::uint32_t high) {
  return MixHash(std::uint64_t{high} << 32 | low);
}

// The IPv4 addresses of a socket of the IPv4 table: an AF_INET one, or an AF_INET6 one
// between two IPv4-mapped addresses (an IPv4 client of a dual-stack listener). Every other
// IPv6 socket is a row of the IPv6 table.
bool Ipv4Addresses(const inet_diag_msg& socket, std::uint32_t* local, std::uint32_t* remote) {
  if (socket.idiag_family != AF_INET6) {
    *local = socket.id.idiag_src[0];
    *remote = socket.id.idiag_dst[0];
    return true;
  }
  if (!IsMapped(socket.id.idiag_src) || !IsMapped(socket.id.idiag_dst)) return false;
  *local = socket.id.idiag_src[3];
  *remote = socket.id.idiag_dst[3];
  return true;
}

}  // namespace

class LinuxTcpStack::RowCollector final : public TcpSocketSink {
 public:
  explicit RowCollector(LinuxTcpStack& stack) : stack_(stack) {}

  int OnSocket(const inet_diag_msg& socket) override {
    const std::uint32_t state = TableState(socket.idiag_state);
    if (state == 0) return EPROTO;  // a state the dump did not ask for
    std::uint32_t pid = 0;
    stack_.owners_.Lookup(socket.idiag_inode, &pid);
    stack_.watch_.AddDumped(socket);
    const SocketIdentity identity{socket.idiag_family,
                                  {socket.id.idiag_cookie[0], socket.id.idiag_cookie[1]}};
    std::uint32_t local = 0;
    std::uint32_t remote = 0;
    if (!Ipv4Addresses(socket, &local, &remote)) {
      stack_.rows6_.push_back(Tcp6ExRow{state, BytesOf(socket.id.idiag_src), socket.id.idiag_sport,
                                        BytesOf(socket.id.idiag_dst), socket.id.idiag_dport, pid});
      stack_.watch_.CountDumped6(stack_.rows6_.back());
      stack_.inodes6_.push_back(socket.idiag_inode);
      stack_.identities6_.push_back(identity);
    } else {
      const TcpExRow row{state, local, socket.id.idiag_sport, remote, socket.id.idiag_dport, pid};
      stack_.watch_.CountDumped(row);
      if (socket.idiag_family == AF_INET6) {
        stack_.mapped_.push_back(MappedSocket{row, socket.idiag_inode, identity});
      } else {
        stack_.rows_.push_back(row);
        stack_.inodes_.push_back(socket.idiag_inode);
        stack_.identities_.push_back(identity);
      }
    }
    stack_.fingerprint_ += MixCookie(socket.id.idiag_cookie[0], socket.id.idiag_cookie[1]);
    return 0;
  }

 private:
  LinuxTcpStack& stack_;
};

// The unannounced rows of a probe, as RowCollector would have taken them.
class LinuxTcpStack::DigestCollector final : public TcpSocketSink {
 public:
  int OnSocket(const inet_diag_msg& socket) override {
    if (!IsUnannounced(socket)) return EPROTO;
    digest.Add(socket.id.idiag_cookie[0], socket.id.idiag_cookie[1], socket.idiag_state);
    return 0;
  }

  SocketDigest digest;
};

LinuxTcpStack::LinuxTcpStack(std::chrono::nanoseconds ownerSweepPeriod)
    : receive_(kSockDiagReceiveBytes), owners_("/proc", SocketOwnerCache::kSweepBudget, ownerSweepPeriod) {}

// A table still held by the caller goes too: no buffer outlives the stack.
LinuxTcpStack::~LinuxTcpStack() { std::free(kept_); }

int LinuxTcpStack::EnsureOpen() { return socket_.IsOpen() ? 0 : socket_.Open(NETLINK_SOCK_DIAG); }

int LinuxTcpStack::AllocateAndGetTcpExTableFromStack(std::uint8_t** table) {
  *table = nullptr;
  const ChangeWatch::Clock::time_point now = ChangeWatch::Clock::now();
  const ChangeWatch::Look look = watch_.Next(now);
  // The kept table is handed out again only once the caller gave it back.
  const bool kept = kept_ != nullptr && !kept_lent_;
  if (kept &&
      (look == ChangeWatch::Look::kNone || (look == ChangeWatch::Look::kProbe && UnannouncedAsDumped(now)))) {
    kept_lent_ = true;
    *table = kept_;
    return 0;
  }

  std::uint8_t* buffer = nullptr;
  const int error = Dump(&buffer);
  if (kept) std::free(kept_);
  kept_ = buffer;
  kept_lent_ = buffer != nullptr;
  watch_.EndDump(now, error == 0);
  if (error != 0) return error;
  *table = buffer;
  return 0;
}

bool LinuxTcpStack::UnannouncedAsDumped(ChangeWatch::Clock::time_point now) {
  DigestCollector collector;
  ++dumps_.unannounced;
  int error = EnsureOpen();
  if (error == 0)
    error = DumpTcpSocketsOfBothFamilies(socket_, kUnannouncedStates, receive_.data(), receive_.size(),
                                         collector);
  if (error != 0) socket_.Close();  // the full dump that follows opens it again
  return error == 0 && watch_.StandsAfter(collector.digest, now);
}

int LinuxTcpStack::Dump(std::uint8_t** table) {
  rows_.clear();
  inodes_.clear();
  identities_.clear();
  mapped_.clear();
  rows6_.clear();
  inodes6_.clear();
  identities6_.clear();
  fingerprint_ = 0;
  tuples_built_ = false;
  watch_.BeginDump();
  ++dumps_.full;
  RowCollector collector(*this);
  // One walk of the kernel's tables for both families: most of a dump's cost is the walk
  // of every hash bucket, however few sockets there are. Each family's rows keep the order
  // of the walk, the IPv4 ones first, as a dump per family would list them.
  int error = EnsureOpen();
  if (error == 0)
    error =
        DumpTcpSocketsOfBothFamilies(socket_, kLinuxTableStates, receive_.data(), receive_.size(), collector);
  if (error != 0) {
    socket_.Close();  // it may still hold the rest of a refused answer
    rows_.clear();    // no table: nothing to cut from
    identities_.clear();
    rows6_.clear();
    identities6_.clear();
    return error;
  }
  for (const MappedSocket& socket : mapped_) {
    rows_.push_back(socket.row);
    inodes_.push_back(socket.inode);
    identities_.push_back(socket.identity);
  }

  const auto count = static_cast<std::uint32_t>(rows_.size());
  const auto count6 = static_cast<std::uint32_t>(rows6_.size());
  const std::size_t bytes = Ipv6InodesOffset(count, count6) + std::size_t{count6} * sizeof(std::uint32_t);
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (buffer == nullptr) return ENOMEM;
  std::memcpy(buffer, &count, sizeof count);
  if (count != 0) {
    std::memcpy(buffer + kTableHeaderBytes, rows_.data(), std::size_t{count} * kTableRowBytes);
    std::memcpy(InodesOf(buffer, count), inodes_.data(), std::size_t{count} * sizeof(std::uint32_t));
  }
  std::memcpy(buffer + FingerprintOffset(count), &fingerprint_, sizeof fingerprint_);
  std::memcpy(buffer + Ipv6Offset(count), &count6, sizeof count6);
  if (count6 != 0) {
    std::memcpy(buffer + Ipv6RowsOffset(count), rows6_.data(), std::size_t{count6} * sizeof(Tcp6ExRow));
    std::memcpy(buffer + Ipv6InodesOffset(count, count6), inodes6_.data(),
                std::size_t{count6} * sizeof(std::uint32_t));
  }
  *table = buffer;
  return 0;
}

void LinuxTcpStack::FreeTable(std::uint8_t* table) {
  if (table != nullptr && table == kept_) {
    kept_lent_ = false;  // kept for the next fetch
    return;
  }
  std::free(table);
}

std::uint64_t LinuxTcpStack::TableFingerprint(const std::uint8_t* table) const {
  std::uint32_t count;
  std::memcpy(&count, table, sizeof count);
  std::uint64_t fingerprint;
  std::memcpy(&fingerprint, table + FingerprintOffset(count), sizeof fingerprint);
  return fingerprint;
}

std::span<const Tcp6ExRow> LinuxTcpStack::Tcp6Rows(const std::uint8_t* table) const {
  if (table == nullptr) return {};
  const std::uint32_t count = RowCount(table);
  return {reinterpret_cast<const Tcp6ExRow*>(table + Ipv6RowsOffset(count)), Ipv6Count(table, count)};
}

void LinuxTcpStack::ResolveOwners(std::uint8_t* table) {
  if (table == nullptr) return;
  const std::uint32_t count = RowCount(table);
  const std::uint32_t count6 = Ipv6Count(table, count);
  // Both families' inodes in one list, so that one sweep serves them all.
  inodes_.resize(std::size_t{count} + count6);
  if (count != 0) std::memcpy(inodes_.data(), InodesOf(table, count), count * sizeof(std::uint32_t));
  if (count6 != 0)
    std::memcpy(inodes_.data() + count, table + Ipv6InodesOffset(count, count6),
                count6 * sizeof(std::uint32_t));
  owners_.Resolve(inodes_.data(), inodes_.size());

  const auto fill = [&](std::uint8_t* pid_field, std::uint32_t inode) {
    std::uint32_t pid;
    std::memcpy(&pid, pid_field, sizeof pid);
    if (pid == 0 && owners_.Lookup(inode, &pid)) std::memcpy(pid_field, &pid, sizeof pid);
  };
  for (std::uint32_t i = 0; i < count; ++i)
    fill(table + kTableHeaderBytes + std::size_t{i} * kTableRowBytes + offsetof(TcpExRow, ProcessId),
         inodes_[i]);
  for (std::uint32_t i = 0; i < count6; ++i)
    fill(table + Ipv6RowsOffset(count) + std::size_t{i} * sizeof(Tcp6ExRow) + offsetof(Tcp6ExRow, ProcessId),
         inodes_[count + i]);
}

SocketToDestroy LinuxTcpStack::ToDestroy(const SocketIdentity& socket, const Tcp6Row& row, int* answer) {
  inet_diag_sockid id{};
  id.idiag_sport = static_cast<std::uint16_t>(row.LocalPort);
  id.idiag_dport = static_cast<std::uint16_t>(row.RemotePort);
  std::memcpy(id.idiag_src, row.LocalAddr.data(), row.LocalAddr.size());
  std::memcpy(id.idiag_dst, row.RemoteAddr.data(), row.RemoteAddr.size());
  id.idiag_cookie[0] = socket.cookie[0];
  id.idiag_cookie[1] = socket.cookie[1];
  return {socket.family, id, answer};
}

SocketToDestroy LinuxTcpStack::ToDestroy(const SocketIdentity& socket, const TcpRow& row, int* answer) {
  inet_diag_sockid id{};
  id.idiag_sport = static_cast<std::uint16_t>(row.LocalPort);
  id.idiag_dport = static_cast<std::uint16_t>(row.RemotePort);
  if (socket.family == AF_INET) {
    id.idiag_src[0] = row.LocalAddr;
    id.idiag_dst[0] = row.RemoteAddr;
  } else {
    id.idiag_src[2] = id.idiag_dst[2] = htonl(kMappedPrefix);
    id.idiag_src[3] = row.LocalAddr;
    id.idiag_dst[3] = row.RemoteAddr;
  }
  id.idiag_cookie[0] = socket.cookie[0];
  id.idiag_cookie[1] = socket.cookie[1];
  return {socket.family, id, answer};
}

int LinuxTcpStack::Destroy(const SocketToDestroy& socket) {
  int error = EnsureOpen();
  if (error == 0)
    error = DestroyTcpSocket(socket_, socket.family, socket.id, receive_.data(), receive_.size());
  if (error != 0) socket_.Close();
  return error;
}

// Only sockets of the last fetched table are cut, each named by its cookie: by tuple alone,
// a connection that has gone since would let the kernel's lookup fall back to the listener
// of the local port and destroy the server's listening socket.
template <class Visit>
void LinuxTcpStack::ForEachSocketOf(const TcpRow& row, std::uint32_t tableRow, const Visit& visit) {
  const SocketTuple wanted = TupleOf(row);
  if (tableRow < rows_.size() && TupleOf(rows_[tableRow]) == wanted) {
    visit(identities_[tableRow]);
    return;
  }
  if (!tuples_built_) {
    tuples_.Reset(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
      tuples_.Add(HashOf(TupleOf(rows_[i])), static_cast<std::uint32_t>(i));
    tuples_built_ = true;
  }
  // Several rows can share a tuple: a TIME_WAIT and its successor.
  tuples_.ForEachMatch(
      HashOf(wanted), [&](std::uint32_t i) { return TupleOf(rows_[i]) == wanted; },
      [&](std::uint32_t i) { visit(identities_[i]); });
}

// A cut names a row of the last table, so the look-up of a row the caller could not name
// walks those rows: the guard names every row it cuts from the table.
template <class Visit>
void LinuxTcpStack::ForEachSocketOf(const Tcp6Row& row, std::uint32_t tableRow, const Visit& visit) {
  const auto same = [&](const Tcp6ExRow& r) {
    return r.LocalAddr == row.LocalAddr && r.LocalPort == row.LocalPort && r.RemoteAddr == row.RemoteAddr &&
           r.RemotePort == row.RemotePort;
  };
  if (tableRow < rows6_.size() && same(rows6_[tableRow])) {
    visit(identities6_[tableRow]);
    return;
  }
  for (std::size_t i = 0; i < rows6_.size(); ++i)
    if (same(rows6_[i])) visit(identities6_[i]);
}

template <class Row>
int LinuxTcpStack::CutOne(const Row& row, std::uint32_t tableRow) {
  if (row.State != kTcpDeleteTcb) return EINVAL;
  int result = ENOENT;
  ForEachSocketOf(row, tableRow, [&](const SocketIdentity& socket) {
    const int error = Destroy(ToDestroy(socket, row, nullptr));
    if (error == 0 || result != 0) result = error;
  });
  // A request or timewait socket goes with no event: the next fetch must look.
  if (result == 0) watch_.Forget();
  return result;
}

int LinuxTcpStack::SetTcpEntry(const TcpRow& row, std::uint32_t tableRow) { return CutOne(row, tableRow); }

int LinuxTcpStack::SetTcp6Entry(const Tcp6Row& row, std::uint32_t tableRow) { return CutOne(row, tableRow); }

namespace {

// A batch this small, while no cut is under way, costs less on the caller's thread than
// the hand-over to a worker: a lone cut goes as soon as it would have one by one.
constexpr std::size_t kCutsAtOnce = 4;
constexpr std::size_t kCutWorkers = 4;

// The worker of a remote address: the same for every cut of it, and for every address of an
// IPv6 prefix the guard may ban (never shorter than /48).
std::size_t ShareOf(const CutOrder& cut, std::size_t workers) {
  std::uint64_t key = cut.Row.RemoteAddr;
  if (cut.Ipv6) {
    key = 0;
    std::memcpy(&key, cut.Row6.RemoteAddr.data(), 6);
  }
  return static_cast<std::size_t>(MixHash(key) % workers);
}

}  // namespace

void LinuxTcpStack::StartCuts(std::span<const CutOrder> cuts, std::span<int> answers) {
  const std::size_t count = std::min(cuts.size(), answers.size());
  const bool atOnce = count <= kCutsAtOnce && (workers_ == nullptr || workers_->Idle());
  if (!atOnce && workers_ == nullptr) {
    workers_ = std::make_unique<CutWorkers>(kCutWorkers);
    shares_.resize(workers_->Count());
  }
  const std::size_t shares = atOnce ? 1 : shares_.size();
  if (atOnce && shares_.empty()) shares_.resize(1);
  for (std::size_t k = 0; k < shares; ++k) shares_[k].clear();
  for (std::size_t i = 0; i < count; ++i) {
    const CutOrder& cut = cuts[i];
    int* answer = &answers[i];
    if ((cut.Ipv6 ? cut.Row6.State : cut.Row.State) != kTcpDeleteTcb) {
      *answer = EINVAL;
      continue;
    }
    *answer = ENOENT;
    std::vector<SocketToDestroy>& share = shares_[atOnce ? 0 : ShareOf(cut, shares)];
    const auto add = [&](const SocketIdentity& socket) {
      share.push_back(cut.Ipv6 ? ToDestroy(socket, cut.Row6, answer) : ToDestroy(socket, cut.Row, answer));
    };
    if (cut.Ipv6) {
      ForEachSocketOf(cut.Row6, cut.TableRow, add);
    } else {
      ForEachSocketOf(cut.Row, cut.TableRow, add);
    }
  }
  for (std::size_t k = 0; k < shares; ++k) {
    if (shares_[k].empty()) continue;
    if (!atOnce && workers_->Running(k)) {
      workers_->Queue(k, shares_[k]);
      continue;
    }
    // No worker for these: the caller's own socket cuts them, in their order.
    bool destroyed = false;
    if (const int error = EnsureOpen(); error != 0) {
      for (const SocketToDestroy& socket : shares_[k])
        if (*socket.answer != 0) *socket.answer = error;
      continue;
    }
    // A failure has answered every socket not yet asked for; the next cut opens it again.
    if (DestroyTcpSockets(socket_, shares_[k], receive_.data(), receive_.size(), &destroyed) != 0)
      socket_.Close();
    if (destroyed) watch_.Forget();
  }
}

void LinuxTcpStack::FinishCuts() {
  if (workers_ != nullptr && workers_->Wait()) watch_.Forget();
}

}  // namespace platform
