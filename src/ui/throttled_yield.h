#pragma once
// The yield the window gives the guard. The guard yields twice per copied row, and a pass
// over Qt's event queue costs about 0.7 microseconds even when nothing is pending, so the
// queue is run at most once a millisecond; the clock is checked on every call.
#include <chrono>
#include <functional>

namespace ui {

class ThrottledYield {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` reads the clock, `processEvents` runs the event queue once.
  ThrottledYield(std::function<Clock::time_point()> now, std::function<void()> processEvents);

  void operator()();

 private:
  std::function<Clock::time_point()> now_;
  std::function<void()> processEvents_;
  Clock::time_point last_;
};

// Installs a ThrottledYield over QCoreApplication::processEvents as the guard's yield.
void InstallWindowYield();

}  // namespace ui
