#pragma once
// The yield the window gives the guard. The guard yields twice per copied row, and a pass
// over Qt's event queue costs about 0.7 microseconds even when nothing is pending, so the
// queue is run at most once a millisecond, counted from the last time the event loop ran,
// whoever ran it: a pass that starts as the loop wakes and ends within the millisecond (a
// busy server's pass over a few hundred rows) runs the loop no second time. The clock is
// checked on every call.
#include <chrono>
#include <functional>
#include <memory>

namespace ui {

class ThrottledYield {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` reads the clock, `processEvents` runs the event queue once. Copies share the
  // time of the last run.
  ThrottledYield(std::function<Clock::time_point()> now, std::function<void()> processEvents);

  void operator()();
  // The event loop has just run, of its own accord.
  void LoopRan();

 private:
  std::function<Clock::time_point()> now_;
  std::function<void()> processEvents_;
  std::shared_ptr<Clock::time_point> last_;
};

// Installs a ThrottledYield over QCoreApplication::processEvents as the guard's yield, told
// of every turn of the event loop.
void InstallWindowYield();

}  // namespace ui
