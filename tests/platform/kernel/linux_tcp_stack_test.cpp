#include "platform/kernel/linux_tcp_stack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "kernel_test_support.h"
#include "platform/kernel/netlink_socket.h"
#include "platform/kernel/sock_diag.h"
#include "platform/kernel/tcp_state_table.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;

// Polls until `done` holds, for up to a second: the far end of a close runs a moment later.
bool Eventually(const std::function<bool()>& done) { return support::Eventually(done, 1); }

std::uint32_t Any() { return htonl(INADDR_ANY); }

// A listener on 127.0.0.1 with one connection in each state a test can hold still.
struct StateZoo {
  Fd listener = Listen(Loopback());
  sockaddr_in server = LocalEndpoint(listener.get());
  std::uint16_t port = server.sin_port;

  std::uint32_t established_client = RandomLoopbackAddress();
  Fd established = ConnectFrom(established_client, server);
  Fd established_peer = Accept(listener.get());

  // The client closes first, then the server: the client is left in TIME_WAIT.
  std::uint32_t time_wait_client = RandomLoopbackAddress();
  Fd time_wait = ConnectFrom(time_wait_client, server);
  Fd time_wait_peer = Accept(listener.get());

  // Only the client closes: it waits in FIN_WAIT2, the server in CLOSE_WAIT.
  std::uint32_t half_closed_client = RandomLoopbackAddress();
  Fd half_closed = ConnectFrom(half_closed_client, server);
  Fd half_closed_peer = Accept(listener.get());

  std::uint16_t established_port = LocalEndpoint(established.get()).sin_port;
  std::uint16_t time_wait_port = LocalEndpoint(time_wait.get()).sin_port;
  std::uint16_t half_closed_port = LocalEndpoint(half_closed.get()).sin_port;

  StateZoo() {
    time_wait.Reset();
    time_wait_peer.Reset();
    half_closed.Reset();
  }

  std::set<std::uint32_t> Clients() const {
    return {established_client, time_wait_client, half_closed_client};
  }
  std::vector<Row> Mine(std::vector<Row> rows) const { return Between(std::move(rows), port, Clients()); }

  std::vector<Row> Expected() const {
    const std::uint32_t lo = Loopback();
    std::vector<Row> rows = {
        {kTcpListen, lo, port, Any(), 0},
        {kTcpEstablished, established_client, established_port, lo, port},
        {kTcpEstablished, lo, port, established_client, established_port},
        {kTcpTimeWait, time_wait_client, time_wait_port, lo, port},
        {kTcpFinWait2, half_closed_client, half_closed_port, lo, port},
        {kTcpCloseWait, lo, port, half_closed_client, half_closed_port},
    };
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// The zoo's rows once the closes have run their course.
testing::AssertionResult Settled(TcpStack& stack, const StateZoo& zoo) {
  std::vector<Row> fetched;
  if (Eventually([&] { return (fetched = zoo.Mine(Fetch(stack))) == zoo.Expected(); }))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "fetched:\n"
                                     << ToString(fetched) << "expected:\n"
                                     << ToString(zoo.Expected());
}

TEST(LinuxTcpStack, RowsAgreeWithSsStatesIncluded) {
  LinuxTcpStack stack;
  StateZoo zoo;
  ASSERT_TRUE(Settled(stack, zoo));
  EXPECT_EQ(zoo.Mine(SsRows()), zoo.Expected());
}

std::map<Row, std::uint32_t> OwnersOf(TcpStack& stack, std::uint16_t port,
                                      const std::set<std::uint32_t>& clients, bool resolve) {
  std::vector<std::uint32_t> pids;
  const std::vector<Row> rows = Fetch(stack, &pids, resolve);
  std::map<Row, std::uint32_t> owners;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (Between(rows[i], port, clients)) owners[rows[i]] = pids[i];
  return owners;
}

// Owners arrive over several resolves, a bounded slice of /proc each; enough calls for two
// whole sweeps of a test host's /proc.
constexpr int kMaxResolves = 20000;

// Fetches and resolves, as the guard does, until `done` holds of the owners; the last seen.
template <typename Done>
std::map<Row, std::uint32_t> ResolveUntil(TcpStack& stack, std::uint16_t port,
                                          const std::set<std::uint32_t>& clients, Done done) {
  std::map<Row, std::uint32_t> owners;
  for (int call = 0; call < kMaxResolves && !done(owners); ++call)
    owners = OwnersOf(stack, port, clients, true);
  return owners;
}

// Done once there are `rows` rows and each has an owner.
auto AllOwned(std::size_t rows) {
  return [rows](const std::map<Row, std::uint32_t>& seen) {
    return seen.size() == rows &&
           std::all_of(seen.begin(), seen.end(), [](const auto& row) { return row.second != 0; });
  };
}

TEST(LinuxTcpStack, OwnersAreResolvedOnDemandThenCached) {
  LinuxTcpStack stack;
  StateZoo zoo;
  ASSERT_TRUE(Settled(stack, zoo));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::map<Row, std::uint32_t> unseen, owned;
  for (const Row& row : zoo.Expected()) {
    unseen[row] = 0;
    // Closed sockets the kernel still finishes (TIME_WAIT, FIN_WAIT2) belong to no process.
    owned[row] = row.state == kTcpTimeWait || row.state == kTcpFinWait2 ? 0 : pid;
  }
  // The fetch never reads /proc: sockets it has not seen resolved stay at 0.
  EXPECT_EQ(OwnersOf(stack, zoo.port, zoo.Clients(), false), unseen);
  EXPECT_EQ(ResolveUntil(stack, zoo.port, zoo.Clients(), [&](const auto& owners) { return owners == owned; }),
            owned);
  EXPECT_EQ(OwnersOf(stack, zoo.port, zoo.Clients(), false), owned);
}

TEST(LinuxTcpStack, OwnerIsTheProcessHoldingTheSocket) {
  LinuxTcpStack stack;
  Fd listener = Listen(Loopback());
  const sockaddr_in server = LocalEndpoint(listener.get());
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const std::uint32_t client_address = RandomLoopbackAddress();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(hold[1]);
    Fd client = ConnectFrom(client_address, server);
    char byte = 0;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  Fd peer = Accept(listener.get());
  const std::map<Row, std::uint32_t> owners =
      ResolveUntil(stack, server.sin_port, {client_address}, AllOwned(3));
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
  for (const int fd : {ready[0], ready[1], hold[0]}) ::close(fd);

  std::map<Row, std::uint32_t> expected;
  for (const auto& [row, owner] : owners) {
    const bool childs = row.local_addr == client_address;
    expected[row] = static_cast<std::uint32_t>(childs ? child : ::getpid());
  }
  EXPECT_EQ(owners.size(), 3U);
  EXPECT_EQ(owners, expected);
}

// A dual-stack [::] listener's IPv4 clients are IPv6 sockets with mapped addresses.
TEST(LinuxTcpStack, DualStackListenersIPv4ClientsAreIPv4Rows) {
  LinuxTcpStack stack;
  Fd listener = ListenDualStack();
  const std::uint16_t port = PortOf(listener.get());
  const std::uint32_t client_address = RandomLoopbackAddress();
  Fd client = ConnectFrom(client_address, Endpoint(Loopback(), port));
  Fd peer = Accept(listener.get());
  const std::uint16_t client_port = LocalEndpoint(client.get()).sin_port;

  // The [::] listener itself is IPv6, not a row of the IPv4 table.
  std::vector<Row> expected = {
      {kTcpEstablished, client_address, client_port, Loopback(), port},
      {kTcpEstablished, Loopback(), port, client_address, client_port},
  };
  std::sort(expected.begin(), expected.end());
  const std::vector<Row> fetched = Between(Fetch(stack), port, {client_address});
  EXPECT_EQ(fetched, expected) << ToString(fetched);
  std::vector<Row> listed = Between(SsRows(), port, {client_address});
  std::erase_if(listed, [](const Row& row) { return row.state == kTcpListen; });
  EXPECT_EQ(listed, fetched);
}

// The table's rows as a dump per family lists them: every IPv4 socket in the kernel's
// order, then the IPv4-mapped IPv6 ones in theirs.
class PerFamilyRows final : public TcpSocketSink {
 public:
  int OnSocket(const inet_diag_msg& socket) override {
    const auto& src = socket.id.idiag_src;
    const auto& dst = socket.id.idiag_dst;
    const std::uint32_t mapped = htonl(0xFFFF);
    if (socket.idiag_family == AF_INET6) {
      if (src[0] != 0 || src[1] != 0 || src[2] != mapped || dst[0] != 0 || dst[1] != 0 || dst[2] != mapped)
        return 0;
      rows.push_back(
          {TableState(socket.idiag_state), src[3], socket.id.idiag_sport, dst[3], socket.id.idiag_dport});
    } else {
      rows.push_back(
          {TableState(socket.idiag_state), src[0], socket.id.idiag_sport, dst[0], socket.id.idiag_dport});
    }
    return 0;
  }

  std::vector<Row> rows;
};

std::vector<Row> DumpedPerFamily() {
  NetlinkSocket socket;
  EXPECT_EQ(socket.Open(NETLINK_SOCK_DIAG), 0);
  std::vector<std::uint8_t> buffer(kSockDiagReceiveBytes);
  PerFamilyRows sink;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}})
    EXPECT_EQ(DumpTcpSockets(socket, family, kLinuxTableStates, buffer.data(), buffer.size(), sink), 0);
  return sink.rows;
}

// In a namespace of the test's own, where nothing else moves the table, IPv4 connections
// and IPv4 clients of a dual-stack listener, whose sockets lie mixed in the kernel's hash.
TEST(LinuxTcpStack, RowsComeInTheOrderOfADumpPerFamily) {
  support::InOwnNetns([] {
    LinuxTcpStack stack;
    Fd listener = Listen(Loopback());
    Fd dual = ListenDualStack();
    const sockaddr_in server = LocalEndpoint(listener.get());
    const sockaddr_in dual_server = Endpoint(Loopback(), PortOf(dual.get()));
    std::vector<Fd> sockets;
    for (int i = 0; i < 40; ++i) {
      const bool mapped = i % 2 == 1;
      sockets.push_back(ConnectFrom(RandomLoopbackAddress(), mapped ? dual_server : server));
      sockets.push_back(Accept(mapped ? dual.get() : listener.get()));
    }
    const std::vector<Row> fetched = Fetch(stack);
    ASSERT_EQ(fetched.size(), 1U + 40 + 40) << ToString(fetched);
    EXPECT_EQ(fetched, DumpedPerFamily());
  });
}

// Without the change watch every fetch dumps the whole table, and says so in its count of
// dumps (the metrics' table dumps).
TEST(LinuxTcpStack, EachFetchWithoutTheWatchIsAFullDumpCounted) {
  support::InOwnNetns([] {
    LinuxTcpStack stack;
    Fd listener = Listen(Loopback());
    for (int i = 0; i < 3; ++i) Fetch(stack);
    EXPECT_EQ(stack.DumpsMade().full, 3U);
    EXPECT_EQ(stack.DumpsMade().unannounced, 0U);
  });
}

TEST(LinuxTcpStack, TablesBeyond2001RowsComeBackWhole) {
  constexpr int kConnections = 1100;  // two rows each, and the listener
  LinuxTcpStack stack;
  Fd listener = Listen(Loopback());
  const sockaddr_in server = LocalEndpoint(listener.get());
  std::vector<Fd> sockets;
  std::set<std::uint32_t> clients;
  for (int i = 0; i < kConnections; ++i) {
    const std::uint32_t client = RandomLoopbackAddress();
    clients.insert(client);
    sockets.push_back(ConnectFrom(client, server));
    sockets.push_back(Accept(listener.get()));
  }
  const std::map<Row, std::uint32_t> owners =
      ResolveUntil(stack, server.sin_port, clients, AllOwned(2U * kConnections + 1));
  EXPECT_EQ(owners.size(), 2U * kConnections + 1);
  for (const auto& [row, owner] : owners)
    EXPECT_EQ(owner, static_cast<std::uint32_t>(::getpid())) << ToString(row);
  const std::vector<Row> all = Fetch(stack);
  EXPECT_GT(all.size(), 2001U);
  EXPECT_EQ(Between(all, server.sin_port, clients), Between(SsRows(), server.sin_port, clients));
}

TcpRow Request(const Row& row) {
  return TcpRow{kTcpDeleteTcb, row.local_addr, row.local_port, row.remote_addr, row.remote_port};
}

// One established connection from a random 127.x.y.z to a listener on 127.0.0.1.
struct LoopbackConnection {
  Fd listener = Listen(Loopback());
  std::uint16_t port = PortOf(listener.get());
  std::uint32_t client_address = RandomLoopbackAddress();
  Fd client = ConnectFrom(client_address, Endpoint(Loopback(), port));
  Fd server = Accept(listener.get());

  Row ClientRow() const {
    return Row{kTcpEstablished, client_address, LocalEndpoint(client.get()).sin_port, Loopback(), port};
  }
  Row ServerRow() const {
    return Row{kTcpEstablished, Loopback(), port, client_address, LocalEndpoint(client.get()).sin_port};
  }
};

int ReceiveError(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 ? errno : 0;
}

// Where `row` stands in `table`, as the guard's copy knows it; kUnknownRow when it is not there.
std::uint32_t RowIndex(const std::vector<Row>& table, const Row& row) {
  const auto found = std::find(table.begin(), table.end(), row);
  return found == table.end() ? kUnknownRow : static_cast<std::uint32_t>(found - table.begin());
}

struct CutCase {
  const char* name;
  bool dual_stack;
  bool cut_server_side;
  bool by_row;  // the cut names the row of the last table, as the guard's cuts of a fresh copy do
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class Cut : public testing::TestWithParam<CutCase> {};

TEST_P(Cut, PeerSeesAReset) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  const CutCase& c = GetParam();
  LinuxTcpStack stack;
  Fd listener = c.dual_stack ? ListenDualStack() : Listen(Loopback());
  const std::uint16_t port = PortOf(listener.get());
  const std::uint32_t client_address = RandomLoopbackAddress();
  Fd client = ConnectFrom(client_address, Endpoint(Loopback(), port));
  Fd server = Accept(listener.get());
  const Row client_row{kTcpEstablished, client_address, LocalEndpoint(client.get()).sin_port, Loopback(),
                       port};
  const Row server_row{kTcpEstablished, Loopback(), port, client_address, client_row.local_port};
  const Row cut = c.cut_server_side ? server_row : client_row;
  const int peer = c.cut_server_side ? client.get() : server.get();

  ASSERT_EQ(ReceiveError(peer), EAGAIN);
  // A cut names a connection of the last table, as the guard's do.
  const std::vector<Row> table = Fetch(stack);
  const std::uint32_t row = c.by_row ? RowIndex(table, cut) : kUnknownRow;
  if (c.by_row) {
    ASSERT_NE(row, kUnknownRow) << ToString(table);
  }
  EXPECT_EQ(stack.SetTcpEntry(Request(cut), row), 0);
  EXPECT_TRUE(Eventually([&] { return ReceiveError(peer) == ECONNRESET; }));
  const std::vector<Row> left = Between(Fetch(stack), port, {client_address});
  EXPECT_EQ(std::count(left.begin(), left.end(), cut), 0) << ToString(left);
}

INSTANTIATE_TEST_SUITE_P(Connections, Cut,
                         testing::Values(CutCase{"ClientSide", false, false, false},
                                         CutCase{"ServerSide", false, true, false},
                                         CutCase{"DualStackServerSide", true, true, false},
                                         CutCase{"ServerSideByRow", false, true, true},
                                         CutCase{"DualStackServerSideByRow", true, true, true}),
                         [](const testing::TestParamInfo<CutCase>& param) { return param.param.name; });

TEST(LinuxTcpStack, CutTimeWaitRowDisappears) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  LinuxTcpStack stack;
  StateZoo zoo;
  const Row time_wait{kTcpTimeWait, zoo.time_wait_client, zoo.time_wait_port, Loopback(), zoo.port};
  ASSERT_TRUE(Settled(stack, zoo));
  EXPECT_EQ(stack.SetTcpEntry(Request(time_wait), kUnknownRow), 0);
  const std::vector<Row> left = zoo.Mine(Fetch(stack));
  EXPECT_EQ(std::count(left.begin(), left.end(), time_wait), 0) << ToString(left);
  EXPECT_EQ(left.size(), zoo.Expected().size() - 1);
}

TEST(LinuxTcpStack, CutWithoutNetAdminIsRefusedAndChangesNothing) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);  // to drop it from a child of ours
  const LoopbackConnection connection;
  const Row row = connection.ClientRow();
  EXPECT_EQ(RunInChild([&] {
              if (!DropCapability(CAP_NET_ADMIN)) return 100;
              LinuxTcpStack stack;
              Fetch(stack);
              return stack.SetTcpEntry(Request(row), kUnknownRow);
            }),
            EPERM);
  EXPECT_EQ(ReceiveError(connection.server.get()), EAGAIN);
}

TEST(LinuxTcpStack, CutOfAnUnknownTupleIsENOENT) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  LinuxTcpStack stack;
  Fd listener = Listen(Loopback());  // holds the port: no connection can have it
  const Row nobody{kTcpEstablished, RandomLoopbackAddress(), htons(40000), Loopback(),
                   PortOf(listener.get())};
  Fetch(stack);
  EXPECT_EQ(stack.SetTcpEntry(Request(nobody), kUnknownRow), ENOENT);
  // The stack goes on working after a refusal.
  EXPECT_EQ(stack.SetTcpEntry(Request(nobody), kUnknownRow), ENOENT);
  EXPECT_FALSE(Fetch(stack).empty());
}

// The guard cuts some connections twice in one pass, and a connection may end between the
// fetch and its cut. By its tuple alone the kernel would then find the port's listener
// and destroy it: the server would take no connection any more.
struct GoneCase {
  const char* name;
  bool in_the_table;  // the connection was fetched before it went
  bool by_row;        // the cut names the row the connection had in that table (or row 0)
};

void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }

class CutOfAGoneConnection : public testing::TestWithParam<GoneCase> {};

TEST_P(CutOfAGoneConnection, LeavesTheListenerAlone) {
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  LinuxTcpStack stack;
  LoopbackConnection connection;
  const Row server_row = connection.ServerRow();
  std::vector<Row> table;
  if (GetParam().in_the_table) table = Fetch(stack);
  ResetOnClose(connection.client.get());
  ResetOnClose(connection.server.get());
  connection.client.Reset();
  connection.server.Reset();
  if (!GetParam().in_the_table) table = Fetch(stack);
  std::uint32_t row = kUnknownRow;
  if (GetParam().by_row) {
    // Not in the table, it is named by another connection's row: the stack must look it up.
    row = GetParam().in_the_table ? RowIndex(table, server_row) : 0;
    ASSERT_NE(row, kUnknownRow) << ToString(table);
  }

  EXPECT_EQ(stack.SetTcpEntry(Request(server_row), row), ENOENT);
  Fd again = ConnectFrom(RandomLoopbackAddress(), Endpoint(Loopback(), connection.port));
  EXPECT_GE(Accept(connection.listener.get()).get(), 0) << "the listener was destroyed";
}

INSTANTIATE_TEST_SUITE_P(Connections, CutOfAGoneConnection,
                         testing::Values(GoneCase{"GoneSinceTheFetch", true, false},
                                         GoneCase{"NotInTheTable", false, false},
                                         GoneCase{"GoneSinceTheFetchNamedByItsRow", true, true},
                                         GoneCase{"NotInTheTableNamedByAnotherRow", false, true}),
                         [](const testing::TestParamInfo<GoneCase>& param) { return param.param.name; });

TEST(LinuxTcpStack, OnlyTheDeleteStateIsAccepted) {
  LinuxTcpStack stack;
  const LoopbackConnection connection;
  const Row row = connection.ClientRow();
  for (const std::uint32_t state : {0U, 1U, 2U, 5U, 11U, 13U, 0xFFFFFFFFU}) {
    TcpRow request = Request(row);
    request.State = state;
    EXPECT_EQ(stack.SetTcpEntry(request, kUnknownRow), EINVAL) << state;
  }
  EXPECT_EQ(ReceiveError(connection.server.get()), EAGAIN);
}

// The fingerprint stands for a table's sockets: the same while they stay, whatever their
// states, and another once one has gone and another come, though the count is the same.
// In a namespace of the test's own, where no other socket comes or goes.
TEST(LinuxTcpStack, FingerprintFollowsTheSocketsNotTheirStates) {
  support::InOwnNetns([] {
    LinuxTcpStack stack;
    const auto look = [&stack](std::vector<Row>* rows = nullptr) {
      std::uint8_t* table = nullptr;
      EXPECT_EQ(stack.AllocateAndGetTcpExTableFromStack(&table), 0);
      const std::uint64_t fingerprint = table != nullptr ? stack.TableFingerprint(table) : 0;
      stack.FreeTable(table);
      if (rows != nullptr) *rows = Fetch(stack);
      return fingerprint;
    };
    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    Fd first = ConnectFrom(RandomLoopbackAddress(), server);
    Fd first_peer = Accept(listener.get());
    std::vector<Row> rows;
    const std::uint64_t before = look(&rows);
    ASSERT_EQ(rows.size(), 3u) << ToString(rows);
    EXPECT_EQ(look(), before);

    // Half closed: the client waits in FIN_WAIT2, the server in CLOSE_WAIT.
    ASSERT_EQ(::shutdown(first.get(), SHUT_WR), 0);
    ASSERT_TRUE(Eventually([&] {
      look(&rows);
      return std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.state == kTcpCloseWait; });
    }));
    EXPECT_EQ(look(), before) << "the same sockets in other states";

    ResetOnClose(first.get());
    first.Reset();
    first_peer.Reset();
    Fd second = ConnectFrom(RandomLoopbackAddress(), server);
    Fd second_peer = Accept(listener.get());
    ASSERT_TRUE(Eventually([&] {
      look(&rows);
      return rows.size() == 3 &&
             std::all_of(rows.begin(), rows.end(), [](const Row& row) { return row.state != kTcpCloseWait; });
    })) << ToString(rows);
    EXPECT_NE(look(), before) << "one connection gone and another come, three rows as before";
  });
}

}  // namespace
}  // namespace platform
