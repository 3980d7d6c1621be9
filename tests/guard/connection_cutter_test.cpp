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

TEST_F(GuardFixture, RawFieldsRoundTripToTheExactValues) {
  const std::vector<std::uint32_t> values = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, Addr("10.0.0.200"),
                                             0x0000FFFFu, 0x12345678u};
  std::vector<platform::TcpExRow> table;
  for (const auto value : values) {
    table.push_back({platform::kTcpEstablished, value, value ^ 0x1u, ~value, value ^ 0x80000001u, 0});
  }
  stack.rows = table;
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(ModGetStack::CloseConnection(static_cast<std::int32_t>(i)));
    const auto& cut = stack.cuts.back();
    EXPECT_EQ(cut.State, 12u);
    EXPECT_EQ(cut.LocalAddr, table[i].LocalAddr) << i;
    EXPECT_EQ(cut.LocalPort, table[i].LocalPort) << i;
    EXPECT_EQ(cut.RemoteAddr, table[i].RemoteAddr) << i;
    EXPECT_EQ(cut.RemotePort, table[i].RemotePort) << i;
  }
}

TEST_F(GuardFixture, CutterRefusesSlotsItCannotTurnIntoARequest) {
  EXPECT_FALSE(ModGetStack::CloseConnection(0)) << "a slot no copy has written";
  stack.rows = Flood(2);
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  for (const std::int32_t index : {-1, INT_MIN, 2001, INT_MAX}) EXPECT_FALSE(ModGetStack::CloseConnection(index));
  EXPECT_TRUE(stack.cuts.empty());
}

class StrictRawParse : public GuardFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(StrictRawParse, BadRawTextSendsNothing) {
  stack.rows = Flood(1);
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  // Each field in turn, so a parse skipped for any one of them shows.
  for (auto field : {&ModGetStack::ConnectionSlot::LocalAddressRaw, &ModGetStack::ConnectionSlot::LocalPortRaw,
                     &ModGetStack::ConnectionSlot::RemoteAddressRaw, &ModGetStack::ConnectionSlot::RemotePortRaw}) {
    auto& slot = Connections[0];
    const std::string good = slot.*field;
    slot.*field = GetParam();
    EXPECT_FALSE(ModGetStack::CloseConnection(0)) << "'" << GetParam() << "'";
    slot.*field = good;
  }
  EXPECT_TRUE(stack.cuts.empty());
}

INSTANTIATE_TEST_SUITE_P(ModGetStack, StrictRawParse,
                         ::testing::Values("", "abc", "12x", " 12", "12 ", "+12", "0x10", "1e3", "2147483648",
                                           "-2147483649", "99999999999999999999", "-"));

TEST_F(GuardFixture, CutterTakesTheEdgesOfTheSignedRange) {
  stack.rows = Flood(1);
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  Connections[0].LocalAddressRaw = "-2147483648";
  Connections[0].RemoteAddressRaw = "2147483647";
  ASSERT_TRUE(ModGetStack::CloseConnection(0));
  EXPECT_EQ(stack.cuts[0].LocalAddr, 0x80000000u);
  EXPECT_EQ(stack.cuts[0].RemoteAddr, 0x7FFFFFFFu);
}

TEST_F(GuardFixture, RefusedCutStillCountsAsDoneAndEachCutIsSent) {
  stack.cutStatus = EPERM;
  stack.rows = Flood(2);
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  EXPECT_TRUE(ModGetStack::CloseConnection(1));
  EXPECT_TRUE(ModGetStack::CloseConnection(1));
  ASSERT_EQ(stack.cuts.size(), 2u);
  EXPECT_EQ(std::memcmp(&stack.cuts[0], &stack.cuts[1], sizeof(platform::TcpRow)), 0);
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{10001, 10001}));
}

TEST_F(GuardFixture, StaleSlotIsSentAsItWasCopied) {
  stack.rows = Flood(5, "198.51.100.5");
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  stack.rows = Flood(2, "198.51.100.2");
  ModGetStack::TcpTableChanged();
  ModGetStack::BuildConnectionTable();
  EXPECT_TRUE(ModGetStack::CloseConnection(4));
  ASSERT_EQ(stack.cuts.size(), 1u);
  EXPECT_EQ(stack.cuts[0].RemoteAddr, Addr("198.51.100.5"));
  EXPECT_EQ(ModGetStack::PortToHost(stack.cuts[0].RemotePort), 10004);
}

}  // namespace
}  // namespace guard_test
