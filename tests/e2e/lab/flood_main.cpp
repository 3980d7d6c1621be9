// Opens connections and reports what became of each, one line per connection:
//   e2e-flood --to ADDR:PORT (--from A[,B...] | --from-file PATH) --count N [--hold SECONDS]
//             [--in-flight N] [--handshake-timeout MS] [--answer-timeout MS]
//             [--on-signal] [--end-when-cut]
// The lines are e2e::RecordLine's (times CLOCK_MONOTONIC, common to every process of the
// machine). Prints "settled" once every handshake has finished, then keeps the connections
// for --hold seconds (default: until killed; SIGTERM ends the hold and prints the report).
// --from-file reads the sources one a line. --on-signal makes the sockets, prints "ready"
// and begins the handshakes only on SIGUSR1, so that several floods start together;
// --end-when-cut ends the hold as soon as no connection is open.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "flood.h"

namespace {

volatile sig_atomic_t stop = 0;

std::vector<std::string> Split(std::istream& in, char separator) {
  std::vector<std::string> items;
  for (std::string s; std::getline(in, s, separator);)
    if (!s.empty()) items.push_back(s);
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  std::string to;
  std::vector<std::string> sources;
  int count = 0;
  double hold = -1;
  int in_flight = 256;
  int handshake_timeout_ms = 0;
  int answer_timeout_ms = 0;
  bool on_signal = false;
  bool end_when_cut = false;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--on-signal") {
      on_signal = true;
      continue;
    }
    if (key == "--end-when-cut") {
      end_when_cut = true;
      continue;
    }
    if (i + 1 >= argc) break;
    const std::string value = argv[++i];
    if (key == "--to") {
      to = value;
    } else if (key == "--from") {
      std::istringstream list(value);
      sources = Split(list, ',');
    } else if (key == "--from-file") {
      std::ifstream list(value);
      sources = Split(list, '\n');
    } else if (key == "--count") {
      count = std::stoi(value);
    } else if (key == "--hold") {
      hold = std::stod(value);
    } else if (key == "--in-flight") {
      in_flight = std::stoi(value);
    } else if (key == "--handshake-timeout") {
      handshake_timeout_ms = std::stoi(value);
    } else if (key == "--answer-timeout") {
      answer_timeout_ms = std::stoi(value);
    }
  }
  if (to.empty() || sources.empty() || count <= 0 || in_flight <= 0) {
    std::fprintf(stderr,
                 "usage: e2e-flood --to ADDR:PORT (--from A[,B...] | --from-file PATH) --count N "
                 "[--hold SECONDS] [--in-flight N] [--handshake-timeout MS] [--answer-timeout MS] "
                 "[--on-signal] [--end-when-cut]\n");
    return 2;
  }
  // The connections are this process's descriptors: as many as it may have.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  struct sigaction sa {};
  sa.sa_handler = [](int) { stop = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigset_t start;
  sigemptyset(&start);
  sigaddset(&start, SIGUSR1);
  sigaddset(&start, SIGTERM);
  // Held back from here on, so that a signal sent as soon as "ready" is read is not lost.
  if (on_signal) sigprocmask(SIG_BLOCK, &start, nullptr);

  e2e::Flood flood;
  flood.Prepare(sources, e2e::Endpoint::Parse(to), count, in_flight);
  flood.SetHandshakeTimeout(handshake_timeout_ms);
  flood.SetAnswerTimeout(answer_timeout_ms);
  if (on_signal) {
    std::printf("ready\n");
    std::fflush(stdout);
    int got = 0;
    sigwait(&start, &got);
    if (got == SIGTERM) stop = 1;
    sigprocmask(SIG_UNBLOCK, &start, nullptr);
  }
  flood.Start();
  flood.PumpUntil([&] { return stop != 0 || flood.Settled(); }, 60'000);
  std::printf("settled %d established %d open\n", flood.Established(), flood.Open());
  std::fflush(stdout);
  const std::int64_t until = hold < 0 ? INT64_MAX : e2e::NowNs() + static_cast<std::int64_t>(hold * 1e9);
  while (stop == 0 && e2e::NowNs() < until && !(end_when_cut && flood.Open() == 0)) flood.Pump(50);

  std::string report;
  std::size_t index = 0;
  for (const auto& c : flood.connections()) report += e2e::RecordLine(index++, c) + "\n";
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::printf("reported\n");
  return 0;
}
