#include "platform/kernel/counted_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {
namespace {

using Tuple = CountedRows::Tuple;

constexpr std::uint32_t kA = 0x0A00000AU;  // two clients and two local ports, as rows hold them
constexpr std::uint32_t kB = 0x0B00000AU;
constexpr std::uint32_t kServer = 0x0100000AU;
constexpr std::uint32_t kP = 0x5000U;
constexpr std::uint32_t kQ = 0x5100U;

Tuple Socket(std::uint32_t remote, std::uint32_t localPort, std::uint32_t remotePort) {
  return Tuple{kServer, localPort, remote, remotePort};
}

TcpExRow Row(const Tuple& t, std::uint32_t state = kTcpEstablished) {
  return TcpExRow{state, t.LocalAddr, t.LocalPort, t.RemoteAddr, t.RemotePort, 0};
}

const Tuple kA1 = Socket(kA, kP, 1001);
const Tuple kA2 = Socket(kA, kP, 1002);
const Tuple kA3 = Socket(kA, kQ, 1003);
const Tuple kB1 = Socket(kB, kP, 2001);

// One step: a fetch's records begin, a record, or a whole dump of `rows`.
struct Op {
  enum Kind { kBatch, kAppeared, kGone, kDump } kind;
  Tuple socket{};
  std::vector<TcpExRow> rows{};
};

const Op kBatch{Op::kBatch};
Op Appeared(const Tuple& t) { return {Op::kAppeared, t}; }
Op Gone(const Tuple& t) { return {Op::kGone, t}; }
Op Dump(std::vector<TcpExRow> rows) { return {Op::kDump, {}, std::move(rows)}; }

struct Case {
  std::string name;
  std::vector<Op> ops;
  std::uint32_t a_p;              // Count(kA, kP) afterwards
  std::uint32_t a_q;              // Count(kA, kQ)
  std::uint32_t b_p;              // Count(kB, kP)
  std::vector<Tuple> since_dump;  // ForEachSinceDump, in any order
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CountedRowsCases : public ::testing::TestWithParam<Case> {};

TEST_P(CountedRowsCases, CountEveryRowTheTableHoldsAndEachOnce) {
  CountedRows rows;
  for (const Op& op : GetParam().ops) {
    switch (op.kind) {
      case Op::kBatch: rows.BeginBatch(); break;
      case Op::kAppeared: rows.Appeared(op.socket); break;
      case Op::kGone: rows.Gone(op.socket); break;
      case Op::kDump:
        rows.BeginDump();
        for (const TcpExRow& row : op.rows) rows.AddDumped(row);
        rows.EndDump();
        break;
    }
  }
  EXPECT_EQ(rows.Count(kA, kP), GetParam().a_p);
  EXPECT_EQ(rows.Count(kA, kQ), GetParam().a_q);
  EXPECT_EQ(rows.Count(kB, kP), GetParam().b_p);
  std::vector<Tuple> since;
  rows.ForEachSinceDump([&](const Tuple& socket, std::uint32_t count) {
    since.push_back(socket);
    EXPECT_EQ(count, rows.Count(socket.RemoteAddr, socket.LocalPort));
  });
  const auto order = [](const Tuple& x, const Tuple& y) { return x.RemotePort < y.RemotePort; };
  std::vector<Tuple> expected = GetParam().since_dump;
  std::sort(since.begin(), since.end(), order);
  std::sort(expected.begin(), expected.end(), order);
  EXPECT_EQ(since, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountedRowsCases,
    ::testing::Values(
        Case{"ADumpCountsByAddressAndLocalPortButNotListenersHalfOpenTimeWaitNorClosed",
             {Dump({Row(kA1), Row(kA2, kTcpCloseWait), Row(kA3, kTcpSynReceived), Row(kB1, kTcpTimeWait),
                    Row(Socket(kB, kP, 2002), kTcpClosed), Row(Socket(0, kP, 0), kTcpListen),
                    Row(Socket(kB, kP, 2003), kTcpSynSent)})},
             2,
             0,
             0,
             {}},
        Case{"AnAppearanceCountsOnceHoweverOftenItIsTold",
             {kBatch, Appeared(kA1), Appeared(kA1), Appeared(kA2)},
             2,
             0,
             0,
             {kA1, kA2}},
        Case{"ASocketTheDumpListedIsNotCountedAgain", {Dump({Row(kA1)}), kBatch, Appeared(kA1)}, 1, 0, 0, {}},
        Case{"AGoneSocketNeverCountedLowersNothing",
             {Dump({Row(kA1)}), kBatch, Gone(kA2), Gone(kB1)},
             1,
             0,
             0,
             {}},
        Case{"AGoneSocketCountsDownOnce",
             {Dump({Row(kA1), Row(kA2)}), kBatch, Gone(kA1), Gone(kA1)},
             1,
             0,
             0,
             {}},
        Case{"AnAppearanceThatWentIsNoLongerWaiting",
             {kBatch, Appeared(kA1), Appeared(kB1), Gone(kA1)},
             0,
             0,
             1,
             {kB1}},
        Case{"GoneThenBackCountsAgain", {Dump({Row(kA1)}), kBatch, Gone(kA1), Appeared(kA1)}, 1, 0, 0, {kA1}},
        // The dump ran before the socket it was told of was visible.
        Case{"ADumpKeepsTheAppearancesOfItsOwnFetchItDidNotList",
             {kBatch, Appeared(kA1), Appeared(kA3), Dump({Row(kA3)})},
             1,
             1,
             0,
             {kA1}},
        Case{"ADumpDropsTheAppearancesOfEarlierFetches",
             {kBatch, Appeared(kA1), kBatch, Dump({Row(kA3)})},
             0,
             1,
             0,
             {}},
        Case{"AnAppearanceKeptAsideAndListedByTheNextDumpCountsOnce",
             {kBatch, Appeared(kA1), Dump({}), kBatch, Dump({Row(kA1)})},
             1,
             0,
             0,
             {}},
        // A connection after a TIME_WAIT of the same addresses and ports.
        Case{"ASuccessorOfATimeWaitRowCounts",
             {Dump({Row(kA1, kTcpTimeWait)}), kBatch, Appeared(kA1)},
             1,
             0,
             0,
             {kA1}},
        // A request socket and the connection it became, met by one walk: the connection alone.
        Case{"ARequestSocketBesideItsConnectionIsNotCounted",
             {Dump({Row(kA1, kTcpSynReceived), Row(kA1)})},
             1,
             0,
             0,
             {}},
        // Two rows of one tuple in counted states, met by one walk, count twice.
        Case{"TwoRowsOfOneTupleCountTwice", {Dump({Row(kA1, kTcpFinWait1), Row(kA1)})}, 2, 0, 0, {}}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace platform
