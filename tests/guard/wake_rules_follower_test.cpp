// What the stack hears from the follower of the engine: every address that comes onto the
// ban list or leaves it (restored ones too), once however many entries hold it, and the
// settings as the pass reads them.
#include "guard/wake_rules_follower.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "guard/guard_engine.h"
#include "guard_fakes.h"

namespace guard_test {
namespace {

using Strings = std::vector<std::string>;

// A stack that only hears.
class ListeningStack final : public platform::TcpStack {
 public:
  int AllocateAndGetTcpExTableFromStack(std::uint8_t** table) override {
    *table = nullptr;
    return ENOSYS;
  }
  void FreeTable(std::uint8_t*) override {}
  std::uint64_t TableFingerprint(const std::uint8_t*) const override { return 0; }
  void ResolveOwners(std::uint8_t*) override {}
  int SetTcpEntry(const platform::TcpRow&, std::uint32_t) override { return ENOENT; }

  void FollowUrgency(const platform::UrgencyRules& rules) override {
    std::string line = "rules " + std::to_string(rules.MaxConex) + (rules.BlockPorts ? " blocking" : "");
    for (const std::uint16_t port : rules.AllowedPorts) line += " " + std::to_string(port);
    heard.push_back(line);
  }
  void FollowBan(const platform::IpAddress& address, bool banned) override {
    heard.push_back((banned ? "ban " : "lift ") + address.Text());
  }

  Strings heard;
};

class FollowerTest : public GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    engine.emplace(folder, [this] { return now; });
    engine->Attach(follower);
    probe.online = false;  // the clock alone
  }
  void TearDown() override {
    engine.reset();
    GuardFixture::TearDown();
  }

  ListeningStack listening;
  guard::WakeRulesFollower follower{listening};
  std::optional<guard::GuardEngine> engine;
};

TEST_F(FollowerTest, TellsEachBannedAddressWhenItsFirstEntryComesAndItsLastGoes) {
  guard::GuardSettings settings;
  settings.maxConex = 5;
  settings.banTicks = 2;
  engine->ApplySettings(settings);
  ASSERT_TRUE(engine->Ban("192.0.2.1"));
  ASSERT_TRUE(engine->Ban("192.0.2.1"));
  ASSERT_TRUE(engine->Ban("no address"));
  ASSERT_TRUE(engine->Ban("2001:db8::7"));
  ASSERT_TRUE(engine->Unban("no address"));
  engine->Tick(2);  // the clock lifts the first entry of 192.0.2.1: another still holds it
  ASSERT_TRUE(engine->UnbanRow(0));
  ASSERT_TRUE(engine->Unban("2001:db8::7"));
  // Bans kept from an earlier run come back together.
  engine->RestoreBans(
      {{"198.51.100.4", guard::BanKind::Automatic, 1}, {"kept text", guard::BanKind::ByHand, 1}}, 0);
  ASSERT_TRUE(engine->Unban("198.51.100.4"));
  // An IPv6 prefix, listed in its one form.
  ASSERT_TRUE(engine->Ban("2001:db8:1:2::5/64"));
  ASSERT_TRUE(engine->Unban("2001:db8:1:2::/64"));
  EXPECT_EQ(listening.heard, (Strings{"rules 5", "ban 192.0.2.1", "ban 2001:db8::7", "lift 192.0.2.1",
                                      "lift 2001:db8::7", "ban 198.51.100.4", "lift 198.51.100.4",
                                      "ban 2001:db8:1:2::/64", "lift 2001:db8:1:2::/64"}));
}

struct PortsCase {
  const char* name;
  std::int16_t blockPorts;
  Strings allowed;
  const char* heard;
};

class FollowerPortsTest : public FollowerTest, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(FollowerPortsTest, AllowsThePortsThePassWouldAllow) {
  guard::GuardSettings settings;
  settings.maxConex = 3;
  settings.blockPorts = GetParam().blockPorts;
  settings.allowedPorts = GetParam().allowed;
  engine->ApplySettings(settings);
  EXPECT_EQ(listening.heard, (Strings{GetParam().heard}));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, FollowerPortsTest,
    ::testing::Values(PortsCase{"Blocking", 1, {"7777", "27015"}, "rules 3 blocking 7777 27015"},
                      PortsCase{"OnlyOneTurnsItOn", 2, {"7777"}, "rules 3 7777"},
                      // The pass compares the port's decimal text with each entry's.
                      PortsCase{"EntriesThatAreNoPortTextAllowNothing",
                                1,
                                {"07777", " 80", "65536", "-1", "http", "", "0"},
                                "rules 3 blocking 0"}),
    [](const ::testing::TestParamInfo<PortsCase>& param) { return param.param.name; });

}  // namespace
}  // namespace guard_test
