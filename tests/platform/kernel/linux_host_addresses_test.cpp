#include "platform/kernel/linux_host_addresses.h"

#include <gtest/gtest.h>
#include <linux/capability.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;
using support::InOwnNetns;
using support::Output;

IpAddress Parsed(const std::string& text) {
  const std::optional<IpAddress> address = ParseIpAddress(text);
  if (!address) throw std::invalid_argument(text);
  return *address;
}

struct Step {
  const char* command;  // run with the shell inside the namespace
  std::vector<const char*> own;
  std::vector<const char*> not_own;
  bool moves;  // the host's addresses are others than before: Version moves
};

// Each step changes the namespace's addresses; the object made at the start (which hears of
// them from the kernel's announcements) and a fresh one (from a dump) must both follow, and
// the first's Version moves exactly when the host's addresses are others.
const Step kSteps[] = {
    {"true", {"127.0.0.1", "::1"}, {"10.77.0.1", "0.0.0.0"}, false},
    {"ip link add vA type veth peer name vB", {"127.0.0.1"}, {"10.77.0.1"}, false},
    // Down, no carrier: it is the host's all the same.
    {"ip addr add 10.77.0.1/24 dev vA", {"10.77.0.1"}, {"10.77.0.2", "10.77.0.0", "10.77.0.255"}, true},
    {"ip addr add 10.77.0.1/24 dev vB", {"10.77.0.1"}, {}, false},
    // Still held by vB.
    {"ip addr del 10.77.0.1/24 dev vA", {"10.77.0.1"}, {}, false},
    {"ip addr del 10.77.0.1/24 dev vB", {}, {"10.77.0.1"}, true},
    {"ip -6 addr add 2001:db8:77::1/64 dev vA nodad",
     {"2001:db8:77::1", "::ffff:127.0.0.1"},
     {"2001:db8:77::2"},
     true},
    // The IPv4-mapped form of an own address is that address.
    {"ip addr add 10.77.1.1 peer 10.77.1.9 dev vA", {"10.77.1.1", "::ffff:10.77.1.1"}, {"10.77.1.9"}, true},
    {"ip link del vA", {"127.0.0.1"}, {"10.77.1.1", "2001:db8:77::1"}, true},
};

TEST(LinuxHostAddresses, FollowTheAddressesOfItsOwnNamespace) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  InOwnNetns([] {
    LinuxHostAddresses lasting;
    ASSERT_EQ(lasting.error(), 0);
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.command);
      const std::uint64_t before = lasting.Version();
      Output(std::string(step.command) + " 2>&1");
      const auto agrees = [&](const HostAddresses& addresses) {
        for (const char* own : step.own)
          if (!addresses.IsOwn(Parsed(own))) return false;
        for (const char* other : step.not_own)
          if (addresses.IsOwn(Parsed(other))) return false;
        return true;
      };
      EXPECT_TRUE(agrees(LinuxHostAddresses()));
      // An IPv4 address is announced before `ip` returns; an IPv6 one once the kernel's
      // worker has found it usable (with nodad, a moment later).
      EXPECT_TRUE(support::Eventually([&] {
        lasting.TakeChanges();
        return agrees(lasting);
      }));
      EXPECT_EQ(lasting.Version() != before, step.moves);
    }
  });
}

// Until it takes the announcements, it answers from what it knew: no system call per question.
TEST(LinuxHostAddresses, AnswerAsOfTheLastTake) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  InOwnNetns([] {
    LinuxHostAddresses addresses;
    Output("ip link add vA type veth peer name vB && ip addr add 10.78.0.1/24 dev vA");
    EXPECT_FALSE(addresses.IsOwn(Parsed("10.78.0.1")));
    EXPECT_TRUE(addresses.TakeChanges());
    EXPECT_TRUE(addresses.IsOwn(Parsed("10.78.0.1")));
    EXPECT_FALSE(addresses.TakeChanges());
  });
}

}  // namespace
}  // namespace platform
