// One rule of what the guard acts on. Every case of one table runs through the scan pass over
// a table that holds it and through the urgency test the kernel asks of a new connection
// (with the kernel's own counted states): the pass acts on the case at once exactly when the
// connection is urgent, or the 10 ms promise breaks for a rule that one of them lacks.
#include "guard/connection_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "guard/connection_urgency.h"
#include "guard/ignore_list.h"
#include "guard_fakes.h"
#include "platform/counted_states.h"

namespace guard_test {
namespace {

constexpr const char* kClient = "203.0.113.7";
constexpr const char* kIgnored = "10.1.2.3";
constexpr const char* kOwn = "10.81.16.1";  // another address of the host

struct Case {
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

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

platform::Tcp6ExRow Listener6(const platform::Ipv6Bytes& address, std::uint16_t port) {
  return {platform::kTcpListen, address, NetPort(port), {}, 0, 0};
}

platform::Ipv6Bytes Mapped(std::string_view dotted) {
  platform::Ipv6Bytes bytes{};
  bytes[10] = 0xFF;
  bytes[11] = 0xFF;
  const std::uint32_t address = Addr(dotted);
  std::memcpy(bytes.data() + 12, &address, sizeof address);
  return bytes;
}

class RuleAgreement : public GuardFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    const Case& c = GetParam();
    host.Add(kHost);
    host.Add(kOwn);
    state.Host = &host;
    state.MaxConex = 5;
    state.Ignored = guard::ParseIgnoreList(kIgnored).addresses;
    state.BlockPorts = c.blockPorts;
    state.List5.Append("7777");
    state.List1.Append("198.51.100.1");
    if (c.banned) state.List1.Append(ModGetStack::IpToString(c.row.RemoteAddr));
    if (c.onlyThese) stack.rows6.clear();
    stack.rows6.insert(stack.rows6.end(), c.listeners6.begin(), c.listeners6.end());
    for (std::uint32_t k = 0; k < c.count; ++k) {
      platform::TcpExRow row = c.row;
      row.RemotePort = NetPort(static_cast<std::uint16_t>(1000 + k));
      table.push_back(row);
    }
    table.insert(table.end(), c.listeners.begin(), c.listeners.end());
  }

  FakeHostAddresses host;
  std::vector<platform::TcpExRow> table;
};

TEST_P(RuleAgreement, ThePassActsAtOnceExactlyWhenTheConnectionIsUrgent) {
  const Case& c = GetParam();
  // The urgency is asked between passes, of the listeners the last pass found.
  Copy(table);
  guard::FindListeners(state);
  const guard::GuardUrgency urgency(state);
  const bool urgent = platform::IsCountedTableState(c.row.State) &&
                      urgency.IsUrgent(c.row.LocalAddr, c.row.LocalPort, c.row.RemoteAddr, c.count);

  const int bansBefore = state.List1.Count();
  Pass(table);
  const bool acted = !stack.cuts.empty() || state.List1.Count() != bansBefore;
  EXPECT_EQ(acted, c.acts) << "the pass";
  EXPECT_EQ(urgent, acted) << "the urgency test disagrees with the pass";
}

platform::TcpExRow In(std::string_view remote, std::uint16_t localPort = kGamePort,
                      std::uint32_t state = platform::kTcpEstablished) {
  return Row(state, kHost, localPort, remote, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleAgreement,
    ::testing::Values(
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
        Case{.name = "NoListenerAtAll", .row = In(kClient), .count = 5, .banned = true, .onlyThese = true}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// The state is read at each question: a ban made after the connection came counts.
TEST(GuardUrgency, AsksTheStateAsItIsNow) {
  guard::GuardState state;
  state.MaxConex = 5;
  state.Listening.AddV4(0, NetPort(kGamePort));
  const guard::GuardUrgency urgency(state);
  const platform::TcpExRow row = In(kClient);
  EXPECT_FALSE(urgency.IsUrgent(row.LocalAddr, row.LocalPort, row.RemoteAddr, 1));
  state.List1.Append(kClient);
  EXPECT_TRUE(urgency.IsUrgent(row.LocalAddr, row.LocalPort, row.RemoteAddr, 1));
}

}  // namespace
}  // namespace guard_test
