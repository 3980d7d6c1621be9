// The keeper on a real engine: the list handed to the recorder when it changed, at most once
// a second and at the end, the kept list put back at start, and the file read at start as
// an attacker's.
#include "persistence/ban_keeper.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "guard/guard_fakes.h"
#include "support/temp_folder.h"

namespace {

using persistence::BanRecord;
using persistence::RecordedBan;
using persistence::RecordedKind;
using Strings = std::vector<std::string>;

class RecordingSink final : public persistence::RecordSink {
 public:
  void Record(BanRecord record) override { soon.push_back(std::move(record)); }
  void WriteNow(const BanRecord& record) override { now.push_back(record); }
  std::vector<BanRecord> soon;
  std::vector<BanRecord> now;
};

Strings Addresses(const BanRecord& record) {
  Strings texts;
  for (const RecordedBan& ban : record.bans) texts.push_back(ban.address.Text());
  return texts;
}

constexpr std::int64_t kWall = 1766700000000;  // ms

class Keeper : public guard_test::GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    engine.emplace(folder, [this] { return now; });
    guard::GuardSettings settings;
    settings.maxConex = 100;
    settings.banTicks = 600;
    settings.ignored = guard::ParseIgnoreList("10.0.0.0/8");
    engine->ApplySettings(std::move(settings));
    probe.online = false;
    keeper.emplace(
        *engine, sink, [this] { return std::chrono::steady_clock::time_point(steady); },
        [this] { return wall; });
  }
  void TearDown() override {
    keeper.reset();
    engine.reset();
    GuardFixture::TearDown();
  }
  // Moves both clocks on by `ms`.
  void Wait(int ms) {
    steady += std::chrono::milliseconds(ms);
    wall += ms;
  }

  std::optional<guard::GuardEngine> engine;
  RecordingSink sink;
  std::chrono::steady_clock::duration steady = std::chrono::hours(1);
  std::int64_t wall = kWall;
  std::optional<persistence::BanKeeper> keeper;
};

TEST_F(Keeper, HandsTheListOverAtMostOnceASecond) {
  ASSERT_TRUE(engine->Ban("203.0.113.9", guard::BanKind::ByHand));
  ASSERT_EQ(sink.soon.size(), 1u) << "the first change is handed over at once";
  EXPECT_EQ(Addresses(sink.soon[0]), Strings{"203.0.113.9"});
  EXPECT_EQ(sink.soon[0].bans[0].kind, RecordedKind::kHand);
  EXPECT_EQ(sink.soon[0].bans[0].madeAt, kWall / 1000);
  EXPECT_EQ(sink.soon[0].clockAt, kWall);

  Wait(200);
  ASSERT_TRUE(engine->Ban("198.51.100.7", guard::BanKind::ByHand));
  Wait(300);
  engine->Tick();
  EXPECT_EQ(sink.soon.size(), 1u) << "a second change within the second waits";
  Wait(500);
  engine->Tick();
  ASSERT_EQ(sink.soon.size(), 2u);
  EXPECT_EQ(Addresses(sink.soon[1]), (Strings{"203.0.113.9", "198.51.100.7"}));
  EXPECT_EQ(sink.soon[1].banTickCount, 2) << "two ticks counted with bans listed";
  EXPECT_EQ(sink.soon[1].bans[1].madeAt, (kWall + 200) / 1000);
  Wait(2000);
  engine->Tick();
  EXPECT_EQ(sink.soon.size(), 2u) << "nothing changed";

  ASSERT_TRUE(engine->Pause());
  ASSERT_EQ(sink.soon.size(), 3u) << "a pause changes what a restart must count";
  EXPECT_TRUE(sink.soon[2].paused);
  Wait(100);
  ASSERT_TRUE(engine->Ban("192.0.2.1", guard::BanKind::ByHand));
  ASSERT_EQ(sink.soon.size(), 4u) << "paused, no tick would come to hand it over later";
  EXPECT_EQ(Addresses(sink.soon[3]).back(), "192.0.2.1");
}

TEST_F(Keeper, FinishWritesTheListAsItStandsNow) {
  ASSERT_TRUE(engine->Ban("203.0.113.9", guard::BanKind::ByHand));
  ASSERT_TRUE(engine->Ban("not an address", guard::BanKind::ByHand));
  ASSERT_TRUE(engine->Ban("192.0.2.44", guard::BanKind::FromFleet));
  ASSERT_TRUE(engine->Ban("198.51.100.7", guard::BanKind::ByHand));
  ASSERT_TRUE(engine->Unban("203.0.113.9", guard::LiftKind::ByHand));
  keeper->Finish();
  ASSERT_EQ(sink.now.size(), 1u);
  EXPECT_EQ(Addresses(sink.now[0]), Strings{"198.51.100.7"})
      << "text that is no address, and the fleet's bans, are not kept";
}

// With BanTicks 600, bans A, B, C and the count at 100 five seconds before the start: A ran
// out while the guard was down, B and C come back, with the time and the kind they had.
TEST_F(Keeper, RestorePutsBackWhatIsStillInForce) {
  BanRecord kept;
  kept.banTickCount = 100;
  kept.clockAt = kWall - 5000;
  for (const char* text : {"203.0.113.1", "203.0.113.2", "10.1.1.1", "203.0.113.3"}) {
    kept.bans.push_back(RecordedBan{*platform::ParseIpAddress(text), 1766690000, RecordedKind::kHand});
  }
  EXPECT_EQ(keeper->Restore(kept), 1u);
  EXPECT_EQ(guard_test::Texts(engine->State().List1), (Strings{"203.0.113.2", "203.0.113.3"}))
      << "an address of IpsIgnoradas is not banned again";
  EXPECT_EQ(engine->State().BanTickCount, 0);
  ASSERT_EQ(sink.soon.size(), 1u) << "the expired ban goes from the file too";
  ASSERT_EQ(sink.soon[0].bans.size(), 2u);
  EXPECT_EQ(sink.soon[0].bans[0].kind, RecordedKind::kHand);
  EXPECT_EQ(sink.soon[0].bans[0].madeAt, 1766690000);
}

struct FileCase {
  const char* name;
  std::string contents;
  std::size_t bans;
  std::string told;  // what the one line says, or empty for none
};

class KeptFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(KeptFile, IsReadCarefully) {
  TempFolder folder;
  folder.Write("baneos.txt", GetParam().contents);
  const persistence::KeptBans kept = persistence::ReadKeptBans(folder.path());
  EXPECT_EQ(kept.record.bans.size(), GetParam().bans);
  if (GetParam().told.empty()) {
    EXPECT_EQ(kept.told, Strings{});
  } else {
    ASSERT_EQ(kept.told.size(), 1u);
    EXPECT_NE(kept.told[0].find(GetParam().told), std::string::npos) << kept.told[0];
    EXPECT_NE(kept.told[0].find(folder.File("baneos.txt")), std::string::npos) << kept.told[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeptFile,
    ::testing::Values(FileCase{"Good", "clock 1 1 0\nban 1 hand 203.0.113.9\n", 1, ""},
                      FileCase{"BadLinesToldOnce", "x\nban 1 hand 203.0.113.9\ny\nz\n", 1, "has 3 lines"},
                      FileCase{"FirstBadLineNamed", "ban 1 hand 203.0.113.9\n\nban 1 hand 203.0.113.9\n", 1,
                               "line 3"},
                      FileCase{"TooLarge", std::string(persistence::kMostBanRecordBytes + 1, '#'), 0,
                               "larger than 16 MiB"}),
    guard_test::CaseName{});

TEST(KeptFileKinds, NoFileIsAnEmptyListAndOthersAreTold) {
  TempFolder folder;
  EXPECT_EQ(persistence::ReadKeptBans(folder.path()).told, Strings{});
  ASSERT_EQ(::mkfifo(folder.File("baneos.txt").c_str(), 0600), 0);
  const persistence::KeptBans fifo = persistence::ReadKeptBans(folder.path());
  ASSERT_EQ(fifo.told.size(), 1u);
  EXPECT_NE(fifo.told[0].find("not a regular file"), std::string::npos);
  std::filesystem::remove(folder.File("baneos.txt"));
  std::filesystem::create_symlink(folder.Write("elsewhere", "ban 1 hand 203.0.113.9\n"),
                                  folder.File("baneos.txt"));
  const persistence::KeptBans link = persistence::ReadKeptBans(folder.path());
  EXPECT_TRUE(link.record.bans.empty()) << "a link is never followed";
  ASSERT_EQ(link.told.size(), 1u);
  EXPECT_NE(link.told[0].find("Too many levels of symbolic links"), std::string::npos) << link.told[0];
}

}  // namespace
