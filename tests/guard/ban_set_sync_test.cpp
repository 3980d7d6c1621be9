#include "guard/ban_set_sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/ip_address.h"

#include "guard/ignore_list.h"
#include "guard_fakes.h"
#include "support/recording_firewall.h"

namespace guard_test {
namespace {

using Update = support::RecordingFirewall::Change;

std::set<std::uint32_t> Addrs(std::initializer_list<const char*> dotted) {
  std::set<std::uint32_t> out;
  for (const char* text : dotted) out.insert(Addr(text));
  return out;
}

class BanSetSyncTest : public ::testing::Test {
 protected:
  support::RecordingFirewall firewall;
  guard::BanSetSync sync{firewall};
  guard::TextList bans;
};

TEST_F(BanSetSyncTest, TheSetFollowsTheListInOneUpdatePerCall) {
  bans.Append("203.0.113.9");
  bans.Append("198.51.100.7");
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.updates, (std::vector<Update>{{Addrs({"203.0.113.9", "198.51.100.7"}), {}}}));

  bans.RemoveAt(0);
  bans.Append("192.0.2.1");
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.updates.back(), (Update{Addrs({"192.0.2.1"}), Addrs({"203.0.113.9"})}));
  EXPECT_EQ(firewall.set, Addrs({"198.51.100.7", "192.0.2.1"}));

  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.updates.size(), 2u) << "an unchanged list asks nothing of the firewall";
}

// A ban by hand may list an address twice: it stays refused until no entry of it is left.
TEST_F(BanSetSyncTest, AnAddressLeavesTheSetWithItsLastEntry) {
  bans.Append("203.0.113.9");
  bans.Append("198.51.100.7");
  bans.Append("203.0.113.9");
  sync.Sync(bans);
  bans.RemoveAt(0);
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.set, Addrs({"203.0.113.9", "198.51.100.7"}));
  EXPECT_EQ(firewall.updates.size(), 1u) << "nothing changed for the kernel";
  bans.RemoveAt(1);
  sync.Sync(bans);
  EXPECT_EQ(firewall.set, Addrs({"198.51.100.7"}));
}

TEST_F(BanSetSyncTest, OnlyAddressesOfOtherHostsReachTheSet) {
  for (const char* text :
       {"hola mundo", " 203.0.113.9", "10.0.0.0/8", "127.0.0.2", "127.9.9.9", "0.0.0.0", "192.0.2.1"})
    bans.Append(text);
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.set, Addrs({"192.0.2.1"}));
}

// Refusing one of the host's own addresses would drop the host's own traffic to itself.
TEST_F(BanSetSyncTest, TheHostsOwnAddressesNeverReachTheSet) {
  FakeHostAddresses host;
  host.Add("10.81.16.1");
  guard::BanSetSync own{firewall, &host};
  bans.Append("10.81.16.1");
  bans.Append("10.81.16.2");
  ASSERT_EQ(own.Sync(bans), 0);
  EXPECT_EQ(firewall.set, Addrs({"10.81.16.2"}));
}

// The host's addresses change under a standing ban list: a banned address the host takes
// leaves the set, and comes back once the host lets it go.
TEST_F(BanSetSyncTest, TheSetFollowsTheHostsAddressesAsTheyChange) {
  FakeHostAddresses host;
  guard::BanSetSync own{firewall, &host};
  bans.Append("10.81.16.1");
  bans.Append("10.81.16.2");
  ASSERT_EQ(own.Sync(bans), 0);
  EXPECT_EQ(firewall.set, Addrs({"10.81.16.1", "10.81.16.2"}));
  host.Announce("10.81.16.1");
  host.Refresh();
  ASSERT_EQ(own.Sync(bans), 0);
  EXPECT_EQ(firewall.set, Addrs({"10.81.16.2"}));
  EXPECT_EQ(firewall.updates.back(), (Update{{}, Addrs({"10.81.16.1"})}));
  host.Remove("10.81.16.1");
  ASSERT_EQ(own.Sync(bans), 0);
  EXPECT_EQ(firewall.set, Addrs({"10.81.16.1", "10.81.16.2"}));
  const std::size_t updates = firewall.updates.size();
  host.Add("192.0.2.77");
  ASSERT_EQ(own.Sync(bans), 0);
  EXPECT_EQ(firewall.updates.size(), updates) << "no banned address changed hands";
}

// A change of the host's addresses that the firewall refused is sent again.
TEST_F(BanSetSyncTest, ARefusedUpdateForTheHostsAddressesIsSentAgain) {
  FakeHostAddresses host;
  guard::BanSetSync own{firewall, &host};
  bans.Append("10.81.16.1");
  ASSERT_EQ(own.Sync(bans), 0);
  host.Add("10.81.16.1");
  firewall.failure = ENOBUFS;
  EXPECT_EQ(own.Sync(bans), ENOBUFS);
  firewall.failure = 0;
  ASSERT_EQ(own.Sync(bans), 0);
  EXPECT_TRUE(firewall.set.empty());
}

TEST_F(BanSetSyncTest, ARefusedUpdateIsSentAgainAtTheNextCall) {
  bans.Append("203.0.113.9");
  firewall.failure = ENOBUFS;
  EXPECT_EQ(sync.Sync(bans), ENOBUFS);
  EXPECT_EQ(sync.Sync(bans), ENOBUFS);
  firewall.failure = 0;
  bans.Append("198.51.100.7");
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.updates.back(), (Update{Addrs({"203.0.113.9", "198.51.100.7"}), {}}));
  EXPECT_EQ(firewall.set, Addrs({"203.0.113.9", "198.51.100.7"}));
}

std::set<platform::IpAddress> Prefixes(std::initializer_list<const char*> texts) {
  std::set<platform::IpAddress> out;
  for (const char* text : texts) out.insert(*platform::ParseIpAddress(text));
  return out;
}

// The IPv6 set holds the list's prefixes and bare addresses as the guard writes them, the
// outermost of nested ones alone, and each family's changes go in one update.
struct Ipv6Step {
  std::vector<const char*> list;
  std::set<platform::IpAddress> set6;
  std::set<std::uint32_t> set;
};

TEST_F(BanSetSyncTest, Ipv6PrefixesFollowTheListOutermostFirst) {
  const std::vector<Ipv6Step> steps = {
      {{"2001:db8:1:2::/64", "2001:db8::5", "203.0.113.9"},
       Prefixes({"2001:db8:1:2::/64", "2001:db8::5"}),
       Addrs({"203.0.113.9"})},
      // Inside a listed prefix: the prefix alone stands for both.
      {{"2001:db8:1:2::/64", "2001:db8::5", "203.0.113.9", "2001:db8:1:2::77"},
       Prefixes({"2001:db8:1:2::/64", "2001:db8::5"}),
       Addrs({"203.0.113.9"})},
      // The prefix lifted, the address inside it takes its place.
      {{"2001:db8::5", "203.0.113.9", "2001:db8:1:2::77"},
       Prefixes({"2001:db8:1:2::77", "2001:db8::5"}),
       Addrs({"203.0.113.9"})},
      // A wider prefix over both.
      {{"2001:db8::5", "2001:db8::/32", "2001:db8:1:2::77"}, Prefixes({"2001:db8::/32"}), {}},
      // Neither the loopback nor ::, nor texts not in the guard's own form.
      {{"::1", "::", "2001:DB8::9", "2001:db8:0::9", "2001:db8::9/64", "fd00::/8 ", "[fd00::1]"}, {}, {}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    bans.Clear();
    for (const char* text : steps[i].list) bans.Append(text);
    ASSERT_EQ(sync.Sync(bans), 0);
    EXPECT_EQ(firewall.set6, steps[i].set6);
    EXPECT_EQ(firewall.set, steps[i].set);
  }
  EXPECT_EQ(firewall.updates6.size(), 4u) << "the second step changes nothing for the kernel";
}

// A prefix that holds an address of IpsIgnoradas stays out of the set, the rest as before.
TEST_F(BanSetSyncTest, APrefixHoldingAnIgnoredAddressStaysOutOfTheSet) {
  const guard::AddressRanges ignored = guard::ParseIgnoreList("2001:db8:1:2::7, 203.0.113.0/24").addresses;
  sync.Spare(&ignored);
  for (const char* text :
       {"2001:db8:1:2::/64", "2001:db8::/32", "2001:db8:1:3::/64", "2001:db9::5", "203.0.113.9"})
    bans.Append(text);
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.set6, Prefixes({"2001:db8:1:3::/64", "2001:db9::5"}));
  EXPECT_EQ(firewall.set, Addrs({"203.0.113.9"}));
  sync.Spare(nullptr);
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.set6, Prefixes({"2001:db8::/32", "2001:db9::5"}));
}

TEST_F(BanSetSyncTest, BothFamiliesChangeInOneUpdate) {
  bans.Append("203.0.113.9");
  bans.Append("2001:db8:1:2::/64");
  ASSERT_EQ(sync.Sync(bans), 0);
  ASSERT_EQ(firewall.updates.size(), 1u);
  EXPECT_EQ(firewall.updates.back(), (Update{Addrs({"203.0.113.9"}), {}}));
  ASSERT_EQ(firewall.updates6.size(), 1u);
  EXPECT_EQ(firewall.updates6.back().added, Prefixes({"2001:db8:1:2::/64"}));

  // A refused update leaves both sets as they were, and is sent again.
  bans.Clear();
  firewall.failure = ENOBUFS;
  EXPECT_EQ(sync.Sync(bans), ENOBUFS);
  firewall.failure = 0;
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.updates.back(), (Update{{}, Addrs({"203.0.113.9"})}));
  EXPECT_EQ(firewall.updates6.back().removed, Prefixes({"2001:db8:1:2::/64"}));
  EXPECT_TRUE(firewall.set.empty());
  EXPECT_TRUE(firewall.set6.empty());
}

}  // namespace
}  // namespace guard_test
