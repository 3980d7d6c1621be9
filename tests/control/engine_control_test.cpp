// The control commands on a real guard engine (scripted stack, recording firewall): each is
// the engine's operation with the window's refusals, reload keeps bans and table while the
// settings change (and a file start-up would refuse changes nothing), and what bans and
// status show follows the engine's events and its clock.
#include "control/engine_control.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "guard/guard_fakes.h"
#include "support/recording_firewall.h"

namespace {

using Strings = std::vector<std::string>;

guard::GuardSettings Settings(std::int32_t maxConex, std::int32_t banTicks, const char* ignored = "") {
  guard::GuardSettings settings;
  settings.maxConex = maxConex;
  settings.banTicks = banTicks;
  settings.ignored = guard::ParseIgnoreList(ignored);
  return settings;
}

class EngineControlTest : public guard_test::GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    probe.online = false;  // the clock alone, unless a test wants passes
    engine.emplace(folder, [this] { return now; });
    engine->UseFirewall(&firewall);
    madeAt = std::time(nullptr);
    ASSERT_EQ(engine->StartFirewall(), 0);
    engine->ApplySettings(Settings(20, 5, "192.168.0.0/16"));
    control.emplace(
        *engine, control::GuardFacts{"1.0.0", folder, "velmora-test", 0, [] { return std::string("text"); }},
        [this] { return wallClock; });
  }
  void TearDown() override {
    control.reset();
    engine.reset();
    GuardFixture::TearDown();
  }
  void WriteConfig(const std::string& body) {
    std::ofstream(folder + "/Config.ini") << "[Configuracion]\n" << body;
  }
  void Tick(int times) {
    for (int k = 0; k < times; ++k) engine->Tick();
  }
  Strings Bans() {
    Strings texts;
    for (const control::BanReport& ban : control->Bans()) texts.push_back(ban.entry);
    return texts;
  }

  support::RecordingFirewall firewall;
  std::time_t madeAt = 0;  // just before the firewall's table was made
  std::optional<guard::GuardEngine> engine;
  std::optional<control::EngineControl> control;
  std::time_t wallClock = 1766685900;
};

TEST_F(EngineControlTest, CommandsAreTheEnginesOperationsWithTheWindowsRefusals) {
  struct Case {
    const char* what;
    std::function<control::Outcome(control::EngineControl&)> run;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"a ban", [](control::EngineControl& c) { return c.Ban("203.0.113.9"); }, ""},
      {"an address of IpsIgnoradas", [](control::EngineControl& c) { return c.Ban("192.168.4.4"); },
       "Esa Ip esta en IpsIgnoradas: no se puede banear"},
      {"an unban", [](control::EngineControl& c) { return c.Unban("203.0.113.9"); }, ""},
      {"an unban of what is not listed", [](control::EngineControl& c) { return c.Unban("203.0.113.9"); },
       "\"203.0.113.9\" is not on the ban list"},
      {"a pause", [](control::EngineControl& c) { return c.Pause(); }, ""},
      {"a second pause", [](control::EngineControl& c) { return c.Pause(); }, "the guard is paused already"},
      {"a resume", [](control::EngineControl& c) { return c.Resume(); }, ""},
      {"a second resume", [](control::EngineControl& c) { return c.Resume(); }, "the guard is not paused"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(*control).refusal, c.refusal) << c.what;
  EXPECT_TRUE(firewall.set.empty());
  EXPECT_EQ(firewall.updates.size(), 2U) << "the ban and the unban reached the set at once";
}

// unban --flota reaches the fleet when one runs, is refused without one, and the status
// carries the fleet's report only when there is a fleet.
TEST_F(EngineControlTest, UnbanEverywhereGoesToTheFleet) {
  EXPECT_NE(control->UnbanEverywhere("203.0.113.9").refusal.find("no fleet"), std::string::npos);
  EXPECT_FALSE(control->Status().fleet.has_value());

  Strings lifted;
  control::FleetReport report;
  report.connected = true;
  report.held = 3;
  control->UseFleet({[&lifted](const std::string& text) {
                       lifted.push_back(text);
                       return text != "not an address";
                     },
                     [&report] { return std::optional<control::FleetReport>(report); },
                     {}});
  EXPECT_EQ(control->UnbanEverywhere("203.0.113.9").refusal, "");
  EXPECT_NE(control->UnbanEverywhere("not an address").refusal.find("is no address"), std::string::npos);
  EXPECT_EQ(lifted, Strings({"203.0.113.9", "not an address"}));
  ASSERT_TRUE(control->Status().fleet.has_value());
  EXPECT_EQ(control->Status().fleet->held, 3U);
}

// A reload hands the fleet the settings it read, for it to follow (or stop, or start).
TEST_F(EngineControlTest, AReloadHandsTheFleetItsKeys) {
  Strings followed;
  control->UseFleet(
      {{},
       [] { return std::optional<control::FleetReport>(); },
       [&followed](const settings::Settings& loaded) { followed.push_back(loaded.FleetServers); }});
  WriteConfig("MaxConex=5\nFlota=nats://10.0.0.10:4222\n");
  ASSERT_TRUE(control->Reload().Done());
  WriteConfig("MaxConex=5\n");
  ASSERT_TRUE(control->Reload().Done());
  EXPECT_EQ(followed, Strings({"nats://10.0.0.10:4222", ""}));
  EXPECT_NE(control->UnbanEverywhere("203.0.113.9").refusal.find("no fleet"), std::string::npos);
}

TEST_F(EngineControlTest, BansSayHowWhenAndTheTimeLeftOnTheClock) {
  ASSERT_TRUE(control->Ban("203.0.113.9").Done());
  wallClock += 2;
  ASSERT_TRUE(engine->Ban("198.51.100.7", guard::BanKind::Automatic));
  engine->State().List1.Append("restored");  // on the list with no event heard
  Tick(3);
  const std::vector<control::BanReport> bans = control->Bans();
  ASSERT_EQ(bans.size(), 3U);
  // Ticks of 10 ms: the oldest goes 5 - 3 ticks from now, each next one 5 ticks later.
  EXPECT_EQ(bans[0].how, control::BanHow::ByHand);
  EXPECT_EQ(bans[0].since, 1766685900);
  EXPECT_EQ(bans[0].leftMs, 20);
  EXPECT_EQ(bans[1].how, control::BanHow::Automatic);
  EXPECT_EQ(bans[1].since, 1766685902);
  EXPECT_EQ(bans[1].leftMs, 70);
  EXPECT_EQ(bans[2].how, control::BanHow::Unknown);
  EXPECT_EQ(bans[2].since, std::nullopt);
  EXPECT_EQ(bans[2].leftMs, 120);

  Tick(2);  // the clock lifts the oldest
  const std::vector<control::BanReport> after = control->Bans();
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[0].entry, "198.51.100.7");
  EXPECT_EQ(after[0].how, control::BanHow::Automatic);
  EXPECT_EQ(after[0].leftMs, 50);

  // A MinBan below one tick: the clock lifts nothing.
  engine->ApplySettings(Settings(20, 0));
  EXPECT_EQ(control->Bans()[0].leftMs, std::nullopt);
}

// A ban an earlier run kept shows how and when it was made then, not when it came back.
TEST_F(EngineControlTest, KeptBansSayHowAndWhenTheEarlierRunMadeThem) {
  engine->RestoreBans({{"203.0.113.9", guard::BanKind::Automatic, 1766600000},
                       {"198.51.100.7", guard::BanKind::ByHand, 1766600100}},
                      0);
  const std::vector<control::BanReport> bans = control->Bans();
  ASSERT_EQ(bans.size(), 2U);
  EXPECT_EQ(bans[0].how, control::BanHow::Automatic);
  EXPECT_EQ(bans[0].since, 1766600000);
  EXPECT_EQ(bans[1].how, control::BanHow::ByHand);
  EXPECT_EQ(bans[1].since, 1766600100);
  EXPECT_EQ(control->Metrics(), "text");
}

TEST_F(EngineControlTest, ReloadAppliesTheFileAndKeepsBansCountsAndTable) {
  ASSERT_TRUE(control->Ban("203.0.113.9").Done());
  Tick(3);
  ASSERT_TRUE(control->Pause().Done());
  WriteConfig("MaxConex=5\nMinBan=1\nNPermitidos=1\nPuerto1=7777\nCortafuegos=0\nIpsIgnoradas=10.0.0.0/8\n");
  ASSERT_TRUE(control->Reload().Done());
  EXPECT_EQ(Bans(), Strings{"203.0.113.9"});
  EXPECT_EQ(engine->State().BanTickCount, 3);
  EXPECT_EQ(engine->State().MaxConex, 5);
  EXPECT_EQ(engine->State().BanTicks, 600);
  EXPECT_EQ(engine->State().List5.Count(), 1);
  EXPECT_TRUE(engine->State().ScanRequested) << "standing connections are judged under the new rules";
  EXPECT_EQ(firewall.removes, 1) << "Cortafuegos=0 takes the table away";
  EXPECT_FALSE(control->Status().firewall);
  EXPECT_EQ(control->Status().ignored, Strings{"10.0.0.0/8"});

  // Turned on again while paused: a new table that refuses the bans standing, at once.
  WriteConfig("MaxConex=5\nMinBan=1\nCortafuegos=1\n");
  ASSERT_TRUE(control->Reload().Done());
  EXPECT_EQ(firewall.creates, 2);
  EXPECT_EQ(firewall.set.size(), 1U);
  EXPECT_TRUE(control->Status().firewall);
  EXPECT_TRUE(engine->IsPaused());
}

TEST_F(EngineControlTest, ReloadSaysWhatStartUpWouldHaveWarnedOf) {
  struct Case {
    const char* what;
    std::string body;
    Strings notes;
  };
  const std::vector<Case> cases = {
      {"a sound file", "MaxConex=5\nIpsIgnoradas=10.0.0.0/8\n", {}},
      {"MaxConex below 2",
       "MaxConex=1\n",
       {"MaxConex = 1: toda Ip con 2 conexiones a un puerto sera baneada"}},
      {"no MaxConex",
       "MinBan=1\n",
       {"Falta MaxConex en [Configuracion]: toda Ip con 2 conexiones a un puerto sera baneada"}},
      {"a word for Cortafuegos",
       "MaxConex=5\nCortafuegos=off\n",
       {"Cortafuegos = \"off\" no es un numero: el cortafuegos sigue activo"}},
      {"entries left out",
       "MaxConex=5\nIpsIgnoradas=10.1.2.3/8, localhost, 10.0.0.0/8\n",
       {"IpsIgnoradas: \"10.1.2.3/8\" no es un rango",
        "IpsIgnoradas: \"localhost\" no es una Ip ni un rango"}},
      {"every address left alone",
       "MaxConex=5\nIpsIgnoradas=0.0.0.0/0\n",
       {"IpsIgnoradas abarca todas las Ips: no se vigila ninguna"}},
  };
  for (const Case& c : cases) {
    WriteConfig(c.body);
    const control::Outcome outcome = control->Reload();
    EXPECT_TRUE(outcome.Done()) << c.what << ": the file loads, as at start";
    EXPECT_EQ(outcome.notes, c.notes) << c.what;
  }
  // A firewall that cannot be made when the reload turns it on again.
  WriteConfig("MaxConex=5\nCortafuegos=0\n");
  ASSERT_TRUE(control->Reload().Done());
  firewall.failure = EPERM;
  WriteConfig("MaxConex=5\n");
  EXPECT_EQ(control->Reload().notes,
            Strings{"Sin permiso para usar el cortafuegos (" + std::string(std::strerror(EPERM)) + ")"});
  std::filesystem::remove_all(folder + "/Config.ini");
}

TEST_F(EngineControlTest, AFileStartUpWouldRefuseChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}, "No se encontro el archivo de configuración"},
      {"too large",
       [](const std::string& path) {
         std::ofstream(path) << "[Configuracion]\nMaxConex=3\n" << std::string(1U << 20U, ';');
       },
       "El archivo de configuración pasa de 1 MiB"},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "No se encontro el archivo de configuración"},
  };
  ASSERT_TRUE(control->Ban("203.0.113.9").Done());
  for (const Case& c : cases) {
    const std::string path = folder + "/Config.ini";
    std::filesystem::remove_all(path);
    c.make(path);
    const control::Outcome outcome = control->Reload();
    EXPECT_EQ(outcome.refusal.rfind(c.refusal, 0), 0U) << c.what << ": " << outcome.refusal;
    EXPECT_NE(outcome.refusal.find(path), std::string::npos) << c.what << ": the refusal names the file";
    EXPECT_EQ(engine->State().MaxConex, 20) << c.what;
    EXPECT_EQ(Bans(), Strings{"203.0.113.9"}) << c.what;
    EXPECT_EQ(firewall.set.size(), 1U) << c.what;
  }
  std::filesystem::remove_all(folder + "/Config.ini");
}

TEST_F(EngineControlTest, StatusShowsTheSettingsInForceAndWhatIsInUse) {
  engine->ApplySettings(Settings(20, 5, "10.0.0.0/24, 10.0.1.0/24, 10.9.0.1, 10.9.0.2, 203.0.113.5"));
  ASSERT_TRUE(control->Ban("203.0.113.9").Done());
  const control::StatusReport status = control->Status();
  EXPECT_EQ(status.version, "1.0.0");
  EXPECT_FALSE(status.paused);
  EXPECT_EQ(status.since, 1766685900);
  EXPECT_EQ(status.maxConex, 20);
  EXPECT_EQ(status.ignored, (Strings{"10.0.0.0/23", "10.9.0.1", "10.9.0.2", "203.0.113.5"}));
  EXPECT_EQ(status.bans, 1U);
  EXPECT_TRUE(status.firewall);
  EXPECT_EQ(status.firewallDetail, "table inet velmora-test");
  // In use since the fixture made the table, a moment ago by the system's clock.
  ASSERT_TRUE(status.firewallSince.has_value());
  EXPECT_LE(*status.firewallSince, std::time(nullptr));
  EXPECT_GE(*status.firewallSince, madeAt);
  EXPECT_TRUE(status.changeWatch);
  wallClock += 60;
  ASSERT_TRUE(control->Pause().Done());
  EXPECT_EQ(control->Status().since, 1766685960) << "paused since the pause";
}

TEST_F(EngineControlTest, ConnectionsLargestCountsFirst) {
  guard::GuardState& tally = engine->State();
  for (const auto& [address, port, count] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"198.51.100.1", "7777", "3"}, {"203.0.113.9", "7777", "19"}, {"198.51.100.2", "27015", "3"}}) {
    tally.List2.Append(address);
    tally.List3.Append(port);
    tally.List4.Append(count);
  }
  const std::vector<control::TallyReport> rows = control->Connections();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].address, "203.0.113.9");
  EXPECT_EQ(rows[0].count, 19);
  EXPECT_EQ(rows[1].address, "198.51.100.1") << "equal counts keep the tally's order";
  EXPECT_EQ(rows[2].port, "27015");
}

}  // namespace
