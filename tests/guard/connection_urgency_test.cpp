// Which new connections the guard wants in the very next table: those the scan pass would
// cut or ban for as soon as it saw them, and no others.
#include "guard/connection_urgency.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace guard {
namespace {

// Addresses and ports as a row holds them (network order).
constexpr std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a | b << 8 | c << 16 | d << 24;
}
constexpr std::uint32_t Port(unsigned port) { return (port & 0xFFU) << 8 | port >> 8; }

constexpr std::uint32_t kClient = Address(203, 0, 113, 7);
constexpr std::uint32_t kIgnored = Address(10, 1, 2, 3);
constexpr std::uint32_t kGame = Port(44405);
constexpr std::uint32_t kOther = Port(22);

struct Case {
  std::string name;
  std::uint32_t remote;
  std::uint32_t local_port;
  std::uint32_t count;
  bool banned = false;  // the client is on the ban list
  std::int16_t block_ports = 0;
  bool urgent = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class GuardUrgencyCases : public ::testing::TestWithParam<Case> {};

TEST_P(GuardUrgencyCases, UrgentIsWhatThePassWouldCutOrBanFor) {
  const Case& c = GetParam();
  GuardState state;
  state.MaxConex = 5;
  state.Ignored = AddressRanges({{AddressNumber(kIgnored), AddressNumber(kIgnored)}});
  state.List5.Append("44405");
  state.BlockPorts = c.block_ports;
  state.List1.Append("198.51.100.1");
  if (c.banned) {
    state.List1.Append("203.0.113.7");
    state.List1.Append("10.1.2.3");
  }
  const GuardUrgency urgency(state);
  EXPECT_EQ(urgency.IsUrgent(c.remote, c.local_port, c.count), c.urgent);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuardUrgencyCases,
                         ::testing::Values(Case{"BelowMaxConex", kClient, kGame, 4},
                                           Case{"AtMaxConex", kClient, kGame, 5, false, 0, true},
                                           Case{"AboveMaxConex", kClient, kGame, 9, false, 0, true},
                                           Case{"BannedFromItsFirstConnection", kClient, kGame, 1, true, 0,
                                                true},
                                           Case{"LoopbackNeverAtMaxConex", Address(127, 0, 0, 1), kGame, 50},
                                           Case{"NoRemoteAddressNever", 0, kGame, 50},
                                           Case{"OtherLoopbackAddressesAreCountedByThePass",
                                                Address(127, 0, 0, 2), kGame, 5, false, 0, true},
                                           Case{"IgnoredNeverAtMaxConex", kIgnored, kGame, 50},
                                           Case{"IgnoredNeverWhenBanned", kIgnored, kGame, 1, true},
                                           Case{"IgnoredNeverOnABlockedPort", kIgnored, kOther, 1, false, 1},
                                           Case{"BlockedPort", kClient, kOther, 1, false, 1, true},
                                           Case{"AllowedPortWhileBlocking", kClient, kGame, 1, false, 1},
                                           Case{"BlockingOnlyWhenOne", kClient, kOther, 1, false, 2}),
                         [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// The state is read at each question: a ban made after the connection came counts.
TEST(GuardUrgency, AsksTheStateAsItIsNow) {
  GuardState state;
  state.MaxConex = 5;
  const GuardUrgency urgency(state);
  EXPECT_FALSE(urgency.IsUrgent(kClient, kGame, 1));
  state.List1.Append("203.0.113.7");
  EXPECT_TRUE(urgency.IsUrgent(kClient, kGame, 1));
}

}  // namespace
}  // namespace guard
