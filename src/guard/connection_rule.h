#pragma once
// Which rows of the TCP table the guard acts on, and how: one rule for the scan pass and for
// the urgency test of new connections, so that the two cannot drift apart.
//
// The guard counts, cuts and bans only inbound connections whose handshake completed: rows
// in a counted state (platform/counted_states.h, the same the change counter reports) whose
// local port a listener of this host accepts on. A half-open row costs the server nothing
// SYN cookies do not handle, and its source can be forged; the host's own outbound
// connections are not a remote address's doing. Both are passed over like listening rows,
// port blocking included, and so are the loopback's, the unspecified address's, a row whose
// two ends are one address, the host's own addresses and those of IpsIgnoradas.
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "guard/text_list.h"
#include "platform/ip_address.h"
#include "platform/tcp_stack.h"

namespace guard {

struct GuardState;

// The host's listening sockets of the last table the pass walked: on which local address
// and port, or on every address of a port, a listener accepts connections.
class Listeners {
 public:
  void Clear() {
    listening_.clear();
    listening6_.clear();
  }
  // A LISTEN row of the IPv4 table (0.0.0.0: every address).
  void AddV4(std::uint32_t localAddr, std::uint32_t localPort);
  // A LISTEN row of the IPv6 table: [::] also accepts the IPv4 clients of a dual-stack
  // listener, and an IPv4-mapped address is the IPv4 one.
  void AddV6(const platform::Ipv6Bytes& localAddr, std::uint32_t localPort);
  // Whether a connection to `localAddr`:`localPort` (as a row holds them) is one a listener
  // of this host accepted.
  bool Accepts(std::uint32_t localAddr, std::uint32_t localPort) const;
  // The same for an IPv6 connection to `localAddr`:`localPort`.
  bool Accepts6(const platform::Ipv6Bytes& localAddr, std::uint32_t localPort) const;

 private:
  static std::uint64_t Key(std::uint32_t localAddr, std::uint32_t localPort) {
    return std::uint64_t{localAddr} << 32 | (localPort & 0xFFFFU);
  }
  struct End6 {
    platform::Ipv6Bytes address;
    std::uint32_t port;
    bool operator==(const End6&) const = default;
  };
  struct End6Hash {
    std::size_t operator()(const End6& end) const;
  };
  bool Has(std::uint64_t key) const;
  // Sorted: a host has a few listeners, and every IPv4 row of a pass asks of them.
  std::vector<std::uint64_t> listening_;
  std::unordered_set<End6, End6Hash> listening6_;
};

// Whether the ban list bans an IPv6 address: an entry holds it bare or a prefix of it of
// any length, in RFC 5952 text. The lengths the list's IPv6 entries have are kept for the
// list's version, so that a question costs a lookup per length in use (one or two).
class BannedPrefixes {
 public:
  bool Bans(const TextList& banList, const platform::IpAddress& address) const;

 private:
  mutable std::uint64_t version_ = ~std::uint64_t{0};
  mutable std::vector<int> lengths_;
};

// What the guard does with a row of the table.
enum class Treatment {
  PassOver,        // never counted, cut or banned
  CutPortBlocked,  // cut: its local port is not an allowed one; not counted
  CutBanned,       // cut: its address is banned; then counted
  Count,           // counted, and banned once its pair reaches MaxConex
};

// A row's texts as the snapshot holds them, for a caller that has them at hand.
struct RowTexts {
  std::string_view remoteAddress;
  std::string_view localPort;
};

// The treatment of `row` (addresses and ports as a row holds them) under `state` as it is
// now: its bans, allowed ports, listeners and settings. `texts`, when given, are the row's.
Treatment TreatmentOf(const GuardState& state, const platform::TcpExRow& row,
                      const RowTexts* texts = nullptr);

// The treatment of the IPv6 `row` under `state`, by the same rule: passed over unless IPv6
// is on, and ::1 and :: as 127.0.0.1 and 0.0.0.0; `localPort` is the row's local port as
// text. Banned when the ban list bans its remote address (BannedPrefixes).
Treatment TreatmentOf6(const GuardState& state, const platform::Tcp6ExRow& row, std::string_view localPort);

// Whether `count` rows of one address and local port reach MaxConex.
bool ReachesMaxConex(const GuardState& state, std::int64_t count);

}  // namespace guard
