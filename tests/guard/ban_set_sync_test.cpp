#include "guard/ban_set_sync.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ip_address.h"

#include "guard/ignore_list.h"
#include "guard/ipv4_text.h"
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

// The set a sync must leave after a successful call: every address an entry of the list
// holds as a dotted quad, other than loopback, 0.0.0.0 and the host's own.
std::set<std::uint32_t> SetOf(const guard::TextList& list, const FakeHostAddresses& host) {
  std::set<std::uint32_t> out;
  for (int k = 0; k < list.Count(); ++k) {
    const std::optional<std::uint32_t> address = guard::ParseIpv4(list.Text(k));
    if (!address || *address == 0 || (ntohl(*address) >> 24) == 127) continue;
    if (!host.IsOwn(platform::IpAddress::FromV4(*address))) out.insert(*address);
  }
  return out;
}

// A sync with its list, the host's addresses and a firewall.
struct SyncLab {
  support::RecordingFirewall firewall;
  FakeHostAddresses host;
  guard::BanSetSync sync{firewall, &host};
  guard::TextList bans;
};

// What happens between two syncs, and whether the firewall refuses the second.
struct Between {
  std::function<void(SyncLab&)> change;
  int refusal = 0;
};

struct SyncCase {
  const char* name;
  std::vector<Between> steps;
};

void Ban(guard::TextList& list, std::initializer_list<const char*> texts) {
  for (const char* text : texts) list.Append(text);
}
void Lift(guard::TextList& list, const char* text) { list.RemoveAt(list.IndexOf(text)); }

// The sync reads only the list's edits since its last call: after every call that succeeds
// the set is what the whole list asks for, whatever came between, refusals included.
TEST(BanSetSyncEdits, TheSetIsWhatTheWholeListAsksForAfterEverySync) {
  const std::vector<SyncCase> cases = {
      {"LiftedAndBannedAgainBetweenTwoSyncs",
       {{[](SyncLab& lab) {
          Ban(lab.bans, {"192.0.2.1", "192.0.2.2"});
        }},
        {[](SyncLab& lab) {
          Lift(lab.bans, "192.0.2.1");
          Ban(lab.bans, {"192.0.2.1"});
        }},
        {[](SyncLab& lab) {
          Ban(lab.bans, {"192.0.2.3"});
          Lift(lab.bans, "192.0.2.3");
        }}}},
      {"RefusedThenTheListChangesAgain",
       {{[](SyncLab& lab) {
          Ban(lab.bans, {"192.0.2.1", "192.0.2.2"});
        }},
        {[](SyncLab& lab) {
           Ban(lab.bans, {"192.0.2.3", "192.0.2.4"});
           Lift(lab.bans, "192.0.2.1");
         },
         ENOBUFS},
        {[](SyncLab& lab) {
           Lift(lab.bans, "192.0.2.3");
           Lift(lab.bans, "192.0.2.2");
           Ban(lab.bans, {"192.0.2.5"});
         },
         EPERM},
        {[](SyncLab& lab) { Ban(lab.bans, {"192.0.2.1"}); }}}},
      {"TheHostTakesABannedAddressWhileRefused",
       {{[](SyncLab& lab) {
          Ban(lab.bans, {"10.81.16.1", "10.81.16.2"});
        }},
        {[](SyncLab& lab) {
           lab.host.Add("10.81.16.1");
           Ban(lab.bans, {"10.81.16.3"});
         },
         ENOBUFS},
        {[](SyncLab& lab) {
          lab.host.Add("10.81.16.3");
          Lift(lab.bans, "10.81.16.2");
        }},
        {[](SyncLab& lab) {
          lab.host.Remove("10.81.16.1");
          Ban(lab.bans, {"10.81.16.1"});
        }}}},
      {"EntriesReplacedAndDoubled",
       {{[](SyncLab& lab) {
          Ban(lab.bans, {"192.0.2.1", "hola", "192.0.2.1", "127.0.0.5"});
        }},
        {[](SyncLab& lab) {
          lab.bans.Replace(0, "192.0.2.9");
          lab.bans.Replace(1, "192.0.2.1");
          lab.bans.Replace(3, "0.0.0.0");
        }},
        {[](SyncLab& lab) {
          lab.bans.RemoveAt(1);
          lab.bans.RemoveAt(1);
        }}}},
      {"TheListClearedAndFilledAgain",
       {{[](SyncLab& lab) {
          Ban(lab.bans, {"192.0.2.1", "192.0.2.2"});
        }},
        {[](SyncLab& lab) {
          lab.bans.Clear();
          Ban(lab.bans, {"192.0.2.2", "192.0.2.3"});
        }}}},
      {"MoreEditsThanTheListKeeps",
       {{[](SyncLab& lab) {
          Ban(lab.bans, {"192.0.2.1", "192.0.2.2"});
        }},
        {[](SyncLab& lab) {
          for (int k = 0; k < 6000; ++k) {
            lab.bans.Append("198.51.100." + std::to_string(k % 250));
            lab.bans.RemoveAt(0);
          }
        }},
        {[](SyncLab& lab) { Lift(lab.bans, lab.bans.Text(0).c_str()); }}}},
      {"TheTableMadeAfreshAfterARefusal",
       {{[](SyncLab& lab) {
          Ban(lab.bans, {"192.0.2.1", "192.0.2.2"});
        }},
        {[](SyncLab& lab) { Ban(lab.bans, {"192.0.2.3"}); }, ENOBUFS},
        {[](SyncLab& lab) {
          // As the keeper does after a refusal: the table made afresh, its set empty.
          lab.firewall.Create();
          lab.sync.Forget();
          Lift(lab.bans, "192.0.2.1");
        }}}},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    SyncLab lab;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      c.steps[i].change(lab);
      const std::set<std::uint32_t> before = lab.firewall.set;
      lab.firewall.failure = c.steps[i].refusal;
      ASSERT_EQ(lab.sync.Sync(lab.bans), c.steps[i].refusal);
      lab.firewall.failure = 0;
      EXPECT_EQ(lab.firewall.set, c.steps[i].refusal == 0 ? SetOf(lab.bans, lab.host) : before);
    }
  }
}

// A lift and a ban again of one address between two syncs asks nothing of the kernel.
TEST_F(BanSetSyncTest, AnAddressLiftedAndBannedAgainIsNotSentAgain) {
  bans.Append("192.0.2.1");
  bans.Append("192.0.2.2");
  ASSERT_EQ(sync.Sync(bans), 0);
  bans.RemoveAt(0);
  bans.Append("192.0.2.1");
  bans.Append("192.0.2.3");
  ASSERT_EQ(sync.Sync(bans), 0);
  EXPECT_EQ(firewall.updates.back(), (Update{Addrs({"192.0.2.3"}), {}}));
}

// Handed another list, the sync follows that one, whatever its version.
TEST_F(BanSetSyncTest, AnotherListIsReadWhole) {
  bans.Append("192.0.2.1");
  bans.Append("192.0.2.2");
  ASSERT_EQ(sync.Sync(bans), 0);
  guard::TextList other;
  other.Append("192.0.2.3");
  other.Append("192.0.2.2");
  ASSERT_EQ(sync.Sync(other), 0);
  EXPECT_EQ(firewall.set, Addrs({"192.0.2.2", "192.0.2.3"}));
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
