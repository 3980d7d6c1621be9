// The sleeping clock against the 10 ms timer, driven by a made-up time: the same bans leave
// at the same ticks and times, and the count stands where it would, whether the clock ticks
// every 10 ms or wakes only when something could change.
#include "guard/tick_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "guard/guard_engine.h"
#include "guard_fakes.h"

namespace guard_test {
namespace {

using Clock = guard::TickClock::Clock;
using std::chrono::microseconds;

// What the operator does, at a time in microseconds from the start.
struct Op {
  long long at;
  enum Kind { kBan, kUnban, kPause, kResume, kBanTicks } kind;
  std::string text{};
  std::int32_t banTicks = 0;
};

Op Ban(long long at, std::string text) { return {at, Op::kBan, std::move(text)}; }
Op Unban(long long at, std::string text) { return {at, Op::kUnban, std::move(text)}; }
Op Pause(long long at) { return {at, Op::kPause}; }
Op Resume(long long at) { return {at, Op::kResume}; }
Op BanTicks(long long at, std::int32_t ticks) { return {at, Op::kBanTicks, {}, ticks}; }

// What a person could see: each lift with its time, and before each operation the status's
// count and bans.
struct Seen {
  std::vector<std::string> lines;
  int wakes = 0;
};

class LiftTimes final : public guard::GuardObserver {
 public:
  explicit LiftTimes(const Clock::time_point& now, Seen& seen) : now_(now), seen_(seen) {}
  void OnBanLifted(const guard::BanLifted& lift) override {
    const auto at = std::chrono::duration_cast<microseconds>(now_.time_since_epoch()).count();
    seen_.lines.push_back("lift " + lift.text + " at " + std::to_string(at));
  }

 private:
  const Clock::time_point& now_;
  Seen& seen_;
};

struct Case {
  std::string name;
  std::int32_t banTicks;
  std::vector<Op> ops;  // in time order, none on a tick's time
  // The sleeping clock also wakes for a stack's looks, each prepared a tick before on a wake
  // of its own that counts no tick; the next look falls due a period after the preparation,
  // as the change watch's does.
  bool looks = false;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

constexpr long long kRun = 2'000'000;  // two seconds

class TickClockCases : public GuardFixture, public ::testing::WithParamInterface<Case> {
 protected:
  // Runs the case's operations on an engine whose clock is driven by `sleeping` or by a
  // tick every period.
  Seen Run(bool sleeping) {
    Seen seen;
    Clock::time_point time{};
    guard::GuardEngine engine(folder, [this] { return now; });
    LiftTimes lifts(time, seen);
    engine.Attach(lifts);
    guard::GuardSettings settings;
    settings.maxConex = 100;
    settings.banTicks = GetParam().banTicks;
    engine.ApplySettings(settings);
    probe.online = false;  // no pass: the clock alone

    guard::TickClock clock([&] { return time; });
    if (sleeping) engine.UseSleepingClock(&clock);
    bool paused = false;
    constexpr std::chrono::milliseconds kLookPeriod{90};
    Clock::time_point lookDue = Clock::time_point{} + kLookPeriod;
    Clock::time_point prepared = Clock::time_point::min();
    bool prepareOnly = false;
    const auto wakeAt = [&] {
      const guard::GuardState& held = engine.State();
      guard::WakeReasons reasons;
      if (held.List1.Count() > 0 && held.BanTicks > 0)
        reasons.ticksToExpiry = held.BanTicks - held.BanTickCount;
      reasons.online = GetParam().looks;
      reasons.lookDue = lookDue;
      reasons.lookPrepared = prepared >= lookDue - kLookPeriod;
      if (!sleeping) return clock.DueAfter(1);
      const guard::Wake next = guard::NextWake(clock, reasons);
      prepareOnly = next.prepareOnly;
      return next.at;
    };
    Clock::time_point wake = wakeAt();
    const Clock::time_point end = Clock::time_point{} + microseconds(kRun);
    auto op = GetParam().ops.begin();
    while (true) {
      const bool haveOp = op != GetParam().ops.end();
      const Clock::time_point opTime =
          haveOp ? Clock::time_point{} + microseconds(op->at) : Clock::time_point::max();
      if (!paused && wake <= end && wake < opTime) {
        time = wake;
        if (prepareOnly) {
          prepared = time;
        } else {
          engine.Tick(clock.TakeDue(false));
          if (time >= lookDue) lookDue = std::max(prepared, time - guard::TickClock::kPeriod) + kLookPeriod;
        }
        ++seen.wakes;
      } else if (haveOp) {
        time = opTime;
        const guard::Status status = engine.Snapshot();
        seen.lines.push_back("at " + std::to_string(op->at) + " count " +
                             std::to_string(status.banTickCount) + " bans " +
                             std::to_string(status.bans.size()));
        switch (op->kind) {
          case Op::kBan: engine.Ban(op->text); break;
          case Op::kUnban: engine.Unban(op->text); break;
          case Op::kPause:
            engine.Pause();
            paused = true;
            break;
          case Op::kResume:
            engine.Resume();
            paused = false;
            clock.Restart();
            break;
          case Op::kBanTicks:
            settings.banTicks = op->banTicks;
            engine.ApplySettings(settings);
            break;
        }
        ++op;
      } else {
        break;
      }
      // After every wake and every operation the driver asks again when to wake.
      wake = wakeAt();
    }
    engine.Detach(lifts);
    return seen;
  }
};

TEST_P(TickClockCases, BansLeaveAtTheSameTicksAndTimesSleepingOrNot) {
  const Seen ticking = Run(false);
  const Seen sleeping = Run(true);
  EXPECT_EQ(sleeping.lines, ticking.lines);
  EXPECT_LT(sleeping.wakes, ticking.wakes) << "the sleeping clock slept through some ticks";
}

INSTANTIATE_TEST_SUITE_P(
    Clock, TickClockCases,
    ::testing::Values(
        Case{"OneBanLeaves", 30, {Ban(5'300, "192.0.2.1")}},
        Case{"BansLeaveOneAfterAnother",
             7,
             {Ban(1'500, "192.0.2.1"), Ban(2'500, "192.0.2.2"), Ban(40'100, "192.0.2.3"),
              Ban(300'700, "192.0.2.4")}},
        Case{"APauseStopsTheClockAndAResumeStartsItAfresh",
             20,
             {Ban(3'300, "192.0.2.1"), Ban(4'400, "192.0.2.2"), Pause(105'200), Resume(407'950)}},
        Case{"AnUnbanLeavesTheCountToTheNextBan",
             25,
             {Ban(2'200, "192.0.2.1"), Unban(101'100, "192.0.2.1"), Ban(333'300, "192.0.2.2")}},
        Case{"NoBanLeavesWithoutExpiry", 0, {Ban(1'100, "192.0.2.1"), Ban(900'100, "192.0.2.2")}},
        Case{
            "NewSettingsChangeTheNextExpiry",
            50,
            {Ban(1'300, "192.0.2.1"), Ban(2'300, "192.0.2.2"), BanTicks(201'300, 10), BanTicks(604'100, 70)}},
        Case{"LooksPreparedOnWakesOfTheirOwnCountNoTick",
             7,
             {Ban(1'500, "192.0.2.1"), Ban(2'500, "192.0.2.2"), Ban(40'100, "192.0.2.3"),
              Ban(300'700, "192.0.2.4")},
             true},
        Case{"LooksAcrossAPause",
             20,
             {Ban(3'300, "192.0.2.1"), Ban(4'400, "192.0.2.2"), Pause(105'200), Resume(407'950)},
             true}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// When a clock that counted no tick yet wakes for a look due at `lookDue` (ms from its start),
// given what else is due.
TEST(NextWakeTest, ALookIsPreparedAloneATickBeforeUnlessAnotherWakeComesFirst) {
  struct Row {
    const char* name;
    double lookDueMs;
    bool prepared;
    int ticksToExpiry;
    long long wakeMs;
    bool prepareOnly;
  };
  const Row rows[] = {
      {"the tick before the look, alone", 90.4, false, 0, 90, true},
      {"on a tick: the tick before it", 90, false, 0, 80, true},
      {"prepared: the look's own tick", 90.4, true, 0, 100, false},
      {"an expiry first is a wake of its own", 90.4, false, 5, 50, false},
      {"an expiry on the preparation's tick takes its place", 90.4, false, 9, 90, false},
      {"a look within the first tick has no tick before", 5, false, 0, 10, false},
  };
  for (const Row& row : rows) {
    Clock::time_point time{};
    const guard::TickClock clock([&] { return time; });
    guard::WakeReasons reasons;
    reasons.online = true;
    reasons.lookDue = Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double, std::milli>(row.lookDueMs));
    reasons.lookPrepared = row.prepared;
    reasons.ticksToExpiry = row.ticksToExpiry;
    const guard::Wake wake = guard::NextWake(clock, reasons);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(wake.at.time_since_epoch()).count(),
              row.wakeMs)
        << row.name;
    EXPECT_EQ(wake.prepareOnly, row.prepareOnly) << row.name;
  }
}

}  // namespace
}  // namespace guard_test
