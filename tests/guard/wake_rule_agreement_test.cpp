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
      {"IgnoredNeverAtMaxConex", kNoIgnoredList},
      {"IgnoredNeverWhenBanned", kNoIgnoredList},
      {"IgnoredNeverOnABlockedPort", kNoIgnoredList},
      {"OutboundConnectionNeverAtMaxConex", kNoListeners},
      {"OutboundConnectionNeverWhenBanned", kNoListeners},
      {"OutboundConnectionNeverOnABlockedPort", kNoListeners},
      {"AListenerOnAnotherAddressOnly", kNoListeners},
      {"AnIpv6OnlyListenerOfAnotherAddress", kNoListeners},
      {"NoListenerAtAll", kNoListeners},
  };
  return wider;
}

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

std::string Text(std::uint32_t address) { return inet_ntoa(in_addr{address}); }

// Nothing fetches here: what is asked is the kernel's alone.
class NothingUrgent final : public platform::ConnectionUrgency {
 public:
  bool IsUrgent(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) const override { return false; }
};

// A socket bound to `address`:`port` (network order; 0: the kernel's choice), or to a port
// others hold too (SO_REUSEADDR: the host's connects out from one port).
Fd Bound(std::uint32_t address, std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  const sockaddr_in local = platform::testing_support::Endpoint(address, port);
  if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    throw std::runtime_error("bind " + Text(address) + ": " + std::strerror(errno));
  return fd;
}

Fd ListenOn(std::uint32_t address, std::uint16_t port) {
  Fd fd = Bound(address, port);
  if (::listen(fd.get(), SOMAXCONN) != 0)
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  return fd;
}

Fd Connect(std::uint32_t from, std::uint16_t fromPort, std::uint32_t to, std::uint16_t toPort) {
  Fd fd = Bound(from, fromPort);
  const sockaddr_in server = platform::testing_support::Endpoint(to, toPort);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
    throw std::runtime_error("connect to " + Text(to) + ": " + std::strerror(errno));
  return fd;
}

// Whether one of the case's listeners accepts its connection: else the host made it.
bool Accepted(const RuleCase& c) {
  guard::Listeners listeners;
  if (!c.onlyThese)
    for (const platform::Tcp6ExRow& row : support::DualStackListeners({kGamePort, 80, 22, 5}))
      listeners.AddV6(row.LocalAddr, row.LocalPort);
  for (const platform::Tcp6ExRow& row : c.listeners6) listeners.AddV6(row.LocalAddr, row.LocalPort);
  for (const platform::TcpExRow& row : c.listeners) listeners.AddV4(row.LocalAddr, row.LocalPort);
  return listeners.Accepts(c.row.LocalAddr, c.row.LocalPort);
}

class WakeRuleAgreement : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WakeRuleAgreement, TheKernelWakesTheGuardWhereThePassActsAtOnce) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  REQUIRE_CAPABILITY(CAP_BPF);
  REQUIRE_CAPABILITY(CAP_PERFMON);
  const RuleCase& c = GetParam();
  const auto wider = Wider().find(c.name);
  const bool wakes = c.acts || wider != Wider().end();
  support::InOwnNetns([&] {
    const std::uint32_t local = c.row.LocalAddr;
    const std::uint32_t remote = c.row.RemoteAddr;
    const auto localPort = static_cast<std::uint16_t>(c.row.LocalPort);
    support::Neighbour neighbour("10.250.0.1/30", "10.250.0.2/30");
    for (const std::string& own : std::set<std::string>{kHost, kOwn, Text(local)})
      support::Neighbour::AddHere(own + "/32");
    // The loopback's addresses and the host's own connect from here; any other from the
    // neighbour, over the link.
    const bool here =
        (ntohl(remote) >> 24) == 127 || Text(remote) == kOwn || Text(remote) == kHost || remote == local;
    if (!here) {
      neighbour.AddThere(Text(remote) + "/32");
      support::Output("ip route add " + Text(remote) + "/32 dev vm0");
      neighbour.Run([&] { support::Output("ip route add " + Text(local) + "/32 dev vm1"); });
    }
    const auto atRemote = [&](const std::function<void()>& job) { here ? job() : neighbour.Run(job); };

    platform::TcpChangeCounter changes;
    ASSERT_EQ(changes.Load(), 0);
    platform::LinuxTcpStack stack;
    stack.WatchChanges(changes);
    const NothingUrgent urgency;
    stack.LetWait(&urgency);
    guard::WakeRulesFollower follower(stack);
    guard::SettingsInForce settings;
    settings.maxConex = kRuleMaxConex;
    settings.blockPorts = c.blockPorts;
    settings.allowedPorts = {kRuleAllowedPort};
    follower.OnSettingsApplied(settings);
    std::vector<guard::RestoredBan> bans = {{.text = kRuleOtherBan}};
    if (c.banned) bans.push_back({.text = Text(remote)});
    follower.OnBansRestored(bans);
    const int news = stack.NewsDescriptor();
    ASSERT_GE(news, 0);

    std::vector<Fd> open;
    if (Accepted(c)) {
      const Fd listener = ListenOn(local, localPort);
      for (std::uint32_t k = 0; k < c.count; ++k) {
        atRemote([&] { open.push_back(Connect(remote, 0, local, localPort)); });
        open.push_back(platform::testing_support::Accept(listener.get()));
      }
    } else {
      // Connects out from one local port, to as many ports of the remote address.
      for (std::uint32_t k = 0; k < c.count; ++k) {
        const auto remotePort = static_cast<std::uint16_t>(NetPort(static_cast<std::uint16_t>(1000 + k)));
        atRemote([&] { open.push_back(ListenOn(remote, remotePort)); });
        open.push_back(Connect(local, localPort, remote, remotePort));
      }
    }
    // The program raises the wake-up as it writes the record of the socket that came, before
    // the call that made it returns; one that has not woken the guard by now never will.
    pollfd ready{news, POLLIN, 0};
    const bool woken = ::poll(&ready, 1, wakes ? 5000 : 0) == 1;
    EXPECT_EQ(woken, wakes) << (c.acts                   ? "the pass acts on it at once"
                                : wider != Wider().end() ? std::string("knowingly wider: ") + wider->second
                                                         : "the pass passes it over");
    atRemote([&] { open.clear(); });
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, WakeRuleAgreement, ::testing::ValuesIn(KernelCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& param) { return param.param.name; });

}  // namespace
}  // namespace guard_test
