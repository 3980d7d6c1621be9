#include "persistence/ban_restore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using persistence::BanRecord;
using persistence::RecordedBan;

constexpr std::int64_t kWritten = 1766700000000;  // ms

BanRecord ThreeBans(std::int32_t count, bool paused = false, std::int64_t clockAt = kWritten) {
  BanRecord record;
  for (const char* text : {"203.0.113.1", "203.0.113.2", "203.0.113.3"}) {
    record.bans.push_back(
        RecordedBan{*platform::ParseIpAddress(text), 1, persistence::RecordedKind::kAutomatic});
  }
  record.banTickCount = count;
  record.clockAt = clockAt;
  record.paused = paused;
  return record;
}

struct RestoreCase {
  const char* name;
  BanRecord record;
  std::int32_t banTicks;
  std::int64_t downMs;  // from the record's clock to the start
  std::size_t expired;
  std::int32_t count;
};

class Restore : public ::testing::TestWithParam<RestoreCase> {};

// With BanTicks 600 (a MinBan of 1: 6 s), bans A, B, C and the count at 100: A is due 500
// ticks (5 s) after the record, B 600 ticks after A, C 600 after B.
TEST_P(Restore, ExpiresWhatWouldHaveExpired) {
  const RestoreCase& c = GetParam();
  const persistence::RestoredBans restored =
      persistence::RestoreBans(c.record, c.banTicks, kWritten + c.downMs);
  EXPECT_EQ(restored.expired, c.expired);
  EXPECT_EQ(restored.banTickCount, c.count);
  ASSERT_EQ(restored.bans.size(), c.record.bans.size() - c.expired);
  for (std::size_t i = 0; i < restored.bans.size(); ++i) {
    EXPECT_EQ(restored.bans[i], c.record.bans[c.expired + i]) << "ban " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clock, Restore,
    ::testing::Values(RestoreCase{"NoTimePassed", ThreeBans(100), 600, 0, 0, 100},
                      RestoreCase{"PartOfATick", ThreeBans(100), 600, 9, 0, 100},
                      RestoreCase{"JustBeforeTheFirst", ThreeBans(100), 600, 4999, 0, 599},
                      RestoreCase{"OnTheFirst", ThreeBans(100), 600, 5000, 1, 0},
                      RestoreCase{"PastTheSecond", ThreeBans(100), 600, 5000 + 6000 + 250, 2, 25},
                      RestoreCase{"AllGoneTheCountStands", ThreeBans(100), 600, 3'600'000, 3, 0},
                      RestoreCase{"AYearDown", ThreeBans(100), 600, 365LL * 24 * 3'600'000, 3, 0},
                      RestoreCase{"PausedCountsNoTime", ThreeBans(100, true), 600, 60'000, 0, 100},
                      RestoreCase{"UnknownTimeCountsNone", ThreeBans(100, false, 0), 600, 60'000, 0, 100},
                      RestoreCase{"ClockSetBack", ThreeBans(100), 600, -60'000, 0, 100},
                      RestoreCase{"PeriodShortenedSince", ThreeBans(5000), 600, 0, 0, 599},
                      RestoreCase{"PeriodShortenedFirstTickExpires", ThreeBans(5000), 600, 10, 1, 0},
                      RestoreCase{"NoExpiryAtZero", ThreeBans(100), 0, 3'600'000, 0, 100},
                      RestoreCase{"NoExpiryBelowZero", ThreeBans(100), -600, 3'600'000, 0, 100}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Restore, EmptyListKeepsItsCount) {
  BanRecord record;
  record.banTickCount = 250;
  record.clockAt = kWritten;
  const persistence::RestoredBans restored = persistence::RestoreBans(record, 600, kWritten + 60'000);
  EXPECT_TRUE(restored.bans.empty());
  EXPECT_EQ(restored.banTickCount, 250);
  EXPECT_EQ(restored.expired, 0u);
}

}  // namespace
