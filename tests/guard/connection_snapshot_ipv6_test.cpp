// The snapshot's IPv6 slots: with IPv6 on, the table's IPv6 rows follow the IPv4 ones in the
// slots, in RFC 5952 text, and a cut of one names its IPv6 row.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard/connection_cutter.h"
#include "guard/connection_snapshot.h"
#include "guard_fakes.h"

namespace guard_test {
namespace {

using ModGetStack::Connections;

platform::Ipv6Bytes Bytes6(const char* text) {
  platform::Ipv6Bytes bytes{};
  EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
  return bytes;
}

// An established IPv6 connection from `remote`:`remotePort` to the host's game port.
platform::Tcp6ExRow Conn6(const char* remote, std::uint16_t remotePort,
                          std::uint32_t state = platform::kTcpEstablished) {
  return {state, Bytes6("2001:db8:ffff::10"), NetPort(kGamePort), Bytes6(remote), NetPort(remotePort), 0};
}

class SnapshotIpv6 : public GuardFixture {
 protected:
  void Fetch(std::vector<platform::TcpExRow> rows, std::vector<platform::Tcp6ExRow> rows6) {
    stack.rows = std::move(rows);
    stack.rows6 = std::move(rows6);
    ModGetStack::TcpTableChanged();
    ModGetStack::BuildConnectionTable();
  }
};

TEST_F(SnapshotIpv6, OffTheTableIsTheIpv4OneAlone) {
  Fetch({Conn("203.0.113.5", 1)}, {Conn6("2001:db8::5", 2)});
  EXPECT_EQ(ModGetStack::ConnectionCount, 1);
  EXPECT_EQ(ModGetStack::LastConnectionIndex(), 0);
  EXPECT_EQ(ModGetStack::CopiedRow6(1), nullptr);
  EXPECT_EQ(Connections[1].RemoteAddress, "");

  // A table of IPv6 rows alone is an empty one.
  stack.rows.clear();
  EXPECT_FALSE(ModGetStack::TcpTableChanged());
}

TEST_F(SnapshotIpv6, OnTheIpv6RowsFollowTheIpv4OnesInTheirOwnText) {
  ModGetStack::CopyIpv6(true, 128);
  Fetch({Conn("203.0.113.5", 1)},
        {Conn6("2001:db8:0:0:1:0:0:5", 40000), Conn6("fd00::a", 2, platform::kTcpListen)});
  EXPECT_EQ(ModGetStack::ConnectionCount, 3);
  EXPECT_EQ(ModGetStack::FirstIpv6Slot(), 1);
  EXPECT_EQ(Connections[0].RemoteAddress, "203.0.113.5");
  EXPECT_NE(ModGetStack::CopiedRow(0), nullptr);
  EXPECT_EQ(ModGetStack::CopiedRow6(0), nullptr);

  const ModGetStack::ConnectionSlot& slot = Connections[1];
  EXPECT_EQ(slot.State, "5");
  EXPECT_EQ(slot.LocalAddress, "2001:db8:ffff::10");
  EXPECT_EQ(slot.RemoteAddress, "2001:db8::1:0:0:5");
  EXPECT_EQ(slot.LocalPort, "7777");
  EXPECT_EQ(slot.RemotePort, "40000");
  EXPECT_EQ(slot.LocalAddressRaw, "");
  EXPECT_EQ(slot.RemoteAddressRaw, "");
  EXPECT_EQ(ModGetStack::CopiedRow(1), nullptr);
  ASSERT_NE(ModGetStack::CopiedRow6(1), nullptr);
  EXPECT_EQ(ModGetStack::CopiedRow6(1)->RemoteAddr, Bytes6("2001:db8::1:0:0:5"));
  EXPECT_EQ(Connections[2].State, "2");
  EXPECT_EQ(Connections[2].RemoteAddress, "fd00::a");

  // A table of IPv6 rows alone is a table.
  stack.rows.clear();
  EXPECT_TRUE(ModGetStack::TcpTableChanged());
  EXPECT_EQ(ModGetStack::ConnectionCount, 2);
}

// A slot holds an IPv4 row, then an IPv6 one, then the same IPv4 row again: each time its
// texts are that row's, though the copy skips rows its slot already holds.
TEST_F(SnapshotIpv6, ASlotPassesBetweenTheFamilies) {
  ModGetStack::CopyIpv6(true, 128);
  const platform::TcpExRow v4 = Conn("203.0.113.5", 1);
  Fetch({v4}, {});
  Fetch({}, {Conn6("2001:db8::5", 1)});
  EXPECT_EQ(Connections[0].RemoteAddress, "2001:db8::5");
  EXPECT_EQ(ModGetStack::CopiedRow(0), nullptr);
  Fetch({v4}, {});
  EXPECT_EQ(Connections[0].RemoteAddress, "203.0.113.5");
  EXPECT_EQ(Connections[0].RemoteAddressRaw, std::to_string(static_cast<std::int32_t>(v4.RemoteAddr)));
  EXPECT_EQ(ModGetStack::CopiedRow6(0), nullptr);
  Fetch({}, {Conn6("2001:db8::5", 1)});
  EXPECT_EQ(Connections[0].RemoteAddress, "2001:db8::5");
}

TEST_F(SnapshotIpv6, ACutOfAnIpv6SlotNamesItsIpv6Row) {
  ModGetStack::CopyIpv6(true, 128);
  Fetch(Flood(2), {Conn6("2001:db8::5", 10), Conn6("2001:db8::6", 11)});
  int answer = -1;
  stack.cutStatus = EPERM;
  ASSERT_TRUE(CutSlot(3, &answer));
  EXPECT_EQ(answer, EPERM);
  ASSERT_TRUE(CutSlot(1));
  ASSERT_EQ(stack.cuts6.size(), 1u);
  EXPECT_EQ(stack.cuts6[0].State, platform::kTcpDeleteTcb);
  EXPECT_EQ(stack.cuts6[0].RemoteAddr, Bytes6("2001:db8::6"));
  EXPECT_EQ(stack.cuts6[0].RemotePort, NetPort(11));
  EXPECT_EQ(stack.cuts6[0].LocalAddr, Bytes6("2001:db8:ffff::10"));
  EXPECT_EQ(stack.cut6TableRows, (std::vector<std::uint32_t>{1}));
  ASSERT_EQ(stack.cuts.size(), 1u);
  EXPECT_EQ(stack.cutTableRows, (std::vector<std::uint32_t>{1}));
}

}  // namespace
}  // namespace guard_test
