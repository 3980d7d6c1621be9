#include "guard/connection_snapshot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "guard/connection_cutter.h"
#include "guard_fakes.h"

namespace guard_test {
namespace {

using ModGetStack::Connections;

// ---- The change test ----

// One fetch: the table's size, or no table at all (a failing fetch).
struct Fetch {
  std::optional<int> rows;
  bool changed;
  std::int32_t connectionCount;
  std::int32_t lastConnectionCount;
};

struct ChangeCase {
  const char* name;
  std::vector<Fetch> fetches;
};

class ChangeTest : public GuardFixture, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTest, ComparesTheRowsOfNonEmptyTables) {
  int generation = 0;
  for (const Fetch& fetch : GetParam().fetches) {
    ++generation;
    // Each table differs from the one before in every row, and is the one two before.
    stack.rows = Flood(fetch.rows.value_or(0), generation % 2 == 0 ? "198.51.100.8" : "198.51.100.9");
    stack.failure = fetch.rows ? 0 : ENOMEM;
    EXPECT_EQ(ModGetStack::TcpTableChanged(), fetch.changed) << "fetch " << generation;
    EXPECT_EQ(ModGetStack::ConnectionCount, fetch.connectionCount) << "fetch " << generation;
    EXPECT_EQ(ModGetStack::LastConnectionCount, fetch.lastConnectionCount) << "fetch " << generation;
    EXPECT_EQ(ModGetStack::TcpTableBuffer != nullptr, fetch.rows.has_value()) << "fetch " << generation;
    EXPECT_EQ(stack.HeldTables(), fetch.rows ? 1u : 0u) << "the previous table goes back before a fetch";
  }
}

INSTANTIATE_TEST_SUITE_P(
    ModGetStack, ChangeTest,
    ::testing::Values(
        ChangeCase{"FirstNonEmptyTableIsAChange", {{3, true, 3, 3}}},
        ChangeCase{"SameCountOfOtherConnectionsIsAChange",
                   {{3, true, 3, 3}, {3, true, 3, 3}, {4, true, 4, 4}}},
        ChangeCase{"EmptyTableIsNoChangeAndKeepsTheLastCount",
                   {{5, true, 5, 5}, {0, false, 0, 5}, {5, false, 5, 5}, {0, false, 0, 5}, {2, true, 2, 2}}},
        ChangeCase{"EmptyFirstTableIsNoChange", {{0, false, 0, 0}, {1, true, 1, 1}}},
        ChangeCase{
            "FailedFetchKeepsBothCounts",
            {{4, true, 4, 4}, {std::nullopt, false, 4, 4}, {4, false, 4, 4}, {std::nullopt, false, 4, 4}}}),
    CaseName{});

// A connection gone and another come between two looks keep the row count; a connection
// that only changes state, or a table listed in another order, holds the same sockets.
TEST_F(GuardFixture, ChangeTestFollowsTheSocketsNotTheirStates) {
  stack.rows = {Conn("203.0.113.5", 1), Conn("203.0.113.6", 2)};
  EXPECT_TRUE(ModGetStack::TcpTableChanged());
  stack.rows[1].State = platform::kTcpCloseWait;
  EXPECT_FALSE(ModGetStack::TcpTableChanged()) << "one connection in another state";
  std::swap(stack.rows[0], stack.rows[1]);
  EXPECT_FALSE(ModGetStack::TcpTableChanged()) << "the same connections in another order";
  stack.rows[1] = Conn("203.0.113.7", 3);
  EXPECT_TRUE(ModGetStack::TcpTableChanged()) << "one connection gone, another come";
  EXPECT_FALSE(ModGetStack::TcpTableChanged());
}

// ---- The copy ----

struct SlotCase {
  const char* name;
  platform::TcpExRow row;
  ModGetStack::ConnectionSlot expected;
};

class CopyTest : public GuardFixture, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(CopyTest, WritesEveryFieldOfTheSlot) {
  Copy({GetParam().row});
  const auto& slot = Connections[0];
  const auto& expected = GetParam().expected;
  EXPECT_EQ(slot.Spare, "");
  EXPECT_EQ(slot.ProcessId, expected.ProcessId);
  EXPECT_EQ(slot.State, expected.State);
  EXPECT_EQ(slot.LocalAddress, expected.LocalAddress);
  EXPECT_EQ(slot.LocalAddressRaw, expected.LocalAddressRaw);
  EXPECT_EQ(slot.LocalPort, expected.LocalPort);
  EXPECT_EQ(slot.LocalPortRaw, expected.LocalPortRaw);
  EXPECT_EQ(slot.RemoteAddress, expected.RemoteAddress);
  EXPECT_EQ(slot.RemoteAddressRaw, expected.RemoteAddressRaw);
  EXPECT_EQ(slot.RemotePort, expected.RemotePort);
  EXPECT_EQ(slot.RemotePortRaw, expected.RemotePortRaw);
}

ModGetStack::ConnectionSlot Expect(std::int32_t pid, const char* state, const char* localAddress,
                                   const char* localAddressRaw, const char* localPort,
                                   const char* localPortRaw, const char* remoteAddress,
                                   const char* remoteAddressRaw, const char* remotePort,
                                   const char* remotePortRaw) {
  ModGetStack::ConnectionSlot slot;
  slot.ProcessId = pid;
  slot.State = state;
  slot.LocalAddress = localAddress;
  slot.LocalAddressRaw = localAddressRaw;
  slot.LocalPort = localPort;
  slot.LocalPortRaw = localPortRaw;
  slot.RemoteAddress = remoteAddress;
  slot.RemoteAddressRaw = remoteAddressRaw;
  slot.RemotePort = remotePort;
  slot.RemotePortRaw = remotePortRaw;
  return slot;
}

INSTANTIATE_TEST_SUITE_P(
    ModGetStack, CopyTest,
    ::testing::Values(
        SlotCase{"Listening", Row(platform::kTcpListen, "0.0.0.0", 80, "0.0.0.0", 0, 812),
                 Expect(812, "2", "0.0.0.0", "0", "80", "20480", "0.0.0.0", "0", "0", "0")},
        SlotCase{"SignBitAddressAndHighPort",
                 Row(platform::kTcpEstablished, "10.0.0.200", 8080, "192.168.1.10", 65535, 9),
                 Expect(9, "5", "10.0.0.200", "-939524086", "8080", "36895", "192.168.1.10", "167880896",
                        "65535", "65535")},
        SlotCase{"AllOnes", Row(platform::kTcpTimeWait, "255.255.255.255", 1, "127.0.0.2", 256, 0xFFFFFFFF),
                 Expect(-1, "11", "255.255.255.255", "-1", "1", "256", "127.0.0.2", "33554559", "256", "1")}),
    CaseName{});

// ---- Copies one after another ----

// Tables copied one after another. A copy leaves alone a slot whose row is the one it was
// last written from; the slots must end exactly as if every copy wrote all of its rows.
struct SequenceCase {
  const char* name;
  std::vector<std::vector<platform::TcpExRow>> tables;
  friend void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }
};

class CopySequenceTest : public GuardFixture, public ::testing::WithParamInterface<SequenceCase> {};

bool SkippedByTheCopy(const platform::TcpExRow& row) {
  return row.RemoteAddr == 0 && row.RemotePort == 0 && row.LocalPort == 0;
}

std::vector<std::string> Fields(const ModGetStack::ConnectionSlot& slot) {
  return {slot.Spare,         std::to_string(slot.ProcessId),
          slot.LocalPort,     slot.LocalPortRaw,
          slot.RemotePort,    slot.RemotePortRaw,
          slot.LocalAddress,  slot.LocalAddressRaw,
          slot.RemoteAddress, slot.RemoteAddressRaw,
          slot.State};
}

TEST_P(CopySequenceTest, LeavesEverySlotAsCopiesOfEveryRowWould) {
  const auto& tables = GetParam().tables;
  // What each table alone writes into slots no copy has touched.
  std::vector<std::vector<ModGetStack::ConnectionSlot>> alone;
  for (const auto& table : tables) {
    ModGetStack::Reset();
    Copy(table);
    alone.push_back(Connections);
  }
  ModGetStack::Reset();
  for (const auto& table : tables) Copy(table);

  // Slot i holds what the last table with a row i that the copy does not skip wrote there.
  for (std::size_t i = 0; i < Connections.size(); ++i) {
    ModGetStack::ConnectionSlot expected;
    for (std::size_t t = 0; t < tables.size(); ++t)
      if (i < tables[t].size() && !SkippedByTheCopy(tables[t][i])) expected = alone[t][i];
    ASSERT_EQ(Fields(Connections[i]), Fields(expected)) << "slot " << i;
  }
  const auto& last = tables.back();
  for (std::size_t i = 0; i <= last.size(); ++i) {
    const auto index = static_cast<std::int32_t>(i);
    const bool written = i < last.size() && !SkippedByTheCopy(last[i]);
    EXPECT_EQ(ModGetStack::WrittenByLastCopy(index), written) << "slot " << i;
    const platform::TcpExRow* row = ModGetStack::CopiedRow(index);
    ASSERT_EQ(row != nullptr, written) << "slot " << i;
    if (written) {
      EXPECT_EQ(std::memcmp(row, &last[i], sizeof *row), 0) << "slot " << i;
    }
  }
}

std::vector<platform::TcpExRow> With(std::vector<platform::TcpExRow> table, std::size_t row,
                                     const platform::TcpExRow& replacement) {
  table[row] = replacement;
  return table;
}

std::vector<platform::TcpExRow> Without(std::vector<platform::TcpExRow> table, std::size_t row) {
  table.erase(table.begin() + static_cast<std::ptrdiff_t>(row));
  return table;
}

// A busy server's table: 200 connections from 20 addresses, and in each next table three
// of them gone and three new ones come, at places of the kernel's choosing.
std::vector<std::vector<platform::TcpExRow>> Churn() {
  std::mt19937 random(12);
  std::vector<platform::TcpExRow> table;
  std::uint16_t port = 20000;
  auto next = [&] {
    const std::uint16_t remotePort = port++;
    return Conn("203.0.113." + std::to_string(1 + remotePort % 20), remotePort);
  };
  for (int i = 0; i < 200; ++i) table.push_back(next());
  std::vector<std::vector<platform::TcpExRow>> tables{table};
  for (int copy = 0; copy < 20; ++copy) {
    for (int k = 0; k < 3; ++k) {
      table.erase(table.begin() + static_cast<std::ptrdiff_t>(random() % table.size()));
      table.insert(table.begin() + static_cast<std::ptrdiff_t>(random() % (table.size() + 1)), next());
    }
    tables.push_back(table);
  }
  return tables;
}

const platform::TcpExRow kNoPorts = Row(platform::kTcpClosed, "10.1.1.1", 0, "0.0.0.0", 0);

INSTANTIATE_TEST_SUITE_P(
    ModGetStack, CopySequenceTest,
    ::testing::Values(
        SequenceCase{"TheSameTableAgain", {Flood(5), Flood(5)}},
        SequenceCase{
            "ARowChangesStateAndAnotherGetsItsOwner",
            {Flood(4),
             With(With(Flood(4), 1, Row(platform::kTcpCloseWait, kHost, kGamePort, "198.51.100.7", 10001)), 2,
                  Row(platform::kTcpEstablished, kHost, kGamePort, "198.51.100.7", 10002, 4242))}},
        SequenceCase{"RowsMoveUpWhenOneGoes",
                     {Flood(6), Without(Flood(6), 0), Without(Without(Flood(6), 0), 2)}},
        SequenceCase{"ASkippedRowKeepsItsSlotThenComesBackOrNot",
                     {Flood(3), With(Flood(3), 1, kNoPorts), Flood(3), With(Flood(3), 1, kNoPorts),
                      With(Flood(3), 1, Conn("203.0.113.9", 9))}},
        SequenceCase{"ShrinkAndGrowBack",
                     {Flood(50), Flood(30), Flood(50), Flood(30, "198.51.100.30"), Flood(50)}},
        SequenceCase{"AnEmptyTableBetween", {Flood(4), {}, Flood(4)}},
        SequenceCase{"ChurnOnABusyServer", Churn()}),
    CaseName{});

TEST_F(GuardFixture, CopyAsksForOwnersOnceBeforeCopying) {
  stack.ownerPid = 4242;
  stack.rows = {Conn("203.0.113.1", 1000),
                Row(platform::kTcpEstablished, kHost, 22, "203.0.113.2", 1001, 77)};
  ModGetStack::TcpTableChanged();
  EXPECT_EQ(stack.resolves, 0) << "the change test stays a bare fetch";
  ModGetStack::BuildConnectionTable();
  EXPECT_EQ(stack.resolves, 1);
  EXPECT_EQ(Connections[0].ProcessId, 4242);
  EXPECT_EQ(Connections[1].ProcessId, 77);
}

TEST_F(GuardFixture, CopyYieldsTwiceARowAroundTheSlotsWrite) {
  stack.rows = Flood(3);
  ModGetStack::TcpTableChanged();
  std::vector<std::string> seen;  // slot i's remote port at each yield
  int yields = 0;
  platform::SetYield([&] {
    const auto row = static_cast<std::size_t>(yields++ / 2);
    seen.push_back(Connections[row].RemotePort);
  });
  ModGetStack::BuildConnectionTable();
  EXPECT_EQ(seen, (std::vector<std::string>{"", "10000", "", "10001", "", "10002"}));
}

TEST_F(GuardFixture, CopySkipsRowsWithNoPortsAndNoRemoteAddress) {
  Copy({Conn("203.0.113.1", 1000), Conn("203.0.113.2", 1001), Conn("203.0.113.3", 1002)});
  const auto before = Connections[1];

  // Only all three zero makes a row skipped: a listener on port 0 is not.
  Copy({Conn("203.0.113.4", 2000), Row(platform::kTcpClosed, "10.1.1.1", 0, "0.0.0.0", 0),
        Row(platform::kTcpClosed, "10.1.1.1", 0, "0.0.0.0", 1)});
  EXPECT_EQ(Connections[0].RemoteAddress, "203.0.113.4");
  EXPECT_EQ(Connections[1].RemoteAddress, before.RemoteAddress);
  EXPECT_EQ(Connections[1].LocalAddress, before.LocalAddress);
  EXPECT_EQ(Connections[1].State, before.State);
  EXPECT_EQ(Connections[1].RemotePortRaw, before.RemotePortRaw);
  EXPECT_EQ(Connections[2].State, "1");
  EXPECT_TRUE(ModGetStack::WrittenByLastCopy(0));
  EXPECT_FALSE(ModGetStack::WrittenByLastCopy(1));
  EXPECT_TRUE(ModGetStack::WrittenByLastCopy(2));
  EXPECT_FALSE(ModGetStack::WrittenByLastCopy(3));
  EXPECT_FALSE(ModGetStack::WrittenByLastCopy(-1));
}

TEST_F(GuardFixture, SmallerTableLeavesTheOlderSlotsAbove) {
  Copy(Flood(50, "198.51.100.50"));
  Copy(Flood(30, "198.51.100.30"));
  EXPECT_EQ(Connections[29].RemoteAddress, "198.51.100.30");
  for (int i = 30; i < 50; ++i) EXPECT_EQ(Connections[i].RemoteAddress, "198.51.100.50") << i;
  EXPECT_EQ(Connections[49].RemotePort, "10049");
  EXPECT_EQ(Connections[50].RemoteAddress, "");
  EXPECT_FALSE(ModGetStack::WrittenByLastCopy(30)) << "not part of the last copy";
}

TEST_F(GuardFixture, TableLargerThanTheFirstSlotsIsCopiedWhole) {
  constexpr int kRows = 2600;
  Copy(Flood(kRows));
  ASSERT_GE(Connections.size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(Connections[2000].RemotePort, "12000");
  EXPECT_EQ(Connections[kRows - 1].RemotePort, std::to_string(10000 + kRows - 1));
  EXPECT_TRUE(CutSlot(kRows - 1));
  ASSERT_EQ(stack.cuts.size(), 1u);
  EXPECT_EQ(ModGetStack::PortToHost(stack.cuts[0].RemotePort), 10000 + kRows - 1);
  EXPECT_FALSE(CutSlot(static_cast<std::int32_t>(Connections.size())));

  Copy(Flood(10, "198.51.100.10"));
  EXPECT_EQ(Connections.size(), static_cast<std::size_t>(kRows)) << "slots are never dropped";
  EXPECT_EQ(Connections[kRows - 1].RemotePort, std::to_string(10000 + kRows - 1));
}

TEST_F(GuardFixture, LastConnectionIndexIsTheLastRow) {
  for (const int rows : {59, 1}) {
    stack.rows = Flood(rows);
    ModGetStack::TcpTableChanged();
    EXPECT_EQ(ModGetStack::LastConnectionIndex(), rows - 1);
  }
}

TEST(ModGetStackConversions, DottedQuadAndPortSwap) {
  EXPECT_EQ(ModGetStack::IpToString(Addr("10.0.0.200")), "10.0.0.200");
  EXPECT_EQ(ModGetStack::IpToString(Addr("0.0.0.0")), "0.0.0.0");
  EXPECT_EQ(ModGetStack::IpToString(Addr("255.255.255.255")), "255.255.255.255");
  EXPECT_EQ(ModGetStack::IpToString(Addr("1.20.255.0")), "1.20.255.0");
  EXPECT_EQ(ModGetStack::PortToHost(0x901F), 8080);
  EXPECT_EQ(ModGetStack::PortToHost(0xFFFF0050u), 20480) << "only the low 16 bits count";
  EXPECT_EQ(ModGetStack::PortToHost(0x5000), 80);
}

TEST_F(GuardFixture, ResetReturnsTheTableAndEmptiesTheSlots) {
  Copy(Flood(2500));
  ModGetStack::Reset();
  EXPECT_EQ(stack.HeldTables(), 0u);
  EXPECT_EQ(ModGetStack::TcpTableBuffer, nullptr);
  EXPECT_EQ(ModGetStack::ConnectionCount, 0);
  EXPECT_EQ(ModGetStack::LastConnectionCount, 0);
  EXPECT_EQ(Connections.size(), ModGetStack::kInitialSlots);
  EXPECT_EQ(Connections[0].RemoteAddress, "");
  EXPECT_FALSE(ModGetStack::WrittenByLastCopy(0));
}

TEST_F(GuardFixture, ChangingStacksReturnsTheTableToItsOwnStack) {
  stack.rows = Flood(1);
  ModGetStack::TcpTableChanged();
  {
    ScriptedTcpStack other;
    ModGetStack::UseStack(other);
    EXPECT_EQ(stack.HeldTables(), 0u);
    other.rows = Flood(2);
    EXPECT_TRUE(ModGetStack::TcpTableChanged());
    ModGetStack::UseStack(stack);
    EXPECT_EQ(other.HeldTables(), 0u);
  }
}

}  // namespace
}  // namespace guard_test
