// The fleet measured with real programs and a real nats-server, in one run: three Velmora
// hosts and a fourth without a fleet in network namespaces of their own, the server in a
// hub namespace (see tests/e2e/lab/fleet_lab.h). Each host's firewall set is watched with
// `nft monitor`, which stamps each element as the kernel announces it.
//
//   sudo build/bench/fleet/fleet_bench [--runs N]
//
// Prints Markdown tables; progress on standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fleet/fleet.h"
#include "lab/fleet_lab.h"
#include "lab/flood.h"
#include "lab/guard.h"
#include "platform/control/control_client.h"
#include "platform/control/control_path.h"

namespace {

using e2e::NowNs;

constexpr std::uint16_t kPort = 7777;
constexpr int kMaxConex = 20;

void Note(const std::string& text) { std::cerr << text << std::endl; }

double CpuSeconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  return total;
}

double Percentile(std::vector<double> values, double q) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const std::size_t at =
      std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())));
  return values[at];
}
double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }
double Worst(const std::vector<double>& values) {
  return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

std::string Fixed(double value, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Every element the kernel adds to one host's firewall sets, and when it was announced.
class SetMonitor {
 public:
  explicit SetMonitor(const std::string& netns) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(ends[1], 1);
      // Line-buffered: each announcement reaches the pipe as it happens.
      ::execlp("ip", "ip", "netns", "exec", netns.c_str(), "stdbuf", "-oL", "nft", "monitor", "elements",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    pipe_ = ::fdopen(ends[0], "r");
    reader_ = std::thread([this] {
      char line[512];
      while (std::fgets(line, sizeof line, pipe_) != nullptr) {
        const std::int64_t at = NowNs();
        const std::string text(line);
        if (text.rfind("add element ", 0) != 0) continue;
        const std::size_t open = text.find("{ ");
        const std::size_t close = text.find(" }");
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string address = text.substr(open + 2, close - open - 2);
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!seen_.emplace(address, at).second) continue;
        Tally& tally = bySecond_[SecondOctet(address)];
        ++tally.count;
        tally.last = at;
      }
    });
  }
  ~SetMonitor() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    reader_.join();
    std::fclose(pipe_);
  }
  SetMonitor(const SetMonitor&) = delete;
  SetMonitor& operator=(const SetMonitor&) = delete;

  std::int64_t SeenAt(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = seen_.find(address);
    return found == seen_.end() ? -1 : found->second;
  }
  // Of the addresses 10.<second>.x.y: how many were added, and when the last of them.
  std::size_t CountIn(int second) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bySecond_[second].count;
  }
  std::int64_t LastIn(int second) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bySecond_[second].last;
  }

 private:
  struct Tally {
    std::size_t count = 0;
    std::int64_t last = -1;
  };
  static int SecondOctet(const std::string& address) {
    const std::size_t dot = address.find('.');
    return dot == std::string::npos ? -1 : std::atoi(address.c_str() + dot + 1);
  }

  pid_t pid_ = -1;
  FILE* pipe_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<std::string, std::int64_t> seen_;
  std::map<int, Tally> bySecond_;
  std::thread reader_;
};

// A host of the fleet in the bench's own process: what a Velmora host's fleet does when it
// publishes, without its guard.
class Origin final : public fleet::FleetTarget {
 public:
  bool BanFromFleet(const platform::IpAddress&, const std::string&) override { return false; }
  void LiftFromFleet(const platform::IpAddress&) override {}
  void FleetSays(const std::string& line, bool) override { Note("  origin: " + line); }
};

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::vector<std::string> Addresses(int second, int count) {
  std::vector<std::string> addresses;
  for (int k = 0; k < count; ++k) {
    addresses.push_back("10." + std::to_string(second) + "." + std::to_string(k / 250) + "." +
                        std::to_string(k % 250 + 1));
  }
  return addresses;
}

class Bench {
 public:
  explicit Bench(int runs) : runs_(runs), lab_("vmflb", 2, 4) {
    nats_ = lab_.StartNats(natsFolder_.path());
    for (int k = 0; k < 4; ++k) {
      const std::string folder = files_.path() + "/srv" + std::to_string(k);
      std::filesystem::create_directory(folder);
      servers_.push_back(std::make_unique<e2e::Process>(
          lab_.host(k).name(),
          std::vector<std::string>{ECHO_SERVER, lab_.HostAddress(k) + ":" + std::to_string(kPort)},
          std::vector<std::string>{}, folder + "/out", folder + "/err"));
      if (!e2e::WaitForText(folder + "/out", "ready", 5000)) throw std::runtime_error("echo server");
      e2e::GuardConfig config;
      config.max_conex = std::to_string(kMaxConex);
      config.min_ban = "1000";  // nothing expires during the run
      // The fourth host runs alone: the fleet off, for the idle cost beside it.
      if (k < 3) config.more = {"Flota=" + lab_.NatsUrl(), "FlotaNombre=game-" + std::to_string(k)};
      guards_.push_back(std::make_unique<e2e::Guard>(VELMORA_PROGRAM, config));
      guards_.back()->Start(lab_.host(k).name());
      monitors_.push_back(std::make_unique<SetMonitor>(lab_.host(k).name()));
    }
    for (int k = 0; k < 3; ++k) {
      if (!e2e::WaitForText(guards_[static_cast<std::size_t>(k)]->folder() + "/stderr.txt",
                            "Flota: conectada", 20000))
        throw std::runtime_error("host " + std::to_string(k) + " did not join the fleet");
    }
    std::string script;
    for (int k = 0; k < 40; ++k) script += "addr add " + lab_.Address(150 + k) + "/24 dev eth0\n";
    e2e::Run({"ip", "-n", lab_.attacker().name(), "-batch", "-"}, script);
    fleet::FleetSettings settings;
    settings.servers = {lab_.NatsUrl()};
    settings.name = "bench-origin";
    e2e::InNetns(lab_.hub().name(),
                 [&] { origin_ = std::make_unique<fleet::Fleet>(settings, originTarget_); });
  }

  void Idle() {
    Note("idle: fleet on (host 1) and off (host 3), 2 s settling, 10 s measured");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const pid_t on = guards_[1]->process().pid();
    const pid_t off = guards_[3]->process().pid();
    const double onBefore = CpuSeconds(on);
    const double offBefore = CpuSeconds(off);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    idleOn_ = (CpuSeconds(on) - onBefore) * 100.0;  // ms per second
    idleOff_ = (CpuSeconds(off) - offBefore) * 100.0;
  }

  void OneBanAtATime() {
    Note("100 bans by hand on host 0, one at a time, each until hosts 1 and 2 hold it");
    const std::string socket = platform::ControlSocketToListen(guards_[0]->folder(), "");
    for (const std::string& address : Addresses(203, 100)) {
      const std::int64_t asked = NowNs();
      platform::ExchangeLine(socket, R"({"command":"ban","address":")" + address + "\"}",
                             std::chrono::milliseconds(5000), 4096);
      const bool reached = WaitUntil(
          [&] { return monitors_[1]->SeenAt(address) >= 0 && monitors_[2]->SeenAt(address) >= 0; }, 5000);
      if (!reached) {
        ++oneLost_;
        continue;
      }
      for (int k : {1, 2}) {
        oneAtATime_.push_back(
            static_cast<double>(monitors_[static_cast<std::size_t>(k)]->SeenAt(address) - asked) / 1e6);
      }
      ownSet_.push_back(static_cast<double>(monitors_[0]->SeenAt(address) - asked) / 1e6);
    }
  }

  void TenThousand() {
    Note("10,000 bans published at once by one host, until hosts 1 and 2 hold them all");
    const std::vector<std::string> addresses = Addresses(204, 10000);
    const std::int64_t start = NowNs();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const std::string& address : addresses) {
      origin_->BanMade(*platform::ParseIpAddress(address), fleet::BanKind::kAutomatic, 3600, now);
    }
    WaitUntil(
        [&] {
          return monitors_[1]->CountIn(204) == addresses.size() &&
                 monitors_[2]->CountIn(204) == addresses.size();
        },
        30000);
    for (int k : {1, 2}) {
      SetMonitor& monitor = *monitors_[static_cast<std::size_t>(k)];
      burstHeld_.push_back(monitor.CountIn(204));
      burstMs_.push_back(static_cast<double>(monitor.LastIn(204) - start) / 1e6);
    }
  }

  // The 20th connect of a flood on host 1 to the first reset it sees; `burst`: while 5,000
  // fleet bans come in.
  double FloodOnHost1(const std::string& source, bool burst, int serial) {
    if (burst) {
      const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
      for (const std::string& address : Addresses(205 + serial, 5000)) {
        origin_->BanMade(*platform::ParseIpAddress(address), fleet::BanKind::kAutomatic, 3600, now);
      }
      // The flood starts as the first of them reach host 1.
      WaitUntil([&] { return monitors_[1]->SeenAt("10." + std::to_string(205 + serial) + ".0.1") >= 0; },
                5000);
    }
    e2e::Flood flood;
    e2e::InNetns(lab_.attacker().name(),
                 [&] { flood.Open({source}, e2e::Endpoint::V4(lab_.HostAddress(1), kPort), 100, 512); });
    flood.SetHandshakeTimeout(1000);
    flood.SetAnswerTimeout(1000);
    flood.PumpUntil([&] { return flood.Settled() && flood.Open() == 0; }, 20000);
    std::vector<std::int64_t> started;
    std::int64_t firstReset = INT64_MAX;
    for (const e2e::Connection& c : flood.connections()) {
      started.push_back(c.started_ns);
      if (c.end == e2e::End::kReset) firstReset = std::min(firstReset, c.ended_ns);
    }
    std::sort(started.begin(), started.end());
    if (firstReset == INT64_MAX || started.size() < static_cast<std::size_t>(kMaxConex)) return -1;
    return static_cast<double>(firstReset - started[kMaxConex - 1]) / 1e6;
  }

  void FloodsDuringBursts() {
    Note("floods of 100 on host 1: " + std::to_string(runs_) + " quiet, " + std::to_string(runs_) +
         " during a burst of 5,000 fleet bans");
    int source = 150;
    for (int run = 0; run < runs_; ++run) {
      quietCut_.push_back(FloodOnHost1(lab_.Address(source++), false, run));
      burstCut_.push_back(FloodOnHost1(lab_.Address(source++), true, run));
      Note("  run " + std::to_string(run + 1) + ": " + Fixed(quietCut_.back()) + " ms quiet, " +
           Fixed(burstCut_.back()) + " ms during the burst");
    }
  }

  void Print() const {
    std::printf("### The fleet, one run\n\n");
    std::printf(
        "A ban by hand on host 0 (`velmora ban`, from the request) to the firewall set of the others, "
        "ms\n\n");
    std::printf(
        "| bans | reached | median | 90th percentile | worst | host 0's own set, median "
        "|\n|---|---|---|---|---|---|\n");
    std::printf("| 100, two hosts each | %zu of 200 | %s | %s | %s | %s |\n\n", oneAtATime_.size(),
                Fixed(Median(oneAtATime_)).c_str(), Fixed(Percentile(oneAtATime_, 0.9)).c_str(),
                Fixed(Worst(oneAtATime_)).c_str(), Fixed(Median(ownSet_)).c_str());
    std::printf(
        "10,000 bans published at once by one host, to the last of them in each other host's set\n\n");
    std::printf("| host | held | ms |\n|---|---|---|\n");
    for (std::size_t k = 0; k < burstMs_.size(); ++k) {
      std::printf("| %zu | %zu of 10,000 | %s |\n", k + 1, burstHeld_[k], Fixed(burstMs_[k], 0).c_str());
    }
    std::printf("\nIdle, CPU ms per second (10 s)\n\n| fleet | CPU ms/s |\n|---|---|\n");
    std::printf("| on, connected, nothing coming | %s |\n| off | %s |\n\n", Fixed(idleOn_, 2).c_str(),
                Fixed(idleOff_, 2).c_str());
    std::printf(
        "A flood of 100 connections on host 1 (`MaxConex` %d): 20th connect to the first reset, ms\n\n",
        kMaxConex);
    std::printf("| while | runs | median | worst |\n|---|---|---|---|\n");
    std::printf("| nothing else | %zu | %s | %s |\n", quietCut_.size(), Fixed(Median(quietCut_)).c_str(),
                Fixed(Worst(quietCut_)).c_str());
    std::printf("| 5,000 fleet bans come in | %zu | %s | %s |\n", burstCut_.size(),
                Fixed(Median(burstCut_)).c_str(), Fixed(Worst(burstCut_)).c_str());
    if (oneLost_ > 0) std::printf("\n%d bans never reached both other hosts within 5 s\n", oneLost_);
  }

 private:
  int runs_;
  e2e::TempDir natsFolder_{"velmora-bench-nats"};
  e2e::TempDir files_{"velmora-bench-fleet"};
  e2e::FleetLab lab_;
  std::unique_ptr<e2e::Process> nats_;
  std::vector<std::unique_ptr<e2e::Process>> servers_;
  std::vector<std::unique_ptr<e2e::Guard>> guards_;
  std::vector<std::unique_ptr<SetMonitor>> monitors_;
  Origin originTarget_;
  std::unique_ptr<fleet::Fleet> origin_;

  double idleOn_ = -1;
  double idleOff_ = -1;
  std::vector<double> oneAtATime_;
  std::vector<double> ownSet_;
  int oneLost_ = 0;
  std::vector<std::size_t> burstHeld_;
  std::vector<double> burstMs_;
  std::vector<double> quietCut_;
  std::vector<double> burstCut_;
};

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "fleet_bench: needs root (network namespaces, nft)\n");
    return 1;
  }
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
  }
  Bench bench(runs);
  bench.Idle();
  bench.OneBanAtATime();
  bench.TenThousand();
  bench.FloodsDuringBursts();
  bench.Print();
  return 0;
}
