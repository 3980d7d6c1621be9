#pragma once
// Stands in for the window's yield: the clock is read on every call, and at most once a
// millisecond the yield spins ~0.7 us, what a pass over an idle Qt event queue costs.
#include <chrono>

namespace bench {

class WindowLikeYield {
 public:
  using Clock = std::chrono::steady_clock;

  void operator()() {
    const auto now = Clock::now();
    if (now - last_run_ < std::chrono::milliseconds(1)) return;
    last_run_ = now;
    while (Clock::now() - now < std::chrono::nanoseconds(700)) {
    }
  }

 private:
  Clock::time_point last_run_{};
};

}  // namespace bench
