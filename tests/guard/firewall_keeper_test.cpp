#include "guard/firewall_keeper.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "guard/ipv4_text.h"
#include "support/recording_firewall.h"

namespace guard {
void PrintTo(const FirewallNews& news, std::ostream* out) {
  *out << (news.kind == FirewallNews::Kind::Failed ? "Failed(" + std::to_string(news.error) + ")"
                                                   : "Recovered");
}
}  // namespace guard

namespace guard_test {
namespace {

using guard::FirewallKeeper;
using guard::FirewallNews;
using Kind = FirewallNews::Kind;
using std::chrono::seconds;

std::uint32_t Addr(const char* dotted) { return *guard::ParseIpv4(dotted); }

class OwnAddresses final : public platform::HostAddresses {
 public:
  bool IsOwn(const platform::IpAddress& address) const override { return own.count(address.Text()) != 0; }
  std::set<std::string> own;
};

// The keeper over a recording firewall, with clocks the test moves.
class Keeper {
 public:
  Keeper()
      : keeper(
            firewall, [this](const FirewallNews& news) { told.push_back(news); }, &own,
            [this] { return steady; }, [this] { return wall; }) {}
  void Pass(seconds time) {
    steady += time;
    wall += time;
  }

  support::RecordingFirewall firewall;
  OwnAddresses own;
  std::chrono::steady_clock::time_point steady{seconds(1000)};
  std::chrono::system_clock::time_point wall{seconds(1'700'000'000)};
  std::vector<FirewallNews> told;
  guard::TextList bans;
  FirewallKeeper keeper;
};

// One step of a run: time passes, the firewall starts or stops failing, a ban may join the
// list, then Follow; what the keeper must then have done.
struct Step {
  int after_s;
  int failure;
  const char* ban;  // or null
  bool in_use;
  int creates;                     // in all, the start's included
  std::vector<FirewallNews> told;  // in all
};

struct Run {
  const char* name;
  int start_failure;
  std::vector<Step> steps;
};
void PrintTo(const Run& run, std::ostream* out) { *out << run.name; }

class FirewallKeeperRuns : public testing::TestWithParam<Run> {};

TEST_P(FirewallKeeperRuns, TryAgainEveryFewSecondsAndTellEachChangeOnce) {
  Keeper k;
  k.bans.Append("203.0.113.9");
  k.firewall.failure = GetParam().start_failure;
  EXPECT_EQ(k.keeper.Start(k.bans), GetParam().start_failure);
  EXPECT_TRUE(k.told.empty()) << "the start-up says its failure itself";
  int step = 0;
  for (const Step& s : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++step));
    k.Pass(seconds(s.after_s));
    k.firewall.failure = s.failure;
    if (s.ban != nullptr) k.bans.Append(s.ban);
    k.keeper.Follow(k.bans);
    EXPECT_EQ(k.keeper.State().inUse, s.in_use);
    EXPECT_EQ(k.keeper.State().error, s.in_use ? 0 : s.failure == 0 ? k.keeper.State().error : s.failure);
    EXPECT_EQ(k.firewall.creates, s.creates);
    EXPECT_EQ(k.told, s.told);
  }
  // However it went, once it works the set holds every address of the list.
  std::set<std::uint32_t> listed;
  for (int i = 0; i < k.bans.Count(); ++i) listed.insert(Addr(k.bans.Text(i).c_str()));
  if (k.keeper.State().inUse) {
    EXPECT_EQ(k.firewall.set, listed);
  }
}

const FirewallNews kBack{Kind::Recovered};
FirewallNews Failed(int error) { return {Kind::Failed, error}; }

INSTANTIATE_TEST_SUITE_P(
    Runs, FirewallKeeperRuns,
    testing::Values(Run{"ATableMissingAtStartComesBack",
                        EPERM,
                        {{1, EPERM, nullptr, false, 1, {}},
                         {4, EPERM, nullptr, false, 2, {}},  // five seconds after the start; said at start
                         {3, 0, "198.51.100.7", false, 2, {}},
                         {2, 0, nullptr, true, 3, {kBack}},
                         {5, 0, nullptr, true, 3, {kBack}}}},
                    Run{"EveryOtherErrorWhileDownIsTold",
                        ENOENT,
                        {{5, EPERM, nullptr, false, 2, {Failed(EPERM)}},
                         {5, ENOENT, nullptr, false, 3, {Failed(EPERM)}},
                         {5, EPERM, nullptr, false, 4, {Failed(EPERM)}},
                         {5, 0, nullptr, true, 5, {Failed(EPERM), kBack}}}},
                    Run{"AFailedUpdateIsTriedAgainWithAFreshTable",
                        0,
                        {{1, ENOBUFS, "198.51.100.7", false, 1, {Failed(ENOBUFS)}},
                         {1, 0, "192.0.2.1", false, 1, {Failed(ENOBUFS)}},
                         {4, 0, nullptr, true, 2, {Failed(ENOBUFS), kBack}}}},
                    Run{"TheSameFailureAfterARecoveryIsToldAgain",
                        0,
                        {{1, ENOBUFS, "198.51.100.7", false, 1, {Failed(ENOBUFS)}},
                         {5, 0, nullptr, true, 2, {Failed(ENOBUFS), kBack}},
                         {1, ENOBUFS, "192.0.2.1", false, 2, {Failed(ENOBUFS), kBack, Failed(ENOBUFS)}},
                         {5, 0, nullptr, true, 3, {Failed(ENOBUFS), kBack, Failed(ENOBUFS), kBack}}}},
                    Run{"AnUnchangedListAsksNothing", 0, {{60, ENOBUFS, nullptr, true, 1, {}}}}),
    [](const testing::TestParamInfo<Run>& param) { return param.param.name; });

// Each update of the set is timed on the keeper's clock, from the comparison to the
// kernel's answer: the start's first fill, an IPv6 prefix, a refused update too; a Follow
// that sends nothing (the list unchanged, or changed by text that is no address) is none.
TEST(FirewallKeeper, TimesEachUpdateThatWentOut) {
  struct Update {
    const char* ban;  // joins the list before the Follow; null: the list stays
    int failure;
    int takes_ms;  // how long the kernel takes, when it is asked
    std::uint64_t count;
    int last_ms, longest_ms, total_ms;
  };
  const Update steps[] = {
      {nullptr, 0, 9, 1, 4, 4, 4},  // the list as the start filled it, unchanged
      {"192.0.2.2", 0, 12, 2, 12, 12, 16},
      {"hola mundo", 0, 7, 2, 12, 12, 16},
      {"192.0.2.3", 0, 3, 3, 3, 12, 19},
      {"2001:db8:1:2::/64", 0, 6, 4, 6, 12, 25},
      {"192.0.2.4", ENOBUFS, 5, 5, 5, 12, 30},
  };
  using std::chrono::milliseconds;
  Keeper k;
  int takes_ms = 4;
  k.firewall.onUpdate = [&] { k.steady += milliseconds(takes_ms); };
  k.bans.Append("192.0.2.1");
  ASSERT_EQ(k.keeper.Start(k.bans), 0);
  for (const Update& step : steps) {
    SCOPED_TRACE(step.ban != nullptr ? step.ban : "(none)");
    if (step.ban != nullptr) k.bans.Append(step.ban);
    k.firewall.failure = step.failure;
    takes_ms = step.takes_ms;
    k.keeper.Follow(k.bans);
    const guard::SetUpdateTimes& times = k.keeper.State().updates;
    EXPECT_EQ(times.count, step.count);
    EXPECT_EQ(times.last, milliseconds(step.last_ms));
    EXPECT_EQ(times.longest, milliseconds(step.longest_ms));
    EXPECT_EQ(times.total, milliseconds(step.total_ms));
  }
  EXPECT_FALSE(k.keeper.State().inUse) << "the refused update took the firewall out of use";
}

TEST(FirewallKeeper, SaysSinceWhen) {
  Keeper k;
  k.firewall.failure = EBUSY;
  const auto started = k.wall;
  k.keeper.Start(k.bans);
  EXPECT_EQ(k.keeper.State().since, started);
  k.Pass(seconds(5));
  k.firewall.failure = EPERM;
  k.keeper.Follow(k.bans);
  EXPECT_EQ(k.keeper.State().since, started) << "still out of use since the start";
  k.Pass(seconds(5));
  k.firewall.failure = 0;
  k.keeper.Follow(k.bans);
  EXPECT_EQ(k.keeper.State().since, k.wall);
}

TEST(FirewallKeeper, TheHostsOwnAddressesNeverReachTheSet) {
  Keeper k;
  k.own.own = {"10.81.16.1"};
  for (const char* ban : {"10.81.16.1", "203.0.113.9", "127.0.0.1"}) k.bans.Append(ban);
  ASSERT_EQ(k.keeper.Start(k.bans), 0);
  EXPECT_EQ(k.firewall.set, (std::set<std::uint32_t>{Addr("203.0.113.9")}));
}

TEST(FirewallKeeper, StopRemovesOnlyATableItMade) {
  Keeper k;
  k.firewall.failure = EPERM;
  k.keeper.Start(k.bans);
  k.keeper.Stop();
  EXPECT_EQ(k.firewall.removes, 0);
  k.firewall.failure = 0;
  k.keeper.Start(k.bans);
  k.keeper.Stop();
  EXPECT_EQ(k.firewall.removes, 1);
  k.Pass(seconds(10));
  k.keeper.Follow(k.bans);
  EXPECT_EQ(k.firewall.creates, 2) << "a stopped keeper makes no table";
}

}  // namespace
}  // namespace guard_test
