// The change counter's records against real sockets in a namespace of the test's own: one
// record for each socket that comes into the table's counted rows and each that leaves them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "platform/counted_states.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "platform/kernel/tcp_change_counter.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;
using namespace support;

struct Record {
  bool appeared;
  std::uint32_t local_addr;
  std::uint16_t local_port;  // network order
  std::uint32_t remote_addr;
  std::uint16_t remote_port;
  auto operator<=>(const Record&) const = default;
};

std::string ToString(const std::vector<Record>& records) {
  std::ostringstream out;
  for (const Record& r : records) {
    in_addr local{r.local_addr};
    in_addr remote{r.remote_addr};
    out << (r.appeared ? "  + " : "  - ") << inet_ntoa(local) << ':' << ntohs(r.local_port);
    out << " <- " << inet_ntoa(remote) << ':' << ntohs(r.remote_port) << '\n';
  }
  return out.str();
}

Record Appeared(const sockaddr_in& local, const sockaddr_in& remote) {
  return {true, local.sin_addr.s_addr, local.sin_port, remote.sin_addr.s_addr, remote.sin_port};
}
Record Gone(const sockaddr_in& local, const sockaddr_in& remote) {
  return {false, local.sin_addr.s_addr, local.sin_port, remote.sin_addr.s_addr, remote.sin_port};
}

class Collector final : public TcpChangeSink {
 public:
  void OnChange(const tcp_change_record& r) override {
    // IPv4 rows only, mapped ones included, each address in the first word.
    EXPECT_EQ(r.family, AF_INET);
    EXPECT_EQ(r.local_addr[1] | r.local_addr[2] | r.local_addr[3], 0U);
    EXPECT_EQ(r.remote_addr[1] | r.remote_addr[2] | r.remote_addr[3], 0U);
    records.push_back(
        {IsCountedLinuxState(r.new_state), r.local_addr[0], r.local_port, r.remote_addr[0], r.remote_port});
  }
  std::vector<Record> records;
};

bool Matches(const Record& want, const Record& got) {
  return want.appeared == got.appeared && want.local_addr == got.local_addr &&
         want.local_port == got.local_port && want.remote_addr == got.remote_addr &&
         want.remote_port == got.remote_port;
}

// The records of the ring once they are `expected` (in any order), or what came instead
// within a generous deadline.
testing::AssertionResult RecordsAre(TcpChangeCounter& changes, std::vector<Record> expected) {
  Collector collector;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    if (changes.Consume(collector) != 0) return testing::AssertionFailure() << "consume failed";
    std::vector<Record> left = expected;
    bool extra = false;
    for (const Record& got : collector.records) {
      const auto match =
          std::find_if(left.begin(), left.end(), [&](const Record& w) { return Matches(w, got); });
      if (match == left.end()) {
        extra = true;
      } else {
        left.erase(match);
      }
    }
    if (left.empty() && !extra) return testing::AssertionSuccess();
    if (extra || std::chrono::steady_clock::now() > deadline)
      return testing::AssertionFailure() << "expected:\n"
                                         << ToString(expected) << "recorded:\n"
                                         << ToString(collector.records);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(TcpChangeRecords, TellEachSocketThatComesIntoTheCountedRowsOrLeavesThem) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_BPF);
  REQUIRE_CAPABILITY(CAP_PERFMON);
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  InOwnNetns([] {
    TcpChangeCounter changes;
    ASSERT_EQ(changes.Load(), 0);

    Fd listener = Listen(Loopback());
    const sockaddr_in server = LocalEndpoint(listener.get());
    EXPECT_TRUE(RecordsAre(changes, {})) << "a listener is no counted row";

    // connect and accept: the client's socket and the server's child
    Fd a = ConnectFrom(RandomLoopbackAddress(), server);
    Fd a_peer = Accept(listener.get());
    const sockaddr_in a_end = LocalEndpoint(a.get());
    EXPECT_TRUE(RecordsAre(changes, {Appeared(a_end, server), Appeared(server, a_end)})) << "connect, accept";

    a.Reset();
    EXPECT_TRUE(RecordsAre(changes, {Gone(a_end, server)}))
        << "the client closes: its FIN_WAIT2 gives way to a timewait socket";
    a_peer.Reset();
    EXPECT_TRUE(RecordsAre(changes, {Gone(server, a_end)})) << "then the server";

    Fd b = ConnectFrom(RandomLoopbackAddress(), server);
    Fd b_peer = Accept(listener.get());
    const sockaddr_in b_end = LocalEndpoint(b.get());
    ASSERT_TRUE(RecordsAre(changes, {Appeared(b_end, server), Appeared(server, b_end)}));
    b_peer.Reset();
    b.Reset();
    EXPECT_TRUE(RecordsAre(changes, {Gone(server, b_end), Gone(b_end, server)})) << "the server closes first";

    Fd c = ConnectFrom(RandomLoopbackAddress(), server);
    Fd c_peer = Accept(listener.get());
    const sockaddr_in c_end = LocalEndpoint(c.get());
    ASSERT_TRUE(RecordsAre(changes, {Appeared(c_end, server), Appeared(server, c_end)}));
    ResetOnClose(c.get());
    c.Reset();
    EXPECT_TRUE(RecordsAre(changes, {Gone(c_end, server), Gone(server, c_end)})) << "reset";

    Fd d = ConnectFrom(RandomLoopbackAddress(), server);
    Fd d_peer = Accept(listener.get());
    const sockaddr_in d_end = LocalEndpoint(d.get());
    ASSERT_TRUE(RecordsAre(changes, {Appeared(d_end, server), Appeared(server, d_end)}));
    LinuxTcpStack stack;
    Fetch(stack);
    const TcpRow row{kTcpDeleteTcb, server.sin_addr.s_addr, server.sin_port, d_end.sin_addr.s_addr,
                     d_end.sin_port};
    ASSERT_EQ(stack.SetTcpEntry(row, kUnknownRow), 0);
    EXPECT_TRUE(RecordsAre(changes, {Gone(server, d_end), Gone(d_end, server)})) << "SOCK_DESTROY";

    // A connect that is refused never completes its handshake: no counted row, no record.
    Fd closed = Listen(Loopback());
    const sockaddr_in nowhere = LocalEndpoint(closed.get());
    closed.Reset();
    ASSERT_TRUE(RecordsAre(changes, {}));
    Fd refused(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_NE(::connect(refused.get(), reinterpret_cast<const sockaddr*>(&nowhere), sizeof nowhere), 0);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(RecordsAre(changes, {})) << "refused";

    // An IPv4 client of a dual-stack listener: an AF_INET6 socket between mapped addresses.
    Fd dual = ListenDualStack();
    const sockaddr_in dual_server = Endpoint(Loopback(), PortOf(dual.get()));
    Fd e = ConnectFrom(RandomLoopbackAddress(), dual_server);
    Fd e_peer = Accept(dual.get());
    const sockaddr_in e_end = LocalEndpoint(e.get());
    EXPECT_TRUE(RecordsAre(changes, {Appeared(e_end, dual_server), Appeared(dual_server, e_end)}))
        << "a mapped child";
    ResetOnClose(e_peer.get());
    e_peer.Reset();
    EXPECT_TRUE(RecordsAre(changes, {Gone(dual_server, e_end), Gone(e_end, dual_server)}))
        << "a mapped reset";
  });
}

// An IPv6 connection's records carry the family and the whole 128-bit addresses.
TEST(TcpChangeRecords, AnIpv6ConnectionIsToldWithItsFamilyAndWholeAddresses) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_BPF);
  REQUIRE_CAPABILITY(CAP_PERFMON);
  InOwnNetns([] {
    Output("ip -6 addr add fd5e:c::1/128 dev lo nodad && ip -6 addr add fd5e:c::2/128 dev lo nodad");
    TcpChangeCounter changes;
    ASSERT_EQ(changes.Load(), 0);
    const auto endpoint = [](const char* address) {
      sockaddr_in6 end{};
      end.sin6_family = AF_INET6;
      EXPECT_EQ(inet_pton(AF_INET6, address, &end.sin6_addr), 1);
      return end;
    };
    Fd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 server = endpoint("fd5e:c::1");
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    ASSERT_EQ(::listen(listener.get(), 8), 0);
    socklen_t length = sizeof server;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&server), &length);
    Fd client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 from = endpoint("fd5e:c::2");
    ASSERT_EQ(::bind(client.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    length = sizeof from;
    ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&from), &length);
    Fd peer = Accept(listener.get());

    // The client's socket and the server's child, each with its own ends.
    struct Seen final : public TcpChangeSink {
      void OnChange(const tcp_change_record& r) override { records.push_back(r); }
      std::vector<tcp_change_record> records;
    } seen;
    ASSERT_TRUE(Eventually([&] {
      changes.Consume(seen);
      return seen.records.size() >= 2;
    }));
    ASSERT_EQ(seen.records.size(), 2u);
    int client_side = 0;
    for (const tcp_change_record& r : seen.records) {
      EXPECT_EQ(r.family, AF_INET6);
      EXPECT_TRUE(IsCountedLinuxState(r.new_state));
      const bool is_client = r.local_port == from.sin6_port;
      client_side += is_client ? 1 : 0;
      const sockaddr_in6& local = is_client ? from : server;
      const sockaddr_in6& remote = is_client ? server : from;
      EXPECT_EQ(std::memcmp(r.local_addr, &local.sin6_addr, 16), 0);
      EXPECT_EQ(std::memcmp(r.remote_addr, &remote.sin6_addr, 16), 0);
      EXPECT_EQ(r.remote_port, remote.sin6_port);
    }
    EXPECT_EQ(client_side, 1);
  });
}

}  // namespace
}  // namespace platform
