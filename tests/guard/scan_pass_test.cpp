#include "guard/scan_pass.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "guard_fakes.h"

namespace guard_test {
namespace {

using Strings = std::vector<std::string>;

class ScanPassTest : public GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    state.MaxConex = 100;
  }
};

// ---- Which rows are looked at ----

struct FilterCase {
  const char* name;
  platform::TcpExRow row;
  bool counted;
};

class FilterTest : public ScanPassTest, public ::testing::WithParamInterface<FilterCase> {};

// Inbound connections whose handshake completed, from other hosts: the rest is passed over.
TEST_P(FilterTest, CountsOnlyConnectionsWorthLookingAt) {
  const FilterCase& c = GetParam();
  FakeHostAddresses host;
  host.Add(kHost);
  host.Add("10.81.16.1");
  state.Host = &host;
  state.MaxConex = 1;                 // the second connection of a counted pair is cut and banned
  state.List1.Append("192.0.2.250");  // a ban list to check against, matching none of them
  Pass({c.row, c.row});
  EXPECT_EQ(state.List2.Count(), c.counted ? 1 : 0);
  EXPECT_EQ(stack.cuts.size(), c.counted ? 1u : 0u);
  EXPECT_EQ(state.List1.Count(), c.counted ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    ScanPass, FilterTest,
    ::testing::Values(
        FilterCase{"Established", Conn("203.0.113.5", 4000), true},
        FilterCase{"Listening", Row(platform::kTcpListen, kHost, 7777, "0.0.0.0", 0), false},
        FilterCase{"ListeningStateWithARemote", Row(platform::kTcpListen, kHost, 7777, "203.0.113.5", 9),
                   false},
        FilterCase{"RemoteLoopback", Conn("127.0.0.1", 4000), false},
        FilterCase{"RemoteAnyAddress", Row(platform::kTcpEstablished, kHost, 7777, "0.0.0.0", 5), false},
        FilterCase{"BothEndsEqual", Row(platform::kTcpEstablished, "10.9.9.9", 7777, "10.9.9.9", 4000),
                   false},
        FilterCase{"OtherLoopbackCounted", Conn("127.0.0.2", 4000), true},
        FilterCase{"FromTheHostsOwnAddress", Conn("10.81.16.1", 4000), false},
        FilterCase{"TimeWaitPassedOver", Row(platform::kTcpTimeWait, kHost, 7777, "203.0.113.5", 4000),
                   false},
        FilterCase{"ClosedPassedOver", Row(platform::kTcpClosed, kHost, 7777, "203.0.113.5", 4000), false},
        FilterCase{"HalfOpenPassedOver", Row(platform::kTcpSynReceived, kHost, 7777, "203.0.113.5", 4000),
                   false},
        FilterCase{"OutboundConnectPassedOver", Row(platform::kTcpSynSent, kHost, 40000, "203.0.113.5", 7777),
                   false},
        FilterCase{"OutboundConnectionPassedOver",
                   Row(platform::kTcpEstablished, kHost, 40000, "203.0.113.5", 443), false},
        FilterCase{"CloseWaitCounted", Row(platform::kTcpCloseWait, kHost, 7777, "203.0.113.5", 4000), true},
        FilterCase{"FinWait1Counted", Row(platform::kTcpFinWait1, kHost, 7777, "203.0.113.5", 4000), true},
        FilterCase{"FinWait2Counted", Row(platform::kTcpFinWait2, kHost, 7777, "203.0.113.5", 4000), true},
        FilterCase{"ClosingCounted", Row(platform::kTcpClosing, kHost, 7777, "203.0.113.5", 4000), true},
        FilterCase{"LastAckCounted", Row(platform::kTcpLastAck, kHost, 7777, "203.0.113.5", 4000), true}),
    CaseName{});

struct TotalCase {
  const char* name;
  int rows;
  const char* caption;
};

class TotalTest : public ScanPassTest, public ::testing::WithParamInterface<TotalCase> {};

// One address's connections to one port: the count says every row was examined, the last
// one included.
TEST_P(TotalTest, EveryRowIsCountedAndLabel1ShowsTheRowCount) {
  std::vector<platform::TcpExRow> rows;
  for (int i = 0; i < GetParam().rows; ++i)
    rows.push_back(Conn("203.0.113.5", static_cast<std::uint16_t>(i + 1)));
  state.MaxConex = GetParam().rows + 1;
  Pass(rows);
  EXPECT_EQ(Texts(state.List2), Strings{"203.0.113.5"});
  EXPECT_EQ(Texts(state.List4), Strings{std::to_string(GetParam().rows)});
  EXPECT_EQ(window.label1, Strings{GetParam().caption});
}

INSTANTIATE_TEST_SUITE_P(ScanPass, TotalTest,
                         ::testing::Values(TotalCase{"FiftyNine", 59, "Total Conexiones =  59"},
                                           TotalCase{"One", 1, "Total Conexiones =  1"},
                                           TotalCase{"MoreThanTheFirstSlots", 2345,
                                                     "Total Conexiones =  2345"}),
                         CaseName{});

TEST_F(ScanPassTest, RowTheCopySkippedIsNotExaminedAgain) {
  state.MaxConex = 2;
  state.List1.Append("198.51.100.1");
  Pass({Conn("203.0.113.5", 1), Conn("198.51.100.1", 2), Conn("203.0.113.5", 3)});
  ASSERT_EQ(stack.CutRemotePorts(), (std::vector<int>{2, 3}));
  stack.ClearCuts();
  state.List1.Clear();
  state.List1.Append("198.51.100.1");

  // Slot 1 still holds the banned connection of the earlier table.
  Pass({Conn("203.0.113.5", 1), Row(platform::kTcpClosed, kHost, 0, "0.0.0.0", 0), Conn("203.0.113.5", 3)});
  EXPECT_EQ(ModGetStack::Connections[1].RemoteAddress, "198.51.100.1");
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{3}));
  EXPECT_EQ(Texts(state.List2), Strings{"203.0.113.5"});
  EXPECT_EQ(Texts(state.List4), Strings{"2"});
}

// ---- Port blocking ----

struct BlockCase {
  const char* name;
  std::int16_t blockPorts;
  Strings allowed;
  std::vector<int> cuts;  // remote ports of the cut connections
  Strings tallyPorts;
};

class PortBlockingTest : public ScanPassTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(PortBlockingTest, CutsPortsOutsideTheAllowedListOnlyWhenOn) {
  const BlockCase& c = GetParam();
  state.BlockPorts = c.blockPorts;
  for (const auto& port : c.allowed) state.List5.Append(port);
  Pass({Conn("203.0.113.5", 1, 7777), Conn("203.0.113.6", 2, 80), Conn("127.0.0.1", 3, 80),
        Conn("203.0.113.7", 4, 22)});
  EXPECT_EQ(stack.CutRemotePorts(), c.cuts);
  EXPECT_EQ(Texts(state.List3), c.tallyPorts);
}

INSTANTIATE_TEST_SUITE_P(
    ScanPass, PortBlockingTest,
    ::testing::Values(BlockCase{"On", 1, {"7777", "22"}, {2}, {"7777", "22"}},
                      BlockCase{"OnWithEmptyAllowedList", 1, {}, {1, 2, 4}, {}},
                      BlockCase{"OnComparesWholeTexts", 1, {"077", "7777 ", "8"}, {1, 2, 4}, {}},
                      BlockCase{"Off", 0, {"7777"}, {}, {"7777", "80", "22"}},
                      BlockCase{"Two", 2, {"7777"}, {}, {"7777", "80", "22"}},
                      BlockCase{"MinusOne", -1, {"7777"}, {}, {"7777", "80", "22"}}),
    CaseName{});

// Port blocking cuts connections to the host's servers, never the host's own outbound ones
// (their local port is no listener's) nor connections still in their handshake.
TEST_F(ScanPassTest, PortBlockingLeavesOutboundAndHalfOpenRowsAlone) {
  state.BlockPorts = 1;
  state.List5.Append("7777");
  Pass({Row(platform::kTcpEstablished, kHost, 40000, "203.0.113.5", 443),
        Row(platform::kTcpSynSent, kHost, 40001, "203.0.113.5", 443),
        Row(platform::kTcpSynReceived, kHost, 80, "203.0.113.6", 3), Conn("203.0.113.7", 4, 80)});
  EXPECT_EQ(stack.CutRemotePorts(), std::vector<int>{4});
}

TEST_F(ScanPassTest, BlockedPortIsCutOnceEvenForABannedAddressAndNeverCounted) {
  state.BlockPorts = 1;
  state.List5.Append("7777");
  state.List1.Append("203.0.113.5");
  state.MaxConex = 1;
  Pass({Conn("203.0.113.5", 1, 80), Conn("203.0.113.5", 2, 80), Conn("203.0.113.5", 3, 7777)});
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Texts(state.List3), Strings{"7777"});
  EXPECT_TRUE(balloons.empty());
}

// ---- Tally and ban ----

TEST_F(ScanPassTest, MaxConexThreeWithFiveConnections) {
  state.MaxConex = 3;
  Pass({Conn("203.0.113.9", 1), Conn("198.51.100.1", 50), Conn("203.0.113.9", 2), Conn("203.0.113.9", 3),
        Conn("203.0.113.9", 4), Conn("203.0.113.9", 5)});
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{3, 4, 4, 5, 5}));
  const Balloon ban{BanMessage("203.0.113.9"), "Seguridad Zelt-Quenby[xD]", 3};
  EXPECT_EQ(balloons, (std::vector<Balloon>{ban, ban, ban}));
  EXPECT_EQ(Texts(state.List1), Strings{"203.0.113.9"});
  EXPECT_EQ(LogText(), "203.0.113.9  03-07-2026  18:05:09  7777  3\r\n");
  EXPECT_EQ(Texts(state.List2), (Strings{"203.0.113.9", "198.51.100.1"}));
  EXPECT_EQ(Texts(state.List3), (Strings{"7777", "7777"}));
  EXPECT_EQ(Texts(state.List4), (Strings{"5", "1"}));
  EXPECT_FALSE(state.Processing);
}

struct LowMaxCase {
  const char* name;
  std::int32_t maxConex;
};

class LowMaxConexTest : public ScanPassTest, public ::testing::WithParamInterface<LowMaxCase> {};

TEST_P(LowMaxConexTest, FirstConnectionOfAPairNeverBans) {
  state.MaxConex = GetParam().maxConex;
  Pass({Conn("203.0.113.9", 1), Conn("198.51.100.1", 2), Conn("203.0.113.9", 3)});
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{3}));
  EXPECT_EQ(balloons.size(), 1u);
  EXPECT_EQ(Texts(state.List1), Strings{"203.0.113.9"});
}

INSTANTIATE_TEST_SUITE_P(ScanPass, LowMaxConexTest,
                         ::testing::Values(LowMaxCase{"One", 1}, LowMaxCase{"Zero", 0},
                                           LowMaxCase{"Negative", -5}, LowMaxCase{"Lowest", INT_MIN}),
                         CaseName{});

TEST_F(ScanPassTest, PairsAreAddressAndLocalPortTogether) {
  state.MaxConex = 2;
  Pass({Conn("203.0.113.9", 1, 7777), Conn("203.0.113.9", 2, 80), Conn("198.51.100.1", 3, 7777)});
  EXPECT_EQ(Texts(state.List2), (Strings{"203.0.113.9", "203.0.113.9", "198.51.100.1"}));
  EXPECT_EQ(Texts(state.List3), (Strings{"7777", "80", "7777"}));
  EXPECT_EQ(Texts(state.List4), (Strings{"1", "1", "1"}));
  EXPECT_TRUE(stack.cuts.empty());
}

// A closed connection waiting out its TIME_WAIT is neither cut for its port nor for its
// banned address: it holds nothing any more.
TEST_F(ScanPassTest, TimeWaitRowsAreNeverCut) {
  state.BlockPorts = 1;
  state.List5.Append("80");
  state.List1.Append("203.0.113.5");
  state.MaxConex = 1;
  Pass({Row(platform::kTcpTimeWait, kHost, 7777, "198.51.100.7", 1),
        Row(platform::kTcpTimeWait, kHost, 80, "203.0.113.5", 2),
        Row(platform::kTcpTimeWait, kHost, 80, "203.0.113.5", 3)});
  EXPECT_TRUE(stack.cuts.empty());
  EXPECT_EQ(state.List2.Count(), 0);
  EXPECT_EQ(LogText(), "");
}

// An address that reaches the maximum again while it is banned, wherever it stands in the
// list, is cut and shown again but neither listed nor logged a second time.
TEST_F(ScanPassTest, AddressAlreadyBannedIsCutWithoutANewEntry) {
  for (const Strings& banned : {Strings{"203.0.113.9"}, Strings{"203.0.113.9", "198.51.100.1"},
                                Strings{"198.51.100.1", "203.0.113.9", "198.51.100.2"}}) {
    SCOPED_TRACE(testing::PrintToString(banned));
    state.List1.Clear();
    for (const std::string& address : banned) state.List1.Append(address);
    stack.ClearCuts();
    balloons.clear();
    state.MaxConex = 2;
    Pass({Conn("203.0.113.9", 1), Conn("203.0.113.9", 2)});
    // Both cut by the ban check, the second also by the ban action.
    EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(balloons.size(), 1u);
    EXPECT_EQ(Texts(state.List1), banned);
    EXPECT_EQ(LogText(), "");
  }
}

// Two flooding addresses whose connections interleave in the table: each is listed and
// logged once, in the order it reached the maximum, however often it comes back.
TEST_F(ScanPassTest, InterleavedFloodsListAndLogEachAddressOnce) {
  state.MaxConex = 2;
  std::vector<platform::TcpExRow> rows;
  for (std::uint16_t i = 1; i <= 6; ++i) {
    rows.push_back(Conn("203.0.113.9", i));
    rows.push_back(Conn("198.51.100.7", static_cast<std::uint16_t>(100 + i)));
  }
  Pass(rows);
  Pass(rows);
  EXPECT_EQ(Texts(state.List1), (Strings{"203.0.113.9", "198.51.100.7"}));
  EXPECT_EQ(LogText(),
            "203.0.113.9  03-07-2026  18:05:09  7777  2\r\n"
            "198.51.100.7  03-07-2026  18:05:09  7777  102\r\n");
}

TEST_F(ScanPassTest, CountsStartAgainInEveryPass) {
  std::vector<platform::TcpExRow> first, second;
  for (std::uint16_t i = 1; i <= 4; ++i) {
    first.push_back(Conn("203.0.113.9", i));
    second.push_back(Conn("203.0.113.9", static_cast<std::uint16_t>(100 + i)));
  }
  Pass(first);
  EXPECT_EQ(Texts(state.List4), Strings{"4"});
  Pass(second);
  EXPECT_EQ(Texts(state.List4), Strings{"4"});
  EXPECT_EQ(Texts(state.List2), Strings{"203.0.113.9"});
}

TEST_F(ScanPassTest, LogLineIsAppendedByteForByte) {
  {
    std::ofstream earlier(std::filesystem::path(folder) / "log.txt", std::ios::binary);
    earlier << "earlier\r\n";
  }
  state.MaxConex = 2;
  now = LocalTime(1999, 12, 31, 0, 0, 7);
  Pass({Conn("203.0.113.9", 1234, 80), Conn("203.0.113.9", 1235, 80), Conn("10.0.0.200", 65535, 5),
        Conn("10.0.0.200", 9, 5)});
  EXPECT_EQ(LogText(),
            "earlier\r\n"
            "203.0.113.9  12-31-1999  00:00:07  80  1235\r\n"
            "10.0.0.200  12-31-1999  00:00:07  5  9\r\n");
}

TEST_F(ScanPassTest, UnwritableLogLeavesTheBanStanding) {
  state.MaxConex = 2;
  LogTo(folder + "/missing");
  Pass({Conn("203.0.113.9", 1), Conn("203.0.113.9", 2), Conn("198.51.100.1", 3), Conn("198.51.100.1", 4)});
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{2, 4}));
  EXPECT_EQ(balloons.size(), 2u);
  EXPECT_EQ(Texts(state.List1), (Strings{"203.0.113.9", "198.51.100.1"}));
  EXPECT_FALSE(state.Processing);
  EXPECT_EQ(window.label1.size(), 1u);

  LogTo(folder);
  Pass({Conn("192.0.2.1", 1), Conn("192.0.2.1", 2)});
  EXPECT_EQ(LogText(), "192.0.2.1  03-07-2026  18:05:09  7777  2\r\n");
}

TEST_F(ScanPassTest, FailureEndsThePassWithProcessingFalse) {
  state.MaxConex = 2;
  onBalloon = [] { throw std::runtime_error("tray gone"); };
  stack.rows = {Conn("203.0.113.9", 1), Conn("203.0.113.9", 2)};
  ModGetStack::TcpTableChanged();
  EXPECT_THROW(guard::RefreshList(state, window, *actions), std::runtime_error);
  EXPECT_FALSE(state.Processing);
}

TEST_F(ScanPassTest, ProcessingIsTrueForTheWholePass) {
  std::vector<bool> seen;
  platform::SetYield([&] { seen.push_back(state.Processing); });
  state.List1.Append("203.0.113.9");
  Pass({Conn("203.0.113.9", 1), Conn("198.51.100.1", 2)});
  // Two per row in the copy, one after it, one after the ban check's cut.
  EXPECT_EQ(seen, std::vector<bool>(6, true));
  EXPECT_FALSE(state.Processing);
}

// ---- What runs inside the pass's yields ----

TEST_F(ScanPassTest, BanAddedByHandAfterTheCopyHoldsForTheWalk) {
  const std::vector<platform::TcpExRow> rows = {Conn("203.0.113.9", 1), Conn("203.0.113.9", 2)};
  int yields = 0;
  platform::SetYield([&] {
    if (++yields == 2 * static_cast<int>(rows.size()) + 1) state.List1.Append("203.0.113.9");
  });
  Pass(rows);
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{1, 2}));
}

TEST_F(ScanPassTest, UnbanByHandAfterACutHoldsForTheRestOfTheWalk) {
  state.List1.Append("203.0.113.9");
  platform::SetYield([&] {
    if (stack.cuts.size() == 1 && state.List1.Count() == 1) state.List1.RemoveAt(0);
  });
  Pass({Conn("203.0.113.9", 1), Conn("203.0.113.9", 2), Conn("203.0.113.9", 3)});
  EXPECT_EQ(stack.CutRemotePorts(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace guard_test
