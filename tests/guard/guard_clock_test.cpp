#include "guard/guard_clock.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "guard_fakes.h"
#include "support/recording_firewall.h"

namespace guard_test {
namespace {

using Strings = std::vector<std::string>;

class GuardClockTest : public GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    state.MaxConex = 100;
    probe.online = false;  // expiry alone, unless a test wants passes
  }

  void Tick(int times = 1) {
    for (int k = 0; k < times; ++k) guard::Timer1Tick(state, window, *actions);
  }
};

TEST_F(GuardClockTest, OldestBanLeavesEveryBanTicksCountedTicks) {
  state.BanTicks = 5;
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) state.List1.Append(address);
  std::vector<int> releases;
  std::vector<std::int32_t> countsAfterRelease;
  for (int tick = 1; tick <= 30; ++tick) {
    const int before = state.List1.Count();
    Tick();
    if (state.List1.Count() < before) {
      releases.push_back(tick);
      countsAfterRelease.push_back(state.BanTickCount);
    }
  }
  EXPECT_EQ(releases, (std::vector<int>{5, 10, 15}));
  EXPECT_EQ(countsAfterRelease, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(state.BanTickCount, 0);
}

TEST_F(GuardClockTest, EmptyBanListHoldsTheCountStill) {
  state.BanTicks = 5;
  Tick(3);
  EXPECT_EQ(state.BanTickCount, 0);
  EXPECT_EQ(state.List1.Count(), 0);
}

TEST_F(GuardClockTest, CountLeftByAManualClearShortensTheNextBan) {
  state.BanTicks = 5;
  state.List1.Append("192.0.2.1");
  Tick(3);
  ASSERT_EQ(state.BanTickCount, 3);
  state.List1.RemoveAt(0);
  Tick(7);
  EXPECT_EQ(state.BanTickCount, 3);
  state.List1.Append("192.0.2.2");
  Tick();
  EXPECT_EQ(state.List1.Count(), 1);
  Tick();
  EXPECT_EQ(state.List1.Count(), 0) << "left 2 counted ticks after it was made";
}

struct NoExpiryCase {
  const char* name;
  std::int32_t banTicks;
  std::int32_t startCount;
};

class NoExpiryTest : public GuardClockTest, public ::testing::WithParamInterface<NoExpiryCase> {};

TEST_P(NoExpiryTest, BansLeaveOnlyByHandAndTheCountStandsStill) {
  state.BanTicks = GetParam().banTicks;
  state.BanTickCount = GetParam().startCount;
  Tick(3);  // an empty list: nothing to remove, whatever the count says
  EXPECT_EQ(state.List1.Count(), 0);
  state.List1.Append("192.0.2.1");
  state.List1.Append("192.0.2.2");
  Tick(1000);
  EXPECT_EQ(Texts(state.List1), (Strings{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(state.BanTickCount, GetParam().startCount);
}

INSTANTIATE_TEST_SUITE_P(GuardClock, NoExpiryTest,
                         ::testing::Values(NoExpiryCase{"Zero", 0, 0}, NoExpiryCase{"MinusOne", -1, 0},
                                           NoExpiryCase{"Lowest", INT_MIN, 0},
                                           NoExpiryCase{"NegativeAtTheTopOfTheCount", -600, INT_MAX}),
                         CaseName{});

TEST_F(GuardClockTest, RunningPassSkipsProbeAndFetchButNotExpiry) {
  probe.online = true;
  state.Processing = true;
  state.BanTicks = 2;
  state.List1.Append("192.0.2.1");
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick(2);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(stack.fetches, 0);
  EXPECT_EQ(state.List1.Count(), 0);
}

TEST_F(GuardClockTest, OfflineSkipsTheFetch) {
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick(3);
  EXPECT_EQ(probe.calls, 3);
  EXPECT_EQ(stack.fetches, 0);
  EXPECT_TRUE(window.label1.empty());
}

TEST_F(GuardClockTest, PassStartsOnlyWhenTheTableChanged) {
  probe.online = true;
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick();
  EXPECT_EQ(window.label1, Strings{"Total Conexiones =  1"});
  stack.rows[0].State = platform::kTcpCloseWait;
  Tick();
  EXPECT_EQ(stack.fetches, 2);
  EXPECT_EQ(window.label1.size(), 1u) << "the same connection in another state, no pass";
  stack.rows = {Conn("203.0.113.6", 2)};
  Tick();
  EXPECT_EQ(window.label1.size(), 2u) << "one connection gone and another come: a pass";
  EXPECT_EQ(Texts(state.List2), Strings{"203.0.113.6"});
  stack.failure = EIO;
  Tick();
  EXPECT_EQ(window.label1.size(), 2u);
  stack.failure = 0;
  stack.rows = {Conn("203.0.113.6", 2), Conn("203.0.113.7", 3)};
  Tick();
  EXPECT_EQ(window.label1.size(), 3u);
  EXPECT_EQ(probe.flagsSeen, 0u);
  EXPECT_EQ(probe.reservedSeen, 0u);
}

// A ban by hand asks for a pass: its address's open connections are cut at the next tick
// that may scan, though the table is as it was, and only then.
TEST_F(GuardClockTest, RequestedScanRunsOnAnUnchangedTable) {
  probe.online = true;
  stack.rows = {Conn("203.0.113.5", 1), Conn("198.51.100.7", 2)};
  Tick(2);
  ASSERT_EQ(window.label1.size(), 1u);

  state.List1.Append("203.0.113.5");
  state.ScanRequested = true;
  state.Processing = true;  // a pass under way: the request waits for the next tick
  Tick();
  EXPECT_TRUE(stack.cuts.empty());
  state.Processing = false;
  stack.failure = EIO;  // no table to scan: it waits again
  Tick();
  EXPECT_TRUE(stack.cuts.empty());
  stack.failure = 0;
  Tick();
  EXPECT_EQ(stack.CutRemotePorts(), std::vector<int>{1});
  EXPECT_FALSE(state.ScanRequested);
  Tick();
  EXPECT_EQ(window.label1.size(), 2u) << "one pass for one request";
}

TEST_F(GuardClockTest, ReleaseAndPassInOneTickSeeTheBanGone) {
  probe.online = true;
  state.BanTicks = 1;
  state.List1.Append("203.0.113.5");
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick();
  EXPECT_EQ(state.List1.Count(), 0);
  EXPECT_EQ(window.label1.size(), 1u);
  EXPECT_TRUE(stack.cuts.empty());
}

TEST_F(GuardClockTest, FailedPassLetsTheNextTickStartAnother) {
  probe.online = true;
  state.MaxConex = 2;
  onBalloon = [] { throw std::runtime_error("tray gone"); };
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.5", 2)};
  Tick();
  EXPECT_FALSE(state.Processing);
  EXPECT_TRUE(window.label1.empty()) << "the failed pass ended early";

  onBalloon = nullptr;
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.5", 2), Conn("198.51.100.1", 3)};
  Tick();
  EXPECT_EQ(window.label1, Strings{"Total Conexiones =  3"});
}

TEST_F(GuardClockTest, NestedTicksDuringAPassCountExpiryOnly) {
  probe.online = true;
  state.BanTicks = 3;
  state.List1.Append("192.0.2.1");
  platform::SetYield([&] { Tick(); });  // one tick due at every yield
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.6", 2)};
  Tick();
  // The outer tick counts 1; the second of the five nested ones reaches 3 and releases.
  EXPECT_EQ(state.List1.Count(), 0);
  EXPECT_EQ(state.BanTickCount, 0);
  EXPECT_EQ(stack.fetches, 1);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(window.label1.size(), 1u);
}

// The firewall hears of the ban list once per tick outside a pass: what a pass banned in
// one update after it, never from the ticks nested in it, and an expiry also offline.
TEST_F(GuardClockTest, TheFirewallFollowsTheBanListAfterEachTick) {
  support::RecordingFirewall firewall;
  actions->UseFirewall(&firewall);
  probe.online = true;
  state.MaxConex = 2;
  state.BanTicks = 1000;
  int nestedUpdates = -1;
  platform::SetYield([&] {
    const std::size_t before = firewall.updates.size();
    Tick();
    if (nestedUpdates < 0) nestedUpdates = 0;
    nestedUpdates += static_cast<int>(firewall.updates.size() - before);
  });
  std::vector<platform::TcpExRow> rows = Flood(3, "203.0.113.9");
  for (const auto& row : Flood(3, "198.51.100.7")) rows.push_back(row);
  stack.rows = rows;
  Tick();
  platform::SetYield(nullptr);
  EXPECT_GE(nestedUpdates, 0) << "the pass yielded";
  EXPECT_EQ(nestedUpdates, 0);
  ASSERT_EQ(firewall.updates.size(), 1u);
  EXPECT_EQ(firewall.set, (std::set<std::uint32_t>{Addr("203.0.113.9"), Addr("198.51.100.7")}));

  probe.online = false;
  state.BanTicks = state.BanTickCount + 1;
  Tick();
  EXPECT_EQ(Texts(state.List1), Strings{"198.51.100.7"});
  EXPECT_EQ(firewall.set, std::set<std::uint32_t>{Addr("198.51.100.7")});
}

TEST_F(GuardClockTest, Command2PausesAndResumesByItsCaption) {
  guard::Command2Click(window);
  EXPECT_EQ(window.command2, "Seguir");
  guard::Command2Click(window);
  EXPECT_EQ(window.command2, "Pausa");
  window.command2 = "pausa";
  guard::Command2Click(window);
  EXPECT_EQ(window.command2, "Pausa") << "only the exact caption pauses";
  EXPECT_EQ(window.timerStates, (std::vector<bool>{false, true, true}));
}

TEST_F(GuardClockTest, PauseKeepsTheCount) {
  state.BanTicks = 5;
  state.List1.Append("192.0.2.1");
  Tick(2);
  guard::Command2Click(window);
  guard::Command2Click(window);
  Tick(2);
  EXPECT_EQ(state.BanTickCount, 4);
}

TEST(NetDetectTest, OnlineIsWhatTheProbeSays) {
  SwitchProbe probe;
  NetDetect::UseProbe(probe);
  EXPECT_TRUE(NetDetect::IsOnline());
  probe.online = false;
  EXPECT_FALSE(NetDetect::IsOnline());
  EXPECT_EQ(probe.calls, 2);
  EXPECT_EQ(probe.flagsSeen, 0u) << "flags are cleared before each call";
}

}  // namespace
}  // namespace guard_test
