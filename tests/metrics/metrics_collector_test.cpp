// The figures gathered from a real engine's events, and what a tick publishes for the
// endpoint's thread.
#include "metrics/metrics_collector.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "guard/guard_fakes.h"
#include "support/recording_firewall.h"

namespace {

using guard_test::Conn;

class Collector : public guard_test::GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    engine.emplace(folder, [this] { return now; });
    guard::GuardSettings settings;
    settings.maxConex = 2;
    settings.banTicks = 3;
    engine->ApplySettings(std::move(settings));
    collector.emplace(
        *engine, [this] { return fetched; }, "1.0.0", 1766700000.0);
    probe.online = true;
  }
  void TearDown() override {
    collector.reset();
    engine.reset();
    GuardFixture::TearDown();
  }

  std::optional<guard::GuardEngine> engine;
  metrics::FetchFigures fetched;
  std::optional<metrics::MetricsCollector> collector;
};

// Each kind of event lands in its own figure.
TEST_F(Collector, FiguresFollowTheEvents) {
  stack.cutStatus = 0;
  stack.rows = {Conn("203.0.113.9", 1), Conn("203.0.113.9", 2), Conn("198.51.100.1", 3)};
  engine->Tick();  // 203.0.113.9 reaches MaxConex: cut and banned
  ASSERT_TRUE(engine->Ban("198.51.100.7", guard::BanKind::ByHand));
  ASSERT_TRUE(engine->Unban("198.51.100.7", guard::LiftKind::ByHand));
  stack.cutStatus = EPERM;
  stack.rows.push_back(Conn("203.0.113.9", 4));
  engine->Tick();  // the banned address's new connection: its cuts refused; 1 counted tick
  engine->Tick();
  engine->Tick();  // the third counted tick lifts the ban
  fetched = {{5, 7}, 2, {}};

  const metrics::MetricsSnapshot& s = collector->Current();
  EXPECT_EQ(s.rowsCounted, 4u);
  EXPECT_EQ(s.bansInForce, 0u);
  EXPECT_EQ(s.bansMade, (std::array<std::uint64_t, metrics::kBanKinds>{1, 1, 0}));
  EXPECT_EQ(s.bansLifted, (std::array<std::uint64_t, metrics::kLiftCauses>{1, 1, 0}));
  EXPECT_EQ(s.cutsMade, 1u);
  EXPECT_GE(s.cutsRefused, 1u);
  EXPECT_EQ(s.tableDumps, (std::array<std::uint64_t, metrics::kDumpKinds>{5, 7}));
  EXPECT_EQ(s.changeRecordsLost, 2u);
  EXPECT_EQ(s.tickDuration.count, 4u);
  EXPECT_FALSE(s.paused);
  EXPECT_FALSE(s.firewallInUse);
  EXPECT_EQ(s.version, "1.0.0");
}

// The updates of the firewall's set, in seconds, as the keeper timed them on its clock.
TEST_F(Collector, TheSetsUpdatesInSeconds) {
  support::RecordingFirewall firewall;
  std::chrono::steady_clock::time_point steady{};
  firewall.onUpdate = [&] { steady += std::chrono::milliseconds(250); };
  engine->UseFirewall(&firewall, [&] { return steady; });
  ASSERT_EQ(engine->StartFirewall(), 0);
  ASSERT_TRUE(engine->Ban("203.0.113.9", guard::BanKind::ByHand));
  engine->Tick();

  const metrics::MetricsSnapshot& s = collector->Current();
  EXPECT_TRUE(s.firewallInUse);
  EXPECT_EQ(s.setUpdates.count, 1u);
  EXPECT_DOUBLE_EQ(s.setUpdates.sumSeconds, 0.25);
  EXPECT_DOUBLE_EQ(s.setUpdates.longestSeconds, 0.25);
  EXPECT_DOUBLE_EQ(s.setUpdates.lastSeconds, 0.25);
}

// The endpoint sees what the last tick published; while paused no tick comes, so a change
// is published at once.
TEST_F(Collector, TicksPublishAndAPausedGuardPublishesEachChange) {
  EXPECT_EQ(collector->Published().bansInForce, 0u);
  ASSERT_TRUE(engine->Ban("203.0.113.9", guard::BanKind::ByHand));
  EXPECT_EQ(collector->Published().bansInForce, 0u);
  engine->Tick();
  EXPECT_EQ(collector->Published().bansInForce, 1u);
  EXPECT_EQ(collector->Published().tickDuration.count, 1u);

  ASSERT_TRUE(engine->Pause());
  EXPECT_TRUE(collector->Published().paused);
  ASSERT_TRUE(engine->Ban("198.51.100.7", guard::BanKind::ByHand));
  EXPECT_EQ(collector->Published().bansInForce, 2u);
  EXPECT_EQ(collector->Published().bansMade[1], 2u);
  ASSERT_TRUE(engine->Resume());
  EXPECT_FALSE(collector->Published().paused);
}

TEST_F(Collector, ALostLogLineIsCounted) {
  collector.reset();
  engine.emplace(folder + "/missing", [this] { return now; });
  guard::GuardSettings settings;
  settings.maxConex = 2;
  engine->ApplySettings(std::move(settings));
  collector.emplace(*engine, nullptr, "1.0.0", 0.0);
  stack.rows = {Conn("203.0.113.9", 1), Conn("203.0.113.9", 2)};
  engine->Tick();
  EXPECT_EQ(collector->Current().logWriteFailures, 1u);
  EXPECT_EQ(collector->Current().bansMade[0], 1u);
}

}  // namespace
