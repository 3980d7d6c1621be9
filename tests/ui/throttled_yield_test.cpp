// The window's yield runs Qt's event queue at most once a millisecond.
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
    int runsAfter;
  } calls[] = {{0, 1}, {0, 1}, {999, 1}, {1000, 2}, {1500, 2}, {1999, 2}, {2000, 3}, {9000, 4}, {9001, 4}};
  for (const auto& call : calls) {
    now = ui::ThrottledYield::Clock::time_point{microseconds(5'000'000 + call.atMicroseconds)};
    yield();
    EXPECT_EQ(runs, call.runsAfter) << call.atMicroseconds;
  }
}

}  // namespace
}  // namespace ui_test
