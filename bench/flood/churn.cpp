// Steady churn, as a busy server sees it: connections from a few addresses opened at a fixed
// rate, each closed by the client after a fixed life, so that the server's table holds about
// rate x life rows and changes on nearly every 10 ms tick.
//   churn --to ADDR:PORT --from A[,B...] --rate PER_SECOND --life MS
// Prints "settled" once the first connections have lived their life (the table is at its
// size from then on); runs until killed.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "lab/flood.h"

namespace {

struct Open {
  int fd;
  std::int64_t close_ns;
};

// A non-blocking connect from `source` to `target`; -1 when the socket cannot be made.
int Connect(const std::string& source, const e2e::Endpoint& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const e2e::Endpoint from = e2e::Endpoint::V4(source, 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from.addr), from.len) != 0 ||
      (connect(fd, reinterpret_cast<const sockaddr*>(&target.addr), target.len) != 0 &&
       errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string to;
  std::string from;
  double rate = 0;
  double life_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--to") to = argv[i + 1];
    if (key == "--from") from = argv[i + 1];
    if (key == "--rate") rate = std::stod(argv[i + 1]);
    if (key == "--life") life_ms = std::stod(argv[i + 1]);
  }
  if (to.empty() || from.empty() || rate <= 0 || life_ms <= 0) {
    std::fprintf(stderr, "usage: churn --to ADDR:PORT --from A[,B...] --rate PER_SECOND --life MS\n");
    return 2;
  }
  std::vector<std::string> sources;
  std::stringstream list(from);
  for (std::string s; std::getline(list, s, ',');) sources.push_back(s);
  const e2e::Endpoint target = e2e::Endpoint::Parse(to);

  const auto period_ns = static_cast<std::int64_t>(1e9 / rate);
  const auto life_ns = static_cast<std::int64_t>(life_ms * 1e6);
  const std::int64_t start = e2e::NowNs();
  std::int64_t next_open = start;
  std::size_t opened = 0;
  bool settled = false;
  std::deque<Open> open;  // in the order they close
  for (;;) {
    const std::int64_t now = e2e::NowNs();
    while (next_open <= now) {
      const int fd = Connect(sources[opened++ % sources.size()], target);
      if (fd >= 0) open.push_back({fd, next_open + life_ns});
      next_open += period_ns;
    }
    while (!open.empty() && open.front().close_ns <= now) {
      close(open.front().fd);
      open.pop_front();
    }
    if (!settled && now - start >= life_ns) {
      settled = true;
      std::printf("settled\n");
      std::fflush(stdout);
    }
    const timespec step{0, 1'000'000};
    nanosleep(&step, nullptr);
  }
}
