#include "persistence/ban_recorder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/files/whole_file.h"
#include "support/temp_folder.h"

namespace {

using persistence::BanRecord;

BanRecord WithCount(std::int32_t count) {
  BanRecord record;
  record.banTickCount = count;
  record.clockAt = 1766700000000;
  record.bans.push_back(
      {*platform::ParseIpAddress("203.0.113.9"), 1766699000, persistence::RecordedKind::kHand});
  return record;
}

BanRecord ReadBack(const TempFolder& folder) {
  const platform::WholeFile file = platform::ReadWholeFile(folder.File(persistence::kBanRecordFile).c_str(),
                                                           persistence::kMostBanRecordBytes);
  EXPECT_EQ(file.error, 0);
  const persistence::ParsedBanRecord parsed = persistence::ParseBanRecord(file.bytes);
  EXPECT_EQ(parsed.badLines, 0u);
  return parsed.record;
}

TEST(BanRecorder, WritesTheNewestRecordBeforeItEnds) {
  TempFolder folder;
  std::vector<std::string> told;
  {
    persistence::BanRecorder recorder(folder.path(), [&](const std::string& line) { told.push_back(line); });
    for (std::int32_t count = 1; count <= 50; ++count) recorder.Record(WithCount(count));
  }
  EXPECT_EQ(ReadBack(folder), WithCount(50));
  EXPECT_TRUE(told.empty());
  struct stat info {};
  ASSERT_EQ(::stat(folder.File(persistence::kBanRecordFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(BanRecorder, WriteNowIsOnDiskWhenItReturnsAndWinsOverWhatWasPending) {
  TempFolder folder;
  persistence::BanRecorder recorder(folder.path(), [](const std::string&) {});
  recorder.Record(WithCount(1));
  recorder.WriteNow(WithCount(2));
  EXPECT_EQ(ReadBack(folder), WithCount(2));
}

// A folder it cannot write to: said once for the cause, however many writes fail.
TEST(BanRecorder, TellsEachFailureOnce) {
  TempFolder folder;
  std::vector<std::string> told;
  {
    persistence::BanRecorder recorder(folder.File("gone"),
                                      [&](const std::string& line) { told.push_back(line); });
    recorder.WriteNow(WithCount(1));
    recorder.WriteNow(WithCount(2));
    recorder.Record(WithCount(3));
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(folder.File("gone/baneos.txt")), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("No such file or directory"), std::string::npos) << told[0];
}

}  // namespace
