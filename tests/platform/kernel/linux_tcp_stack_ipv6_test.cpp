// The IPv6 rows of the kernel's TCP table: what a fetch gives beside the IPv4 table, and
// cuts of them. Each test runs in a network namespace of its own, with ULA addresses on
// its loopback, so that the rows are the test's alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;

Ipv6Bytes Address(const char* text) {
  Ipv6Bytes bytes{};
  if (inet_pton(AF_INET6, text, bytes.data()) != 1) throw std::invalid_argument(text);
  return bytes;
}

// The addresses the tests hold on their namespace's loopback: a server, and clients in
// two /64s.
const char* const kServer = "fd5e:0:0:1::1";
const char* const kClients[] = {"fd5e:0:0:1::a", "fd5e:0:0:1::b", "fd5e:0:0:2::c"};

void AddAddresses() {
  support::Output(std::string("ip -6 addr add ") + kServer + "/128 dev lo nodad");
  for (const char* client : kClients)
    support::Output(std::string("ip -6 addr add ") + client + "/128 dev lo nodad");
}

sockaddr_in6 Endpoint6(const Ipv6Bytes& address, std::uint16_t port) {
  sockaddr_in6 endpoint{};
  endpoint.sin6_family = AF_INET6;
  std::memcpy(&endpoint.sin6_addr, address.data(), address.size());
  endpoint.sin6_port = port;
  return endpoint;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

Fd Socket6(bool v6only) {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Check(fd.get() >= 0, "socket");
  const int only = v6only ? 1 : 0;
  Check(::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0, "IPV6_V6ONLY");
  return fd;
}

// An IPv6-only listener on `address`, port of the kernel's choice.
Fd Listen6(const Ipv6Bytes& address) {
  Fd fd = Socket6(true);
  const sockaddr_in6 endpoint = Endpoint6(address, 0);
  Check(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) == 0, "bind");
  Check(::listen(fd.get(), SOMAXCONN) == 0, "listen");
  return fd;
}

Fd Connect6From(const Ipv6Bytes& client, const Ipv6Bytes& server, std::uint16_t port) {
  Fd fd = Socket6(true);
  const sockaddr_in6 local = Endpoint6(client, 0);
  Check(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0, "bind");
  const sockaddr_in6 remote = Endpoint6(server, port);
  Check(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0, "connect");
  return fd;
}

std::uint16_t LocalPort6(int fd) {
  sockaddr_in6 endpoint{};
  socklen_t length = sizeof endpoint;
  Check(::getsockname(fd, reinterpret_cast<sockaddr*>(&endpoint), &length) == 0, "getsockname");
  return endpoint.sin6_port;
}

// An IPv6 row's identity, its state, and its owner.
struct Row6 {
  std::uint32_t state;
  Ipv6Bytes local;
  std::uint16_t local_port;  // network order
  Ipv6Bytes remote;
  std::uint16_t remote_port;  // network order
  auto operator<=>(const Row6&) const = default;
};

std::string ToString(const std::vector<Row6>& rows) {
  std::ostringstream out;
  for (const Row6& row : rows) {
    char local[INET6_ADDRSTRLEN], remote[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, row.local.data(), local, sizeof local);
    inet_ntop(AF_INET6, row.remote.data(), remote, sizeof remote);
    out << row.state << " [" << local << "]:" << ntohs(row.local_port) << " [" << remote
        << "]:" << ntohs(row.remote_port) << "\n";
  }
  return out.str();
}

// Both tables of one fetch; the IPv6 rows sorted, and their owners in that order.
struct Fetched {
  std::vector<Row> ipv4;
  std::vector<Row6> ipv6;
  std::vector<std::uint32_t> owners6;
};

Fetched FetchBoth(TcpStack& stack, bool resolve = false) {
  std::uint8_t* table = nullptr;
  const int error = stack.AllocateAndGetTcpExTableFromStack(&table);
  if (error != 0) throw std::runtime_error(std::string("fetch: ") + std::strerror(error));
  if (resolve) stack.ResolveOwners(table);
  Fetched fetched;
  std::vector<std::pair<Row6, std::uint32_t>> rows;
  for (const Tcp6ExRow& raw : stack.Tcp6Rows(table)) {
    EXPECT_EQ(raw.LocalPort >> 16, 0U);
    EXPECT_EQ(raw.RemotePort >> 16, 0U);
    rows.push_back({Row6{raw.State, raw.LocalAddr, static_cast<std::uint16_t>(raw.LocalPort), raw.RemoteAddr,
                         static_cast<std::uint16_t>(raw.RemotePort)},
                    raw.ProcessId});
  }
  std::uint32_t count;
  std::memcpy(&count, table, sizeof count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TcpExRow raw;
    std::memcpy(&raw, table + kTableHeaderBytes + i * kTableRowBytes, sizeof raw);
    fetched.ipv4.push_back(Row{raw.State, raw.LocalAddr, static_cast<std::uint16_t>(raw.LocalPort),
                               raw.RemoteAddr, static_cast<std::uint16_t>(raw.RemotePort)});
  }
  stack.FreeTable(table);
  std::sort(rows.begin(), rows.end());
  for (const auto& [row, owner] : rows) {
    fetched.ipv6.push_back(row);
    fetched.owners6.push_back(owner);
  }
  std::sort(fetched.ipv4.begin(), fetched.ipv4.end());
  return fetched;
}

Ipv6Bytes Unspecified() { return Ipv6Bytes{}; }

// An IPv6-only listener on the server address and a dual-stack [::] one, an IPv6 client of
// each and an IPv4 client of the dual one.
struct Mixed {
  Fd listener = Listen6(Address(kServer));
  std::uint16_t port = LocalPort6(listener.get());
  Fd dual = ListenDualStack();
  std::uint16_t dual_port = PortOf(dual.get());
  Fd client = Connect6From(Address(kClients[0]), Address(kServer), port);
  Fd server = Accept(listener.get());
  Fd dual_client = Connect6From(Address(kClients[2]), Address(kServer), dual_port);
  Fd dual_server = Accept(dual.get());
  Fd v4_client = ConnectFrom(Loopback(), Endpoint(Loopback(), dual_port));
  Fd v4_server = Accept(dual.get());

  std::vector<Row6> Expected6() const {
    const Ipv6Bytes s = Address(kServer);
    const Ipv6Bytes a = Address(kClients[0]);
    const Ipv6Bytes c = Address(kClients[2]);
    const std::uint16_t a_port = LocalPort6(client.get());
    const std::uint16_t c_port = LocalPort6(dual_client.get());
    std::vector<Row6> rows = {
        {kTcpListen, s, port, Unspecified(), 0},    {kTcpListen, Unspecified(), dual_port, Unspecified(), 0},
        {kTcpEstablished, a, a_port, s, port},      {kTcpEstablished, s, port, a, a_port},
        {kTcpEstablished, c, c_port, s, dual_port}, {kTcpEstablished, s, dual_port, c, c_port},
    };
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  std::vector<Row> Expected4() const {
    const std::uint16_t v4_port = LocalEndpoint(v4_client.get()).sin_port;
    std::vector<Row> rows = {
        {kTcpEstablished, Loopback(), v4_port, Loopback(), dual_port},
        {kTcpEstablished, Loopback(), dual_port, Loopback(), v4_port},
    };
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// A connection from the first client to an IPv6-only listener on the server address, accepted.
struct Accepted6 {
  Fd listener = Listen6(Address(kServer));
  std::uint16_t port = LocalPort6(listener.get());
  Fd client = Connect6From(Address(kClients[0]), Address(kServer), port);
  Fd server = Accept(listener.get());
  std::uint16_t client_port = LocalPort6(client.get());

  Row6 ServerRow() const {
    return {kTcpEstablished, Address(kServer), port, Address(kClients[0]), client_port};
  }
  Row6 ClientRow() const {
    return {kTcpEstablished, Address(kClients[0]), client_port, Address(kServer), port};
  }
  // Whether the listener is still there: it takes the second client's connection.
  bool ListenerStays() const {
    const Fd again = Connect6From(Address(kClients[1]), Address(kServer), port);
    return Accept(listener.get()).get() >= 0;
  }
};

TEST(LinuxTcpStackIpv6, IPv6SocketsAreIPv6RowsAndMappedOnesStayIPv4) {
  support::InOwnNetns([] {
    AddAddresses();
    LinuxTcpStack stack;
    const Mixed mixed;
    const Fetched fetched = FetchBoth(stack);
    EXPECT_EQ(fetched.ipv6, mixed.Expected6()) << ToString(fetched.ipv6);
    EXPECT_EQ(fetched.ipv4, mixed.Expected4()) << testing_support::ToString(fetched.ipv4);
  });
}

TEST(LinuxTcpStackIpv6, OwnersOfIPv6RowsAreResolved) {
  support::InOwnNetns([] {
    AddAddresses();
    // A slice of the sweep on every call, not at most once a period.
    LinuxTcpStack stack(std::chrono::nanoseconds{0});
    const Mixed mixed;
    // Owners arrive over several resolves, a bounded slice of /proc each: enough calls for
    // two whole sweeps of a test host's /proc.
    Fetched fetched;
    const auto owned = [&] {
      return std::all_of(fetched.owners6.begin(), fetched.owners6.end(),
                         [](std::uint32_t pid) { return pid != 0; });
    };
    for (int call = 0; call < 20000 && (fetched.ipv6.empty() || !owned()); ++call)
      fetched = FetchBoth(stack, true);
    ASSERT_TRUE(owned()) << ToString(fetched.ipv6);
    for (const std::uint32_t owner : fetched.owners6)
      EXPECT_EQ(owner, static_cast<std::uint32_t>(::getpid()));
  });
}

// The fingerprint follows the IPv6 sockets too: a connection replaced by another leaves the
// IPv4 table and the row count as they were.
TEST(LinuxTcpStackIpv6, FingerprintFollowsIPv6Sockets) {
  support::InOwnNetns([] {
    AddAddresses();
    LinuxTcpStack stack;
    const auto fingerprint = [&stack] {
      std::uint8_t* table = nullptr;
      EXPECT_EQ(stack.AllocateAndGetTcpExTableFromStack(&table), 0);
      const std::uint64_t value = stack.TableFingerprint(table);
      stack.FreeTable(table);
      return value;
    };
    Accepted6 first;
    const std::uint64_t before = fingerprint();
    EXPECT_EQ(fingerprint(), before);
    ResetOnClose(first.client.get());
    first.client.Reset();
    first.server.Reset();
    Fd second = Connect6From(Address(kClients[1]), Address(kServer), first.port);
    Fd second_peer = Accept(first.listener.get());
    ASSERT_TRUE(support::Eventually([&] { return FetchBoth(stack).ipv6.size() == 3; }));
    EXPECT_NE(fingerprint(), before);
  });
}

Tcp6Row Request6(const Row6& row) {
  return Tcp6Row{kTcpDeleteTcb, row.local, row.local_port, row.remote, row.remote_port};
}

std::uint32_t RowIndex6(TcpStack& stack, const Row6& wanted) {
  std::uint8_t* table = nullptr;
  EXPECT_EQ(stack.AllocateAndGetTcpExTableFromStack(&table), 0);
  std::uint32_t index = kUnknownRow;
  const auto rows = stack.Tcp6Rows(table);
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const Tcp6ExRow& raw = rows[i];
    if (raw.LocalAddr == wanted.local && raw.LocalPort == wanted.local_port &&
        raw.RemoteAddr == wanted.remote && raw.RemotePort == wanted.remote_port)
      index = i;
  }
  stack.FreeTable(table);
  return index;
}

int ReceiveError(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 ? errno : 0;
}

struct Cut6Case {
  const char* name;
  bool server_side;
  bool by_row;  // the cut names the row of the last table, as the guard's cuts do
};

void PrintTo(const Cut6Case& c, std::ostream* out) { *out << c.name; }

class Cut6 : public testing::TestWithParam<Cut6Case> {};

TEST_P(Cut6, PeerSeesAResetAndTheListenerStays) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  const Cut6Case c = GetParam();
  support::InOwnNetns([&c] {
    AddAddresses();
    LinuxTcpStack stack;
    const Accepted6 connection;
    const Row6 cut = c.server_side ? connection.ServerRow() : connection.ClientRow();
    const int peer = c.server_side ? connection.client.get() : connection.server.get();
    ASSERT_EQ(ReceiveError(peer), EAGAIN);

    const std::uint32_t row = c.by_row ? RowIndex6(stack, cut) : kUnknownRow;
    if (c.by_row) {
      ASSERT_NE(row, kUnknownRow);
    } else {
      FetchBoth(stack);
    }
    EXPECT_EQ(stack.SetTcp6Entry(Request6(cut), row), 0);
    EXPECT_TRUE(support::Eventually([&] { return ReceiveError(peer) == ECONNRESET; }));
    const std::vector<Row6> left = FetchBoth(stack).ipv6;
    EXPECT_EQ(std::count(left.begin(), left.end(), cut), 0) << ToString(left);
    EXPECT_TRUE(connection.ListenerStays()) << "the listener was destroyed";
  });
}

INSTANTIATE_TEST_SUITE_P(Connections, Cut6,
                         testing::Values(Cut6Case{"ClientSide", false, false},
                                         Cut6Case{"ServerSide", true, false},
                                         Cut6Case{"ServerSideByRow", true, true}),
                         [](const testing::TestParamInfo<Cut6Case>& param) { return param.param.name; });

// A connection gone since the fetch: by its tuple alone the kernel would find the
// listener of its port and destroy it.
TEST(LinuxTcpStackIpv6, CutOfAGoneConnectionIsENOENTAndLeavesTheListenerAlone) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  support::InOwnNetns([] {
    AddAddresses();
    LinuxTcpStack stack;
    Accepted6 connection;
    const Row6 server_row = connection.ServerRow();
    const std::uint32_t row = RowIndex6(stack, server_row);
    ASSERT_NE(row, kUnknownRow);
    ResetOnClose(connection.client.get());
    connection.client.Reset();
    connection.server.Reset();
    for (const std::uint32_t named : {row, kUnknownRow})
      EXPECT_EQ(stack.SetTcp6Entry(Request6(server_row), named), ENOENT);
    EXPECT_TRUE(connection.ListenerStays()) << "the listener was destroyed";
  });
}

TEST(LinuxTcpStackIpv6, OnlyTheDeleteStateIsAccepted) {
  support::InOwnNetns([] {
    AddAddresses();
    LinuxTcpStack stack;
    const Accepted6 connection;
    FetchBoth(stack);
    for (const std::uint32_t state : {0U, 1U, 2U, 5U, 11U, 13U}) {
      Tcp6Row request = Request6(connection.ClientRow());
      request.State = state;
      EXPECT_EQ(stack.SetTcp6Entry(request, kUnknownRow), EINVAL) << state;
    }
    EXPECT_EQ(ReceiveError(connection.server.get()), EAGAIN);
  });
}

// IPv6 cuts in one batch, from the stack's workers, clients of two /64s interleaved: each
// answered at its place, one gone since the fetch ENOENT with the listener left alone, and
// one asked twice cut by the first and not found by the second.
TEST(LinuxTcpStackIpv6, ABatchOfCutsIsAnsweredCutByCut) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  support::InOwnNetns([] {
    AddAddresses();
    LinuxTcpStack stack;
    const Fd listener = Listen6(Address(kServer));
    const std::uint16_t port = LocalPort6(listener.get());
    std::vector<Fd> clients;
    std::vector<Fd> servers;
    std::vector<CutOrder> orders;
    for (int k = 0; k < 40; ++k) {
      for (const char* client : kClients) {
        clients.push_back(Connect6From(Address(client), Address(kServer), port));
        servers.push_back(Accept(listener.get()));
        CutOrder order;
        order.Ipv6 = true;
        order.Row6 = Request6(
            {kTcpEstablished, Address(kServer), port, Address(client), LocalPort6(clients.back().get())});
        orders.push_back(order);
      }
    }
    FetchBoth(stack);
    constexpr std::size_t kGone = 50;
    constexpr std::size_t kTwice = 70;
    ResetOnClose(servers[kGone].get());
    servers[kGone].Reset();
    orders.insert(orders.begin() + kTwice + 1, orders[kTwice]);
    std::vector<int> answers(orders.size(), -1);

    stack.StartCuts(orders, answers);
    stack.FinishCuts();

    for (std::size_t i = 0; i < answers.size(); ++i)
      EXPECT_EQ(answers[i], i == kGone || i == kTwice + 1 ? ENOENT : 0) << i;
    EXPECT_TRUE(support::Eventually([&] {
      for (std::size_t k = 0; k < clients.size(); ++k)
        if (k != kGone && ReceiveError(clients[k].get()) != ECONNRESET) return false;
      return true;
    }));
    const Fd again = Connect6From(Address(kClients[1]), Address(kServer), port);
    EXPECT_GE(Accept(listener.get()).get(), 0) << "the listener was destroyed";
  });
}

}  // namespace
}  // namespace platform
