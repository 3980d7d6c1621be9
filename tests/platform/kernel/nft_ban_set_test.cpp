#include "platform/kernel/nft_ban_set.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "platform/ip_address.h"
#include "support/neighbour_netns.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;
using namespace support;

std::uint32_t Address(const std::string& dotted) {
  in_addr parsed{};
  if (inet_pton(AF_INET, dotted.c_str(), &parsed) != 1) throw std::invalid_argument(dotted);
  return parsed.s_addr;
}

std::vector<std::uint32_t> Addresses(const std::vector<std::string>& dotted) {
  std::vector<std::uint32_t> out;
  for (const auto& text : dotted) out.push_back(Address(text));
  return out;
}

// 10.<n / 65536>.<n / 256 % 256>.<n % 256> for n in [first, first + count).
std::vector<std::string> Range(std::uint32_t first, std::uint32_t count) {
  std::vector<std::string> out;
  for (std::uint32_t n = first; n < first + count; ++n)
    out.push_back("10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." +
                  std::to_string(n & 255));
  return out;
}

// The table as `nft` lists it without counter values, less the owner's process name
// (`# progname ...`), which is that of the test binary.
std::string Listing(const std::string& table) {
  const std::string text = Output("nft -s list table inet " + table);
  return std::regex_replace(text, std::regex(" # progname [^\n]*"), "");
}

std::string Tables() { return Output("nft list tables"); }

// The set's elements as `nft` prints them: dotted, so a wrong byte order shows.
std::set<std::string> Elements(const std::string& table, const std::string& set = NftBanSet::kSetName) {
  const std::string text = Output("nft list set inet " + table + " " + set);
  std::set<std::string> out;
  const auto start = text.find("elements = {");
  if (start == std::string::npos) return out;
  const auto end = text.find('}', start);
  std::istringstream words(text.substr(start + 12, end - start - 12));
  for (std::string word; words >> word;) {
    if (word.back() == ',') word.pop_back();
    out.insert(word);
  }
  return out;
}

std::set<std::string> AsSet(const std::vector<std::string>& dotted) { return {dotted.begin(), dotted.end()}; }

// The elements once a listing shows `expected`: right after thousands of additions the
// kernel grows the set's hash table in the background, and a listing taken meanwhile may
// skip a bucket.
std::set<std::string> SettledElements(const std::string& table, const std::set<std::string>& expected) {
  std::set<std::string> seen;
  Eventually([&] { return (seen = Elements(table)) == expected; });
  return seen;
}

// What the rules' counters have seen, both families'.
long DroppedPackets(const std::string& table) {
  const std::string text = Output("nft list chain inet " + table + " " + std::string(NftBanSet::kChainName));
  const std::regex counter("counter packets ([0-9]+)");
  long packets = -1;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), counter); match != std::sregex_iterator();
       ++match)
    packets = std::max(packets, 0L) + std::stol((*match)[1]);
  return packets;
}

std::string FreshListing(const std::string& table) {
  return "table inet " + table +
         " {\n"
         "\tflags owner\n"
         "\n"
         "\tset banned {\n"
         "\t\ttype ipv4_addr\n"
         "\t\tsize 262144\n"
         "\t}\n"
         "\n"
         "\tset banned6 {\n"
         "\t\ttype ipv6_addr\n"
         "\t\tflags interval\n"
         "\t}\n"
         "\n"
         "\tchain input {\n"
         "\t\ttype filter hook input priority filter; policy accept;\n"
         "\t\ttcp flags syn / syn,ack ip saddr @banned counter drop\n"
         "\t\ttcp flags syn / syn,ack ip6 saddr @banned6 fib saddr type != local counter drop\n"
         "\t}\n"
         "}\n";
}

// Tables, namespaces and sockets are made inside a namespace of each test's own.
class NftBanSetTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_CAPABILITY(CAP_SYS_ADMIN);  // for the namespace
    REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  }
  const std::string table_ = "velmora-test-" + std::to_string(::getpid());
};

TEST_F(NftBanSetTest, CreateMakesTheTableSetChainAndRule) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    EXPECT_EQ(Tables(), "table inet " + table_ + "\n");
    EXPECT_EQ(Listing(table_), FreshListing(table_));
    // `nft` hides the IPv4 test that `ip saddr` implies in the inet family; the
    // kernel's own expressions show it.
    const std::string code = Output("nft --debug=netlink list chain inet " + table_ + " input");
    EXPECT_NE(code.find("  [ meta load nfproto => reg 1 ]\n"
                        "  [ cmp eq reg 1 0x00000002 ]\n"
                        "  [ meta load l4proto => reg 1 ]\n"
                        "  [ cmp eq reg 1 0x00000006 ]\n"
                        "  [ payload load 1b @ transport header + 13 => reg 1 ]\n"
                        "  [ bitwise reg 1 = ( reg 1 & 0x00000012 ) ^ 0x00000000 ]\n"
                        "  [ cmp eq reg 1 0x00000002 ]\n"
                        "  [ payload load 4b @ network header + 12 => reg 1 ]\n"
                        "  [ lookup reg 1 set banned 0x0 ]\n"
                        "  [ counter pkts 0 bytes 0 ]\n"
                        "  [ immediate reg 0 drop ]\n"),
              std::string::npos)
        << code;
  });
}

TEST_F(NftBanSetTest, AnInvalidNameReachesNoKernel) {
  InOwnNetns([&] {
    NftBanSet firewall("velmora test");
    EXPECT_EQ(firewall.Create(), EINVAL);
    EXPECT_EQ(firewall.Update(Addresses({"10.0.0.1"}), {}), EINVAL);
    EXPECT_EQ(firewall.Remove(), EINVAL);
    EXPECT_EQ(Tables(), "");
  });
}

// What a table of that name may hold when Create runs; Create must leave a fresh one.
struct Leftover {
  const char* name;
  void (*make)(NftBanSet& firewall, const std::string& table);
};
void PrintTo(const Leftover& leftover, std::ostream* out) { *out << leftover.name; }

class CreateReplaces : public NftBanSetTest, public testing::WithParamInterface<Leftover> {};

TEST_P(CreateReplaces, WhatATableOfThatNameHeld) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    GetParam().make(firewall, table_);
    ASSERT_NE(Listing(table_), FreshListing(table_));
    ASSERT_EQ(firewall.Create(), 0);
    EXPECT_EQ(Listing(table_), FreshListing(table_));
    EXPECT_EQ(Tables(), "table inet " + table_ + "\n");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, CreateReplaces,
    testing::Values(
        // A copy that did not own its table, killed with bans in it and more beside.
        Leftover{"KilledCopysTable",
                 [](NftBanSet&, const std::string& table) {
                   Output(
                       "nft -f - <<'EOF'\n"
                       "table inet " +
                       table +
                       " {\n"
                       "  set banned { type ipv4_addr; elements = { 10.0.0.1, 10.0.0.2 }; }\n"
                       "  set other { type ipv4_addr; }\n"
                       "  chain input { type filter hook input priority filter; "
                       "ip saddr @banned drop; ip saddr @other drop; }\n"
                       "  chain extra { type filter hook output priority filter; counter; }\n"
                       "}\n"
                       "EOF");
                 }},
        Leftover{"OwnTableWithBans",
                 [](NftBanSet& firewall, const std::string&) {
                   ASSERT_EQ(firewall.Create(), 0);
                   ASSERT_EQ(firewall.Update(Addresses({"10.0.0.1", "10.0.0.2"}), {}), 0);
                 }}),
    [](const testing::TestParamInfo<Leftover>& param) { return param.param.name; });

// One Update after another on the same set: what each adds and removes, and the set after.
struct Step {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> expected;
};

TEST_F(NftBanSetTest, UpdatesAddAndRemoveWithRepeatsAndAbsentees) {
  const std::vector<Step> steps = {
      {{"10.0.0.1", "10.0.0.2", "192.168.7.9", "10.0.0.1"}, {}, {"10.0.0.1", "10.0.0.2", "192.168.7.9"}},
      // Already there, not there, twice over.
      {{"10.0.0.2", "10.0.0.3"},
       {"192.168.7.9", "172.16.0.5", "192.168.7.9"},
       {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      // In both lists: it ends in the set, whether or not it was there.
      {{"10.0.0.1", "10.0.0.4"}, {"10.0.0.1", "10.0.0.4"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {{}, {}, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
      {{}, {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, {}},
      {{}, {"10.0.0.1"}, {}},
      {{"0.0.0.0", "255.255.255.255"}, {}, {"0.0.0.0", "255.255.255.255"}},
  };
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      ASSERT_EQ(firewall.Update(Addresses(steps[i].added), Addresses(steps[i].removed)), 0);
      EXPECT_EQ(Elements(table_), AsSet(steps[i].expected));
    }
  });
}

// More addresses than one message carries: the batch spans several, in one transaction.
TEST_F(NftBanSetTest, ThousandsOfAddressesInOneUpdate) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    const std::vector<std::string> many = Range(1, 5000);
    ASSERT_EQ(firewall.Update(Addresses(many), {}), 0);
    EXPECT_EQ(SettledElements(table_, AsSet(many)), AsSet(many));

    const std::vector<std::string> first_half(many.begin(), many.begin() + 2500);
    const std::vector<std::string> second_half(many.begin() + 2500, many.end());
    const std::vector<std::string> fresh = Range(10000, 3000);
    ASSERT_EQ(firewall.Update(Addresses(fresh), Addresses(first_half)), 0);
    std::set<std::string> expected = AsSet(second_half);
    expected.insert(fresh.begin(), fresh.end());
    EXPECT_EQ(SettledElements(table_, expected), expected);
  });
}

TEST_F(NftBanSetTest, RemoveDeletesTheTableAndMayBeRepeated) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    ASSERT_EQ(firewall.Update(Addresses({"10.0.0.1"}), {}), 0);
    EXPECT_EQ(firewall.Remove(), 0);
    EXPECT_EQ(Tables(), "");
    EXPECT_EQ(firewall.Remove(), 0);
    EXPECT_EQ(firewall.Update(Addresses({"10.0.0.1"}), {}), ENOENT);
    EXPECT_EQ(Tables(), "");
    // And it can be made again, empty.
    ASSERT_EQ(firewall.Create(), 0);
    EXPECT_EQ(Listing(table_), FreshListing(table_));
  });
}

TEST_F(NftBanSetTest, NoTableOutlivesItsOwner) {
  InOwnNetns([&] {
    {
      NftBanSet firewall(table_);
      ASSERT_EQ(firewall.Create(), 0);
    }
    EXPECT_TRUE(Eventually([] { return Tables().empty(); })) << Tables();

    // A copy killed with bans in its set.
    const int status = RunInChild([&] {
      NftBanSet firewall(table_);
      if (firewall.Create() != 0 || firewall.Update(Addresses({"10.0.0.1"}), {}) != 0) return 1;
      ::kill(::getpid(), SIGKILL);
      return 2;
    });
    EXPECT_EQ(status, -1);  // killed, so it did not exit
    EXPECT_TRUE(Eventually([] { return Tables().empty(); })) << Tables();
  });
}

// While its owner lives, nobody else changes the table: neither another copy (which
// learns so from EBUSY and changes nothing) nor `nft` by hand.
TEST_F(NftBanSetTest, ATableOwnedByAnotherLiveCopyIsLeftAlone) {
  InOwnNetns([&] {
    NftBanSet owner(table_);
    ASSERT_EQ(owner.Create(), 0);
    ASSERT_EQ(owner.Update(Addresses({"10.0.0.1"}), {}), 0);
    const std::string before = Listing(table_);

    NftBanSet other(table_);
    EXPECT_EQ(other.Create(), EBUSY);
    EXPECT_EQ(other.Update(Addresses({"10.0.0.2"}), Addresses({"10.0.0.1"})), EBUSY);
    EXPECT_EQ(other.Remove(), EBUSY);
    EXPECT_THROW(Output("nft delete table inet " + table_), std::runtime_error);
    EXPECT_THROW(Output("nft flush set inet " + table_ + " banned"), std::runtime_error);
    EXPECT_EQ(Listing(table_), before);
  });
}

// Each operation, in a child that has given up CAP_NET_ADMIN.
struct Operation {
  const char* name;
  int (*run)(NftBanSet& firewall);
};
void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

class WithoutNetAdmin : public NftBanSetTest, public testing::WithParamInterface<Operation> {};

TEST_P(WithoutNetAdmin, IsRefusedWithEperm) {
  InOwnNetns([&] {
    const int result = RunInChild([&] {
      if (!DropCapability(CAP_NET_ADMIN)) return 100;
      NftBanSet firewall(table_);
      return GetParam().run(firewall);
    });
    EXPECT_EQ(result, EPERM);
    EXPECT_EQ(Tables(), "");
  });
}

INSTANTIATE_TEST_SUITE_P(Operations, WithoutNetAdmin,
                         testing::Values(Operation{"Create", [](NftBanSet& f) { return f.Create(); }},
                                         Operation{"Update",
                                                   [](NftBanSet& f) {
                                                     const std::uint32_t address = htonl(0x0A000001);
                                                     return f.Update({&address, 1}, {});
                                                   }},
                                         Operation{"Remove", [](NftBanSet& f) { return f.Remove(); }}),
                         [](const testing::TestParamInfo<Operation>& param) { return param.param.name; });

// A connect from `client` (an IPv4 or IPv6 endpoint, port 0 for the kernel's choice) under
// way to `server`, of the same family.
template <typename SocketAddress>
Fd StartConnect(const SocketAddress& client, const SocketAddress& server) {
  const sa_family_t family = reinterpret_cast<const sockaddr*>(&client)->sa_family;
  Fd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&client), sizeof client) != 0)
    throw std::runtime_error(std::string("client: ") + std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ||
      errno != EINPROGRESS)
    throw std::runtime_error(std::string("connect did not wait: ") + std::strerror(errno));
  return fd;
}

int TcpState(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return info.tcpi_state;
}

bool Ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, 0) == 1;
}

int SocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

struct ListenerKind {
  const char* name;
  bool dual_stack;
};
void PrintTo(const ListenerKind& kind, std::ostream* out) { *out << kind.name; }

class BannedClients : public NftBanSetTest, public testing::WithParamInterface<ListenerKind> {};

// On loopback, packets from 127.0.0.2 to 127.0.0.1 pass the input hook like any other.
TEST_P(BannedClients, GetNoHandshakeUntilUnbanned) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    const Fd listener = GetParam().dual_stack ? ListenDualStack() : Listen(Loopback());
    const sockaddr_in server = Endpoint(Loopback(), PortOf(listener.get()));
    const std::uint32_t banned = Address("127.0.0.2");
    ASSERT_EQ(firewall.Update({&banned, 1}, {}), 0);

    const Fd refused = StartConnect(Endpoint(banned, 0), server);
    ASSERT_TRUE(Eventually([&] { return DroppedPackets(table_) >= 1; }));
    EXPECT_EQ(TcpState(refused.get()), TCP_SYN_SENT);
    EXPECT_FALSE(Ready(listener.get(), POLLIN)) << "a banned client's connection was queued";

    // Everyone else connects as before.
    const Fd welcome = ConnectFrom(Address("127.0.0.3"), server);
    EXPECT_EQ(TcpState(Accept(listener.get()).get()), TCP_ESTABLISHED);

    ASSERT_EQ(firewall.Update({}, {&banned, 1}), 0);
    // The banned client's next SYN (retransmitted after a second) gets through.
    ASSERT_TRUE(Eventually([&] { return Ready(refused.get(), POLLOUT); }));
    EXPECT_EQ(SocketError(refused.get()), 0);
    EXPECT_EQ(TcpState(refused.get()), TCP_ESTABLISHED);
    EXPECT_EQ(TcpState(Accept(listener.get()).get()), TCP_ESTABLISHED);
  });
}

// Whether `one` and `other`, the two ends of a connection, each get a few bytes across.
bool Talks(int one, int other) {
  const auto across = [](int from, int to) {
    const char sent[] = "ping";
    char got[sizeof sent] = {};
    if (::send(from, sent, sizeof sent, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof sent)) return false;
    pollfd entry{to, POLLIN, 0};
    return ::poll(&entry, 1, 5000) == 1 && ::recv(to, got, sizeof got, MSG_WAITALL) == sizeof got &&
           std::memcmp(sent, got, sizeof sent) == 0;
  };
  return across(one, other) && across(other, one);
}

// Only a new connection from a banned address is refused. The host's own connections to
// it, made before the ban or after, and its own connections to the host that already
// stand (the guard's to cut) carry on.
TEST_F(NftBanSetTest, WhatStandsAndTheHostsOwnConnectionsPass) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    const std::uint32_t banned = Address("127.0.0.2");
    const Fd remote = Listen(banned);
    const sockaddr_in remote_end = Endpoint(banned, PortOf(remote.get()));
    const Fd listener = Listen(Loopback());
    const sockaddr_in server = Endpoint(Loopback(), PortOf(listener.get()));
    const Fd out_before = ConnectFrom(Loopback(), remote_end);
    const Fd out_before_peer = Accept(remote.get());
    const Fd in_before = ConnectFrom(banned, server);
    const Fd in_before_peer = Accept(listener.get());
    ASSERT_EQ(firewall.Update({&banned, 1}, {}), 0);

    // Its answer, SYN and ACK from the banned address, passes.
    const Fd out_after = StartConnect(Endpoint(Loopback(), 0), remote_end);
    ASSERT_TRUE(Eventually([&] { return Ready(out_after.get(), POLLOUT); }, 5))
        << "the answer to the host's connect was dropped";
    ASSERT_EQ(SocketError(out_after.get()), 0);
    const Fd out_after_peer = Accept(remote.get());

    EXPECT_TRUE(Talks(out_before.get(), out_before_peer.get()));
    EXPECT_TRUE(Talks(out_after.get(), out_after_peer.get()));
    EXPECT_TRUE(Talks(in_before.get(), in_before_peer.get()));
    EXPECT_EQ(DroppedPackets(table_), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Listeners, BannedClients,
                         testing::Values(ListenerKind{"Ipv4", false}, ListenerKind{"DualStack", true}),
                         [](const testing::TestParamInfo<ListenerKind>& param) { return param.param.name; });

std::vector<IpAddress> Prefixes(const std::vector<std::string>& texts) {
  std::vector<IpAddress> out;
  for (const auto& text : texts) {
    const std::optional<IpAddress> parsed = ParseIpAddress(text);
    if (!parsed) throw std::invalid_argument(text);
    out.push_back(*parsed);
  }
  return out;
}

// One update of the IPv6 set after another: prefixes of every length, neighbours, a prefix
// that runs to the last address, and a prefix written with host bits.
TEST_F(NftBanSetTest, Ipv6UpdatesAddAndRemovePrefixes) {
  const std::vector<Step> steps = {
      {{"fd00:1:2:3::/64", "fd00:9::5", "2001:db8::/48", "fd00:9::5"},
       {},
       {"fd00:1:2:3::/64", "fd00:9::5", "2001:db8::/48"}},
      // The next /64, beside one in the set; one there and one never there removed.
      {{"fd00:1:2:4::/64"},
       {"2001:db8::/48", "fd00:7::/64", "2001:db8::/48"},
       {"fd00:1:2:3::/64", "fd00:1:2:4::/64", "fd00:9::5"}},
      {{}, {"fd00:1:2:3::/64"}, {"fd00:1:2:4::/64", "fd00:9::5"}},
      {{"ffff:ffff:ffff:ffff::/64", "fd00:5:6:7::99/64"},
       {},
       {"fd00:1:2:4::/64", "fd00:9::5", "ffff:ffff:ffff:ffff::/64", "fd00:5:6:7::/64"}},
      {{}, {"fd00:1:2:4::/64", "fd00:9::5", "ffff:ffff:ffff:ffff::/64", "fd00:5:6:7::/64"}, {}},
  };
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      ASSERT_EQ(firewall.UpdateWithIpv6({}, {}, Prefixes(steps[i].added), Prefixes(steps[i].removed)), 0);
      EXPECT_EQ(Elements(table_, NftBanSet::kSetName6), AsSet(steps[i].expected));
      EXPECT_EQ(Elements(table_), std::set<std::string>{});
    }
  });
}

// Both sets change in one transaction: what the kernel refuses of the IPv6 set (a prefix
// overlapping one in it) leaves the IPv4 set as it was too. An IPv4 address among the
// prefixes is refused before any kernel call.
TEST_F(NftBanSetTest, BothFamiliesChangeInOneTransaction) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    ASSERT_EQ(firewall.UpdateWithIpv6(Addresses({"10.0.0.1"}), {}, Prefixes({"fd00:1::/64"}), {}), 0);
    EXPECT_EQ(Elements(table_), AsSet({"10.0.0.1"}));
    EXPECT_EQ(Elements(table_, NftBanSet::kSetName6), AsSet({"fd00:1::/64"}));

    EXPECT_NE(firewall.UpdateWithIpv6(Addresses({"10.0.0.2"}), Addresses({"10.0.0.1"}),
                                      Prefixes({"fd00:1::5"}), {}),
              0);
    EXPECT_EQ(firewall.UpdateWithIpv6(Addresses({"10.0.0.3"}), {}, Prefixes({"10.0.0.4"}), {}), EAFNOSUPPORT);
    EXPECT_EQ(Elements(table_), AsSet({"10.0.0.1"}));
    EXPECT_EQ(Elements(table_, NftBanSet::kSetName6), AsSet({"fd00:1::/64"}));
  });
}

sockaddr_in6 Endpoint6(const std::string& address, std::uint16_t port) {
  sockaddr_in6 endpoint{};
  endpoint.sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, address.c_str(), &endpoint.sin6_addr) != 1) throw std::invalid_argument(address);
  endpoint.sin6_port = port;
  return endpoint;
}

Fd Listen6(const std::string& address) {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in6 endpoint = Endpoint6(address, 0);
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint), sizeof endpoint) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0)
    throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  return fd;
}

// A banned prefix's hosts get no handshake, and one of another /64 does; the host's own
// address inside the banned prefix still reaches the host's own server.
TEST_F(NftBanSetTest, BannedIpv6PrefixGetsNoHandshakeButTheHostItselfDoes) {
  InOwnNetns([&] {
    NftBanSet firewall(table_);
    ASSERT_EQ(firewall.Create(), 0);
    Neighbour neighbour("fd5e:0:0:1::1/64", "fd5e:0:0:1::66/64");
    Neighbour::AddHere("fd5e:0:0:2::7/64");
    neighbour.AddThere("fd5e:0:0:2::8/64");
    const Fd listener = Listen6("::");
    const sockaddr_in6 server = Endpoint6("fd5e:0:0:1::1", PortOf(listener.get()));
    const sockaddr_in6 server2 = Endpoint6("fd5e:0:0:2::7", PortOf(listener.get()));
    ASSERT_EQ(firewall.UpdateWithIpv6({}, {}, Prefixes({"fd5e:0:0:1::/64"}), {}), 0);

    Fd refused;
    Fd welcome;
    neighbour.Run([&] {
      refused = StartConnect(Endpoint6("fd5e:0:0:1::66", 0), server);
      welcome = StartConnect(Endpoint6("fd5e:0:0:2::8", 0), server2);
    });
    ASSERT_TRUE(Eventually([&] { return DroppedPackets(table_) >= 1; }));
    ASSERT_TRUE(Eventually([&] { return Ready(welcome.get(), POLLOUT); }, 5));
    EXPECT_EQ(SocketError(welcome.get()), 0);
    EXPECT_EQ(TcpState(Accept(listener.get()).get()), TCP_ESTABLISHED);
    EXPECT_EQ(TcpState(refused.get()), TCP_SYN_SENT);
    EXPECT_FALSE(Ready(listener.get(), POLLIN)) << "a banned client's connection was queued";

    // The host's own address lies in the banned prefix: its own connection passes.
    const long dropped = DroppedPackets(table_);
    const Fd own = StartConnect(Endpoint6("fd5e:0:0:1::1", 0), server);
    ASSERT_TRUE(Eventually([&] { return Ready(own.get(), POLLOUT); }, 5)) << "the host's own SYN was dropped";
    EXPECT_EQ(SocketError(own.get()), 0);
    EXPECT_EQ(TcpState(Accept(listener.get()).get()), TCP_ESTABLISHED);

    ASSERT_EQ(firewall.UpdateWithIpv6({}, {}, {}, Prefixes({"fd5e:0:0:1::/64"})), 0);
    ASSERT_TRUE(Eventually([&] { return Ready(refused.get(), POLLOUT); }));
    EXPECT_EQ(SocketError(refused.get()), 0);
    EXPECT_EQ(TcpState(Accept(listener.get()).get()), TCP_ESTABLISHED);
    EXPECT_GE(DroppedPackets(table_), dropped);
    neighbour.Run([&] {
      refused.Reset();
      welcome.Reset();
    });
  });
}

}  // namespace
}  // namespace platform
