// One rule of what the guard acts on. Every case of one table runs through the scan pass over
// a table that holds it and through the urgency test the kernel asks of a new connection
// (with the kernel's own counted states): the pass acts on the case at once exactly when the
// connection is urgent, or the 10 ms promise breaks for a rule that one of them lacks.
#include "guard/connection_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection_rule_cases.h"
#include "guard/connection_urgency.h"
#include "guard/ignore_list.h"
#include "guard_fakes.h"
#include "platform/counted_states.h"

namespace guard_test {
namespace {

class RuleAgreement : public GuardFixture, public ::testing::WithParamInterface<RuleCase> {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    const RuleCase& c = GetParam();
    host.Add(kHost);
    host.Add(kOwn);
    state.Host = &host;
    state.MaxConex = kRuleMaxConex;
    state.Ignored = guard::ParseIgnoreList(kIgnored).addresses;
    state.BlockPorts = c.blockPorts;
    state.List5.Append(kRuleAllowedPort);
    state.List1.Append(kRuleOtherBan);
    if (c.banned) state.List1.Append(ModGetStack::IpToString(c.row.RemoteAddr));
    if (c.onlyThese) stack.rows6.clear();
    stack.rows6.insert(stack.rows6.end(), c.listeners6.begin(), c.listeners6.end());
    for (std::uint32_t k = 0; k < c.count; ++k) {
      platform::TcpExRow row = c.row;
      row.RemotePort = NetPort(static_cast<std::uint16_t>(1000 + k));
      table.push_back(row);
    }
    table.insert(table.end(), c.listeners.begin(), c.listeners.end());
  }

  FakeHostAddresses host;
  std::vector<platform::TcpExRow> table;
};

TEST_P(RuleAgreement, ThePassActsAtOnceExactlyWhenTheConnectionIsUrgent) {
  const RuleCase& c = GetParam();
  // The urgency is asked between passes, of the listeners the last pass found.
  Copy(table);
  guard::FindListeners(state);
  const guard::GuardUrgency urgency(state);
  const bool urgent = platform::IsCountedTableState(c.row.State) &&
                      urgency.IsUrgent(c.row.LocalAddr, c.row.LocalPort, c.row.RemoteAddr, c.count);

  const int bansBefore = state.List1.Count();
  Pass(table);
  const bool acted = !stack.cuts.empty() || state.List1.Count() != bansBefore;
  EXPECT_EQ(acted, c.acts) << "the pass";
  EXPECT_EQ(urgent, acted) << "the urgency test disagrees with the pass";
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleAgreement, ::testing::ValuesIn(RuleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& param) { return param.param.name; });

class RuleAgreement6 : public GuardFixture, public ::testing::WithParamInterface<RuleCase6> {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    const RuleCase6& c = GetParam();
    host.Add(kHost6);
    host.Add(kOwn6);
    state.Host = &host;
    state.MaxConex = kRuleMaxConex;
    state.Ipv6 = c.ipv6;
    state.Ipv6Prefix = kRulePrefix6;
    ModGetStack::CopyIpv6(c.ipv6, kRulePrefix6);
    state.Ignored = guard::ParseIgnoreList(std::string(kIgnored) + ", " + kIgnored6).addresses;
    state.BlockPorts = c.blockPorts;
    state.List5.Append(kRuleAllowedPort);
    state.List1.Append(kRuleOtherBan);
    if (!c.ban.empty()) state.List1.Append(c.ban);
    std::uint16_t remotePort = 1000;
    for (const platform::Ipv6Bytes& remote : Remotes6(c))
      stack.rows6.push_back({platform::kTcpEstablished, Bytes6(c.local), NetPort(c.localPort), remote,
                             NetPort(remotePort++), 0});
  }

  FakeHostAddresses host;
};

TEST_P(RuleAgreement6, ThePassActsAtOnceExactlyWhenTheConnectionIsUrgent) {
  const RuleCase6& c = GetParam();
  Copy({});
  guard::FindListeners(state);
  const guard::GuardUrgency urgency(state);
  const platform::Tcp6ExRow& row = stack.rows6.back();
  const bool urgent = urgency.IsUrgent6(row.LocalAddr, row.LocalPort, row.RemoteAddr, LastPrefixCount(c));

  const int bansBefore = state.List1.Count();
  Pass({});
  const bool acted = !stack.cuts6.empty() || state.List1.Count() != bansBefore;
  EXPECT_EQ(acted, c.acts) << "the pass";
  EXPECT_EQ(urgent, acted) << "the urgency test disagrees with the pass";
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleAgreement6, ::testing::ValuesIn(RuleCases6()),
                         [](const ::testing::TestParamInfo<RuleCase6>& param) { return param.param.name; });

// The state is read at each question: a ban made after the connection came counts.
TEST(GuardUrgency, AsksTheStateAsItIsNow) {
  guard::GuardState state;
  state.MaxConex = 5;
  state.Listening.AddV4(0, NetPort(kGamePort));
  const guard::GuardUrgency urgency(state);
  const platform::TcpExRow row = In(kClient);
  EXPECT_FALSE(urgency.IsUrgent(row.LocalAddr, row.LocalPort, row.RemoteAddr, 1));
  state.List1.Append(kClient);
  EXPECT_TRUE(urgency.IsUrgent(row.LocalAddr, row.LocalPort, row.RemoteAddr, 1));
}

}  // namespace
}  // namespace guard_test
