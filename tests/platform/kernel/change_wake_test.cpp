// What wakes the reader of the change counter's ring, against real sockets in a namespace
// of the test's own: a record of a socket the guard would act on at once, or enough
// records waiting; any other record waits, however many there are.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel/tcp_change_counter.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;
using namespace support;

// Takes the records and forgets them.
class Drain final : public TcpChangeSink {
 public:
  void OnChange(const tcp_change_record&) override {}
};

// Whether the ring's descriptor is readable: the program raises the wake-up when it writes
// the record, and the kernel delivers it before the call that made the socket returns, so
// a connection that was accepted has woken the reader or never will.
bool Woken(const TcpChangeCounter& changes, int timeout_ms) {
  pollfd ready{changes.WakeDescriptor(), POLLIN, 0};
  return ::poll(&ready, 1, timeout_ms) == 1;
}

// Two clients (loopback addresses of their own) and two listening ports on 127.0.0.1.
enum Client { kA, kB };
enum Port { kP, kQ };

struct Step {
  enum Kind {
    kConnect,  // a connection from `client` to `port`, accepted
    kClose,    // the oldest open connection of `client`, both ends, with a reset
    kLoad,     // the counter loads, every connection so far before it
    kAsleep,   // the reader has not been woken
    kWoken,    // it has; the ring is taken, and it is asleep again
    kBan,      // `client`'s address is banned as a /24 prefix, from now on
    kUnban,    // and no longer
    kWakeNever,
  } kind;
  Client client = kA;
  Port port = kP;
};

Step Connect(Client c, Port p = kP) { return {Step::kConnect, c, p}; }
Step Close(Client c) { return {Step::kClose, c}; }
const Step kLoad{Step::kLoad};
const Step kAsleep{Step::kAsleep};
const Step kWoken{Step::kWoken};
Step Ban(Client c) { return {Step::kBan, c}; }
Step Unban(Client c) { return {Step::kUnban, c}; }
const Step kWakeNever{Step::kWakeNever};

struct Case {
  std::string name;
  std::uint32_t max_conex;
  bool block_port_p;  // port blocking on, with only kQ allowed
  std::uint32_t waiting_bytes;
  std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ChangeWake : public ::testing::TestWithParam<Case> {};

TEST_P(ChangeWake, WakesTheReaderForWhatTheGuardWouldActOnAtOnce) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_BPF);
  REQUIRE_CAPABILITY(CAP_PERFMON);
  const Case& c = GetParam();
  InOwnNetns([&] {
    Fd listeners[2] = {Listen(Loopback()), Listen(Loopback())};
    const std::uint32_t clients[2] = {RandomLoopbackAddress(), RandomLoopbackAddress()};
    std::vector<std::pair<Fd, Fd>> open[2];
    TcpChangeCounter changes;
    WakeRules rules;
    rules.MaxConex = c.max_conex;
    rules.BlockPorts = c.block_port_p;
    rules.AllowedPorts = {ntohs(PortOf(listeners[kQ].get()))};
    rules.WaitingBytes = c.waiting_bytes;
    Drain drain;
    int at = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE("step " + std::to_string(at++));
      switch (step.kind) {
        case Step::kConnect: {
          Fd client = ConnectFrom(clients[step.client], LocalEndpoint(listeners[step.port].get()));
          Fd peer = Accept(listeners[step.port].get());
          open[step.client].emplace_back(std::move(client), std::move(peer));
          break;
        }
        case Step::kClose:
          ASSERT_FALSE(open[step.client].empty());
          ResetOnClose(open[step.client].front().first.get());
          open[step.client].erase(open[step.client].begin());
          break;
        case Step::kLoad:
          ASSERT_EQ(changes.Load(), 0);
          ASSERT_GE(changes.WakeDescriptor(), 0);
          EXPECT_FALSE(Woken(changes, 0)) << "nothing wakes the reader before it asks";
          changes.WakeOn(rules);
          break;
        case Step::kAsleep: EXPECT_FALSE(Woken(changes, 0)); break;
        case Step::kWoken:
          EXPECT_TRUE(Woken(changes, 5000));
          ASSERT_EQ(changes.Consume(drain), 0);
          EXPECT_FALSE(Woken(changes, 0)) << "once the ring is taken";
          break;
        case Step::kBan: {
          const std::string prefix = std::string(inet_ntoa(in_addr{clients[step.client]})) + "/24";
          ASSERT_EQ(changes.Ban(*ParseIpAddress(prefix), true), 0);
          break;
        }
        case Step::kUnban: {
          const std::string prefix = std::string(inet_ntoa(in_addr{clients[step.client]})) + "/24";
          ASSERT_EQ(changes.Ban(*ParseIpAddress(prefix), false), 0);
          break;
        }
        case Step::kWakeNever: changes.WakeNever(); break;
      }
    }
  });
}

constexpr std::uint32_t kPlenty = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Rules, ChangeWake,
    ::testing::Values(Case{"BelowMaxConexAConnectionWaits",
                           3,
                           false,
                           kPlenty,
                           {kLoad, Connect(kA), Connect(kA), Connect(kB), Connect(kA, kQ), kAsleep}},
                      Case{"TheConnectionThatReachesMaxConexWakes",
                           3,
                           false,
                           kPlenty,
                           {kLoad, Connect(kA), Connect(kB), Connect(kA), kAsleep, Connect(kA), kWoken,
                            Connect(kA), kWoken}},
                      Case{"ConnectionsFromBeforeTheLoadCount",
                           3,
                           false,
                           kPlenty,
                           {Connect(kA), Connect(kA), kLoad, Connect(kA), kWoken}},
                      Case{"AConnectionThatWentCountsNoMore",
                           3,
                           false,
                           kPlenty,
                           {kLoad, Connect(kA), Connect(kA), Close(kA), Connect(kA), kAsleep, Connect(kA),
                            kWoken}},
                      Case{"ABannedAddressWakesAtItsFirstConnection",
                           3,
                           false,
                           kPlenty,
                           {kLoad, Connect(kB), kAsleep, Ban(kA), Connect(kB), kAsleep, Connect(kA), kWoken,
                            Unban(kA), Connect(kA), kAsleep}},
                      Case{"ABlockedPortWakesAnAllowedOneWaits",
                           3,
                           true,
                           kPlenty,
                           {kLoad, Connect(kA, kQ), kAsleep, Connect(kB, kP), kWoken}},
                      // Each connection tells of two sockets: the client's and the server's; 48 bytes each.
                      Case{"EnoughWaitingWakes",
                           100,
                           false,
                           5 * 48,
                           {kLoad, Connect(kA), Connect(kB), kAsleep, Connect(kA), kWoken}},
                      Case{"NothingWakesOnceTold",
                           1,
                           false,
                           kPlenty,
                           {kLoad, kWakeNever, Connect(kA), Connect(kA), kAsleep}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace platform
