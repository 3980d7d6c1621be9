// A flood's worth of cuts handed to the stack at once, against real connections in a
// namespace of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;

int ReceiveError(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 ? errno : 0;
}

// `addresses` clients with `each` connections apiece to one listener on 127.0.0.1, the
// clients' connections interleaved as a botnet opens them.
struct Flood {
  Fd listener = Listen(Loopback());
  std::uint16_t port = PortOf(listener.get());
  std::vector<std::uint32_t> addresses;
  std::vector<Fd> clients;
  std::vector<Fd> servers;
  std::vector<Row> serverRows;

  Flood(int addressCount, int each) {
    for (int a = 0; a < addressCount; ++a)
      addresses.push_back(htonl(0x7F010000U + static_cast<std::uint32_t>(a)));
    for (int k = 0; k < each; ++k) {
      for (const std::uint32_t address : addresses) {
        clients.push_back(ConnectFrom(address, Endpoint(Loopback(), port)));
        servers.push_back(Accept(listener.get()));
        serverRows.push_back(
            Row{kTcpEstablished, Loopback(), port, address, LocalEndpoint(clients.back().get()).sin_port});
      }
    }
  }

  // The server's side of connection `k` goes, with a reset, after `table` was fetched.
  void End(std::size_t k) {
    ResetOnClose(servers[k].get());
    servers[k].Reset();
  }

  // The cuts of the servers' sides, as the guard names them: by their rows in `table`.
  std::vector<CutOrder> Orders(const std::vector<Row>& table) const {
    std::map<Row, std::uint32_t> at;
    for (std::size_t i = 0; i < table.size(); ++i) at.emplace(table[i], static_cast<std::uint32_t>(i));
    std::vector<CutOrder> orders;
    for (const Row& row : serverRows) {
      CutOrder order;
      order.Row = TcpRow{kTcpDeleteTcb, row.local_addr, row.local_port, row.remote_addr, row.remote_port};
      const auto found = at.find(row);
      order.TableRow = found == at.end() ? kUnknownRow : found->second;
      orders.push_back(order);
    }
    return orders;
  }

  bool EveryClientReset(std::size_t except) const {
    for (std::size_t k = 0; k < clients.size(); ++k)
      if (k != except && ReceiveError(clients[k].get()) != ECONNRESET) return false;
    return true;
  }

  bool ListenerTakesAnother() const {
    Fd again = ConnectFrom(htonl(0x7F02FFFEU), Endpoint(Loopback(), port));
    return Accept(listener.get()).get() >= 0;
  }
};

// Thousands of cuts in one batch go out from the stack's workers: each is answered at its
// place, a connection that went after the fetch is answered ENOENT with its listener left
// alone, and a connection cut twice in the batch (as a pass cuts a banned address's
// connection that reaches MaxConex) is cut by the first and not found by the second: the
// cuts of one address go in their order.
TEST(LinuxTcpStackCuts, ABatchOfThousandsIsAnsweredCutByCut) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  support::InOwnNetns([] {
    LinuxTcpStack stack;
    Flood flood(500, 5);
    const std::vector<Row> table = Fetch(stack);
    std::vector<CutOrder> orders = flood.Orders(table);
    constexpr std::size_t kGone = 1234;
    constexpr std::size_t kTwice = 777;
    flood.End(kGone);
    orders.insert(orders.begin() + kTwice + 1, orders[kTwice]);
    std::vector<int> answers(orders.size(), -1);

    stack.StartCuts(orders, answers);
    stack.FinishCuts();

    for (std::size_t i = 0; i < answers.size(); ++i) {
      const int expected = i == kGone + 1 || i == kTwice + 1 ? ENOENT : 0;
      EXPECT_EQ(answers[i], expected) << i;
    }
    EXPECT_TRUE(support::Eventually([&] { return flood.EveryClientReset(kGone); }));
    EXPECT_TRUE(flood.ListenerTakesAnother()) << "the listener was destroyed";
    const std::vector<Row> left =
        Between(Fetch(stack), flood.port, {flood.addresses.begin(), flood.addresses.end()});
    EXPECT_EQ(
        std::count_if(left.begin(), left.end(), [](const Row& row) { return row.state == kTcpEstablished; }),
        0)
        << ToString(left);
  });
}

// When the stack can open no socket for its workers, the cuts go from the caller's thread on
// the stack's own socket, all the same.
TEST(LinuxTcpStackCuts, WithoutSocketsForWorkersTheCallerCuts) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  support::InOwnNetns([] {
    Flood flood(50, 4);
    EXPECT_EQ(RunInChild([&] {
                LinuxTcpStack stack;
                const std::vector<CutOrder> orders = flood.Orders(Fetch(stack));
                // No descriptor past those open now: the workers' sockets cannot be had.
                const int next = ::dup(0);
                ::close(next);
                const rlimit none{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
                if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return 100;
                std::vector<int> answers(orders.size(), -1);
                stack.StartCuts(orders, answers);
                stack.FinishCuts();
                return static_cast<int>(std::count(answers.begin(), answers.end(), 0) ==
                                                static_cast<std::ptrdiff_t>(orders.size())
                                            ? 0
                                            : 1);
              }),
              0);
    EXPECT_TRUE(support::Eventually([&] { return flood.EveryClientReset(flood.clients.size()); }));
  });
}

}  // namespace
}  // namespace platform
