#include "guard/connection_cutter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "guard/connection_snapshot.h"
#include "guard_fakes.h"

namespace guard_test {
namespace {

using ModGetStack::Connections;

// Rows whose fields take the edges of their range, each field a value of its own.
std::vector<platform::TcpExRow> EdgeRows() {
  std::vector<platform::TcpExRow> table;
  for (const std::uint32_t value :
       {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, Addr("10.0.0.200"), 0x0000FFFFu, 0x12345678u}) {
    table.push_back({platform::kTcpEstablished, value, value ^ 0x1u, ~value, value ^ 0x80000001u, 0});
  }
  return table;
}

void ExpectRequestFor(const platform::TcpRow& cut, const platform::TcpExRow& row, std::size_t i) {
  EXPECT_EQ(cut.State, 12u) << i;
  EXPECT_EQ(cut.LocalAddr, row.LocalAddr) << i;
  EXPECT_EQ(cut.LocalPort, row.LocalPort) << i;
  EXPECT_EQ(cut.RemoteAddr, row.RemoteAddr) << i;
  EXPECT_EQ(cut.RemotePort, row.RemotePort) << i;
}

TEST_F(GuardFixture, CopiedSlotIsSentAsItsRowAndNamesThatRow) {
  const std::vector<platform::TcpExRow> table = EdgeRows();
  Copy(table);
  for (std::size_t i = 0; i < table.size(); ++i) {
    ASSERT_TRUE(CutSlot(static_cast<std::int32_t>(i)));
    ExpectRequestFor(stack.cuts.back(), table[i], i);
    EXPECT_EQ(stack.cutTableRows.back(), i);
  }
}

// A slot the last copy left alone goes the long way, through its texts; the stack must
// then find the row itself.
TEST_F(GuardFixture, StaleSlotsRawFieldsRoundTripToTheExactValues) {
  std::vector<platform::TcpExRow> table = EdgeRows();
  table.insert(table.begin(), Conn("203.0.113.1", 1000));
  Copy(table);
  Copy({Conn("203.0.113.2", 2000)});
  for (std::size_t i = 1; i < table.size(); ++i) {
    ASSERT_TRUE(CutSlot(static_cast<std::int32_t>(i)));
    ExpectRequestFor(stack.cuts.back(), table[i], i);
    EXPECT_EQ(stack.cutTableRows.back(), platform::kUnknownRow);
  }
}

// Two copies, the second one row shorter: slot 1 is left from the first.
void CopyTwiceLeavingSlotOneStale(ScriptedTcpStack& stack) {
  stack.rows = Flood(2);
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  stack.rows = Flood(1, "198.51.100.9");
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
}

TEST_F(GuardFixture, CutterRefusesSlotsItCannotTurnIntoARequest) {
  EXPECT_FALSE(CutSlot(0)) << "a slot no copy has written";
  Copy(Flood(2));
  for (const std::int32_t index : {-1, INT_MIN, 2001, INT_MAX}) EXPECT_FALSE(CutSlot(index));
  EXPECT_TRUE(stack.cuts.empty());
}

class StrictRawParse : public GuardFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(StrictRawParse, BadRawTextSendsNothing) {
  CopyTwiceLeavingSlotOneStale(stack);
  // Each field in turn, so a parse skipped for any one of them shows.
  for (auto field :
       {&ModGetStack::ConnectionSlot::LocalAddressRaw, &ModGetStack::ConnectionSlot::LocalPortRaw,
        &ModGetStack::ConnectionSlot::RemoteAddressRaw, &ModGetStack::ConnectionSlot::RemotePortRaw}) {
    auto& slot = Connections[1];
    const std::string good = slot.*field;
    slot.*field = GetParam();
    EXPECT_FALSE(CutSlot(1)) << "'" << GetParam() << "'";
    slot.*field = good;
  }
  EXPECT_TRUE(stack.cuts.empty());
}

INSTANTIATE_TEST_SUITE_P(ModGetStack, StrictRawParse,
                         ::testing::Values("", "abc", "12x", " 12", "12 ", "+12", "0x10", "1e3", "2147483648",
                                           "-2147483649", "99999999999999999999", "-"));

TEST_F(GuardFixture, CutterTakesTheEdgesOfTheSignedRange) {
  CopyTwiceLeavingSlotOneStale(stack);
  Connections[1].LocalAddressRaw = "-2147483648";
  Connections[1].RemoteAddressRaw = "2147483647";
  ASSERT_TRUE(CutSlot(1));
  EXPECT_EQ(stack.cuts[0].LocalAddr, 0x80000000u);
  EXPECT_EQ(stack.cuts[0].RemoteAddr, 0x7FFFFFFFu);
}

TEST_F(GuardFixture, RefusedCutStillCountsAsDoneAndEachCutIsSent) {
  stack.cutStatus = EPERM;
  Copy(Flood(2));
  EXPECT_TRUE(CutSlot(1));
  EXPECT_TRUE(CutSlot(1));
  ASSERT_EQ(stack.cuts.size(), 2u);
  EXPECT_EQ(std::memcmp(&stack.cuts[0], &stack.cuts[1], sizeof(platform::TcpRow)), 0);
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{10001, 10001}));
}

TEST_F(GuardFixture, StaleSlotIsSentAsItWasCopied) {
  Copy(Flood(5, "198.51.100.5"));
  Copy(Flood(2, "198.51.100.2"));
  EXPECT_TRUE(CutSlot(4));
  ASSERT_EQ(stack.cuts.size(), 1u);
  EXPECT_EQ(stack.cuts[0].RemoteAddr, Addr("198.51.100.5"));
  EXPECT_EQ(ModGetStack::PortToHost(stack.cuts[0].RemotePort), 10004);
  EXPECT_EQ(stack.cutTableRows[0], platform::kUnknownRow) << "the stack's table has no row 4";
}

}  // namespace
}  // namespace guard_test
