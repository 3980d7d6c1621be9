#include "platform/kernel/table_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using Look = TableGate::Look;
using std::chrono::milliseconds;

// One step of a fetch's life at a time: the gate's answer, the outcome of the look it
// asked for, and the counter moving (or a record lost) between fetches.
struct Step {
  enum Kind { kNext, kNote, kDumped, kProbed, kForget, kBump, kLose, kBehind, kComplete } kind;
  int at_ms = 0;                // kNext, kNote: when the fetch or the note runs
  Look expected = Look::kDump;  // kNext: what it must ask of the kernel
  bool urgent = false;          // kNext: the stack knows of an urgent change
};

Step Next(int at_ms, Look expected) { return {Step::kNext, at_ms, expected}; }
Step Urgent(int at_ms, Look expected) { return {Step::kNext, at_ms, expected, true}; }
Step Note(int at_ms) { return {Step::kNote, at_ms}; }
constexpr Step kDumped{Step::kDumped};
constexpr Step kProbed{Step::kProbed};
constexpr Step kForget{Step::kForget};
constexpr Step kBump{Step::kBump};
constexpr Step kLose{Step::kLose};
// The gate must say whether it is behind the counter.
constexpr Step kBehind{Step::kBehind};
constexpr Step kComplete{Step::kComplete};

struct Script {
  std::string name;
  bool watched;
  std::vector<Step> steps;
  bool lets_wait = false;
};

const char* Name(Look look) { return look == Look::kDump ? "dump" : look == Look::kProbe ? "probe" : "none"; }

void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }

class TableGateScripts : public ::testing::TestWithParam<Script> {};

TEST_P(TableGateScripts, AsksTheKernelOnlyWhenTheTableMayHaveChanged) {
  std::uint64_t counter = 7;
  std::uint64_t lost = 0;
  TableGate gate;
  if (GetParam().watched) gate.Watch(&counter, &lost);
  gate.LetWait(GetParam().lets_wait);
  const TableGate::Clock::time_point start{};
  TableGate::Clock::time_point now = start;
  int index = 0;
  for (const Step& step : GetParam().steps) {
    switch (step.kind) {
      case Step::kNext:
        now = start + milliseconds(step.at_ms);
        EXPECT_STREQ(Name(gate.Next(now, step.urgent)), Name(step.expected))
            << "step " << index << " at " << step.at_ms << " ms";
        break;
      case Step::kNote:
        now = start + milliseconds(step.at_ms);
        gate.Note(now);
        break;
      case Step::kDumped: gate.Dumped(now); break;
      case Step::kProbed: gate.Probed(now); break;
      case Step::kForget: gate.Forget(); break;
      case Step::kBump: ++counter; break;
      case Step::kLose: ++lost; break;
      case Step::kBehind: EXPECT_TRUE(gate.Behind()) << "step " << index; break;
      case Step::kComplete: EXPECT_FALSE(gate.Behind()) << "step " << index; break;
    }
    ++index;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TableGateScripts,
    ::testing::Values(
        Script{"UnwatchedDumpsEveryTime",
               false,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, Next(20, Look::kDump)}},
        // The first dump may have run just before a change it was told of became visible.
        Script{"FirstTableIsConfirmedOnceThenStands",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, Next(20, Look::kNone),
                Next(30, Look::kNone)}},
        Script{"AMoveDumpsAndIsConfirmed",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kBump, Next(20, Look::kDump),
                kDumped, Next(30, Look::kDump), kDumped, Next(40, Look::kNone)}},
        Script{"AMoveDuringTheDumpIsNotLost",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kBump, kDumped, Next(20, Look::kDump),
                kDumped, Next(30, Look::kDump), kDumped, Next(40, Look::kNone)}},
        Script{
            "AFailedDumpLeavesNoTable",
            true,
            {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kBump, Next(20, Look::kDump),
             kForget, Next(30, Look::kDump), kDumped, Next(40, Look::kDump), kDumped, Next(50, Look::kNone)}},
        Script{
            "ACutOfOursIsLookedAt",
            true,
            {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kForget, Next(20, Look::kDump)}},
        Script{"UnannouncedRowsAreProbedEveryPeriod",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, Next(99, Look::kNone),
                Next(100, Look::kProbe), kProbed, Next(189, Look::kNone), Next(190, Look::kProbe), kProbed,
                Next(200, Look::kNone)}},
        // A probe that found a change is followed by a dump: the period starts again there.
        Script{"ADumpCountsAsALook",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, Next(100, Look::kProbe),
                kDumped, Next(189, Look::kNone), Next(190, Look::kProbe)}},
        Script{
            "AMoveWinsOverAProbe",
            true,
            {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kBump, Next(500, Look::kDump)}},
        // Letting wait: a change waits a period after the last fetch that found the table
        // complete, for it came after that fetch.
        Script{"LettingWaitAMoveWaitsAPeriodFromTheLastCompleteLook",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, Next(20, Look::kNone), kBump,
                Next(30, Look::kNone), Next(109, Look::kNone), Next(110, Look::kDump), kDumped,
                Next(120, Look::kNone)},
               true},
        // The deadline dump began just after a move it may not see, which came after the
        // fetch at 20: that one is due by then, and the table stands once a dump began with
        // no move since the fetch before.
        Script{"LettingWaitADumpRightAfterAMoveIsFollowedUp",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kBump, Next(20, Look::kNone),
                kBump, Next(110, Look::kDump), kDumped, Next(120, Look::kDump), kDumped,
                Next(130, Look::kNone), Next(209, Look::kNone), Next(210, Look::kProbe)},
               true},
        // Under churn: a note a tick before each deadline makes the dump that follows
        // complete up to the note, so the next deadline is a period after the note, not
        // after the fetch before it; the table stands only once a note saw no move since.
        Script{"LettingWaitANoteBeforeTheDeadlineKeepsThePeriod",
               true,
               {kBehind,
                Next(0, Look::kDump),
                kDumped,
                kBehind,
                Next(10, Look::kDump),
                kDumped,
                kComplete,
                kBump,
                kBehind,
                Next(20, Look::kNone),
                Note(99),
                kBump,
                Next(100, Look::kDump),
                kDumped,
                kBump,
                Next(110, Look::kNone),
                Next(188, Look::kNone),
                Note(189),
                kBump,
                Next(190, Look::kDump),
                kDumped,
                Next(278, Look::kNone),
                Note(279),
                Next(280, Look::kDump),
                kDumped,
                kComplete,
                Next(290, Look::kNone),
                Next(369, Look::kNone),
                Next(370, Look::kProbe)},
               true},
        Script{"LettingWaitUrgentDumpsAtOnce",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kBump, Urgent(20, Look::kDump),
                kDumped, Next(30, Look::kNone), Urgent(40, Look::kDump), kDumped},
               true},
        Script{"LettingWaitALostRecordDumpsAtOnceAndOnlyOnce",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kBump, kLose,
                Next(20, Look::kDump), kDumped, Next(30, Look::kNone), Next(40, Look::kNone)},
               true},
        Script{"LettingWaitStillProbesTheUnannouncedRows",
               true,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, Next(99, Look::kNone),
                Next(100, Look::kProbe), kProbed, Next(110, Look::kNone)},
               true},
        Script{
            "LettingWaitACutOfOursIsLookedAt",
            true,
            {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, kForget, Next(20, Look::kDump)},
            true},
        Script{"LettingWaitUnwatchedDumpsEveryTime",
               false,
               {Next(0, Look::kDump), kDumped, Next(10, Look::kDump), kDumped, Next(20, Look::kDump)},
               true}),
    [](const ::testing::TestParamInfo<Script>& param) { return param.param.name; });

}  // namespace
}  // namespace platform
