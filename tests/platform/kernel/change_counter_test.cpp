// The change counter and the capabilities around it: it counts its own namespace's TCP
// state changes, loads only with CAP_BPF and CAP_PERFMON, and keeps counting once the
// program has given them up.
#include "platform/kernel/tcp_change_counter.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "platform/kernel/capabilities.h"
#include "support/own_netns.h"

namespace platform {
namespace {

using namespace testing_support;
using namespace support;

std::uint64_t Read(const TcpChangeCounter& changes) {
  return __atomic_load_n(changes.Generation(), __ATOMIC_ACQUIRE);
}

// How many records a Consume hands over.
class RecordCount final : public TcpChangeSink {
 public:
  void OnChange(const tcp_change_record&) override { ++count; }
  int count = 0;
};

// One connection on loopback, opened and closed again.
void OneConnection() {
  Fd listener = Listen(Loopback());
  Fd client = ConnectFrom(RandomLoopbackAddress(), LocalEndpoint(listener.get()));
  Fd peer = Accept(listener.get());
}

TEST(TcpChangeCounter, CountsTheStateChangesOfItsOwnNamespaceOnly) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_BPF);
  REQUIRE_CAPABILITY(CAP_PERFMON);
  InOwnNetns([] {
    TcpChangeCounter changes;
    ASSERT_EQ(changes.Load(), 0);
    ASSERT_NE(changes.Generation(), nullptr);
    const std::uint64_t loaded = Read(changes);
    OneConnection();
    const std::uint64_t counted = Read(changes);
    // listen, then connect, accept and close on both ends: a state change each
    EXPECT_GE(counted - loaded, 5U);

    // A socket of another namespace, its state changes made before connect returns.
    InOwnNetns(OneConnection);
    EXPECT_EQ(Read(changes), counted);
  });
}

// SYS_ADMIN stands for both capabilities, so it goes too.
struct Missing {
  const char* name;
  int capability;
};

void PrintTo(const Missing& missing, std::ostream* out) { *out << missing.name; }

class WithoutCapability : public ::testing::TestWithParam<Missing> {};

TEST_P(WithoutCapability, NothingLoadsAndTheLoadSaysWhy) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_BPF);
  REQUIRE_CAPABILITY(CAP_PERFMON);
  const int missing = GetParam().capability;
  const int status = RunInChild([missing] {
    if (!DropCapability(CAP_SYS_ADMIN) || !DropCapability(missing)) return 100;
    TcpChangeCounter changes;
    const int error = changes.Load();
    if (changes.Generation() != nullptr) return 101;
    return error;
  });
  EXPECT_EQ(status, EPERM);
}

INSTANTIATE_TEST_SUITE_P(Capabilities, WithoutCapability,
                         ::testing::Values(Missing{"Bpf", CAP_BPF}, Missing{"Perfmon", CAP_PERFMON}),
                         [](const auto& param) { return std::string(param.param.name); });

// The capability sets of /proc/self/status, as bit masks.
struct CapabilitySets {
  std::uint64_t inheritable = ~0ULL, permitted = ~0ULL, effective = ~0ULL, bounding = ~0ULL, ambient = ~0ULL;
};

CapabilitySets OwnSets() {
  CapabilitySets sets;
  std::ifstream status("/proc/self/status");
  const std::pair<const char*, std::uint64_t*> fields[] = {{"CapInh:", &sets.inheritable},
                                                           {"CapPrm:", &sets.permitted},
                                                           {"CapEff:", &sets.effective},
                                                           {"CapBnd:", &sets.bounding},
                                                           {"CapAmb:", &sets.ambient}};
  for (std::string line; std::getline(status, line);)
    for (const auto& [name, value] : fields)
      if (line.rfind(name, 0) == 0) *value = std::stoull(line.substr(std::string(name).size()), nullptr, 16);
  return sets;
}

constexpr std::uint64_t Bit(int capability) { return 1ULL << capability; }

// A process that is not root but holds the three capabilities of the setcap recipe, with
// CAP_BPF inheritable and ambient as well.
bool BecomeNobodyWithRecipe() {
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
      ::setresuid(65534, 65534, 65534) != 0)
    return false;
  const std::uint64_t held = Bit(CAP_NET_ADMIN) | Bit(CAP_BPF) | Bit(CAP_PERFMON);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  for (int word = 0; word < 2; ++word) {
    data[word].effective = data[word].permitted = static_cast<std::uint32_t>(held >> (32 * word));
    data[word].inheritable = static_cast<std::uint32_t>(Bit(CAP_BPF) >> (32 * word));
  }
  return ::syscall(SYS_capset, &header, data) == 0 &&
         ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_BPF, 0, 0) == 0;
}

struct DropCase {
  const char* name;
  bool root;
  std::uint64_t bounding_after;  // 0: as it was
};

void PrintTo(const DropCase& drop, std::ostream* out) { *out << drop.name; }

class CapabilityDrop : public ::testing::TestWithParam<DropCase> {};

TEST_P(CapabilityDrop, LeavesNetAdminAloneAndTheLoadedCounterCounting) {
  REQUIRE_CAPABILITY(CAP_SYS_ADMIN);
  REQUIRE_CAPABILITY(CAP_BPF);
  REQUIRE_CAPABILITY(CAP_PERFMON);
  REQUIRE_CAPABILITY(CAP_NET_ADMIN);
  REQUIRE_CAPABILITY(CAP_SETUID);
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const DropCase drop = GetParam();
  const CapabilitySets before = OwnSets();
  const int status = RunInChild([&] {
    EnterOwnNetns();
    if (!drop.root && !BecomeNobodyWithRecipe()) return 100;
    TcpChangeCounter changes;
    if (changes.Load() != 0) return 101;
    if (KeepOnlyNetAdmin() != 0) return 102;
    const CapabilitySets after = OwnSets();
    if (after.effective != Bit(CAP_NET_ADMIN)) return 103;
    if (after.permitted != Bit(CAP_NET_ADMIN)) return 104;
    if (after.inheritable != 0) return 105;
    if (after.ambient != 0) return 106;
    if (after.bounding != (drop.bounding_after != 0 ? drop.bounding_after : before.bounding)) return 107;
    const std::uint64_t dropped = Read(changes);
    OneConnection();
    if (Read(changes) <= dropped) return 108;
    RecordCount records;
    return changes.Consume(records) == 0 && records.count > 0 ? 0 : 109;
  });
  // 103 to 107: a set holds more than it should; 108: the counter stopped; 109: the records.
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Processes, CapabilityDrop,
                         ::testing::Values(DropCase{"Root", true, Bit(CAP_NET_ADMIN)},
                                           // without CAP_SETPCAP the bounding set cannot shrink
                                           DropCase{"SetcapRecipe", false, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace platform
