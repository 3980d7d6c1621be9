#pragma once
// One table of what the guard acts on at once, for each family: each case a connection (and
// how many of it the table holds) under the settings, the ban list and the listeners of the
// case, and whether the scan pass cuts or bans for it as soon as it sees it. The pass, the urgency test and
// the kernel's wake-up for the change watch all answer it (connection_rule_test.cpp,
// wake_rule_agreement_test.cpp), so that a rule one of them lacks fails a test.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "guard_fakes.h"
#include "platform/tcp_stack.h"

namespace guard_test {

constexpr const char* kClient = "203.0.113.7";
constexpr const char* kIgnored = "10.1.2.3";
constexpr const char* kOwn = "10.81.16.1";  // another address of the host

struct RuleCase {
  std::string name;
  platform::TcpExRow row;  // the connection; the table holds `count` of them, remote ports apart
  std::uint32_t count = 1;
  bool banned = false;  // its remote address is on the ban list
  std::int16_t blockPorts = 0;
  // The table's IPv4 listeners; the dual-stack ones on 7777, 80, 22 and 5 unless `onlyThese`.
  std::vector<platform::TcpExRow> listeners = {};
  bool onlyThese = false;
  std::vector<platform::Tcp6ExRow> listeners6 = {};
  bool acts = false;  // the pass cuts or bans for it at once
};

inline void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

inline platform::Tcp6ExRow Listener6(const platform::Ipv6Bytes& address, std::uint16_t port) {
  return {platform::kTcpListen, address, NetPort(port), {}, 0, 0};
}

inline platform::Ipv6Bytes Mapped(std::string_view dotted) {
  platform::Ipv6Bytes bytes{};
  bytes[10] = 0xFF;
  bytes[11] = 0xFF;
  const std::uint32_t address = Addr(dotted);
  std::memcpy(bytes.data() + 12, &address, sizeof address);
  return bytes;
}

// Every case settles on MaxConex 5, port 7777 allowed, 198.51.100.1 banned besides the
// case's own address, kIgnored in IpsIgnoradas and kHost and kOwn the host's addresses.
constexpr std::int32_t kRuleMaxConex = 5;
constexpr const char* kRuleAllowedPort = "7777";
constexpr const char* kRuleOtherBan = "198.51.100.1";

inline platform::TcpExRow In(std::string_view remote, std::uint16_t localPort = kGamePort,
                             std::uint32_t state = platform::kTcpEstablished) {
  return Row(state, kHost, localPort, remote, 1);
}

inline const std::vector<RuleCase>& RuleCases() {
  using Case = RuleCase;
  static const std::vector<RuleCase> cases = {
      Case{.name = "BelowMaxConex", .row = In(kClient), .count = 4},
      Case{.name = "AtMaxConex", .row = In(kClient), .count = 5, .acts = true},
      Case{.name = "AboveMaxConex", .row = In(kClient), .count = 9, .acts = true},
      Case{.name = "BannedFromItsFirstConnection", .row = In(kClient), .banned = true, .acts = true},
      Case{.name = "LoopbackNeverAtMaxConex", .row = In("127.0.0.1"), .count = 50},
      Case{.name = "OtherLoopbackAddressesAreCounted", .row = In("127.0.0.2"), .count = 5, .acts = true},
      Case{.name = "NoRemoteAddressNever", .row = In("0.0.0.0"), .count = 50},
      Case{.name = "BothEndsOneAddressNever",
           .row = Row(platform::kTcpEstablished, "10.9.9.9", 7777, "10.9.9.9", 1),
           .count = 50},
      Case{.name = "TheHostsOwnAddressNever", .row = In(kOwn), .count = 50},
      Case{.name = "TheHostsOwnAddressNeverWhenListed", .row = In(kOwn), .banned = true},
      Case{.name = "IgnoredNeverAtMaxConex", .row = In(kIgnored), .count = 50},
      Case{.name = "IgnoredNeverWhenBanned", .row = In(kIgnored), .banned = true},
      Case{.name = "IgnoredNeverOnABlockedPort", .row = In(kIgnored, 22), .blockPorts = 1},
      Case{.name = "BlockedPort", .row = In(kClient, 22), .blockPorts = 1, .acts = true},
      Case{.name = "AllowedPortWhileBlocking", .row = In(kClient), .blockPorts = 1},
      Case{.name = "BlockingOnlyWhenOne", .row = In(kClient, 22), .blockPorts = 2},
      Case{.name = "HalfOpenNeverAtMaxConex",
           .row = In(kClient, kGamePort, platform::kTcpSynReceived),
           .count = 50},
      Case{.name = "HalfOpenNeverWhenBanned",
           .row = In(kClient, kGamePort, platform::kTcpSynReceived),
           .banned = true},
      Case{.name = "HalfOpenNeverOnABlockedPort",
           .row = In(kClient, 22, platform::kTcpSynReceived),
           .blockPorts = 1},
      Case{.name = "TimeWaitNeverWhenBanned",
           .row = In(kClient, kGamePort, platform::kTcpTimeWait),
           .banned = true},
      Case{.name = "OutboundConnectionNeverAtMaxConex",
           .row = Row(platform::kTcpEstablished, kHost, 40000, kClient, 443),
           .count = 50},
      Case{.name = "OutboundConnectionNeverWhenBanned",
           .row = Row(platform::kTcpEstablished, kHost, 40000, kClient, 443),
           .banned = true},
      Case{.name = "OutboundConnectionNeverOnABlockedPort",
           .row = Row(platform::kTcpEstablished, kHost, 40000, kClient, 443),
           .blockPorts = 1},
      Case{.name = "OutboundConnectsFromOnePortNever",
           .row = Row(platform::kTcpSynSent, kHost, 40000, kClient, 9),
           .count = 50},
      Case{.name = "ClosingStatesCountAtMaxConex",
           .row = In(kClient, kGamePort, platform::kTcpFinWait1),
           .count = 5,
           .acts = true},
      Case{.name = "ClosingStatesAreCutWhenBanned",
           .row = In(kClient, kGamePort, platform::kTcpCloseWait),
           .banned = true,
           .acts = true},
      Case{.name = "AnIpv4WildcardListener",
           .row = In(kClient, 8080),
           .count = 5,
           .listeners = {Row(platform::kTcpListen, "0.0.0.0", 8080, "0.0.0.0", 0)},
           .onlyThese = true,
           .acts = true},
      Case{.name = "AListenerOnThatAddress",
           .row = In(kClient, 8080),
           .count = 5,
           .listeners = {Row(platform::kTcpListen, kHost, 8080, "0.0.0.0", 0)},
           .onlyThese = true,
           .acts = true},
      Case{.name = "AListenerOnAnotherAddressOnly",
           .row = In(kClient, 8080),
           .count = 5,
           .listeners = {Row(platform::kTcpListen, "192.168.1.11", 8080, "0.0.0.0", 0)},
           .onlyThese = true},
      Case{.name = "AListenerOnTheMappedAddress",
           .row = In(kClient, 8080),
           .count = 5,
           .onlyThese = true,
           .listeners6 = {Listener6(Mapped(kHost), 8080)},
           .acts = true},
      Case{.name = "AnIpv6OnlyListenerOfAnotherAddress",
           .row = In(kClient, 8080),
           .count = 5,
           .onlyThese = true,
           .listeners6 = {Listener6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 8080)}},
      Case{.name = "NoListenerAtAll", .row = In(kClient), .count = 5, .banned = true, .onlyThese = true}};
  return cases;
}

// The same rule for IPv6 connections, counted under their remote address's /64 (PrefijoIPv6):
// each case `count` connections to kHost6 (or `local`) from `remote`, from addresses of its
// /64 (`spread` InPrefix) or of as many /64s (AcrossPrefixes), with `ban` on the ban list.
constexpr const char* kHost6 = "2001:db8:ffff::10";
constexpr const char* kOwn6 = "2001:db8:ffff::11";  // another address of the host
constexpr const char* kClient6 = "2001:db8:1:2::7";
constexpr const char* kIgnored6 = "2001:db8:99::/48";
constexpr std::int32_t kRulePrefix6 = 64;

struct RuleCase6 {
  enum class Spread { None, InPrefix, AcrossPrefixes };
  std::string name;
  std::string remote = kClient6;
  std::uint32_t count = 1;
  Spread spread = Spread::None;
  std::uint16_t localPort = kGamePort;  // the host's listeners take 7777, 80, 22 and 5
  std::string local = kHost6;
  std::string ban = {};  // an entry of the ban list besides kRuleOtherBan
  bool ipv6 = true;      // IPv6 guarded
  std::int16_t blockPorts = 0;
  bool acts = false;  // the pass cuts or bans for it at once
};

inline void PrintTo(const RuleCase6& c, std::ostream* out) { *out << c.name; }

inline platform::Ipv6Bytes Bytes6(const std::string& text) {
  platform::Ipv6Bytes bytes{};
  inet_pton(AF_INET6, text.c_str(), bytes.data());
  return bytes;
}

// The remote address of each of the case's connections.
inline std::vector<platform::Ipv6Bytes> Remotes6(const RuleCase6& c) {
  std::vector<platform::Ipv6Bytes> remotes;
  for (std::uint32_t k = 0; k < c.count; ++k) {
    platform::Ipv6Bytes address = Bytes6(c.remote);
    if (c.spread == RuleCase6::Spread::InPrefix) address[15] = static_cast<std::uint8_t>(address[15] + k);
    if (c.spread == RuleCase6::Spread::AcrossPrefixes) address[7] = static_cast<std::uint8_t>(address[7] + k);
    remotes.push_back(address);
  }
  return remotes;
}

// How many of the case's connections share the last one's /64: what the urgency is told.
inline std::uint32_t LastPrefixCount(const RuleCase6& c) {
  const std::vector<platform::Ipv6Bytes> remotes = Remotes6(c);
  std::uint32_t count = 0;
  for (const platform::Ipv6Bytes& remote : remotes)
    if (std::memcmp(remote.data(), remotes.back().data(), kRulePrefix6 / 8) == 0) ++count;
  return count;
}

inline const std::vector<RuleCase6>& RuleCases6() {
  using Case = RuleCase6;
  using Spread = RuleCase6::Spread;
  static const std::vector<RuleCase6> cases = {
      Case{.name = "Ipv6BelowMaxConex", .count = 4},
      Case{.name = "Ipv6AtMaxConex", .count = 5, .acts = true},
      Case{.name = "Ipv6AddressesOfOnePrefixCountTogether",
           .count = 5,
           .spread = Spread::InPrefix,
           .acts = true},
      Case{.name = "Ipv6PrefixesApartCountApart", .count = 5, .spread = Spread::AcrossPrefixes},
      Case{.name = "Ipv6BannedPrefix", .ban = "2001:db8:1:2::/64", .acts = true},
      Case{.name = "Ipv6BannedWiderPrefix", .ban = "2001:db8::/32", .acts = true},
      Case{.name = "Ipv6BannedAddress", .ban = kClient6, .acts = true},
      Case{.name = "Ipv6AnotherPrefixBanned", .ban = "2001:db8:1:3::/64"},
      Case{.name = "Ipv6OffNever", .count = 50, .ban = "2001:db8:1:2::/64", .ipv6 = false},
      Case{.name = "Ipv6LoopbackNever", .remote = "::1", .count = 50},
      Case{.name = "Ipv6BothEndsOneAddressNever", .remote = kHost6, .count = 50},
      Case{.name = "Ipv6TheHostsOwnAddressNever", .remote = kOwn6, .count = 50},
      Case{.name = "Ipv6IgnoredNever", .remote = "2001:db8:99:1::5", .count = 50},
      Case{.name = "Ipv6IgnoredNeverWhenBanned", .remote = "2001:db8:99:1::5", .ban = "2001:db8:99:1::/64"},
      Case{.name = "Ipv6BlockedPort", .localPort = 22, .blockPorts = 1, .acts = true},
      Case{.name = "Ipv6AllowedPortWhileBlocking", .blockPorts = 1},
      Case{.name = "Ipv6OutboundConnectionNever", .count = 50, .localPort = 40000},
  };
  return cases;
}

}  // namespace guard_test
