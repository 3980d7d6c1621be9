// IpsIgnoradas: the list's text into ranges and left-out entries, the lookup a row makes,
// and the pass that leaves those addresses alone.
#include "guard/ignore_list.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "guard_fakes.h"
#include "platform/ip_address.h"

namespace guard_test {
namespace {

using Strings = std::vector<std::string>;
using Why = guard::RejectedEntry::Why;

// The ranges as "first-last" dotted quads, in order.
Strings RangeTexts(const guard::AddressRanges& addresses) {
  Strings texts;
  const auto dotted = [](std::uint32_t n) {
    return std::to_string(n >> 24) + "." + std::to_string(n >> 16 & 0xFF) + "." +
           std::to_string(n >> 8 & 0xFF) + "." + std::to_string(n & 0xFF);
  };
  for (const auto& range : addresses.Ranges())
    texts.push_back(dotted(range.first) + "-" + dotted(range.last));
  return texts;
}

struct ListCase {
  const char* name;
  std::string text;
  Strings ranges;
  std::vector<guard::RejectedEntry> rejected;
  bool everything = false;
};

class IgnoreListText : public ::testing::TestWithParam<ListCase> {};

TEST_P(IgnoreListText, GivesTheseRangesAndLeavesOutTheseEntries) {
  const ListCase& c = GetParam();
  const guard::IgnoreList list = guard::ParseIgnoreList(c.text);
  EXPECT_EQ(RangeTexts(list.addresses), c.ranges);
  EXPECT_EQ(list.rejected, c.rejected);
  EXPECT_EQ(list.addresses.CoversEverything(), c.everything);
}

guard::RejectedEntry Bad(const char* entry) { return {entry, Why::NotAnAddress, {}}; }
guard::RejectedEntry HostBits(const char* entry, const char* range) {
  return {entry, Why::HostBitsSet, range};
}

INSTANTIATE_TEST_SUITE_P(
    Entries, IgnoreListText,
    ::testing::Values(
        ListCase{"Empty", "", {}, {}}, ListCase{"OnlyBlanks", " \t ", {}, {}},
        ListCase{"OneAddress", "203.0.113.5", {"203.0.113.5-203.0.113.5"}, {}},
        ListCase{"AddressAndRangeInOrder",
                 "203.0.113.5, 192.168.0.0/16",
                 {"192.168.0.0-192.168.255.255", "203.0.113.5-203.0.113.5"},
                 {}},
        ListCase{"BlanksAndTabsAroundEntries",
                 "\t10.0.0.1 ,  10.0.0.9\t, 10.0.0.5  ",
                 {"10.0.0.1-10.0.0.1", "10.0.0.5-10.0.0.5", "10.0.0.9-10.0.0.9"},
                 {}},
        ListCase{"EmptyEntriesAreNone", ",,10.0.0.1,, ,", {"10.0.0.1-10.0.0.1"}, {}},
        ListCase{"SlashThirtyTwoIsOneAddress", "198.51.100.7/32", {"198.51.100.7-198.51.100.7"}, {}},
        ListCase{"SlashThirtyOne", "10.0.0.2/31", {"10.0.0.2-10.0.0.3"}, {}},
        ListCase{"SlashEight", "10.0.0.0/8", {"10.0.0.0-10.255.255.255"}, {}},
        ListCase{"SlashZeroIsEverything", "0.0.0.0/0", {"0.0.0.0-255.255.255.255"}, {}, true},
        ListCase{"HalvesMakeEverything", "128.0.0.0/1, 0.0.0.0/1", {"0.0.0.0-255.255.255.255"}, {}, true},
        ListCase{"TheHighestAddress", "255.255.255.255", {"255.255.255.255-255.255.255.255"}, {}},
        ListCase{"OverlapsAndNeighboursMerge",
                 "10.0.0.0/16, 10.0.0.0/8, 11.0.0.0/8, 10.1.2.3",
                 {"10.0.0.0-11.255.255.255"},
                 {}},
        ListCase{"NeighbouringAddressesMerge", "10.0.0.2, 10.0.0.1, 10.0.0.3", {"10.0.0.1-10.0.0.3"}, {}}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Rejected, IgnoreListText,
    ::testing::Values(
        ListCase{"AWord", "bogus", {}, {Bad("bogus")}},
        ListCase{"OctetTooLarge", "300.1.1.1", {}, {Bad("300.1.1.1")}},
        ListCase{"LeadingZeroOctet", "010.0.0.1", {}, {Bad("010.0.0.1")}},
        ListCase{"AHostName", "master.example.com", {}, {Bad("master.example.com")}},
        ListCase{"ADashedRange", "10.0.0.1-10.0.0.9", {}, {Bad("10.0.0.1-10.0.0.9")}},
        ListCase{"PrefixOverThirtyTwo", "10.0.0.0/33", {}, {Bad("10.0.0.0/33")}},
        ListCase{"PrefixWithALeadingZero", "10.0.0.0/08", {}, {Bad("10.0.0.0/08")}},
        ListCase{"EmptyPrefix", "10.0.0.0/", {}, {Bad("10.0.0.0/")}},
        ListCase{"SignedPrefix", "10.0.0.0/+8", {}, {Bad("10.0.0.0/+8")}},
        ListCase{"BlankInsideAnEntry", "10.0.0.0 /8", {}, {Bad("10.0.0.0 /8")}},
        ListCase{"TwoPrefixes", "10.0.0.0/8/8", {}, {Bad("10.0.0.0/8/8")}},
        ListCase{"QuotesInsideTheList", "\"10.0.0.1\"", {}, {Bad("\"10.0.0.1\"")}},
        ListCase{
            "HostBitsPastThePrefix", "192.168.1.5/16", {}, {HostBits("192.168.1.5/16", "192.168.0.0/16")}},
        ListCase{"HostBitsPastSlashZero", "1.2.3.4/0", {}, {HostBits("1.2.3.4/0", "0.0.0.0/0")}},
        ListCase{"TheRestStillApplies",
                 "bogus, 10.0.0.0/8 ,192.168.1.5/24, 203.0.113.5",
                 {"10.0.0.0-10.255.255.255", "203.0.113.5-203.0.113.5"},
                 {Bad("bogus"), HostBits("192.168.1.5/24", "192.168.1.0/24")}}),
    [](const auto& p) { return std::string(p.param.name); });

// IPv6 entries: addresses and ranges of any length, merged as IPv4 ones are, and each family
// apart; an IPv4-mapped address is the IPv4 one.
std::string Text6(const guard::Address6Number& number) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number.first >> (56 - 8 * i));
    bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(number.second >> (56 - 8 * i));
  }
  return platform::IpAddress::FromV6(bytes).Text();
}

struct List6Case {
  const char* name;
  std::string text;
  Strings ranges;
  Strings ranges6;
  std::vector<guard::RejectedEntry> rejected;
};

class IgnoreListIpv6Text : public ::testing::TestWithParam<List6Case> {};

TEST_P(IgnoreListIpv6Text, GivesTheseRangesOfBothFamilies) {
  const List6Case& c = GetParam();
  const guard::IgnoreList list = guard::ParseIgnoreList(c.text);
  Strings ranges6;
  for (const auto& range : list.addresses.Ranges6())
    ranges6.push_back(Text6(range.first) + "-" + Text6(range.last));
  EXPECT_EQ(RangeTexts(list.addresses), c.ranges);
  EXPECT_EQ(ranges6, c.ranges6);
  EXPECT_EQ(list.rejected, c.rejected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, IgnoreListIpv6Text,
    ::testing::Values(
        List6Case{"AddressAndRange",
                  "2001:db8:1::/48, 2001:DB8:0::5",
                  {},
                  {"2001:db8::5-2001:db8::5", "2001:db8:1::-2001:db8:1:ffff:ffff:ffff:ffff:ffff"},
                  {}},
        List6Case{"BesideIpv4", "10.0.0.1, ::1, 10.0.0.2", {"10.0.0.1-10.0.0.2"}, {"::1-::1"}, {}},
        List6Case{"NeighboursMerge",
                  "fd80::/9, fd00::/9",
                  {},
                  {"fd00::-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
                  {}},
        List6Case{"AcrossTheMiddle",
                  "::ffff:ffff:ffff:ffff/128, 0:0:0:1::/128",
                  {},
                  {"::ffff:ffff:ffff:ffff-0:0:0:1::"},
                  {}},
        List6Case{"EveryAddress", "::/0", {}, {"::-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}, {}},
        List6Case{"MappedIsIpv4", "::ffff:192.0.2.1", {"192.0.2.1-192.0.2.1"}, {}, {}},
        List6Case{
            "HostBitsPastThePrefix", "2001:db8::5/64", {}, {}, {HostBits("2001:db8::5/64", "2001:db8::/64")}},
        List6Case{"PrefixOver128", "2001:db8::/129", {}, {}, {Bad("2001:db8::/129")}},
        List6Case{"AZone", "fe80::1%eth0", {}, {}, {Bad("fe80::1%eth0")}},
        List6Case{"InBrackets", "[2001:db8::1]", {}, {}, {Bad("[2001:db8::1]")}},
        List6Case{"TooManyColons", "1:::2", {}, {}, {Bad("1:::2")}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(IgnoreListIpv6Lookup, FindsTheAddressAtTheEdges) {
  const guard::IgnoreList list = guard::ParseIgnoreList("2001:db8::/32, fd00::7, 10.0.0.0/8");
  const std::pair<const char*, bool> probes[] = {
      {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"2001:db8::", true},
      {"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:db9::", false},
      {"fd00::6", false},
      {"fd00::7", true},
      {"fd00::8", false},
      {"10.1.2.3", true},
      {"::ffff:10.1.2.3", true},
      {"::a01:203", false},
  };
  for (const auto& [text, inside] : probes)
    EXPECT_EQ(list.addresses.Contains(*platform::ParseIpAddress(text)), inside) << text;
}

// A row's address (network order, as in the table) against the ranges, at their edges.
struct Probe {
  const char* address;
  bool inside;
};

struct LookupCase {
  const char* name;
  std::string list;
  std::vector<Probe> probes;
};

class IgnoreListLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IgnoreListLookup, FindsTheRowsAddressAtTheEdges) {
  const guard::IgnoreList list = guard::ParseIgnoreList(GetParam().list);
  for (const Probe& probe : GetParam().probes) {
    EXPECT_EQ(list.addresses.Contains(Addr(probe.address)), probe.inside) << probe.address;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, IgnoreListLookup,
    ::testing::Values(
        LookupCase{"Nothing", "", {{"0.0.0.0", false}, {"203.0.113.5", false}, {"255.255.255.255", false}}},
        LookupCase{"RangesAndAnAddress",
                   "192.168.1.1, 10.0.0.0/8, 172.16.0.0/12",
                   {{"0.0.0.0", false},
                    {"9.255.255.255", false},
                    {"10.0.0.0", true},
                    {"10.200.3.4", true},
                    {"10.255.255.255", true},
                    {"11.0.0.0", false},
                    {"172.15.255.255", false},
                    {"172.16.0.0", true},
                    {"172.31.255.255", true},
                    {"172.32.0.0", false},
                    {"192.168.1.0", false},
                    {"192.168.1.1", true},
                    {"192.168.1.2", false},
                    {"255.255.255.255", false}}},
        LookupCase{
            "Everything", "0.0.0.0/0", {{"0.0.0.0", true}, {"127.0.0.1", true}, {"255.255.255.255", true}}},
        LookupCase{
            "TheLowestAndHighest",
            "0.0.0.0, 255.255.255.255",
            {{"0.0.0.0", true}, {"0.0.0.1", false}, {"255.255.255.254", false}, {"255.255.255.255", true}}},
        // Thousands of ranges that do not touch stay apart, and each is found at its edges.
        LookupCase{
            "ManyEntries",
            [] {
              std::string text;
              for (int i = 0; i < 250; ++i)
                for (int j = 0; j < 250; j += 2)
                  text += "10." + std::to_string(i) + "." + std::to_string(j) + ".0/24,";
              return text;
            }(),
            {{"10.0.0.1", true}, {"10.0.1.1", false}, {"10.249.248.255", true}, {"10.249.249.0", false}}}),
    [](const auto& p) { return std::string(p.param.name); });

// In a pass, an ignored address is like the loopback: not counted, not cut for its port,
// not cut though it is on the ban list, never banned; every other address is as before.
class IgnoredInThePass : public GuardFixture {};

TEST_F(IgnoredInThePass, IsNeitherCountedCutNorBanned) {
  state.MaxConex = 3;
  state.BlockPorts = 1;
  state.List5.Append("7777");
  state.List1.Append("10.0.0.7");
  state.Ignored = guard::ParseIgnoreList("203.0.113.0/24, 10.0.0.7").addresses;
  std::vector<platform::TcpExRow> rows = Flood(10, "203.0.113.5");
  rows.push_back(Conn("203.0.113.6", 80, 80));  // a blocked port
  rows.push_back(Conn("10.0.0.7", 81));         // on the ban list
  for (std::uint16_t port = 90; port < 93; ++port) rows.push_back(Conn("203.0.114.1", port));
  rows.push_back(Conn("203.0.114.2", 94, 80));
  Pass(rows);

  EXPECT_EQ(Texts(state.List2), (Strings{"203.0.114.1"}));
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{92, 94}));
  EXPECT_EQ(Texts(state.List1), (Strings{"10.0.0.7", "203.0.114.1"}));
  EXPECT_EQ(LogText(), "203.0.114.1  03-07-2026  18:05:09  7777  92\r\n");
}

}  // namespace
}  // namespace guard_test
