#include "persistence/ban_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using persistence::BanRecord;
using persistence::RecordedBan;
using persistence::RecordedKind;

platform::IpAddress Address(const char* text) { return *platform::ParseIpAddress(text); }

BanRecord Sample() {
  BanRecord record;
  record.banTickCount = 4321;
  record.clockAt = 1766700000123;
  record.paused = true;
  record.bans = {RecordedBan{Address("203.0.113.9"), 1766699000, RecordedKind::kAutomatic},
                 RecordedBan{Address("2001:db8:1:2::/64"), 1766699100, RecordedKind::kHand},
                 RecordedBan{Address("198.51.100.7"), 1766699200, RecordedKind::kAutomatic}};
  return record;
}

TEST(BanRecord, WrittenTextReadsBackTheSame) {
  const persistence::ParsedBanRecord parsed =
      persistence::ParseBanRecord(persistence::BanRecordText(Sample()));
  EXPECT_EQ(parsed.badLines, 0u);
  EXPECT_EQ(parsed.record, Sample());
}

TEST(BanRecord, EmptyTextIsAnEmptyListWithAnUnknownClock) {
  const persistence::ParsedBanRecord parsed = persistence::ParseBanRecord("");
  EXPECT_EQ(parsed.record, BanRecord{});
  EXPECT_EQ(parsed.badLines, 0u);
}

// Each line stands alone: one that is wrong in any way is skipped, the others still count.
struct BadLine {
  const char* name;
  std::string line;
};

class BanRecordBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BanRecordBadLine, IsSkippedAndTheRestKept) {
  const std::string text = "clock 7 1766700000000 0\nban 1 automatic 203.0.113.9\n" + GetParam().line +
                           "\nban 2 hand 203.0.113.10\n";
  const persistence::ParsedBanRecord parsed = persistence::ParseBanRecord(text);
  EXPECT_EQ(parsed.badLines, 1u);
  EXPECT_EQ(parsed.firstBadLine, 3u);
  ASSERT_EQ(parsed.record.bans.size(), 2u);
  EXPECT_EQ(parsed.record.bans[0].address, Address("203.0.113.9"));
  EXPECT_EQ(parsed.record.bans[1].address, Address("203.0.113.10"));
  EXPECT_EQ(parsed.record.bans[1].kind, RecordedKind::kHand);
  EXPECT_EQ(parsed.record.banTickCount, 7);
  EXPECT_EQ(parsed.record.clockAt, 1766700000000);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BanRecordBadLine,
    ::testing::Values(BadLine{"UnknownWord", "unban 1 automatic 203.0.113.11"},
                      BadLine{"SecondClock", "clock 9 1766700000000 0"},
                      BadLine{"DuplicateAddress", "ban 3 automatic 203.0.113.9"},
                      BadLine{"DuplicateInOtherForm", "ban 3 automatic ::ffff:203.0.113.9"},
                      BadLine{"NotAnAddress", "ban 3 automatic example.com"},
                      BadLine{"LeadingZeroOctet", "ban 3 automatic 203.0.113.011"},
                      BadLine{"HostBitsPastPrefix", "ban 3 automatic 2001:db8::1/64"},
                      BadLine{"UnknownKind", "ban 3 Automatic 203.0.113.11"},
                      BadLine{"FleetKindNotKept", "ban 3 fleet 203.0.113.11"},
                      BadLine{"NegativeTime", "ban -3 automatic 203.0.113.11"},
                      BadLine{"LeadingZeroTime", "ban 03 automatic 203.0.113.11"},
                      BadLine{"TimeTooLate", "ban 99999999999999999999 automatic 203.0.113.11"},
                      BadLine{"TwoSpaces", "ban 3  automatic 203.0.113.11"},
                      BadLine{"TrailingSpace", "ban 3 automatic 203.0.113.11 "},
                      BadLine{"ExtraField", "ban 3 automatic 203.0.113.11 x"},
                      BadLine{"MissingField", "ban 3 203.0.113.11"},
                      BadLine{"CarriageReturn", "ban 3 automatic 203.0.113.11\r"},
                      BadLine{"NulInside", std::string("ban 3 automatic 203.0.113.1\0"
                                                       "1",
                                                       30)},
                      BadLine{"TabSeparated", "ban\t3\tautomatic\t203.0.113.11"}),
    [](const auto& p) { return std::string(p.param.name); });

// A clock line that is wrong is skipped whole: the count is not half taken.
struct BadClock {
  const char* name;
  const char* line;
};

class BanRecordBadClock : public ::testing::TestWithParam<BadClock> {};

TEST_P(BanRecordBadClock, LeavesTheClockUnknown) {
  const persistence::ParsedBanRecord parsed =
      persistence::ParseBanRecord(std::string(GetParam().line) + "\nban 1 automatic 203.0.113.9\n");
  EXPECT_EQ(parsed.badLines, 1u);
  EXPECT_EQ(parsed.record.banTickCount, 0);
  EXPECT_EQ(parsed.record.clockAt, 0);
  EXPECT_FALSE(parsed.record.paused);
  EXPECT_EQ(parsed.record.bans.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lines, BanRecordBadClock,
                         ::testing::Values(BadClock{"CountPastInt32", "clock 2147483648 1766700000000 0"},
                                           BadClock{"NegativeCount", "clock -1 1766700000000 0"},
                                           BadClock{"PausedTwo", "clock 5 1766700000000 2"},
                                           BadClock{"NoTime", "clock 5 1"},
                                           BadClock{"HexCount", "clock 0x5 1766700000000 1"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(BanRecord, CountsEveryBadLineAndNamesTheFirst) {
  const persistence::ParsedBanRecord parsed =
      persistence::ParseBanRecord("# made by hand\n\nnonsense\nban 1 automatic 203.0.113.9\nmore\n\xff\xfe");
  EXPECT_EQ(parsed.badLines, 3u);
  EXPECT_EQ(parsed.firstBadLine, 3u);
  EXPECT_EQ(parsed.record.bans.size(), 1u);
}

}  // namespace
