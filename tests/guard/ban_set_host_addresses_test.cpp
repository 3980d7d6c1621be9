// The firewall's IPv4 set follows the host's own addresses as the kernel changes them, with
// the ban list standing still: the addresses as LinuxHostAddresses hears of them, in a
// network namespace of the test's own.
#include <gtest/gtest.h>
#include <linux/capability.h>

#include <cstdint>
#include <set>

#include "guard/ban_set_sync.h"
#include "guard/text_list.h"
#include "guard_fakes.h"
#include "kernel_test_support.h"
#include "platform/kernel/linux_host_addresses.h"
#include "support/own_netns.h"
#include "support/recording_firewall.h"

namespace guard_test {
namespace {

TEST(BanSetAndHostAddresses, ABannedAddressTheHostTakesLeavesTheSetUntilItIsLetGo) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  support::InOwnNetns([] {
    platform::LinuxHostAddresses host;
    support::RecordingFirewall firewall;
    guard::BanSetSync sync(firewall, &host);
    guard::TextList bans;
    bans.Append("10.77.0.5");
    bans.Append("10.77.0.6");
    // The guard syncs once a tick, after the tick's look at the host's news.
    const auto tick = [&] {
      host.Refresh();
      return sync.Sync(bans);
    };
    ASSERT_EQ(tick(), 0);
    EXPECT_EQ(firewall.set, (std::set<std::uint32_t>{Addr("10.77.0.5"), Addr("10.77.0.6")}));

    support::Output("ip addr add 10.77.0.5/32 dev lo");
    EXPECT_TRUE(support::Eventually([&] {
      return tick() == 0 && firewall.set == std::set<std::uint32_t>{Addr("10.77.0.6")};
    })) << "the host's own address stayed refused";

    support::Output("ip addr del 10.77.0.5/32 dev lo");
    EXPECT_TRUE(support::Eventually([&] {
      return tick() == 0 && firewall.set == std::set<std::uint32_t>{Addr("10.77.0.5"), Addr("10.77.0.6")};
    })) << "an address the host let go stayed out of the set";
  });
}

}  // namespace
}  // namespace guard_test
