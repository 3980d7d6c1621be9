// The window's yield runs Qt's event queue at most once a millisecond, counted from the
// last time the queue ran, by the yield or by the event loop itself.
#include <gtest/gtest.h>

#include "ui/throttled_yield.h"

namespace ui_test {
namespace {

using std::chrono::microseconds;

TEST(ThrottledYieldTest, RunsTheQueueAtMostOnceAMillisecond) {
  ui::ThrottledYield::Clock::time_point now{microseconds(5'000'000)};
  int runs = 0;
  ui::ThrottledYield yield([&] { return now; }, [&] { ++runs; });
  const struct {
    int atMicroseconds;
    bool loopRan;  // the event loop woke and ran, instead of a yield
    int runsAfter;
  } calls[] = {{0, false, 1},     {0, false, 1},     {999, false, 1},  {1000, false, 2}, {1500, false, 2},
               {1999, false, 2},  {2000, false, 3},  {9000, false, 4}, {9001, false, 4}, {12000, true, 4},
               {12500, false, 4}, {12999, false, 4}, {13000, false, 5}};
  for (const auto& call : calls) {
    now = ui::ThrottledYield::Clock::time_point{microseconds(5'000'000 + call.atMicroseconds)};
    if (call.loopRan) {
      yield.LoopRan();
    } else {
      yield();
    }
    EXPECT_EQ(runs, call.runsAfter) << call.atMicroseconds;
  }
}

}  // namespace
}  // namespace ui_test
