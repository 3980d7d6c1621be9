// One rule of what the guard acts on. Every case of one table runs through the scan pass over
// a table that holds it and through the urgency test the kernel asks of a new connection
// (with the kernel's own counted states): the pass acts on the case at once exactly when the
// connection is urgent, or the 10 ms promise breaks for a rule that one of them lacks.
#include "guard/connection_rule.h"

#include <gtest/gtest.h>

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
