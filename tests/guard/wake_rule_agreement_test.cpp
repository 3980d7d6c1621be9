// The kernel's side of the rule's one table (connection_rule_cases.h). The change counter's
// eBPF program wakes the guard for a connection the pass would act on at once; here it is
// given each case's settings and bans as the program hands them over (WakeRulesFollower,
// then the stack's change watch) and the case's connections as real sockets, in a namespace
// of the test's own with a neighbour on another link for the remote addresses that are not
// the host's. It wakes the guard exactly where the pass acts, or where it is knowingly wider.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "connection_rule_cases.h"
#include "guard/connection_rule.h"
#include "guard/guard_events.h"
#include "guard/wake_rules_follower.h"
#include "kernel_test_support.h"
#include "platform/counted_states.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "platform/kernel/tcp_change_counter.h"
#include "support/neighbour_netns.h"
#include "support/own_netns.h"

namespace guard_test {
namespace {

using platform::testing_support::Fd;

// Where the program wakes the guard for a connection the pass passes over, and why. It judges
// a socket by what the socket and a few shared words tell at once; the look it brings finds
// the pass passing these over, at the cost of one dump.
constexpr const char* kNoHostAddresses = "it knows of the host's addresses only the socket's own end";
constexpr const char* kNoIgnoredList = "IpsIgnoradas (ranges of any number) is not handed to it";
constexpr const char* kNoListeners =
    "it does not know the listeners: a connection the host made counts by its local port like one it "
    "accepted";

const std::map<std::string, const char*>& Wider() {
  static const std::map<std::string, const char*> wider = {
      {"TheHostsOwnAddressNever", kNoHostAddresses},
      {"TheHostsOwnAddressNeverWhenListed", kNoHostAddresses},
      {"Ipv6TheHostsOwnAddressNever", kNoHostAddresses},
      {"IgnoredNeverAtMaxConex", kNoIgnoredList},
      {"IgnoredNeverWhenBanned", kNoIgnoredList},
      {"IgnoredNeverOnABlockedPort", kNoIgnoredList},
      {"Ipv6IgnoredNever", kNoIgnoredList},
      {"Ipv6IgnoredNeverWhenBanned", kNoIgnoredList},
      {"OutboundConnectionNeverAtMaxConex", kNoListeners},
      {"OutboundConnectionNeverWhenBanned", kNoListeners},
      {"OutboundConnectionNeverOnABlockedPort", kNoListeners},
      {"AListenerOnAnotherAddressOnly", kNoListeners},
      {"AnIpv6OnlyListenerOfAnotherAddress", kNoListeners},
      {"NoListenerAtAll", kNoListeners},
      {"Ipv6OutboundConnectionNever", kNoListeners},
  };
  return wider;
}

std::string Text(std::uint32_t address) { return inet_ntoa(in_addr{address}); }

std::string Text(const platform::Ipv6Bytes& address) {
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, address.data(), text, sizeof text);
}

// An endpoint of either family; `port` in network order.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

Endpoint At(const std::string& text, std::uint16_t port) {
  Endpoint end;
  if (text.find(':') == std::string::npos) {
    auto& in = reinterpret_cast<sockaddr_in&>(end.address);
    in.sin_family = AF_INET;
    in.sin_port = port;
    if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) != 1) throw std::invalid_argument(text);
    end.length = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(end.address);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = port;
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) != 1) throw std::invalid_argument(text);
    end.length = sizeof in6;
  }
  return end;
}

// A socket bound to `local` (port 0: the kernel's choice), or to a port others hold too
// (SO_REUSEADDR: the host's connects out from one port).
Fd Bound(const Endpoint& local) {
  Fd fd(::socket(local.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (local.address.ss_family == AF_INET6 &&
       ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
      ::bind(fd.get(), local.get(), local.length) != 0)
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  return fd;
}

Fd ListenOn(const Endpoint& local) {
  Fd fd = Bound(local);
  if (::listen(fd.get(), SOMAXCONN) != 0)
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  return fd;
}

Fd Connect(const Endpoint& from, const Endpoint& to) {
  Fd fd = Bound(from);
  if (::connect(fd.get(), to.get(), to.length) != 0)
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  return fd;
}

// Nothing fetches here: what is asked is the kernel's alone.
class NothingUrgent final : public platform::ConnectionUrgency {
 public:
  bool IsUrgent(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) const override { return false; }
};

// One case's connections: from each of `remotes` to `local`:`localPort` (network order),
// which a listener of the host took (`accepted`) or the host made from that port.
struct Connections {
  std::string local;
  std::uint16_t localPort;
  std::vector<std::string> remotes;
  bool accepted;
};

// The guard's settings and bans handed to the loaded program as the guard hands them, then
// the connections made; whether the program woke the guard.
bool Wakes(const guard::SettingsInForce& settings, const std::vector<std::string>& bans, const Connections& c,
           bool expected) {
  bool woken = false;
  support::InOwnNetns([&] {
    support::Neighbour neighbour("10.250.0.1/30", "10.250.0.2/30");
    const auto full = [](const std::string& address) {
      return address + (address.find(':') == std::string::npos ? "/32" : "/128");
    };
    for (const std::string& own : std::set<std::string>{kHost, kOwn, kHost6, kOwn6, c.local})
      support::Neighbour::AddHere(full(own));
    // The loopback's addresses and the host's own connect from here; any other from the
    // neighbour, over the link.
    const std::string& remote = c.remotes.front();
    const bool here = remote.starts_with("127.") || remote == "::1" || remote == kOwn || remote == kHost ||
                      remote == kOwn6 || remote == kHost6 || remote == c.local;
    if (!here) {
      neighbour.Run([&] { support::Output("ip route add " + full(c.local) + " dev vm1"); });
      for (const std::string& address : std::set<std::string>(c.remotes.begin(), c.remotes.end())) {
        neighbour.AddThere(full(address));
        support::Output("ip route add " + full(address) + " dev vm0");
      }
    }
    const auto atRemote = [&](const std::function<void()>& job) { here ? job() : neighbour.Run(job); };

    platform::TcpChangeCounter changes;
    ASSERT_EQ(changes.Load(), 0);
    platform::LinuxTcpStack stack;
    stack.WatchChanges(changes);
    const NothingUrgent urgency;
    stack.LetWait(&urgency);
    guard::WakeRulesFollower follower(stack);
    follower.OnSettingsApplied(settings);
    std::vector<guard::RestoredBan> restored;
    for (const std::string& ban : bans) restored.push_back({.text = ban});
    follower.OnBansRestored(restored);
    const int news = stack.NewsDescriptor();
    ASSERT_GE(news, 0);

    std::vector<Fd> open;
    if (c.accepted) {
      const Fd listener = ListenOn(At(c.local, c.localPort));
      for (const std::string& address : c.remotes) {
        atRemote([&] { open.push_back(Connect(At(address, 0), At(c.local, c.localPort))); });
        open.push_back(platform::testing_support::Accept(listener.get()));
      }
    } else {
      // Connects out from one local port, to as many ports of the remote addresses.
      std::uint16_t port = 1000;
      for (const std::string& address : c.remotes) {
        const auto remotePort = static_cast<std::uint16_t>(NetPort(port++));
        atRemote([&] { open.push_back(ListenOn(At(address, remotePort))); });
        open.push_back(Connect(At(c.local, c.localPort), At(address, remotePort)));
      }
    }
    // The program raises the wake-up as it writes the record of the socket that came, before
    // the call that made it returns; one that has not woken the guard by now never will.
    pollfd ready{news, POLLIN, 0};
    woken = ::poll(&ready, 1, expected ? 5000 : 0) == 1;
    atRemote([&] { open.clear(); });
  });
  return woken;
}

std::string Why(const std::string& name, bool acts) {
  const auto wider = Wider().find(name);
  if (acts) return "the pass acts on it at once";
  return wider != Wider().end() ? std::string("knowingly wider: ") + wider->second
                                : "the pass passes it over";
}

guard::SettingsInForce Settings(std::int16_t blockPorts, std::int32_t ipv6Prefix) {
  guard::SettingsInForce settings;
  settings.maxConex = kRuleMaxConex;
  settings.blockPorts = blockPorts;
  settings.allowedPorts = {kRuleAllowedPort};
  settings.ipv6Prefix = ipv6Prefix;
  return settings;
}

#define REQUIRE_KERNEL_RIGHTS()      \
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN); \
  REQUIRE_CAPABILITY(CAP_NET_ADMIN); \
  REQUIRE_CAPABILITY(CAP_BPF);       \
  REQUIRE_CAPABILITY(CAP_PERFMON)

// The cases a kernel can be given. The program tells of a socket as it comes into the
// counted states, which a half-open, TIME_WAIT or connecting row never did (and a request
// socket fires nothing at all): none of those wakes it, as none is urgent. No socket has an
// unspecified remote end.
std::vector<RuleCase> KernelCases() {
  std::vector<RuleCase> cases;
  for (const RuleCase& c : RuleCases())
    if (platform::IsCountedTableState(c.row.State) && c.row.RemoteAddr != 0) cases.push_back(c);
  return cases;
}

// The host's listeners in a case: the dual-stack ones on 7777, 80, 22 and 5, unless only
// the case's own.
guard::Listeners ListenersOf(bool onlyThese, const std::vector<platform::TcpExRow>& listeners4 = {},
                             const std::vector<platform::Tcp6ExRow>& listeners6 = {}) {
  guard::Listeners listeners;
  if (!onlyThese)
    for (const platform::Tcp6ExRow& row : support::DualStackListeners({kGamePort, 80, 22, 5}))
      listeners.AddV6(row.LocalAddr, row.LocalPort);
  for (const platform::Tcp6ExRow& row : listeners6) listeners.AddV6(row.LocalAddr, row.LocalPort);
  for (const platform::TcpExRow& row : listeners4) listeners.AddV4(row.LocalAddr, row.LocalPort);
  return listeners;
}

class WakeRuleAgreement : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WakeRuleAgreement, TheKernelWakesTheGuardWhereThePassActsAtOnce) {
  REQUIRE_KERNEL_RIGHTS();
  const RuleCase& c = GetParam();
  std::vector<std::string> bans = {kRuleOtherBan};
  if (c.banned) bans.push_back(Text(c.row.RemoteAddr));
  const Connections connections{
      Text(c.row.LocalAddr), static_cast<std::uint16_t>(c.row.LocalPort),
      std::vector<std::string>(c.count, Text(c.row.RemoteAddr)),
      ListenersOf(c.onlyThese, c.listeners, c.listeners6).Accepts(c.row.LocalAddr, c.row.LocalPort)};
  const bool expected = c.acts || Wider().contains(c.name);
  EXPECT_EQ(Wakes(Settings(c.blockPorts, kRulePrefix6), bans, connections, expected), expected)
      << Why(c.name, c.acts);
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeRuleAgreement, ::testing::ValuesIn(KernelCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& param) { return param.param.name; });

class WakeRuleAgreement6 : public ::testing::TestWithParam<RuleCase6> {};

TEST_P(WakeRuleAgreement6, TheKernelWakesTheGuardWhereThePassActsAtOnce) {
  REQUIRE_KERNEL_RIGHTS();
  const RuleCase6& c = GetParam();
  std::vector<std::string> bans = {kRuleOtherBan};
  if (!c.ban.empty()) bans.push_back(c.ban);
  Connections connections{c.local,
                          static_cast<std::uint16_t>(NetPort(c.localPort)),
                          {},
                          ListenersOf(false).Accepts6(Bytes6(c.local), NetPort(c.localPort))};
  for (const platform::Ipv6Bytes& remote : Remotes6(c)) connections.remotes.push_back(Text(remote));
  const bool expected = c.acts || Wider().contains(c.name);
  EXPECT_EQ(Wakes(Settings(c.blockPorts, c.ipv6 ? kRulePrefix6 : 0), bans, connections, expected), expected)
      << Why(c.name, c.acts);
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeRuleAgreement6, ::testing::ValuesIn(RuleCases6()),
                         [](const ::testing::TestParamInfo<RuleCase6>& param) { return param.param.name; });

}  // namespace
}  // namespace guard_test
