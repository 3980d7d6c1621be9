// Opens connections and reports what became of each, one line per connection:
//   e2e-flood --to ADDR:PORT --from A[,B...] --count N [--hold SECONDS]
// "index source localport started_ns established_ns ended_ns end" (times CLOCK_MONOTONIC,
// -1 when it did not happen; end is open, reset, failed or closed). Prints "settled" once
// every handshake has finished, then keeps the connections for --hold seconds
// (default: until killed; SIGTERM ends the hold and prints the report).
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "flood.h"

namespace {

volatile sig_atomic_t stop = 0;

const char* Name(e2e::End end) {
  switch (end) {
    case e2e::End::kNone: return "open";
    case e2e::End::kReset: return "reset";
    case e2e::End::kFailed: return "failed";
    case e2e::End::kClosed: return "closed";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::string to;
  std::string from;
  int count = 0;
  double hold = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--to")
      to = argv[i + 1];
    else if (key == "--from")
      from = argv[i + 1];
    else if (key == "--count")
      count = std::stoi(argv[i + 1]);
    else if (key == "--hold")
      hold = std::stod(argv[i + 1]);
  }
  if (to.empty() || from.empty() || count <= 0) {
    std::fprintf(stderr, "usage: e2e-flood --to ADDR:PORT --from A[,B...] --count N [--hold SECONDS]\n");
    return 2;
  }
  std::vector<std::string> sources;
  std::stringstream list(from);
  for (std::string s; std::getline(list, s, ',');) sources.push_back(s);

  struct sigaction sa {};
  sa.sa_handler = [](int) { stop = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  e2e::Flood flood;
  flood.Open(sources, e2e::Endpoint::Parse(to), count);
  flood.PumpUntil([&] { return stop != 0 || flood.Settled(); }, 60'000);
  std::printf("settled %d established %d open\n", flood.Established(), flood.Open());
  std::fflush(stdout);
  const std::int64_t until = hold < 0 ? INT64_MAX : e2e::NowNs() + static_cast<std::int64_t>(hold * 1e9);
  while (stop == 0 && e2e::NowNs() < until) flood.Pump(50);

  std::size_t index = 0;
  for (const auto& c : flood.connections()) {
    std::printf("%zu %s %u %lld %lld %lld %s\n", index++, c.source.c_str(), c.local_port,
                static_cast<long long>(c.started_ns), static_cast<long long>(c.established_ns),
                static_cast<long long>(c.ended_ns), Name(c.end));
  }
  return 0;
}
