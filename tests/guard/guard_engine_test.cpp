// The guard engine without a window: its clock (expiry, passes, nesting inside a pass), its
// operations with their refusals, the events its faces hear and their order, and the
// firewall's set that follows the ban list at once, paused or not.
#include "guard/guard_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "guard_fakes.h"
#include "settings/settings.h"
#include "support/recording_firewall.h"

namespace guard_test {
namespace {

using Strings = std::vector<std::string>;

std::string KindText(guard::BanKind kind) {
  switch (kind) {
    case guard::BanKind::Automatic: return "automatic";
    case guard::BanKind::ByHand: return "by hand";
    case guard::BanKind::FromFleet: return "from the fleet";
  }
  return "?";
}

std::string KindText(guard::LiftKind kind) {
  switch (kind) {
    case guard::LiftKind::Clock: return "clock";
    case guard::LiftKind::ByHand: return "by hand";
    case guard::LiftKind::FromFleet: return "from the fleet";
  }
  return "?";
}

std::string ReasonText(guard::CutReason reason) {
  switch (reason) {
    case guard::CutReason::PortBlocked: return "port blocked";
    case guard::CutReason::Banned: return "banned";
    case guard::CutReason::ReachedMaxConex: return "MaxConex";
  }
  return "?";
}

// Every event as one line, in the order heard.
class EventRecorder final : public guard::GuardObserver {
 public:
  void OnBanMade(const guard::BanMade& ban) override {
    std::string line = "ban " + ban.text + " " + KindText(ban.kind) + " " + ban.date + " " + ban.time;
    if (!ban.localPort.empty()) line += " " + ban.localPort + " " + ban.remotePort;
    if (ban.address) line += " [" + ban.address->Text() + "]";
    lines.push_back(line);
    if (!ban.logLine.empty()) logLines.push_back(ban.logLine);
  }
  void OnBanLifted(const guard::BanLifted& lift) override {
    lines.push_back("lift " + lift.text + " " + KindText(lift.kind));
  }
  void OnConnectionCut(const guard::Cut& cut) override {
    lines.push_back("cut " + std::string(cut.remoteAddress) + ":" + std::string(cut.remotePort) + " to " +
                    std::string(cut.localPort) + " " + ReasonText(cut.reason));
  }
  void OnCutRefused(const guard::Cut& cut) override {
    lines.push_back("cut refused " + std::string(cut.remoteAddress) + ":" + std::string(cut.remotePort) +
                    " " + ReasonText(cut.reason) + " " + std::to_string(cut.error));
  }
  void OnLogWriteFailed(const guard::LogWriteFailure& failure) override {
    lines.push_back("log lost " + std::to_string(failure.failure.error));
  }
  void OnFirewallFailed(int error) override { lines.push_back("firewall " + std::to_string(error)); }
  void OnFirewallRecovered() override { lines.push_back("firewall back"); }
  void OnAlert(const guard::Alert& alert) override { lines.push_back("alert " + std::string(alert.message)); }
  void OnTableCounted(std::int32_t total, const std::string& caption) override {
    lines.push_back("total " + std::to_string(total) + " '" + caption + "'");
  }
  void OnPaused() override { lines.push_back("paused"); }
  void OnResumed() override { lines.push_back("resumed"); }
  void OnSettingsApplied(const guard::SettingsInForce& settings) override {
    lines.push_back("settings " + std::to_string(settings.maxConex));
  }
  void OnBansRestored(const std::vector<guard::RestoredBan>& bans) override {
    std::string line = "restored";
    for (const guard::RestoredBan& ban : bans) {
      line += " " + ban.text + (&ban == &bans.back() ? "" : ",");
    }
    lines.push_back(line + " " + KindText(bans.front().kind) + " " + std::to_string(bans.front().madeAt));
  }

  Strings lines;
  Strings logLines;
};

std::string Join(const Strings& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

guard::GuardSettings Settings(std::int32_t maxConex, std::int32_t banTicks = 0, const char* ignored = "") {
  guard::GuardSettings settings;
  settings.maxConex = maxConex;
  settings.banTicks = banTicks;
  settings.ignored = guard::ParseIgnoreList(ignored);
  return settings;
}

class EngineTest : public GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    engine.emplace(folder, [this] { return now; });
    engine->UseFirewall(&firewall, [this] { return steady; });
    engine->Attach(events);
    engine->ApplySettings(Settings(100));
    probe.online = false;  // expiry alone, unless a test wants passes
    events.lines.clear();
  }
  void TearDown() override {
    engine.reset();
    GuardFixture::TearDown();
  }

  guard::GuardState& State() { return engine->State(); }
  void Tick(int times = 1) {
    for (int k = 0; k < times; ++k) engine->Tick();
  }
  // The firewall's set as dotted quads.
  std::set<std::string> InTheSet() const {
    std::set<std::string> texts;
    for (const std::uint32_t address : firewall.set) texts.insert(ModGetStack::IpToString(address));
    return texts;
  }

  support::RecordingFirewall firewall;
  std::chrono::steady_clock::time_point steady{std::chrono::seconds(1000)};  // the firewall's retries
  EventRecorder events;
  std::optional<guard::GuardEngine> engine;
};

TEST_F(EngineTest, OldestBanLeavesEveryBanTicksCountedTicks) {
  State().BanTicks = 5;
  for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) State().List1.Append(address);
  std::vector<int> releases;
  std::vector<std::int32_t> countsAfterRelease;
  for (int tick = 1; tick <= 30; ++tick) {
    const int before = State().List1.Count();
    Tick();
    if (State().List1.Count() < before) {
      releases.push_back(tick);
      countsAfterRelease.push_back(State().BanTickCount);
    }
  }
  EXPECT_EQ(releases, (std::vector<int>{5, 10, 15}));
  EXPECT_EQ(countsAfterRelease, (std::vector<std::int32_t>{0, 0, 0}));
  EXPECT_EQ(State().BanTickCount, 0);
  EXPECT_EQ(events.lines, (Strings{"lift 192.0.2.1 clock", "lift 192.0.2.2 clock", "lift 192.0.2.3 clock"}));
}

TEST_F(EngineTest, EmptyBanListHoldsTheCountStill) {
  State().BanTicks = 5;
  Tick(3);
  EXPECT_EQ(State().BanTickCount, 0);
  EXPECT_EQ(State().List1.Count(), 0);
}

TEST_F(EngineTest, CountLeftByAnUnbanShortensTheNextBan) {
  State().BanTicks = 5;
  ASSERT_TRUE(engine->Ban("192.0.2.1"));
  Tick(3);
  ASSERT_EQ(State().BanTickCount, 3);
  ASSERT_TRUE(engine->Unban("192.0.2.1"));
  Tick(7);
  EXPECT_EQ(State().BanTickCount, 3);
  ASSERT_TRUE(engine->Ban("192.0.2.2"));
  Tick();
  EXPECT_EQ(State().List1.Count(), 1);
  Tick();
  EXPECT_EQ(State().List1.Count(), 0) << "left 2 counted ticks after it was made";
}

struct NoExpiryCase {
  const char* name;
  std::int32_t banTicks;
  std::int32_t startCount;
};

class NoExpiryTest : public EngineTest, public ::testing::WithParamInterface<NoExpiryCase> {};

TEST_P(NoExpiryTest, BansLeaveOnlyByHandAndTheCountStandsStill) {
  State().BanTicks = GetParam().banTicks;
  State().BanTickCount = GetParam().startCount;
  Tick(3);  // an empty list: nothing to remove, whatever the count says
  EXPECT_EQ(State().List1.Count(), 0);
  State().List1.Append("192.0.2.1");
  State().List1.Append("192.0.2.2");
  Tick(1000);
  EXPECT_EQ(Texts(State().List1), (Strings{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(State().BanTickCount, GetParam().startCount);
}

INSTANTIATE_TEST_SUITE_P(Engine, NoExpiryTest,
                         ::testing::Values(NoExpiryCase{"Zero", 0, 0}, NoExpiryCase{"MinusOne", -1, 0},
                                           NoExpiryCase{"Lowest", INT_MIN, 0},
                                           NoExpiryCase{"NegativeAtTheTopOfTheCount", -600, INT_MAX}),
                         CaseName{});

// Ticks fall due from the clock's start, but none does anything before the settings are in:
// a pass with MaxConex 0 would ban every address with two connections.
TEST_F(EngineTest, NoTickActsBeforeTheSettingsAreApplied) {
  guard::GuardEngine fresh(folder, [this] { return now; });
  probe.online = true;
  stack.rows = Flood(3);
  fresh.State().List1.Append("192.0.2.1");
  fresh.State().BanTicks = 1;
  for (int k = 0; k < 5; ++k) fresh.Tick();
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(Texts(fresh.State().List1), Strings{"192.0.2.1"});
  EXPECT_FALSE(fresh.Snapshot().settingsApplied);
  fresh.ApplySettings(Settings(2, 1));
  fresh.Tick();
  EXPECT_TRUE(fresh.Snapshot().settingsApplied);
  EXPECT_EQ(Texts(fresh.State().List1), Strings{"198.51.100.7"}) << "the old ban expired, the flood banned";
}

TEST_F(EngineTest, RunningPassSkipsProbeAndFetchButNotExpiry) {
  probe.online = true;
  State().Processing = true;
  State().BanTicks = 2;
  State().List1.Append("192.0.2.1");
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick(2);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(stack.fetches, 0);
  EXPECT_EQ(State().List1.Count(), 0);
}

TEST_F(EngineTest, OfflineSkipsTheFetch) {
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick(3);
  EXPECT_EQ(probe.calls, 3);
  EXPECT_EQ(stack.fetches, 0);
  EXPECT_TRUE(events.lines.empty());
}

TEST_F(EngineTest, PassStartsOnlyWhenTheTableChanged) {
  probe.online = true;
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick();
  EXPECT_EQ(events.lines, Strings{"total 1 'Total Conexiones =  1'"});
  stack.rows[0].State = platform::kTcpCloseWait;
  Tick();
  EXPECT_EQ(stack.fetches, 2);
  EXPECT_EQ(events.lines.size(), 1u) << "the same connection in another state, no pass";
  stack.rows = {Conn("203.0.113.6", 2)};
  Tick();
  EXPECT_EQ(events.lines.size(), 2u) << "one connection gone and another come: a pass";
  EXPECT_EQ(Texts(State().List2), Strings{"203.0.113.6"});
  stack.failure = EIO;
  Tick();
  EXPECT_EQ(events.lines.size(), 2u);
  stack.failure = 0;
  stack.rows = {Conn("203.0.113.6", 2), Conn("203.0.113.7", 3)};
  Tick();
  EXPECT_EQ(events.lines.back(), "total 2 'Total Conexiones =  2'");
  EXPECT_EQ(probe.flagsSeen, 0u);
  EXPECT_EQ(probe.reservedSeen, 0u);
}

// A ban by hand asks for a pass: its address's open connections are cut at the next tick
// that may scan, though the table is as it was, and only then.
TEST_F(EngineTest, BanByHandCutsAtTheNextTickThatMayScan) {
  probe.online = true;
  stack.rows = {Conn("203.0.113.5", 1), Conn("198.51.100.7", 2)};
  Tick(2);
  events.lines.clear();

  ASSERT_TRUE(engine->Ban("203.0.113.5"));
  State().Processing = true;  // a pass under way: the request waits for the next tick
  Tick();
  EXPECT_TRUE(stack.cuts.empty());
  State().Processing = false;
  stack.failure = EIO;  // no table to scan: it waits again
  Tick();
  EXPECT_TRUE(stack.cuts.empty());
  stack.failure = 0;
  Tick();
  EXPECT_EQ(stack.CutRemotePorts(), std::vector<int>{1});
  EXPECT_FALSE(State().ScanRequested);
  Tick();
  EXPECT_EQ(events.lines, (Strings{"ban 203.0.113.5 by hand 03-07-2026 18:05:09 [203.0.113.5]",
                                   "cut 203.0.113.5:1 to 7777 banned", "total 2 'Total Conexiones =  2'"}))
      << "one pass for one request";
}

TEST_F(EngineTest, ReleaseAndPassInOneTickSeeTheBanGone) {
  probe.online = true;
  State().BanTicks = 1;
  State().List1.Append("203.0.113.5");
  stack.rows = {Conn("203.0.113.5", 1)};
  Tick();
  EXPECT_EQ(State().List1.Count(), 0);
  EXPECT_TRUE(stack.cuts.empty());
  EXPECT_EQ(events.lines, (Strings{"lift 203.0.113.5 clock", "total 1 'Total Conexiones =  1'"}));
}

TEST_F(EngineTest, FailedPassLetsTheNextTickStartAnother) {
  probe.online = true;
  State().MaxConex = 2;
  engine->Attach(balloonRecorder);
  onBalloon = [] { throw std::runtime_error("tray gone"); };
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.5", 2)};
  Tick();
  EXPECT_FALSE(State().Processing);
  ASSERT_GE(events.lines.size(), 2u);
  EXPECT_EQ(Strings(events.lines.end() - 2, events.lines.end()),
            (Strings{"alert Ataque Dos Detectado - Ip Bloqueda = 203.0.113.5",
                     "cut 203.0.113.5:2 to 7777 MaxConex"}))
      << "the failed pass ended early, and the cut it asked for is told all the same";

  onBalloon = nullptr;
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.5", 2), Conn("198.51.100.1", 3)};
  Tick();
  EXPECT_EQ(events.lines.back(), "total 3 'Total Conexiones =  3'");
}

TEST_F(EngineTest, NestedTicksDuringAPassCountExpiryOnly) {
  probe.online = true;
  State().BanTicks = 3;
  State().List1.Append("192.0.2.1");
  platform::SetYield([&] { Tick(); });  // one tick due at every yield
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.6", 2)};
  Tick();
  // The outer tick counts 1; the second of the five nested ones reaches 3 and releases.
  EXPECT_EQ(State().List1.Count(), 0);
  EXPECT_EQ(State().BanTickCount, 0);
  EXPECT_EQ(stack.fetches, 1);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(events.lines, (Strings{"lift 192.0.2.1 clock", "total 2 'Total Conexiones =  2'"}));
}

TEST_F(EngineTest, ANestedTickExpiresABanButFetchesNothing) {
  probe.online = true;
  State().List1.Append("203.0.113.9");
  State().List1.Append("198.51.100.1");
  State().BanTicks = 2;  // the outer tick counts 1, the nested one 2
  bool ticked = false;
  platform::SetYield([&] {
    if (ticked) return;
    ticked = true;
    Tick();
  });
  stack.rows = {Conn("203.0.113.9", 1), Conn("198.51.100.1", 2)};
  Tick();
  platform::SetYield(nullptr);
  EXPECT_EQ(stack.fetches, 1);
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(Texts(State().List1), Strings{"198.51.100.1"});
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{2})) << "the released address is no longer cut";
  EXPECT_EQ(events.lines, (Strings{"lift 203.0.113.9 clock", "cut 198.51.100.1:2 to 7777 banned",
                                   "total 2 'Total Conexiones =  2'"}))
      << "no second pass";
}

// What a pass bans reaches the firewall in one update after it, never from the ticks nested
// in it; an expiry also offline.
TEST_F(EngineTest, ThePassesBansReachTheFirewallInOneUpdateAfterThePass) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  probe.online = true;
  State().MaxConex = 2;
  State().BanTicks = 1000;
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
  EXPECT_EQ(InTheSet(), (std::set<std::string>{"203.0.113.9", "198.51.100.7"}));

  probe.online = false;
  State().BanTicks = State().BanTickCount + 1;
  Tick();
  EXPECT_EQ(Texts(State().List1), Strings{"198.51.100.7"});
  EXPECT_EQ(InTheSet(), std::set<std::string>{"198.51.100.7"});
}

// A ban or an unban reaches the kernel's set within the operation, running or paused: a
// paused guard's unbanned address connects at once, and its ban by hand is refused at once.
TEST_F(EngineTest, TheSetFollowsEachBanAndUnbanAtOncePausedOrNot) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    if (paused) {
      ASSERT_TRUE(engine->Pause());
    }
    ASSERT_TRUE(engine->Ban("203.0.113.9"));
    EXPECT_EQ(InTheSet(), std::set<std::string>{"203.0.113.9"});
    ASSERT_TRUE(engine->Ban("hola mundo"));
    ASSERT_TRUE(engine->Ban("198.51.100.7"));
    EXPECT_EQ(InTheSet(), (std::set<std::string>{"203.0.113.9", "198.51.100.7"}));
    ASSERT_TRUE(engine->UnbanRow(0));
    EXPECT_EQ(InTheSet(), std::set<std::string>{"198.51.100.7"});
    ASSERT_TRUE(engine->Unban("198.51.100.7"));
    ASSERT_TRUE(engine->Unban("hola mundo"));
    EXPECT_TRUE(InTheSet().empty());
    EXPECT_EQ(State().List1.Count(), 0);
  }
  EXPECT_EQ(firewall.updates.size(), 8u) << "one update per change of the set, none for the text";
}

// Held, the firewall waits for the release: many bans and unbans in a row reach the set in
// one update, and an inner hold's release does not send it early.
TEST_F(EngineTest, AHeldFirewallTakesTheChangesInOneUpdateAtTheRelease) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  const std::size_t before = firewall.updates.size();
  engine->HoldFirewall();
  engine->HoldFirewall();
  ASSERT_TRUE(engine->Ban("203.0.113.9", guard::BanKind::FromFleet));
  ASSERT_TRUE(engine->Ban("198.51.100.7", guard::BanKind::FromFleet));
  ASSERT_TRUE(engine->Ban("192.0.2.1", guard::BanKind::FromFleet));
  ASSERT_TRUE(engine->Unban("192.0.2.1", guard::LiftKind::FromFleet));
  EXPECT_EQ(State().List1.Count(), 2);
  engine->ReleaseFirewall();
  EXPECT_TRUE(InTheSet().empty());
  EXPECT_EQ(firewall.updates.size(), before);
  engine->ReleaseFirewall();
  EXPECT_EQ(InTheSet(), (std::set<std::string>{"203.0.113.9", "198.51.100.7"}));
  EXPECT_EQ(firewall.updates.size(), before + 1);
  engine->ReleaseFirewall();  // one release too many changes nothing
  ASSERT_TRUE(engine->Ban("192.0.2.2"));
  EXPECT_EQ(firewall.updates.size(), before + 2);
}

// Inside a pass the lists change at once, and the set when the pass has ended.
TEST_F(EngineTest, AnUnbanInsideAPassReachesTheSetWhenThePassEnds) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  ASSERT_TRUE(engine->Ban("203.0.113.9"));
  probe.online = true;
  stack.rows = {Conn("198.51.100.1", 1), Conn("198.51.100.2", 2)};
  bool unbanned = false;
  std::set<std::string> setRightAfter;
  platform::SetYield([&] {
    if (unbanned) return;
    unbanned = true;
    ASSERT_TRUE(engine->Unban("203.0.113.9"));
    setRightAfter = InTheSet();
  });
  Tick();
  platform::SetYield(nullptr);
  ASSERT_TRUE(unbanned);
  EXPECT_EQ(setRightAfter, std::set<std::string>{"203.0.113.9"});
  EXPECT_TRUE(InTheSet().empty());
}

struct RefusalCase {
  const char* name;
  std::function<guard::Result(guard::GuardEngine&)> operation;
  guard::Refusal refusal;
  bool paused = false;  // whether the engine is paused before the operation
};

class RefusalTest : public EngineTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused operation changes nothing and tells nobody.
TEST_P(RefusalTest, ChangesNothingAndTellsNothing) {
  engine->ApplySettings(Settings(100, 0, "203.0.113.0/24, 10.0.0.7"));
  ASSERT_TRUE(engine->Ban("1.1.1.1"));
  if (GetParam().paused) {
    ASSERT_TRUE(engine->Pause());
  }
  events.lines.clear();
  const guard::Status before = engine->Snapshot();
  const guard::Result result = GetParam().operation(*engine);
  EXPECT_FALSE(result);
  EXPECT_EQ(result.refusal, GetParam().refusal);
  EXPECT_EQ(engine->Snapshot().bans, before.bans);
  EXPECT_EQ(engine->IsPaused(), before.paused);
  EXPECT_TRUE(events.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RefusalTest,
    ::testing::Values(
        RefusalCase{"BanOfNothing", [](guard::GuardEngine& e) { return e.Ban(""); }, guard::Refusal::Empty},
        RefusalCase{"BanOfAnIgnoredAddress", [](guard::GuardEngine& e) { return e.Ban("203.0.113.200"); },
                    guard::Refusal::Ignored},
        RefusalCase{"UnbanOfAnAddressNotListed", [](guard::GuardEngine& e) { return e.Unban("2.2.2.2"); },
                    guard::Refusal::NotListed},
        RefusalCase{"UnbanOfNoRow", [](guard::GuardEngine& e) { return e.UnbanRow(-1); },
                    guard::Refusal::NotListed},
        RefusalCase{"UnbanOfARowPastTheEnd", [](guard::GuardEngine& e) { return e.UnbanRow(1); },
                    guard::Refusal::NotListed},
        RefusalCase{"ResumeWhileRunning", [](guard::GuardEngine& e) { return e.Resume(); },
                    guard::Refusal::NotPaused},
        RefusalCase{"PauseWhilePaused", [](guard::GuardEngine& e) { return e.Pause(); },
                    guard::Refusal::AlreadyPaused, true}),
    CaseName{});

// Paused, no tick expires a ban or runs a pass; the count of ticks stands and goes on after.
TEST_F(EngineTest, PauseStopsExpiryAndPassesAndResumeGoesOn) {
  probe.online = true;
  State().BanTicks = 5;
  ASSERT_TRUE(engine->Ban("192.0.2.1"));
  Tick(2);
  ASSERT_TRUE(engine->Pause());
  EXPECT_TRUE(engine->Snapshot().paused);
  const int fetches = stack.fetches;
  stack.rows = Flood(3);
  Tick(10);
  EXPECT_EQ(State().BanTickCount, 2);
  EXPECT_EQ(stack.fetches, fetches);
  ASSERT_TRUE(engine->Resume());
  Tick(2);
  EXPECT_EQ(State().BanTickCount, 4);
  EXPECT_EQ(events.lines, (Strings{"ban 192.0.2.1 by hand 03-07-2026 18:05:09 [192.0.2.1]", "paused",
                                   "resumed", "total 3 'Total Conexiones =  3'"}));
}

// A pass that bans: each event in the order the pass acted, the log line with the ban.
// The host makes the pass's cuts while it goes on: they are told once it has walked the
// table, in the order it asked for them, before its total line.
TEST_F(EngineTest, APassTellsItsAlertsAndBansThenItsCutsInOrder) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  probe.online = true;
  engine->ApplySettings(Settings(2));
  State().BlockPorts = 1;
  State().List5.Append("7777");
  stack.cutStatus = 0;
  stack.rows = {Conn("203.0.113.9", 1), Conn("198.51.100.3", 5, 22), Conn("203.0.113.9", 2),
                Conn("203.0.113.9", 3)};
  events.lines.clear();
  Tick();
  EXPECT_EQ(events.lines, (Strings{
                              "alert Ataque Dos Detectado - Ip Bloqueda = 203.0.113.9",
                              "ban 203.0.113.9 automatic 03-07-2026 18:05:09 7777 2 [203.0.113.9]",
                              "alert Ataque Dos Detectado - Ip Bloqueda = 203.0.113.9",
                              "cut 198.51.100.3:5 to 22 port blocked",
                              "cut 203.0.113.9:2 to 7777 MaxConex",
                              "cut 203.0.113.9:3 to 7777 banned",
                              "cut 203.0.113.9:3 to 7777 MaxConex",
                              "total 4 'Total Conexiones =  4'",
                          }));
  EXPECT_EQ(events.logLines, Strings{"203.0.113.9  03-07-2026  18:05:09  7777  2\r\n"});
  EXPECT_EQ(InTheSet(), std::set<std::string>{"203.0.113.9"});
}

// An IPv6 flood through the engine: banned as its /64, told with it, and refused by the
// IPv6 set, unless the /64 holds an address of IpsIgnoradas (the operator's own, beside
// the attacker): then the ban holds by cuts alone, and the operator still connects.
TEST_F(EngineTest, AnIpv6FloodIsBannedAsItsPrefixAndSparesIgnoredAddresses) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  probe.online = true;
  for (const char* ignored : {"", "2001:db8:1:2::7"}) {
    SCOPED_TRACE(ignored);
    guard::GuardSettings settings = Settings(2, 0, ignored);
    settings.ipv6 = true;
    settings.ipv6Prefix = 64;
    engine->ApplySettings(std::move(settings));
    State().List1.Clear();
    platform::Ipv6Bytes local{};
    local[15] = 1;
    stack.rows.clear();
    stack.rows6 = support::DualStackListeners({kGamePort});
    for (std::uint8_t host = 1; host <= 2; ++host) {
      platform::Ipv6Bytes remote = platform::ParseIpAddress("2001:db8:1:2::")->Bytes();
      remote[15] = host;
      // Other remote ports each time: another table, which the tick scans.
      const auto port = static_cast<std::uint16_t>(host + (*ignored == '\0' ? 0 : 10));
      stack.rows6.push_back({platform::kTcpEstablished, local, NetPort(kGamePort), remote, NetPort(port), 0});
    }
    events.lines.clear();
    Tick();
    EXPECT_EQ(Texts(State().List1), Strings{"2001:db8:1:2::/64"});
    EXPECT_NE(std::find(events.lines.begin(), events.lines.end(),
                        "alert Ataque Dos Detectado - Ip Bloqueda = 2001:db8:1:2::/64"),
              events.lines.end());
    const std::set<platform::IpAddress> refused =
        *ignored == '\0' ? std::set<platform::IpAddress>{*platform::ParseIpAddress("2001:db8:1:2::/64")}
                         : std::set<platform::IpAddress>{};
    EXPECT_EQ(firewall.set6, refused);
  }
}

// A cut the host refuses is told as refused, with its errno, and the ban stands.
TEST_F(EngineTest, ACutTheHostRefusesIsToldWithItsError) {
  probe.online = true;
  engine->ApplySettings(Settings(2));
  stack.cutStatus = EPERM;
  stack.rows = {Conn("203.0.113.9", 1), Conn("203.0.113.9", 2)};
  events.lines.clear();
  Tick();
  EXPECT_EQ(events.lines, (Strings{"alert Ataque Dos Detectado - Ip Bloqueda = 203.0.113.9",
                                   "ban 203.0.113.9 automatic 03-07-2026 18:05:09 7777 2 [203.0.113.9]",
                                   "cut refused 203.0.113.9:2 MaxConex " + std::to_string(EPERM),
                                   "total 2 'Total Conexiones =  2'"}));
  EXPECT_EQ(Texts(State().List1), Strings{"203.0.113.9"});
}

// A lost log line and a refused firewall update are told, and the ban stands; the firewall
// is tried again a few seconds later, and its recovery told.
// Paused, no tick runs and the bans stand on the firewall alone: it is still followed, and
// one out of use tried again.
TEST_F(EngineTest, APausedEnginesFirewallIsTriedAgain) {
  firewall.failure = EPERM;
  ASSERT_EQ(engine->StartFirewall(), EPERM);
  ASSERT_TRUE(engine->Pause());
  ASSERT_TRUE(engine->Ban("203.0.113.9"));
  firewall.failure = 0;
  steady += guard::FirewallKeeper::kRetryEvery;
  events.lines.clear();
  Tick();
  EXPECT_EQ(InTheSet(), std::set<std::string>{}) << "a tick of a paused engine did something";
  engine->FollowFirewall();
  EXPECT_EQ(InTheSet(), std::set<std::string>{"203.0.113.9"});
  EXPECT_EQ(events.lines, Strings{"firewall back"});
}

TEST_F(EngineTest, ALostLogLineAndARefusedUpdateAreToldAndTheBanStands) {
  engine.emplace(folder + "/missing", [this] { return now; });
  engine->UseFirewall(&firewall, [this] { return steady; });
  engine->Attach(events);
  engine->ApplySettings(Settings(2));
  ASSERT_EQ(engine->StartFirewall(), 0);
  firewall.failure = EIO;
  probe.online = true;
  stack.rows = {Conn("203.0.113.9", 1), Conn("203.0.113.9", 2)};
  events.lines.clear();
  Tick();
  const Strings expected{"log lost " + std::to_string(ENOENT),
                         "ban 203.0.113.9 automatic 03-07-2026 18:05:09 7777 2 [203.0.113.9]",
                         "firewall " + std::to_string(EIO)};
  Strings heard;
  for (const std::string& line : events.lines)
    if (line.rfind("cut", 0) != 0 && line.rfind("alert", 0) != 0 && line.rfind("total", 0) != 0)
      heard.push_back(line);
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(Texts(State().List1), Strings{"203.0.113.9"});
  firewall.failure = 0;
  Tick();
  EXPECT_EQ(InTheSet(), std::set<std::string>{}) << "tried again before its time";
  steady += guard::FirewallKeeper::kRetryEvery;
  events.lines.clear();
  Tick();
  EXPECT_EQ(InTheSet(), std::set<std::string>{"203.0.113.9"});
  EXPECT_EQ(events.lines, Strings{"firewall back"});
  EXPECT_TRUE(engine->Snapshot().firewallInUse);
}

TEST_F(EngineTest, TheSnapshotShowsWhatTheGuardDoes) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  engine->ApplySettings(Settings(7, 600));
  ASSERT_TRUE(engine->Ban("192.0.2.1"));
  ASSERT_TRUE(engine->Ban("192.0.2.2"));
  Tick(3);
  const guard::Status status = engine->Snapshot();
  EXPECT_TRUE(status.settingsApplied);
  EXPECT_FALSE(status.paused);
  EXPECT_FALSE(status.passRunning);
  EXPECT_EQ(status.maxConex, 7);
  EXPECT_EQ(status.banTicks, 600);
  EXPECT_EQ(status.banTickCount, 3);
  EXPECT_EQ(status.bans, (Strings{"192.0.2.1", "192.0.2.2"}));
  EXPECT_TRUE(status.firewallInUse);
  EXPECT_EQ(status.firewallError, 0);

  firewall.failure = EPERM;
  EXPECT_EQ(engine->StartFirewall(), EPERM);
  EXPECT_FALSE(engine->Snapshot().firewallInUse);
  EXPECT_EQ(engine->Snapshot().firewallError, EPERM);
}

// MaxConex comes from Config.ini to the pass through the settings and the engine alone.
TEST_F(EngineTest, MaxConexReachesThePassFromConfigIni) {
  {
    std::ofstream(std::filesystem::path(folder) / "Config.ini")
        << "[Configuracion]\r\nMaxConex=3\r\nMinBan=5\r\nNPermitidos=0\r\nBloquearpuertos=0\r\n";
  }
  const settings::LoadResult loaded = settings::LoadSettings(folder);
  ASSERT_EQ(loaded.outcome, settings::LoadOutcome::Loaded);
  engine->ApplySettings(guard::PrepareSettings(loaded.settings));
  EXPECT_EQ(events.lines.back(), "settings 3");
  probe.online = true;
  stack.rows = Flood(2);
  Tick();
  EXPECT_EQ(State().List1.Count(), 0);
  stack.rows = Flood(3);
  Tick();
  EXPECT_EQ(Texts(State().List1), Strings{"198.51.100.7"});
  EXPECT_EQ(engine->Snapshot().banTicks, 3000);
}

// The host's own addresses are passed over like the loopback's; one the kernel announced
// before the fetch counts as the host's for that very table.
TEST_F(EngineTest, TheHostsOwnAddressesAreNeverBannedNorInTheSet) {
  FakeHostAddresses host;
  host.Add("10.81.16.1");
  engine.emplace(folder, [this] { return now; });
  engine->UseHostAddresses(&host);
  engine->UseFirewall(&firewall, [this] { return steady; });
  engine->Attach(events);
  engine->ApplySettings(Settings(2));
  ASSERT_EQ(engine->StartFirewall(), 0);
  probe.online = true;
  host.Announce("10.81.16.2");
  stack.rows = Flood(5, "10.81.16.1");
  for (const auto& row : Flood(5, "10.81.16.2")) stack.rows.push_back(row);
  Tick();
  EXPECT_EQ(State().List1.Count(), 0);
  EXPECT_TRUE(stack.cuts.empty());

  ASSERT_TRUE(engine->Ban("10.81.16.1")) << "listed by hand, as the loopback's may be";
  EXPECT_TRUE(InTheSet().empty());
}

// Every attached observer hears; one detached hears no more.
TEST_F(EngineTest, EveryAttachedObserverHearsAndADetachedOneNoMore) {
  EventRecorder second;
  engine->Attach(second);
  ASSERT_TRUE(engine->Pause());
  engine->Detach(events);
  ASSERT_TRUE(engine->Resume());
  EXPECT_EQ(events.lines, Strings{"paused"});
  EXPECT_EQ(second.lines, (Strings{"paused", "resumed"}));
}

// Bans an earlier run left come back quietly: no log line or balloon, one event with those
// put back, each address once, none of IpsIgnoradas; the count as it was, the set at once,
// and their connections cut at the next tick that may scan.
struct RestoreCase {
  const char* name;
  Strings listed;  // on the list already
  Strings kept;
  Strings expected;
  std::size_t restored;
};

class RestoreTest : public EngineTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, PutsTheKeptListBackQuietly) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  engine->ApplySettings(Settings(100, 600, "10.0.0.0/8"));
  for (const std::string& text : GetParam().listed) State().List1.Append(text);
  events.lines.clear();
  std::vector<guard::RestoredBan> kept;
  for (const std::string& text : GetParam().kept) kept.push_back({text, guard::BanKind::ByHand, 1766690000});
  EXPECT_EQ(engine->RestoreBans(kept, 123), GetParam().restored);
  EXPECT_EQ(Texts(State().List1), GetParam().expected);
  EXPECT_EQ(State().BanTickCount, 123);
  Strings told;
  for (const std::string& text : GetParam().expected) {
    if (std::find(GetParam().listed.begin(), GetParam().listed.end(), text) == GetParam().listed.end()) {
      told.push_back(text);
    }
  }
  EXPECT_EQ(events.lines,
            told.empty() ? Strings{} : Strings{"restored " + Join(told) + " by hand 1766690000"});
  EXPECT_EQ(LogText(), "");
  EXPECT_EQ(InTheSet(), std::set<std::string>(GetParam().expected.begin(), GetParam().expected.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RestoreTest,
    ::testing::Values(
        RestoreCase{"InOrder", {}, {"203.0.113.9", "198.51.100.7"}, {"203.0.113.9", "198.51.100.7"}, 2},
        RestoreCase{"None", {}, {}, {}, 0},
        RestoreCase{"IgnoredLeftOut", {}, {"10.1.2.3", "203.0.113.9"}, {"203.0.113.9"}, 1},
        RestoreCase{"TwiceOnce", {}, {"203.0.113.9", "203.0.113.9"}, {"203.0.113.9"}, 1},
        RestoreCase{"ListedAlreadyOnce",
                    {"203.0.113.9"},
                    {"203.0.113.9", "198.51.100.7"},
                    {"203.0.113.9", "198.51.100.7"},
                    1},
        RestoreCase{"EmptyTextLeftOut", {}, {"", "203.0.113.9"}, {"203.0.113.9"}, 1}),
    CaseName{});

TEST_F(EngineTest, RestoredIpv6PrefixesOfIpsIgnoradasAreLeftOut) {
  engine->ApplySettings(Settings(100, 600, "2001:db8::/32"));
  engine->RestoreBans({{"2001:db8:1:2::/64", guard::BanKind::Automatic, 1},
                       {"2001:db9:1:2::/64", guard::BanKind::Automatic, 1},
                       {"2001:db8::7", guard::BanKind::ByHand, 1}},
                      0);
  EXPECT_EQ(Texts(State().List1), Strings{"2001:db9:1:2::/64"});
}

TEST_F(EngineTest, RestoredBansAreCutAtTheNextTickThatMayScan) {
  probe.online = true;
  stack.rows = {Conn("203.0.113.9", 1)};
  Tick();
  events.lines.clear();
  engine->RestoreBans({{"203.0.113.9", guard::BanKind::Automatic, 1}}, 0);
  Tick();  // the table has not changed, the restore asks for a pass
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{1}));
}

// One OnTicked for each tick the clock delivers, its pass and the ticks nested in it
// included; none before the settings, none while paused.
class TickCounter final : public guard::GuardObserver {
 public:
  void OnTicked(std::chrono::steady_clock::duration took) override {
    ++ticks;
    EXPECT_GE(took.count(), 0);
  }
  int ticks = 0;
};

TEST_F(EngineTest, EachTickOfTheClockIsToldOnceItEnds) {
  TickCounter counter;
  engine->Attach(counter);
  probe.online = true;
  platform::SetYield([&] { Tick(); });
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.6", 2)};
  Tick();
  platform::SetYield(nullptr);
  EXPECT_EQ(counter.ticks, 1) << "ticks nested in the pass are part of it";
  Tick(2);
  EXPECT_EQ(counter.ticks, 3);
  engine->Pause();
  Tick(2);
  EXPECT_EQ(counter.ticks, 3);
  engine->Detach(counter);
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

// A hand ban of an IPv6 address or prefix goes on the list in RFC 5952 text, host bits
// cleared, and reaches the IPv6 set; one that holds an address of IpsIgnoradas is refused.
TEST_F(EngineTest, BansByHandOfIpv6AddressesAndPrefixes) {
  ASSERT_EQ(engine->StartFirewall(), 0);
  engine->ApplySettings(Settings(100, 0, "2001:db8:7::5, 10.0.0.7"));
  struct Case {
    const char* typed;
    guard::Refusal refusal;
    const char* listed;
  };
  const Case cases[] = {
      {"2001:DB8:1:2:0:0:0:5", guard::Refusal::None, "2001:db8:1:2::5"},
      {"2001:db8:1:3::5/64", guard::Refusal::None, "2001:db8:1:3::/64"},
      {"2001:db8:7::5", guard::Refusal::Ignored, nullptr},
      {"2001:db8:7::/48", guard::Refusal::Ignored, nullptr},
      {"2001:db8::/32", guard::Refusal::Ignored, nullptr},
      {"2001:db8:8::/48", guard::Refusal::None, "2001:db8:8::/48"},
      {"10.0.0.0/8", guard::Refusal::None, "10.0.0.0/8"},
  };
  Strings listed;
  for (const Case& c : cases) {
    EXPECT_EQ(engine->Ban(c.typed).refusal, c.refusal) << c.typed;
    if (c.listed != nullptr) listed.push_back(c.listed);
  }
  EXPECT_EQ(Texts(State().List1), listed);
  std::set<platform::IpAddress> set6;
  for (const char* text : {"2001:db8:1:2::5", "2001:db8:1:3::/64", "2001:db8:8::/48"})
    set6.insert(*platform::ParseIpAddress(text));
  EXPECT_EQ(firewall.set6, set6);

  // Lifted whichever form it is typed in.
  EXPECT_TRUE(engine->Unban("2001:DB8:1:3:0::/64"));
  EXPECT_TRUE(engine->Unban("2001:db8:1:2:0:0:0:5"));
  EXPECT_EQ(Texts(State().List1), (Strings{"2001:db8:8::/48", "10.0.0.0/8"}));
  EXPECT_EQ(firewall.set6, std::set<platform::IpAddress>{*platform::ParseIpAddress("2001:db8:8::/48")});
}

// A lift names the address or prefix its ban was made for, so that a face that followed the
// ban (the fleet's ledger, the kernel's wake rules) can let go of it.
TEST_F(EngineTest, ALiftNamesWhatItsBanWasMadeFor) {
  struct Addresses final : guard::GuardObserver {
    void OnBanMade(const guard::BanMade& ban) override { made = ban.address; }
    void OnBanLifted(const guard::BanLifted& lift) override { lifted = lift.address; }
    std::optional<platform::IpAddress> made, lifted;
  } seen;
  engine->Attach(seen);
  for (const char* text :
       {"203.0.113.9", "2001:db8:1:2::5", "2001:db8:1:3::/64", "10.0.0.0/8", "no address"}) {
    seen.made.reset();
    seen.lifted.reset();
    ASSERT_TRUE(engine->Ban(text)) << text;
    ASSERT_TRUE(engine->Unban(text)) << text;
    EXPECT_EQ(seen.lifted, seen.made) << text;
    if (std::string_view(text).find(':') != std::string_view::npos) {
      EXPECT_TRUE(seen.lifted) << text;
    }
  }
  engine->Detach(seen);
}

}  // namespace
}  // namespace guard_test
