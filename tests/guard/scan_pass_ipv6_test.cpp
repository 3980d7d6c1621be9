// The pass over IPv6 rows: each counted under its prefix of PrefijoIPv6 bits, banned as
// that prefix (the bare address at 128), by the same rule as IPv4 rows.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "guard/connection_snapshot.h"
#include "guard/connection_urgency.h"
#include "guard/ignore_list.h"
#include "guard/scan_pass.h"
#include "guard_fakes.h"

namespace guard_test {
namespace {

using Strings = std::vector<std::string>;

platform::Ipv6Bytes Bytes6(const std::string& text) {
  platform::Ipv6Bytes bytes{};
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), bytes.data()), 1) << text;
  return bytes;
}

constexpr const char* kHost6 = "2001:db8:ffff::10";

// An established IPv6 connection from `remote`:`remotePort` to the host's game port.
platform::Tcp6ExRow Conn6(const std::string& remote, std::uint16_t remotePort) {
  return {
      platform::kTcpEstablished, Bytes6(kHost6), NetPort(kGamePort), Bytes6(remote), NetPort(remotePort), 0};
}

struct Pass6Case {
  const char* name;
  std::int32_t prefix;
  Strings banned;                 // the ban list before the pass
  const char* ignored;            // IpsIgnoradas
  std::vector<std::string> from;  // one connection from each, remote ports 20000 up
  Strings tally;                  // List2, then List4 of each row as "address=count"
  Strings bans;                   // the ban list after the pass
  std::vector<int> cut;           // the remote ports cut, in order
  Strings log;                    // the log's lines, less their time
};

void PrintTo(const Pass6Case& c, std::ostream* out) { *out << c.name; }

class Ipv6Pass : public GuardFixture, public ::testing::WithParamInterface<Pass6Case> {};

TEST_P(Ipv6Pass, CountsCutsAndBansByPrefix) {
  const Pass6Case& c = GetParam();
  state.MaxConex = 3;
  state.Ipv6 = true;
  state.Ipv6Prefix = c.prefix;
  ModGetStack::CopyIpv6(true, c.prefix);
  state.Ignored = guard::ParseIgnoreList(c.ignored).addresses;
  for (const std::string& ban : c.banned) state.List1.Append(ban);
  for (std::size_t i = 0; i < c.from.size(); ++i)
    stack.rows6.push_back(Conn6(c.from[i], static_cast<std::uint16_t>(20000 + i)));
  Pass({});

  Strings tally;
  for (int k = 0; k < state.List2.Count(); ++k)
    tally.push_back(state.List2.Text(k) + "=" + state.List4.Text(k));
  EXPECT_EQ(tally, c.tally);
  EXPECT_EQ(Texts(state.List1), c.bans);
  std::vector<int> cut;
  for (const platform::Tcp6Row& row : stack.cuts6) cut.push_back(ModGetStack::PortToHost(row.RemotePort));
  EXPECT_EQ(cut, c.cut);
  Strings log;
  const std::string text = LogText();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    log.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(log, c.log);
  EXPECT_TRUE(stack.cuts.empty());
}

const std::vector<std::string> kRotating = {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:a::3",
                                            "2001:db8:1:2:ffff::4", "2001:db8:1:2::5"};

INSTANTIATE_TEST_SUITE_P(
    Cases, Ipv6Pass,
    ::testing::Values(
        // A new address of one /64 for each connection is one prefix: cut from the third on.
        Pass6Case{"RotatingInsideA64",
                  64,
                  {},
                  "",
                  kRotating,
                  {"2001:db8:1:2::/64=5"},
                  {"2001:db8:1:2::/64"},
                  {20002, 20003, 20003, 20004, 20004},
                  {"2001:db8:1:2::/64  03-07-2026  18:05:09  7777  20002"}},
        // At 128 each address counts alone.
        Pass6Case{"EachAddressAloneAt128",
                  128,
                  {},
                  "",
                  kRotating,
                  {"2001:db8:1:2::1=1", "2001:db8:1:2::2=1", "2001:db8:1:2:a::3=1", "2001:db8:1:2:ffff::4=1",
                   "2001:db8:1:2::5=1"},
                  {},
                  {},
                  {}},
        Pass6Case{"OneAddressAt128IsBannedBare",
                  128,
                  {},
                  "",
                  {"2001:db8::9", "2001:db8::9", "2001:db8::9"},
                  {"2001:db8::9=3"},
                  {"2001:db8::9"},
                  {20002},
                  {"2001:db8::9  03-07-2026  18:05:09  7777  20002"}},
        // Another /64 of the same /48 is another subscriber.
        Pass6Case{"TheNext64IsAnother",
                  64,
                  {},
                  "",
                  {"2001:db8:1:2::1", "2001:db8:1:3::1", "2001:db8:1:2::2", "2001:db8:1:3::2"},
                  {"2001:db8:1:2::/64=2", "2001:db8:1:3::/64=2"},
                  {},
                  {},
                  {}},
        Pass6Case{"A48CountsTheWholeSite",
                  48,
                  {},
                  "",
                  {"2001:db8:1:2::1", "2001:db8:1:3::1", "2001:db8:1:ffff::1"},
                  {"2001:db8:1::/48=3"},
                  {"2001:db8:1::/48"},
                  {20002},
                  {"2001:db8:1::/48  03-07-2026  18:05:09  7777  20002"}},
        // Banned: by its prefix, by its bare address, by a wider prefix typed by hand.
        Pass6Case{"BannedPrefixIsCut",
                  64,
                  {"2001:db8:1:2::/64"},
                  "",
                  {"2001:db8:1:2::77", "2001:db8:9::1"},
                  {"2001:db8:1:2::/64=1", "2001:db8:9::/64=1"},
                  {"2001:db8:1:2::/64"},
                  {20000},
                  {}},
        Pass6Case{"BannedBareAddressIsCut",
                  64,
                  {"2001:db8:1:2::77"},
                  "",
                  {"2001:db8:1:2::77", "2001:db8:1:2::78"},
                  {"2001:db8:1:2::/64=2"},
                  {"2001:db8:1:2::77"},
                  {20000},
                  {}},
        Pass6Case{"BannedWiderPrefixIsCut",
                  64,
                  {"2001:db8::/32"},
                  "",
                  {"2001:db8:1:2::77", "2001:db9::1"},
                  {"2001:db8:1:2::/64=1", "2001:db9::/64=1"},
                  {"2001:db8::/32"},
                  {20000},
                  {}},
        // The loopback, the unspecified address and IpsIgnoradas are passed over.
        Pass6Case{
            "LoopbackUnspecifiedAndIgnoredPassedOver",
            64,
            {},
            "2001:db8:5::/48",
            {"::1", "::1", "::1", "::", "::", "::", "2001:db8:5:1::1", "2001:db8:5:2::1", "2001:db8:5:3::1"},
            {},
            {},
            {},
            {}}),
    CaseName{});

TEST_F(GuardFixture, Ipv6OffPassesOverEveryIpv6Row) {
  state.MaxConex = 2;
  stack.rows6.push_back(Conn6("2001:db8::1", 1));
  stack.rows6.push_back(Conn6("2001:db8::1", 2));
  Pass(Flood(1));
  EXPECT_EQ(Texts(state.List2), (Strings{"198.51.100.7"}));
  EXPECT_TRUE(stack.cuts6.empty());
  EXPECT_EQ(window.label1.back(), "Total Conexiones =  1");
}

// IPv4 and IPv6 floods in one table: one ban and one log line for each unit.
TEST_F(GuardFixture, InterleavedFloodsOfBothFamiliesBanEachUnitOnce) {
  state.MaxConex = 3;
  state.Ipv6 = true;
  state.Ipv6Prefix = 64;
  ModGetStack::CopyIpv6(true, 64);
  std::vector<platform::TcpExRow> rows;
  for (std::uint16_t i = 0; i < 6; ++i) {
    rows.push_back(Conn(i % 2 == 0 ? "198.51.100.7" : "198.51.100.8", static_cast<std::uint16_t>(10000 + i)));
    stack.rows6.push_back(
        Conn6("fd00:1:2:3::" + std::to_string(i + 1), static_cast<std::uint16_t>(20000 + i)));
    stack.rows6.push_back(
        Conn6("fd00:1:2:4::" + std::to_string(i + 1), static_cast<std::uint16_t>(30000 + i)));
  }
  Pass(rows);
  EXPECT_EQ(Texts(state.List1),
            (Strings{"198.51.100.7", "198.51.100.8", "fd00:1:2:3::/64", "fd00:1:2:4::/64"}));
  const std::string log = LogText();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
  EXPECT_EQ(window.label1.back(), "Total Conexiones =  " + std::to_string(6 + 12 + 4));
}

// The change watch's question for an IPv6 connection, by the pass's own rule: urgent once
// its prefix's count reaches MaxConex or its prefix is banned; never with IPv6 off, nor for
// the loopback.
TEST_F(GuardFixture, AnIpv6ConnectionIsUrgentByThePassesRule) {
  state.MaxConex = 3;
  state.Ipv6 = true;
  state.Ipv6Prefix = 64;
  Pass({});  // the listeners of the table
  const guard::GuardUrgency urgency(state);
  const platform::Tcp6ExRow row = Conn6("2001:db8:1:2::5", 1000);
  const auto urgent = [&](const platform::Tcp6ExRow& r, std::uint32_t count) {
    return urgency.IsUrgent6(r.LocalAddr, r.LocalPort, r.RemoteAddr, count);
  };
  EXPECT_FALSE(urgent(row, 2));
  EXPECT_TRUE(urgent(row, 3));
  EXPECT_FALSE(urgent(Conn6("::1", 1000), 3));
  state.List1.Append("2001:db8:1:2::/64");
  EXPECT_TRUE(urgent(Conn6("2001:db8:1:2::77", 1), 1));
  EXPECT_FALSE(urgent(Conn6("2001:db8:1:3::77", 1), 1));
  state.Ipv6 = false;
  EXPECT_FALSE(urgent(row, 3));
}

}  // namespace
}  // namespace guard_test
