#include "platform/kernel/linux_network_probe.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kernel_test_support.h"

namespace platform {
namespace {

using namespace testing_support;

bool Online(NetworkProbe& probe) {
  std::uint32_t flags = 0xFFFFFFFF;
  const int online = probe.InternetGetConnectedState(&flags, 0);
  EXPECT_EQ(flags, 0U);
  return online != 0;
}

struct Step {
  const char* command;  // run with the shell inside the namespace
  bool online;
};

// Each step changes the namespace's interfaces; the probe made at the start (which only
// reads again after the kernel announced a change) and a fresh one must both follow.
const Step kSteps[] = {
    {"true", false},                                   // lo alone, down
    {"ip link set lo up", false},                      // loopback never counts
    {"ip link add vA type veth peer name vB", false},  // down, no address
    {"ip addr add 10.77.0.1/24 dev vA", false},        // address, still down
    {"ip link set vA up", false},                      // up, but no carrier yet
    {"ip link set vB up", true},                       // up and running with IPv4
    {"ip -6 addr add fd00::1/64 dev vB nodad", true},  // IPv6 changes nothing
    {"ip addr flush dev vA scope global", false},      // running, no IPv4 left
    {"ip addr add 10.77.0.2/24 dev vB", true},         // the other end has one
    {"ip link set vB down", false},                    // carrier lost on both
    {"ip link set vB up", true},
    {"ip link del vA", false},  // both ends gone
};

TEST(LinuxNetworkProbe, FollowsInterfacesOfItsOwnNamespace) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  const int failed_step = RunInChild([] {
    if (::unshare(CLONE_NEWNET) != 0) return 100;
    LinuxHostAddresses lasting_changes;
    LinuxNetworkProbe lasting(lasting_changes);
    int step = 1;
    for (const Step& s : kSteps) {
      const std::string command = std::string(s.command) + " >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return 200 + step;
      // Carrier changes reach the flags a moment after `ip` returns (the kernel's link
      // watch runs later), and the announcement with them.
      const auto agree = [&] {
        LinuxHostAddresses fresh_changes;
        LinuxNetworkProbe fresh(fresh_changes);
        return Online(fresh) == s.online && Online(lasting) == s.online;
      };
      bool agreed = agree();
      for (int wait = 0; wait < 300 && !agreed; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        agreed = agree();
      }
      if (!agreed || Online(lasting) != s.online) return step;  // a kept answer stays right
      ++step;
    }
    return 0;
  });
  EXPECT_EQ(failed_step, 0) << "step " << failed_step << " ("
                            << (failed_step > 0 && failed_step <= 12 ? kSteps[failed_step - 1].command
                                                                     : "setup")
                            << ")";
}

}  // namespace
}  // namespace platform
