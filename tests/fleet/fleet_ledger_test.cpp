#include "fleet/fleet_ledger.h"

#include <gtest/gtest.h>

#include <vector>

namespace fleet {
namespace {

constexpr std::int64_t kNow = 1'766'000'000;

platform::IpAddress Address(const char* text) { return *platform::ParseIpAddress(text); }

BanMessage Ban(const char* address, std::int64_t when, std::int64_t hold, const char* host = "peer") {
  return {Address(address), when, hold, host, BanKind::kAutomatic};
}

BanMessage Lift(const char* address) { return {Address(address), kNow, 0, "peer", BanKind::kLifted}; }

struct Step {
  BanMessage message;
  Verdict verdict;
};

// What each message does to what is held, in the order they come.
TEST(FleetLedger, DecidesWhatEachMessageDoes) {
  const Step steps[] = {
      {Ban("203.0.113.9", kNow, 60), Verdict::kBan},
      {Ban("203.0.113.9", kNow, 30), Verdict::kRenewed},      // held, and ends as before
      {Ban("203.0.113.9", kNow, 90), Verdict::kRenewed},      // held, and ends later
      {Ban("198.51.100.7", kNow - 60, 60), Verdict::kStale},  // over as it comes
      {Ban("198.51.100.7", kNow - 59, 60), Verdict::kBan},
      {Lift("203.0.113.9"), Verdict::kLift},
      {Lift("192.0.2.1"), Verdict::kLift},            // not the fleet's here: the guard's ban goes too
      {Ban("203.0.113.9", kNow, 60), Verdict::kBan},  // after its lift, a new ban
  };
  FleetLedger ledger(10);
  for (const Step& step : steps) {
    SCOPED_TRACE(Format(step.message));
    EXPECT_EQ(ledger.Take(step.message, kNow), step.verdict);
  }
  EXPECT_EQ(ledger.Held(), 2U);
  EXPECT_TRUE(ledger.Holds(Address("203.0.113.9")));
  EXPECT_TRUE(ledger.Holds(Address("198.51.100.7")));
}

// Bans end at their own time, the soonest first; a host whose clock runs ahead gets no
// longer ban than it asks for.
TEST(FleetLedger, EndsEachBanWhenItsTimeIsUp) {
  FleetLedger ledger(10);
  ledger.Take(Ban("203.0.113.9", kNow, 90), kNow);
  ledger.Take(Ban("198.51.100.7", kNow, 30), kNow);
  ledger.Take(Ban("2001:db8::/64", kNow + 3600, 60), kNow);   // dated an hour ahead
  ledger.Take(Ban("203.0.113.9", kNow + 10, 90), kNow + 10);  // renewed: ends at +100

  EXPECT_EQ(ledger.NextEnd(), kNow + 30);
  EXPECT_TRUE(ledger.Expire(kNow + 29).empty());
  EXPECT_EQ(ledger.Expire(kNow + 30), std::vector{Address("198.51.100.7")});
  EXPECT_EQ(ledger.Expire(kNow + 99), std::vector{Address("2001:db8::/64")});
  EXPECT_EQ(ledger.NextEnd(), kNow + 100);
  EXPECT_EQ(ledger.Expire(kNow + 100), std::vector{Address("203.0.113.9")});
  EXPECT_EQ(ledger.NextEnd(), std::nullopt);
  EXPECT_EQ(ledger.Held(), 0U);
}

// A peer that goes wrong fills the cap and no more; a lift, an expiry or a refusal by the
// guard makes room again.
TEST(FleetLedger, HoldsNoMoreThanItsCap) {
  FleetLedger ledger(2);
  EXPECT_EQ(ledger.Take(Ban("192.0.2.1", kNow, 10), kNow), Verdict::kBan);
  EXPECT_EQ(ledger.Take(Ban("192.0.2.2", kNow, 60), kNow), Verdict::kBan);
  EXPECT_EQ(ledger.Take(Ban("192.0.2.3", kNow, 60), kNow), Verdict::kFull);
  EXPECT_EQ(ledger.Take(Ban("192.0.2.2", kNow, 90), kNow), Verdict::kRenewed);  // held ones still renew
  ledger.Expire(kNow + 10);
  EXPECT_EQ(ledger.Take(Ban("192.0.2.3", kNow, 60), kNow + 10), Verdict::kBan);
  ledger.Forget(Address("192.0.2.3"));
  EXPECT_FALSE(ledger.Holds(Address("192.0.2.3")));
  EXPECT_EQ(ledger.Take(Ban("192.0.2.4", kNow, 60), kNow + 10), Verdict::kBan);
  EXPECT_EQ(ledger.Held(), 2U);
  ASSERT_NE(ledger.HostOf(Address("192.0.2.4")), nullptr);
  EXPECT_EQ(*ledger.HostOf(Address("192.0.2.4")), "peer");
}

}  // namespace
}  // namespace fleet
