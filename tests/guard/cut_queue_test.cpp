#include "guard/cut_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "guard_fakes.h"

namespace guard_test {
namespace {

using Strings = std::vector<std::string>;

std::string ReasonText(guard::CutReason reason) {
  switch (reason) {
    case guard::CutReason::PortBlocked: return "port";
    case guard::CutReason::Banned: return "banned";
    case guard::CutReason::ReachedMaxConex: return "max";
  }
  return "?";
}

// What the faces hear of a pass: its balloons and its cuts, in the order told.
class PassRecorder final : public guard::GuardObserver {
 public:
  void OnConnectionCut(const guard::Cut& cut) override { Record("made", cut); }
  void OnCutRefused(const guard::Cut& cut) override { Record("refused " + std::to_string(cut.error), cut); }
  void OnAlert(const guard::Alert&) override { lines.push_back("alert"); }

  Strings Cuts() const {
    Strings cuts;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(cuts),
                 [](const std::string& line) { return line != "alert"; });
    return cuts;
  }

  Strings lines;

 private:
  void Record(const std::string& outcome, const guard::Cut& cut) {
    lines.push_back(std::string(cut.remoteAddress) + ":" + std::string(cut.remotePort) + " " +
                    ReasonText(cut.reason) + " " + outcome);
  }
};

class CutQueueTest : public GuardFixture {
 protected:
  void SetUp() override {
    GuardFixture::SetUp();
    events.Attach(recorder);
    state.MaxConex = 2;
    // Even remote ports are cut, odd ones were gone already.
    stack.cutAnswer = [](const platform::TcpRow& row) {
      return ModGetStack::PortToHost(row.RemotePort) % 2 ? ENOENT : 0;
    };
  }
  void TearDown() override {
    events.Detach(recorder);
    GuardFixture::TearDown();
  }

  PassRecorder recorder;
};

// `perAddress` connections from each of `addresses` addresses, interleaved as a botnet
// connects, and the cuts a pass asks for them, in its order: an address's second
// connection reaches MaxConex 2, each later one is cut as banned and again as reaching it.
struct Botnet {
  std::vector<platform::TcpExRow> rows;
  Strings cuts;
};

Botnet Interleaved(int addresses, int perAddress) {
  Botnet botnet;
  for (int j = 1; j <= perAddress; ++j) {
    for (int a = 0; a < addresses; ++a) {
      const std::string address =
          "203.0." + std::to_string(113 + a / 200) + "." + std::to_string(1 + a % 200);
      const auto port = static_cast<std::uint16_t>(10000 + a * perAddress + j);
      botnet.rows.push_back(Conn(address, port));
      const std::string outcome = port % 2 ? "refused " + std::to_string(ENOENT) : "made";
      const std::string cut = address + ":" + std::to_string(port) + " ";
      if (j >= 3) botnet.cuts.push_back(cut + "banned " + outcome);
      if (j >= 2) botnet.cuts.push_back(cut + "max " + outcome);
    }
  }
  return botnet;
}

// The stack answers out of order, once the pass has walked its table: the faces still hear
// every cut in the pass's order, with its own answer, after the pass's balloons. The first
// cut went at once, the rest in batches.
TEST_F(CutQueueTest, APassTellsItsCutsInItsOrderOnceItHasWalkedTheTable) {
  stack.deferCuts = true;
  const Botnet botnet = Interleaved(300, 4);
  Pass(botnet.rows);
  EXPECT_EQ(recorder.Cuts(), botnet.cuts);
  const auto firstCut = std::find_if(recorder.lines.begin(), recorder.lines.end(),
                                     [](const std::string& line) { return line != "alert"; });
  EXPECT_TRUE(std::all_of(firstCut, recorder.lines.end(), [](const std::string& line) {
    return line != "alert";
  })) << "a cut was told before the pass had walked its table";
  EXPECT_EQ(stack.finishes, 1);
  ASSERT_FALSE(stack.cutBatches.empty());
  EXPECT_EQ(stack.cutBatches.front(), 1u) << "the pass's first cut waited for others";
  EXPECT_GT(stack.cutBatches.size(), 2u) << "the cuts waited for the pass's end";
  EXPECT_EQ(stack.cuts.size(), botnet.cuts.size());

  // The next pass starts afresh: none of the first pass's cuts is told again.
  recorder.lines.clear();
  stack.cutBatches.clear();
  Pass({Conn("198.51.100.1", 20), Conn("198.51.100.1", 22)});
  EXPECT_EQ(recorder.lines, (Strings{"alert", "198.51.100.1:22 max made"}));
  EXPECT_EQ(stack.cutBatches, std::vector<std::size_t>{1});
}

// A pass with no cut asks nothing of the stack; with a refused cut, the refusal is told.
TEST_F(CutQueueTest, APassWithoutCutsAsksNothingAndARefusalIsTold) {
  Pass({Conn("198.51.100.1", 21), Conn("198.51.100.2", 22)});
  EXPECT_TRUE(stack.cutBatches.empty());
  EXPECT_EQ(stack.finishes, 0);
  EXPECT_TRUE(recorder.lines.empty());

  stack.cutAnswer = nullptr;
  stack.cutStatus = EPERM;
  recorder.lines.clear();
  Pass({Conn("198.51.100.1", 21), Conn("198.51.100.1", 23)});
  EXPECT_EQ(recorder.lines, (Strings{"alert", "198.51.100.1:23 max refused " + std::to_string(EPERM)}));
}

}  // namespace
}  // namespace guard_test
