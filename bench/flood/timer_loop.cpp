// The cost of waking alone: a timerfd that fires every 10 ms and a loop that reads it and
// does nothing else, as a guard that ticks a hundred times a second pays before any work.
//   timer-loop         until killed
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

int main() {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (timer < 0) {
    std::perror("timer-loop: timerfd_create");
    return 1;
  }
  const itimerspec every10ms{{0, 10'000'000}, {0, 10'000'000}};
  if (timerfd_settime(timer, 0, &every10ms, nullptr) != 0) {
    std::perror("timer-loop: timerfd_settime");
    return 1;
  }
  for (;;) {
    std::uint64_t expirations = 0;
    if (read(timer, &expirations, sizeof expirations) < 0) return 1;
  }
}
