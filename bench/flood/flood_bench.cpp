// The built program under real floods, idle and with a full table, in network namespaces,
// beside what it is measured against: a bare netlink dump loop (the least a 10 ms poll can
// cost), a bare 100 Hz timer loop (the cost of waking alone) and a once-a-second
// ss | awk | sort | uniq -c script.
// Run as root from the build folder:
//   bench/flood/flood_bench [--runs N]
//                           [--only latency|halfopen|ban|idle|tick|churn|botnet|memory|hostile]
//                           [--program PATH]   (another build of the program, measured instead)
//                           [--beside PATH]    (a second build, measured beside it where a
//                                               section takes one: the latency, half-open,
//                                               idle, tick, churn and botnet sections)
//                           [--botnet ADDRESSES] (20,000 unless given; five connections each)
// Prints Markdown tables on standard output, progress on standard error. The churn section
// shows the program's window on an X display: without one, the bench runs itself again
// under tests/support/with-desktop.sh.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lab/firewall_watch.h"
#include "lab/flood.h"
#include "lab/guard.h"
#include "lab/http_get.h"
#include "lab/netlab.h"
#include "lab/syn_flood.h"

namespace {

using e2e::End;
using e2e::Flood;
using e2e::Lab;
using e2e::NowNs;
using e2e::Process;

constexpr int kSubnet = 250;
constexpr std::uint16_t kPort = 7777;
constexpr int kMaxConex = 20;
const std::vector<std::string> kEnv{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
// The program without CAP_BPF and CAP_PERFMON (CAP_SYS_ADMIN stands for both): it cannot load
// its change counter and dumps the table on every tick.
const std::vector<std::string> kWithoutBpf{"setpriv", "--bounding-set=-bpf,-perfmon,-sys_admin", "--"};
// Half-open floods come from addresses above the attacker's, which no namespace holds.
constexpr int kAttackerHosts = 200;
constexpr int kFirstSpoofed = 10 + kAttackerHosts;
// The attacker's IPv6 addresses, in fd96:fa:0:a::/64.
constexpr int kFirstHost6 = 0x10;
// The churn: about rate x life = 200 rows in the server's table, nearly every tick a
// changed one. The program is measured after the settling, over the window.
constexpr int kChurnRate = 300;
constexpr int kChurnSources = 20;
constexpr int kChurnLifeMs = 667;
constexpr int kChurnSettleMs = 3000;
constexpr int kChurnWindowMs = 20000;

void Note(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void SleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

// CPU time of a process: its threads' run time (exact, from schedstat) and what its
// waited-for children used (the script's ss, awk, sort and uniq), in seconds.
double CpuSeconds(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  std::ifstream stat(proc + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  // After the name: state is field 3; cutime and cstime are fields 16 and 17.
  if (f.size() > 14)
    total += (std::stod(f[13]) + std::stod(f[14])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return total;
}

// CPU seconds of `pid`'s first thread alone (the guard's own, without its cut workers).
double OwnThreadCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  return in >> ns ? ns / 1e9 : 0;
}

long StatusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string Ms(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, ms < 10 ? "%.1f" : "%.0f", ms);
  return buf;
}

// "median (min to max)" of the runs in which every connection was cut.
std::string Spread(const std::vector<double>& v) {
  if (v.empty()) return "none cut whole";
  return Ms(Median(v)) + " (" + Ms(*std::min_element(v.begin(), v.end())) + " to " +
         Ms(*std::max_element(v.begin(), v.end())) + ")";
}

// "median (min to max)" of counts.
std::string Counts(const std::vector<double>& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f (%.0f to %.0f)", Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return buf;
}

// A counter of the TcpExt line of the calling thread's namespace's netstat, or -1.
long TcpExtCounter(const std::string& name) {
  std::ifstream in("/proc/thread-self/net/netstat");
  for (std::string names, values; std::getline(in, names) && std::getline(in, values);) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names);
    std::istringstream v(values);
    for (std::string key, value; n >> key && v >> value;)
      if (key == name) return std::stol(value);
  }
  return -1;
}

struct Paths {
  std::string velmora = VELMORA_PROGRAM;
  std::string echo = ECHO_SERVER;
  std::string flood = FLOOD_CLIENT;
  std::string bare = BARE_DUMP;
  std::string timer = TIMER_LOOP;
  std::string script = SS_GUARD;
  std::string churn = CHURN_CLIENT;
  std::string hostile = HOSTILE_CONTROL;
};

class Bench {
 public:
  Bench(int runs, const std::string& program, std::string beside, int botnet, int descriptors)
      : runs_(runs),
        botnet_(botnet),
        descriptors_(descriptors),
        beside_(std::move(beside)),
        lab_("vmbench", kSubnet) {
    if (!program.empty()) paths_.velmora = program;
    lab_.AddAttackerAddresses(10, kAttackerHosts);
    lab_.AddIpv6();
    lab_.AddAttackerAddresses6(kFirstHost6, kAttackerHosts);
    server_ = Serve({kPort});
  }

  void Latency();
  void HalfOpen();
  void Ban();
  void Idle();
  void Tick();
  void Churn();
  void Botnet();
  void Memory();
  void Hostile();

 private:
  struct Run {
    double reach_to_reset_ms = -1;
    double last_connect_to_last_cut_ms = -1;
    bool complete = false;  // every connection ended with a reset, or never got in
    int refused = 0;        // connects that failed
  };

  // A fresh attacking address, IPv4 or, while ipv6_ holds, IPv6 (each its own unit: the
  // program runs with PrefijoIPv6=128 then).
  std::string NextSource() { return ipv6_ ? lab_.Address6('a', next_host6_++) : lab_.Address(next_host_++); }
  std::string Target(std::uint16_t port) const {
    return ipv6_ ? "[" + lab_.ServerAddress6('a') + "]:" + std::to_string(port)
                 : lab_.ServerAddress() + ":" + std::to_string(port);
  }
  e2e::Endpoint Game() const { return e2e::Endpoint::Parse(Target(kPort)); }

  std::unique_ptr<Process> Serve(const std::vector<std::uint16_t>& ports) {
    std::vector<std::string> argv{paths_.echo};
    for (auto p : ports) {
      argv.push_back(lab_.ServerAddress() + ":" + std::to_string(p));
      argv.push_back("[" + lab_.ServerAddress6('a') + "]:" + std::to_string(p));
    }
    const std::string out = files_.path() + "/echo" + std::to_string(ports[0]);
    auto p = std::make_unique<Process>(lab_.server().name(), argv, kEnv, out, out + ".err");
    if (!e2e::WaitForText(out, "ready", 5000)) throw std::runtime_error("echo server did not start");
    return p;
  }

  // A process in the attacker namespace holding `count` connections from `sources`.
  std::unique_ptr<Process> Hold(const std::vector<std::string>& sources, std::uint16_t port, int count) {
    std::string from;
    for (const auto& s : sources) from += (from.empty() ? "" : ",") + s;
    const std::string out = files_.path() + "/hold" + std::to_string(holders_++);
    auto p = std::make_unique<Process>(lab_.attacker().name(),
                                       std::vector<std::string>{paths_.flood, "--to", Target(port), "--from",
                                                                from, "--count", std::to_string(count)},
                                       kEnv, out, out + ".err");
    if (!e2e::WaitForText(out, "settled", 120000)) throw std::runtime_error("holder did not settle");
    return p;
  }

  // What bare-dump prints with `args`, run once in the server namespace.
  long BareDump(const std::vector<std::string>& args) {
    const std::string out = files_.path() + "/bare-once";
    std::vector<std::string> argv{paths_.bare};
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(lab_.server().name(), argv, kEnv, out, out + ".err");
    while (p.Running()) SleepMs(5);
    return std::atol(e2e::ReadFile(out).c_str());
  }
  long TableRows() { return BareDump({"--once"}); }

  // Whether the server still takes a connection; when it does not (its listening socket
  // was cut along with the flood), the server is started again and the loss counted.
  void EnsureListening() {
    Flood check;
    e2e::InNetns(lab_.user().name(), [&] {
      check.Open({lab_.UserAddress()}, e2e::Endpoint::V4(lab_.ServerAddress(), kPort), 1);
    });
    check.PumpUntil([&] { return check.Settled(); }, 3000);
    if (check.Established() == 1) return;
    ++listener_lost_;
    server_.reset();
    server_ = Serve({kPort});
  }

  Run FloodOnce(int count) {
    EnsureListening();
    Flood flood;
    const std::string source = NextSource();
    e2e::InNetns(lab_.attacker().name(), [&] { flood.Open({source}, Game(), count, 512); });
    // The firewall drops a banned address's later SYNs: those connects are not waited for.
    flood.SetHandshakeTimeout(1000);
    flood.SetAnswerTimeout(1000);
    Run run;
    run.complete = flood.PumpUntil([&] { return flood.Settled() && flood.Open() == 0; }, 20000);
    // Times are those of the connect calls: the server has a row for a connection from
    // its first packet on, while the attacker learns of the handshake later under a burst.
    std::vector<std::int64_t> started;
    std::int64_t first_reset = INT64_MAX;
    std::int64_t last_reset = 0;
    std::int64_t last_connect = 0;  // of the connections that got in and were cut
    for (const auto& c : flood.connections()) {
      started.push_back(c.started_ns);
      if (c.end == End::kReset) {
        first_reset = std::min(first_reset, c.ended_ns);
        last_reset = std::max(last_reset, c.ended_ns);
        last_connect = std::max(last_connect, c.started_ns);
      }
    }
    run.refused = flood.Count(End::kFailed);
    run.complete = run.complete && flood.Count(End::kReset) + run.refused == count;
    if (!run.complete)
      Note("  flood of " + std::to_string(count) +
           " not cut whole after 20 s: " + std::to_string(flood.Open()) + " open, " +
           std::to_string(flood.Count(End::kClosed)) + " closed by the server");
    std::sort(started.begin(), started.end());
    if (started.size() >= static_cast<std::size_t>(kMaxConex) && last_reset > 0) {
      run.reach_to_reset_ms = static_cast<double>(first_reset - started[kMaxConex - 1]) / 1e6;
      run.last_connect_to_last_cut_ms = static_cast<double>(last_reset - last_connect) / 1e6;
    }
    return run;
  }

  // Floods of each size against one running guard, from a fresh address each run.
  void FloodSeries(const std::string& name, pid_t pid, int runs) {
    FloodSeries(name, pid, runs, latency_rows_);
  }
  void FloodSeries(const std::string& name, pid_t pid, int runs, std::vector<std::string>& rows) {
    for (int size : {100, 1000, 5000}) {
      std::vector<double> first;
      std::vector<double> last;
      int complete = 0;
      int refused = 0;
      const double cpu0 = CpuSeconds(pid);
      for (int r = 0; r < runs; ++r) {
        const Run run = FloodOnce(size);
        complete += run.complete ? 1 : 0;
        refused += run.refused;
        if (run.complete) {
          first.push_back(run.reach_to_reset_ms);
          last.push_back(run.last_connect_to_last_cut_ms);
        }
        SleepMs(250);
      }
      const double cpu_ms = (CpuSeconds(pid) - cpu0) * 1000 / runs;
      char row[256];
      std::snprintf(row, sizeof row, "| %s | %d | %s | %s | %s | %d of %d | %d |", name.c_str(), size,
                    Spread(first).c_str(), Spread(last).c_str(), Ms(cpu_ms).c_str(), complete, runs, refused);
      rows.push_back(row);
      Note(row);
    }
  }

  // CPU milliseconds per second of a process started in the server namespace, after a
  // settling (two seconds), over a window (ten seconds).
  static double CpuPerSecond(Process& p, int settle_ms = 2000, int window_ms = 10000) {
    SleepMs(settle_ms);
    const double c0 = CpuSeconds(p.pid());
    const std::int64_t t0 = NowNs();
    SleepMs(window_ms);
    const double c1 = CpuSeconds(p.pid());
    const double seconds = static_cast<double>(NowNs() - t0) / 1e9;
    return (c1 - c0) * 1000 / seconds;
  }

  // CPU milliseconds and wakes (the main thread's voluntary switches) per second.
  struct Usage {
    double cpu_ms = 0;
    double wakes = 0;
  };
  static Usage UsagePerSecond(Process& p, int settle_ms = 2000, int window_ms = 10000) {
    SleepMs(settle_ms);
    const double c0 = CpuSeconds(p.pid());
    const long w0 = StatusKb(p.pid(), "voluntary_ctxt_switches");
    const std::int64_t t0 = NowNs();
    SleepMs(window_ms);
    const double c1 = CpuSeconds(p.pid());
    const long w1 = StatusKb(p.pid(), "voluntary_ctxt_switches");
    const double seconds = static_cast<double>(NowNs() - t0) / 1e9;
    return {(c1 - c0) * 1000 / seconds, static_cast<double>(w1 - w0) / seconds};
  }

  std::unique_ptr<e2e::Guard> StartVelmora(const std::string& max_conex,
                                           const std::vector<std::string>& prefix = {},
                                           const std::string& firewall = "1",
                                           const std::string& program = {}) {
    e2e::GuardConfig config;
    config.max_conex = max_conex;
    config.more = {"Cortafuegos=" + firewall};
    // The IPv6 floods come from fresh addresses of one /64: each is its own unit at 128.
    if (ipv6_) config.more.push_back("PrefijoIPv6=128");
    auto guard = std::make_unique<e2e::Guard>(program.empty() ? paths_.velmora : program, config);
    guard->Start(lab_.server().name(), prefix);
    return guard;
  }

  // CPU milliseconds per second of the program on an idle table, with or without BPF, in
  // the server's namespace or in `netns`.
  Usage IdleVelmora(const std::vector<std::string>& prefix, const std::string& netns = {},
                    const std::string& program = {}) {
    // No address reaches this maximum: the table stays as it is, as on a quiet server.
    e2e::GuardConfig config;
    config.max_conex = "1000000";
    e2e::Guard guard(program.empty() ? paths_.velmora : program, config);
    guard.Start(netns.empty() ? lab_.server().name() : netns, prefix);
    return UsagePerSecond(guard.process());
  }

  // The bare 100 Hz timer loop's usage, in the server's namespace.
  Usage TimerLoop(int settle_ms = 2000, int window_ms = 10000) {
    Process p(lab_.server().name(), {paths_.timer}, kEnv, files_.path() + "/timer",
              files_.path() + "/timer.err");
    return UsagePerSecond(p, settle_ms, window_ms);
  }

  // The program's CPU milliseconds per second under the churn, banning no one; with
  // `display`, its window shown there (-1 when it never showed).
  double ChurnVelmora(const std::string& display, const std::string& program = {}) {
    e2e::GuardConfig config;
    config.max_conex = "1000000";
    e2e::Guard guard(program.empty() ? paths_.velmora : program, config);
    std::vector<std::string> env;
    if (!display.empty()) {
      env.push_back("DISPLAY=" + display);
      if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    }
    guard.Start(lab_.server().name(), {}, env);
    if (!display.empty() && !WindowShown(guard.process().pid())) {
      Note("  the window did not show: " + guard.Stderr());
      return -1;
    }
    return CpuPerSecond(guard.process(), kChurnSettleMs, kChurnWindowMs);
  }

  // Whether process `pid` shows a window on the display within ten seconds.
  static bool WindowShown(pid_t pid) {
    for (int tries = 0; tries < 100; ++tries) {
      try {
        e2e::Run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", ""});
        return true;
      } catch (const std::exception&) {
        SleepMs(100);  // none yet
      }
    }
    return false;
  }

  struct HalfOpenRun {
    int reached = 0;    // SYNs the firewall let through to the server
    int half_open = 0;  // request sockets from the address in the server's table, 1 s after
    int cookies = 0;    // SYNs answered with a SYN cookie instead (the listener's queue was full)
    bool banned = false;
  };

  // The packets the firewall's rules have dropped, in the server's namespace.
  long DroppedPackets(const std::string& table) {
    const std::string text = e2e::NftIn(lab_.server().name(), "list chain inet " + table + " input");
    long dropped = 0;
    for (std::size_t at = 0; (at = text.find("counter packets ", at)) != std::string::npos;) {
      at += 16;
      dropped += std::stol(text.substr(at));
    }
    return dropped;
  }

  // `count` SYNs from an address no one holds, to a listener of its own (an empty queue).
  // Every SYN that reaches the server is answered, from the listener's queue of half-open
  // connections or, once that is full, with a SYN cookie that keeps nothing; neither is a
  // connection the guard counts, so nobody may be banned for them.
  HalfOpenRun HalfOpenOnce(int count, const e2e::Guard& guard) {
    const std::string source = lab_.Address(next_spoofed_++);
    if (next_spoofed_ > 254) throw std::runtime_error("no spoofed addresses left");
    server_.reset();
    server_ = Serve({kPort});
    const std::string table = e2e::FirewallTableOf(guard.folder());
    const long dropped_before = DroppedPackets(table);
    long cookies_before = 0;
    e2e::InNetns(lab_.server().name(), [&] { cookies_before = TcpExtCounter("SyncookiesSent"); });
    e2e::InNetns(lab_.attacker().name(),
                 [&] { e2e::SendSyns(source, e2e::Endpoint::V4(lab_.ServerAddress(), kPort), count); });
    SleepMs(1000);
    HalfOpenRun run;
    run.reached = count - static_cast<int>(DroppedPackets(table) - dropped_before);
    e2e::InNetns(lab_.server().name(), [&] {
      run.half_open = e2e::HalfOpenFrom(source);
      run.cookies = static_cast<int>(TcpExtCounter("SyncookiesSent") - cookies_before);
    });
    const std::string set = e2e::NftIn(lab_.server().name(), "list set inet " + table + " banned");
    run.banned =
        guard.Log().find(source + "  ") != std::string::npos || set.find(source) != std::string::npos;
    return run;
  }

  void HalfOpenSeries(const std::string& name, const std::vector<std::string>& prefix, int runs,
                      const std::string& program = {}) {
    auto guard = StartVelmora(std::to_string(kMaxConex), prefix, "1", program);
    SleepMs(2000);
    for (int size : {100, 1000, 10000}) {
      std::vector<double> reached;
      std::vector<double> half_open;
      std::vector<double> cookies;
      int banned = 0;
      for (int r = 0; r < runs; ++r) {
        const HalfOpenRun run = HalfOpenOnce(size, *guard);
        reached.push_back(run.reached);
        half_open.push_back(run.half_open);
        cookies.push_back(run.cookies);
        banned += run.banned ? 1 : 0;
      }
      char row[256];
      std::snprintf(row, sizeof row, "| %s | %d | %s | %s | %s | %d of %d |", name.c_str(), size,
                    Counts(reached).c_str(), Counts(half_open).c_str(), Counts(cookies).c_str(), banned,
                    runs);
      half_open_rows_.push_back(row);
      Note(row);
    }
    if (!guard->Log().empty()) Note(name + " banned for SYNs: " + guard->Log());
    if (!guard->process().Running()) Note(name + " ended during the half-open floods: " + guard->Stderr());
  }

  // What an attacker who adapts got from one guard: 30 connections from a fresh address,
  // each replaced at once when it is reset or its handshake fails (or has not completed in
  // 200 ms), for five seconds, with MaxConex 10.
  struct Siege {
    double granted_ms_per_s = 0;  // connection-ms held under the ban, per second of ban
    int after_ban = 0;            // handshakes completed after the first cut
    int after_set = -1;           // begun after the address was seen in the firewall's set
    double ban_to_set_ms = -1;
  };

  Siege SiegeOnce(const std::string& table) {
    const std::string source = NextSource();
    Flood flood;
    std::int64_t in_set = -1;
    {
      std::unique_ptr<e2e::SetWatch> watch;
      if (!table.empty()) watch = std::make_unique<e2e::SetWatch>(lab_.server().name(), table, source);
      const std::int64_t until = NowNs() + 5'000'000'000;
      e2e::InNetns(lab_.attacker().name(), [&] {
        flood.Open({source}, Game(), 30);
        flood.SetHandshakeTimeout(200);
        flood.SetAnswerTimeout(1000);
        flood.SetReconnect(true);
        flood.PumpUntil([&] { return NowNs() >= until; }, 10'000);
      });
      if (watch) in_set = watch->seen_ns();
    }
    const std::int64_t stopped = NowNs();
    Siege siege;
    std::int64_t banned = INT64_MAX;
    for (const auto& c : flood.connections())
      if (c.end == End::kReset) banned = std::min(banned, c.ended_ns);
    if (banned == INT64_MAX) return siege;
    std::int64_t held_ns = 0;
    for (const auto& c : flood.connections()) {
      if (c.established_ns < 0) continue;
      // Begun after: a SYN sent once the set held the address must meet the firewall (one sent
      // just before may complete its handshake a moment after).
      if (in_set >= 0) siege.after_set = std::max(siege.after_set, 0) + (c.started_ns > in_set ? 1 : 0);
      // The server holds nothing of a connection it never answered: its last ACK met the firewall.
      if (c.answered_ns < 0) continue;
      const std::int64_t end = c.ended_ns >= 0 ? c.ended_ns : stopped;
      held_ns += std::max<std::int64_t>(0, end - std::max(c.established_ns, banned));
      siege.after_ban += c.established_ns > banned ? 1 : 0;
    }
    siege.granted_ms_per_s =
        static_cast<double>(held_ns) / 1e6 / (static_cast<double>(stopped - banned) / 1e9);
    if (in_set >= 0) siege.ban_to_set_ms = static_cast<double>(in_set - banned) / 1e6;
    return siege;
  }

  void SiegeSeries(const std::string& name, const std::string& table, int runs) {
    std::vector<double> granted, to_set;
    int after_ban = 0, after_set = 0;
    bool watched = false;
    for (int r = 0; r < runs; ++r) {
      EnsureListening();
      const Siege siege = SiegeOnce(table);
      granted.push_back(siege.granted_ms_per_s);
      after_ban += siege.after_ban;
      if (siege.after_set >= 0) {
        watched = true;
        after_set += siege.after_set;
        to_set.push_back(siege.ban_to_set_ms);
      }
    }
    char row[256];
    std::snprintf(row, sizeof row, "| %s | %s | %d | %s | %s |", name.c_str(), Spread(granted).c_str(),
                  after_ban, watched ? std::to_string(after_set).c_str() : "no set",
                  watched ? Spread(to_set).c_str() : "-");
    siege_rows_.push_back(row);
    Note(row);
  }

  // A thousand addresses, ten connections each, taken in turn so that they interleave in
  // the server's table (MaxConex 5): how often each was listed, and how long its
  // connections stood once it was banned.
  void ThousandOnce(const std::string& name, const std::string& firewall) {
    const std::vector<std::string> sources = WideAddresses(1000);
    EnsureListening();
    auto guard = StartVelmora("5", {}, firewall);
    SleepMs(2000);
    Flood flood;
    e2e::InNetns(lab_.attacker().name(),
                 [&] { flood.Open(sources, e2e::Endpoint::V4(lab_.ServerAddress(), kPort), 10'000); });
    flood.SetHandshakeTimeout(200);
    flood.SetAnswerTimeout(1000);
    flood.PumpUntil([&] { return flood.Settled() && flood.Open() == 0; }, 60'000);
    const std::vector<double> lives = e2e::LivesUnderBan(flood);
    const std::string log = guard->Log();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    char row[256];
    std::snprintf(row, sizeof row, "| %s | %zu | %s | %s | %zu |", name.c_str(), lines,
                  lives.empty() ? "-" : Ms(lives[lives.size() / 2]).c_str(),
                  lives.empty() ? "-" : Ms(lives.back()).c_str(), lives.size());
    thousand_rows_.push_back(row);
    Note(row);
    guard->process().Stop(SIGTERM, 5000);
    SleepMs(1000);
  }

  // The first `count` wide attacker addresses, added as far as needed.
  std::vector<std::string> WideAddresses(int count) {
    const auto had = static_cast<int>(wide_.size());
    if (had < count) {
      const std::vector<std::string> more = lab_.AddWideAttackerAddresses(count - had, had);
      wide_.insert(wide_.end(), more.begin(), more.end());
    }
    return {wide_.begin(), wide_.begin() + count};
  }

  // One botnet flood against `program`: every address opens five connections, the
  // addresses in turn. The connections are shared out among flood processes of the
  // attacker's namespace, each well under a process's descriptors (each address's five from
  // one process, the addresses dealt in turn, so that the flood stays interleaved), started
  // together; a server of several workers holds them. Each process reports its records in
  // a file, and the row is made from all of them.
  void BotnetOnce(const std::string& name, const std::string& program) {
    constexpr int kEach = 5;
    constexpr std::uint16_t kBotnetPort = 7100;
    constexpr std::uint16_t kMetricsPort = 9464;
    const std::vector<std::string> sources = WideAddresses(botnet_);
    const int total = botnet_ * kEach;
    const int share = std::max(kEach, std::min(12'500, descriptors_ - 1000));
    const int floods = (total + share - 1) / share;
    const int workers = std::max(1, (total + descriptors_ / 2 - 1) / (descriptors_ / 2));
    // The server's queues under a burst of thousands of handshakes; the half-open section's
    // listener keeps its own 4,096.
    e2e::InNetns(lab_.server().name(), [] {
      std::ofstream("/proc/sys/net/core/somaxconn") << 65535;
      std::ofstream("/proc/sys/net/ipv4/tcp_max_syn_backlog") << 65535;
    });
    const std::string out = files_.path() + "/botnet-server";
    Process server(lab_.server().name(),
                   {paths_.echo, "--workers", std::to_string(workers), "--backlog", "16384",
                    lab_.ServerAddress() + ":" + std::to_string(kBotnetPort)},
                   kEnv, out, out + ".err");
    if (!e2e::WaitForText(out, "ready", 10000)) throw std::runtime_error("botnet server did not start");

    e2e::GuardConfig config;
    config.max_conex = std::to_string(kEach);
    const e2e::Endpoint metrics = e2e::Endpoint::V4(lab_.ServerAddress(), kMetricsPort);
    config.more = {"Cortafuegos=1", "Metricas=" + lab_.ServerAddress() + ":" + std::to_string(kMetricsPort)};
    e2e::Guard guard(program.empty() ? paths_.velmora : program, config);
    guard.Start(lab_.server().name());
    SleepMs(2000);

    std::vector<std::unique_ptr<Process>> attackers;
    std::vector<std::string> reports;
    for (int f = 0; f < floods; ++f) {
      const std::string list = files_.path() + "/botnet-from" + std::to_string(f);
      int mine = 0;
      {
        std::ofstream from(list);
        for (std::size_t i = static_cast<std::size_t>(f); i < sources.size();
             i += static_cast<std::size_t>(floods)) {
          from << sources[i] << "\n";
          ++mine;
        }
      }
      reports.push_back(files_.path() + "/botnet-flood" + std::to_string(f));
      attackers.push_back(std::make_unique<Process>(
          lab_.attacker().name(),
          std::vector<std::string>{
              paths_.flood, "--to", lab_.ServerAddress() + ":" + std::to_string(kBotnetPort), "--from-file",
              list, "--count", std::to_string(mine * kEach), "--in-flight",
              std::to_string(std::max(64, 4096 / floods)), "--handshake-timeout", "1000", "--answer-timeout",
              "2000", "--on-signal", "--end-when-cut", "--hold", "180"},
          kEnv, reports.back(), reports.back() + ".err"));
    }
    for (const std::string& report : reports)
      if (!e2e::WaitForText(report, "ready", 60000))
        throw std::runtime_error("a botnet flood did not get ready");
    const double own_cpu0 = OwnThreadCpuSeconds(guard.process().pid());
    for (const auto& attacker : attackers) kill(attacker->pid(), SIGUSR1);
    const std::int64_t deadline = NowNs() + 240'000'000'000;
    for (const auto& attacker : attackers)
      while (attacker->Running() && NowNs() < deadline) SleepMs(50);
    const double own_cpu = OwnThreadCpuSeconds(guard.process().pid()) - own_cpu0;

    std::vector<e2e::Connection> records;
    for (const std::string& report : reports) {
      const std::string text = e2e::ReadFile(report);
      if (text.find("reported\n") == std::string::npos)
        Note("  a botnet flood did not report: " + e2e::ReadFile(report + ".err"));
      const std::vector<e2e::Connection> some = e2e::ReadRecords(text);
      records.insert(records.end(), some.begin(), some.end());
    }
    int got_in = 0;
    std::int64_t first_connect = INT64_MAX;
    std::int64_t last_handshake = 0;
    std::int64_t last_cut = 0;
    for (const auto& c : records) {
      got_in += c.established_ns >= 0 ? 1 : 0;
      if (c.started_ns > 0) first_connect = std::min(first_connect, c.started_ns);
      last_handshake = std::max(last_handshake, c.established_ns);
      if (c.end == End::kReset) last_cut = std::max(last_cut, c.ended_ns);
    }
    // The first moment an address can reach MaxConex in the server's table: its fifth
    // connect call (the interleaving puts every address's fifth in the flood's last fifth).
    std::map<std::string, std::vector<std::int64_t>> connects;
    for (const auto& c : records) connects[c.source].push_back(c.started_ns);
    std::int64_t first_reach = INT64_MAX;
    for (auto& [source, times] : connects) {
      if (times.size() < static_cast<std::size_t>(kEach)) continue;
      std::nth_element(times.begin(), times.begin() + (kEach - 1), times.end());
      first_reach = std::min(first_reach, times[kEach - 1]);
    }
    std::int64_t first_cut = INT64_MAX;
    int cut_in_time = 0;  // within a second of the flood's last handshake
    for (const auto& c : records) {
      if (c.end != End::kReset) continue;
      first_cut = std::min(first_cut, c.ended_ns);
      cut_in_time += c.ended_ns <= last_handshake + 1'000'000'000 ? 1 : 0;
    }
    const std::vector<double> lives = e2e::LivesUnderBan(records);
    std::string scraped;
    e2e::InNetns(lab_.server().name(), [&] { scraped = e2e::Body(e2e::HttpGet(metrics, "/metrics")); });
    const std::string log = guard.Log();
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    const double updates = Sample(scraped, "velmora_firewall_update_duration_seconds_count");
    const double longest = Sample(scraped, "velmora_firewall_update_longest_seconds");
    const double dumps = Sample(scraped, "velmora_table_dumps_total{kind=\"full\"}");
    char row[400];
    std::snprintf(
        row, sizeof row,
        "| %s | %zu of %d | %d in %.2f s | %s | %s | %.1f%% | %s | %s | %zu | %s | %s | %s | %.2f |",
        name.c_str(), records.size(), total, got_in,
        last_handshake > first_connect ? static_cast<double>(last_handshake - first_connect) / 1e9 : 0.0,
        first_cut != INT64_MAX && first_reach != INT64_MAX
            ? Ms(static_cast<double>(first_cut - first_reach) / 1e6).c_str()
            : "-",
        last_cut > 0 ? Ms(static_cast<double>(last_cut - last_handshake) / 1e6).c_str() : "-",
        got_in > 0 ? 100.0 * cut_in_time / got_in : 0.0,
        lives.empty() ? "-" : Ms(lives[lives.size() / 2]).c_str(),
        lives.empty() ? "-" : Ms(lives.back()).c_str(), lines,
        updates < 0 ? "-" : std::to_string(static_cast<long>(updates)).c_str(),
        longest < 0 ? "-" : Ms(longest * 1000).c_str(),
        dumps < 0 ? "-" : std::to_string(static_cast<long>(dumps)).c_str(), own_cpu);
    botnet_rows_.push_back(row);
    Note(row);
    Note("  " + std::to_string(floods) + " flood processes, " + std::to_string(workers) + " server workers");
    guard.process().Stop(SIGTERM, 10000);
    SleepMs(2000);
  }

  // The value of an unlabelled sample of a scrape, or -1 when it has none.
  static double Sample(const std::string& scraped, const std::string& name) {
    const std::size_t at = scraped.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::atof(scraped.c_str() + at + name.size() + 2);
  }

  std::unique_ptr<Process> StartScript(int max) {
    const std::string out = files_.path() + "/script" + std::to_string(scripts_++);
    return std::make_unique<Process>(lab_.server().name(),
                                     std::vector<std::string>{"bash", paths_.script, std::to_string(max)},
                                     kEnv, out, out + ".err");
  }

 public:
  void Print() const {
    std::printf("### Detection latency (MaxConex %d, one attacking address)\n\n", kMaxConex);
    std::printf(
        "| guard | flood | MaxConex-th connect to the first reset, ms: median (min to max) "
        "| last connect to last cut, ms: median (min to max) | guard CPU per flood, ms | runs cut whole "
        "| connects that failed, all runs |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& r : latency_rows_) std::printf("%s\n", r.c_str());
    if (listener_lost_ > 0)
      std::printf(
          "\nThe server's listening socket was cut along with %d of the floods; it was started "
          "again before the next.\n",
          listener_lost_);
    if (!hostile_rows_.empty()) {
      std::printf("\n### Detection latency with hostile clients of the control socket\n\n");
      std::printf(
          "| guard | flood | MaxConex-th connect to the first reset, ms: median (min to max) "
          "| last connect to last cut, ms: median (min to max) | guard CPU per flood, ms | runs cut whole "
          "| connects that failed, all runs |\n");
      std::printf("|---|---|---|---|---|---|---|\n");
      for (const auto& r : hostile_rows_) std::printf("%s\n", r.c_str());
      std::printf("\nThe hostile clients over the whole run: %s.\n", hostile_note_.c_str());
    }
    std::printf("\n### Half-open floods (SYNs only, MaxConex %d, one address no one holds)\n\n", kMaxConex);
    std::printf(
        "| guard | SYNs | reached the server (the firewall dropped the rest): median (min to max) "
        "| half-open in the server's table 1 s after | answered with a SYN cookie instead "
        "| runs whose address was banned |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& r : half_open_rows_) std::printf("%s\n", r.c_str());
    std::printf(
        "\n### A ban holds (an attacker who reconnects at once; MaxConex 10, five seconds a run)\n\n");
    std::printf(
        "| guard | connection-ms granted per second while banned: median (min to max) "
        "| handshakes completed after the first cut, all runs | of those begun after the ban was in the "
        "firewall's set "
        "| first cut to the set, ms |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto& r : siege_rows_) std::printf("%s\n", r.c_str());
    std::printf("\n### A thousand interleaved addresses (ten connections each, MaxConex 5)\n\n");
    std::printf(
        "| guard | log lines | life under the ban, ms: median | longest | connections that got in |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const auto& r : thousand_rows_) std::printf("%s\n", r.c_str());
    std::printf("\n### Idle cost (no flood; CPU milliseconds per second)\n\n");
    std::printf(
        "| idle connections | one bare dump of both families, us | velmora | velmora beside "
        "| velmora without BPF | 100 bare dumps/s | 100 Hz timer loop | ss script, once a second "
        "| velmora / script |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : idle_rows_) std::printf("%s\n", r.c_str());
    std::printf(
        "\n### A tick with nothing to do (a table of one listening row, in a hash of 65,536 buckets)\n\n");
    std::printf("| program | CPU ms per second | wakes a second |\n|---|---|---|\n");
    for (const auto& r : tick_rows_) std::printf("%s\n", r.c_str());
    std::printf(
        "\n### Steady churn (%d connections a second from %d addresses, each closed after %d ms; "
        "no ban)\n\n",
        kChurnRate, kChurnSources, kChurnLifeMs);
    std::printf("| what | CPU ms per second |\n|---|---|\n");
    for (const auto& r : churn_rows_) std::printf("%s\n", r.c_str());
    std::printf(
        "\n### A botnet (%d addresses, five connections each, interleaved; MaxConex 5, Cortafuegos=1)\n\n",
        botnet_);
    std::printf(
        "| guard | connections reported | connections that got in, in (first connect to last handshake) "
        "| first reset after the first address's 5th connect, ms | last cut after the flood's last "
        "handshake, ms "
        "| of those that got in, cut within 1 s of it "
        "| life under the ban, ms: median | longest | addresses banned (log lines) | updates of the set "
        "| longest update of the set, ms | dumps of the whole table (from the start) "
        "| CPU of the guard's own thread over the flood, s "
        "|\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : botnet_rows_) std::printf("%s\n", r.c_str());
    std::printf("\n### Memory\n\n%s\n", memory_row_.c_str());
  }

 private:
  int runs_;
  int botnet_;
  int descriptors_;           // a process's at most, the bench's children's too
  const std::string beside_;  // a second build for the sections that measure one beside it
  Paths paths_;
  Lab lab_;
  e2e::TempDir files_{"velmora-bench"};
  std::unique_ptr<Process> server_;
  int next_host_ = 10;
  int next_host6_ = kFirstHost6;
  bool ipv6_ = false;  // the floods and the idle connections are IPv6 ones
  int next_spoofed_ = kFirstSpoofed;
  int holders_ = 0;
  int scripts_ = 0;
  int listener_lost_ = 0;
  std::vector<std::string> latency_rows_;
  std::vector<std::string> half_open_rows_;
  std::vector<std::string> siege_rows_;
  std::vector<std::string> thousand_rows_;
  std::vector<std::string> wide_;  // the wide attacker addresses added so far
  std::vector<std::string> idle_rows_;
  std::vector<std::string> tick_rows_;
  std::vector<std::string> churn_rows_;
  std::vector<std::string> botnet_rows_;
  std::vector<std::string> hostile_rows_;
  std::string hostile_note_;
  std::string memory_row_;
};

void Bench::Latency() {
  Note("detection latency: velmora");
  {
    auto guard = StartVelmora(std::to_string(kMaxConex));
    SleepMs(2000);
    FloodSeries("velmora", guard->process().pid(), runs_);
    if (!guard->process().Running()) Note("velmora ended during the floods: " + guard->Stderr());
  }
  Note("detection latency: velmora, IPv6 floods");
  {
    ipv6_ = true;
    auto guard = StartVelmora(std::to_string(kMaxConex));
    SleepMs(2000);
    FloodSeries("velmora, IPv6", guard->process().pid(), runs_);
    ipv6_ = false;
  }
  if (!beside_.empty()) {
    Note("detection latency: velmora beside");
    auto guard = StartVelmora(std::to_string(kMaxConex), {}, "1", beside_);
    SleepMs(2000);
    FloodSeries("velmora beside", guard->process().pid(), runs_);
  }
  Note("detection latency: ss script");
  auto script = StartScript(kMaxConex);
  SleepMs(1000);
  FloodSeries("ss script", script->pid(), std::max(3, runs_ / 2));
}

void Bench::Ban() {
  const int runs = std::max(3, runs_ / 3);
  for (const std::string firewall : {"1", "0"}) {
    const std::string name = firewall == "1" ? "velmora, Cortafuegos=1" : "velmora, Cortafuegos=0";
    Note("a ban holds: " + name);
    auto guard = StartVelmora("10", {}, firewall);
    SleepMs(2000);
    SiegeSeries(name, firewall == "1" ? e2e::FirewallTableOf(guard->folder()) : "", runs);
    guard->process().Stop(SIGTERM, 5000);
  }
  Note("a ban holds: velmora, IPv6, Cortafuegos=1");
  {
    ipv6_ = true;
    auto guard = StartVelmora("10");
    SleepMs(2000);
    SiegeSeries("velmora, IPv6, Cortafuegos=1", e2e::FirewallTableOf(guard->folder()), runs);
    guard->process().Stop(SIGTERM, 5000);
    ipv6_ = false;
  }
  Note("a ban holds: ss script");
  {
    auto script = StartScript(10);
    SleepMs(1000);
    SiegeSeries("ss script", "", runs);
  }
  Note("a thousand interleaved addresses");
  ThousandOnce("velmora, Cortafuegos=1", "1");
  ThousandOnce("velmora, Cortafuegos=0", "0");
}

void Bench::Idle() {
  for (int count : {1000, 10000}) {
    Note("idle cost with " + std::to_string(count) + " connections");
    std::vector<std::string> sources;
    for (int i = 0; i < 10; ++i) sources.push_back(NextSource());
    auto holder = Hold(sources, kPort, count);
    const long rows = TableRows();
    const long round_us = BareDump({"--rounds", "200"});
    const double velmora = IdleVelmora({}).cpu_ms;
    char beside[32] = "-";
    if (!beside_.empty()) std::snprintf(beside, sizeof beside, "%.1f", IdleVelmora({}, {}, beside_).cpu_ms);
    const double without_bpf = IdleVelmora(kWithoutBpf).cpu_ms;
    double bare = 0;
    {
      Process p(lab_.server().name(), {paths_.bare}, kEnv, files_.path() + "/bare",
                files_.path() + "/bare.err");
      bare = CpuPerSecond(p);
    }
    const double timer = TimerLoop().cpu_ms;
    double script = 0;
    {
      auto p = StartScript(1000000);
      script = CpuPerSecond(*p);
    }
    char row[256];
    std::snprintf(row, sizeof row, "| %d (%ld rows) | %ld | %.1f | %s | %.1f | %.1f | %.1f | %.1f | %.2fx |",
                  count, rows, round_us, velmora, beside, without_bpf, bare, timer, script, velmora / script);
    idle_rows_.push_back(row);
    Note(row);
    holder->Stop(SIGKILL, 5000);
    SleepMs(2000);
  }
  // The same 10,000 connections over IPv6, from ten addresses of one /64.
  Note("idle cost with 10000 IPv6 connections");
  ipv6_ = true;
  std::vector<std::string> sources;
  for (int i = 0; i < 10; ++i) sources.push_back(NextSource());
  auto holder = Hold(sources, kPort, 10000);
  const long round_us = BareDump({"--rounds", "200"});
  const double velmora = IdleVelmora({}).cpu_ms;
  const double without_bpf = IdleVelmora(kWithoutBpf).cpu_ms;
  ipv6_ = false;
  char row[256];
  std::snprintf(row, sizeof row, "| 10000 over IPv6 | %ld | %.1f | - | %.1f | - | - | - | - |", round_us,
                velmora, without_bpf);
  idle_rows_.push_back(row);
  Note(row);
  holder->Stop(SIGKILL, 5000);
  SleepMs(2000);
}

void Bench::HalfOpen() {
  Note("half-open floods: velmora");
  HalfOpenSeries("velmora", {}, runs_);
  Note("half-open floods: velmora without BPF");
  HalfOpenSeries("velmora without BPF", kWithoutBpf, std::max(3, runs_ / 2));
  if (beside_.empty()) return;
  Note("half-open floods: " + beside_);
  HalfOpenSeries("beside: " + beside_, {}, runs_, beside_);
}

void Bench::Tick() {
  Note("a tick with nothing to do");
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    std::string netns;
  };
  // Offline, a tick fetches nothing at all: what the clock, the yield and Qt's loop cost.
  const Case cases[] = {{"velmora, offline (no fetch)", {}, lab_.home().name()},
                        {"velmora", {}, {}},
                        {"velmora without BPF", kWithoutBpf, {}}};
  char row[160];
  for (const auto& [name, prefix, netns] : cases) {
    for (const bool beside : {false, true}) {
      if (beside && beside_.empty()) continue;
      const Usage usage = IdleVelmora(prefix, netns, beside ? beside_ : std::string());
      std::snprintf(row, sizeof row, "| %s%s | %.2f | %.0f |", name, beside ? ", beside" : "", usage.cpu_ms,
                    usage.wakes);
      tick_rows_.push_back(row);
      Note(row);
    }
  }
  const Usage timer = TimerLoop();
  std::snprintf(row, sizeof row, "| 100 Hz timer loop, nothing else | %.2f | %.0f |", timer.cpu_ms,
                timer.wakes);
  tick_rows_.push_back(row);
  Note(row);
}

void Bench::Churn() {
  Note("steady churn");
  std::string from;
  for (int i = 0; i < kChurnSources; ++i) from += (from.empty() ? "" : ",") + NextSource();
  const std::string out = files_.path() + "/churn";
  Process churn(lab_.attacker().name(),
                {paths_.churn, "--to", Target(kPort), "--from", from, "--rate", std::to_string(kChurnRate),
                 "--life", std::to_string(kChurnLifeMs)},
                kEnv, out, out + ".err");
  if (!e2e::WaitForText(out, "settled", 10000)) throw std::runtime_error("churn did not settle");
  std::vector<double> rows;
  for (int i = 0; i < 9; ++i) {
    rows.push_back(static_cast<double>(TableRows()));
    SleepMs(100);
  }
  const char* display = std::getenv("DISPLAY");
  struct Case {
    std::string name;
    std::function<double()> measure;
  };
  const Case cases[] = {
      {"velmora, window shown on an X display",
       [&] { return ChurnVelmora(display == nullptr ? "" : display); }},
      {"velmora, offscreen (no display)", [&] { return ChurnVelmora(""); }},
      {"velmora beside, window shown on an X display",
       [&] { return beside_.empty() ? -1 : ChurnVelmora(display == nullptr ? "" : display, beside_); }},
      {"velmora beside, offscreen", [&] { return beside_.empty() ? -1 : ChurnVelmora("", beside_); }},
      {"100 Hz timer loop, nothing else", [&] { return TimerLoop(kChurnSettleMs, kChurnWindowMs).cpu_ms; }},
      {"100 bare dumps a second",
       [&] {
         Process p(lab_.server().name(), {paths_.bare}, kEnv, files_.path() + "/bare",
                   files_.path() + "/bare.err");
         return CpuPerSecond(p, kChurnSettleMs, kChurnWindowMs);
       }},
      {"100 bare dumps a second, both families in one walk",
       [&] {
         Process p(lab_.server().name(), {paths_.bare, "--one-walk"}, kEnv, files_.path() + "/bare",
                   files_.path() + "/bare.err");
         return CpuPerSecond(p, kChurnSettleMs, kChurnWindowMs);
       }},
      {"ss script, once a second",
       [&] {
         auto p = StartScript(1000000);
         return CpuPerSecond(*p, kChurnSettleMs, kChurnWindowMs);
       }},
  };
  char row[160];
  std::snprintf(row, sizeof row, "| rows in the server's table, median | %.0f |", Median(rows));
  churn_rows_.push_back(row);
  Note(row);
  for (const auto& [name, measure] : cases) {
    if (name.find("X display") != std::string::npos && display == nullptr) continue;
    if (name.find("beside") != std::string::npos && beside_.empty()) continue;
    std::snprintf(row, sizeof row, "| %s | %.1f |", name.c_str(), measure());
    churn_rows_.push_back(row);
    Note(row);
  }
}

void Bench::Botnet() {
  Note("a botnet of " + std::to_string(botnet_) + " addresses");
  BotnetOnce("velmora", {});
  if (!beside_.empty()) BotnetOnce("velmora beside", beside_);
}

void Bench::Memory() {
  Note("memory with 50,000 connections");
  // 20,000 descriptors a process at most: five servers and five holders of 10,000 each.
  std::vector<std::unique_ptr<Process>> servers;
  for (std::uint16_t port = 7001; port <= 7005; ++port) servers.push_back(Serve({port}));
  auto guard = StartVelmora("1000000");
  SleepMs(2000);
  const long idle_hwm = StatusKb(guard->process().pid(), "VmHWM");
  std::vector<std::unique_ptr<Process>> holders;
  const std::int64_t t0 = NowNs();
  for (std::uint16_t port = 7001; port <= 7005; ++port) holders.push_back(Hold({NextSource()}, port, 10000));
  const double fill_s = static_cast<double>(NowNs() - t0) / 1e9;
  SleepMs(3000);
  const long rows = TableRows();
  const long hwm = StatusKb(guard->process().pid(), "VmHWM");
  const long rss = StatusKb(guard->process().pid(), "VmRSS");
  char row[512];
  std::snprintf(
      row, sizeof row,
      "| table rows | peak resident (VmHWM) | resident now (VmRSS) |\n|---|---|---|\n"
      "| a few (start) | %.1f MiB | |\n| %ld (50,000 connections made in %.1f s) | %.1f MiB | %.1f MiB |",
      static_cast<double>(idle_hwm) / 1024, rows, fill_s, static_cast<double>(hwm) / 1024,
      static_cast<double>(rss) / 1024);
  memory_row_ = row;
  Note(row);
  if (!guard->process().Running()) Note("velmora ended with 50,000 connections: " + guard->Stderr());
}

// The same floods against one program with its control socket quiet, and with hostile
// clients on it the whole time: idle connections by the hundred (opened again as soon as
// the guard closes them), one sending bytes without a newline, one asking for the tally and
// never reading.
void Bench::Hostile() {
  constexpr int kIdle = 300;
  for (const bool hostile : {false, true}) {
    const std::string name = hostile ? "velmora, hostile control clients" : "velmora, control socket quiet";
    Note("detection latency: " + name);
    auto guard = StartVelmora(std::to_string(kMaxConex));
    SleepMs(2000);
    std::unique_ptr<Process> clients;
    const std::string out = files_.path() + "/hostile";
    if (hostile) {
      clients = std::make_unique<Process>(
          lab_.server().name(),
          std::vector<std::string>{paths_.hostile, guard->folder() + "/velmora.sock", std::to_string(kIdle)},
          kEnv, out, out + ".err");
      if (!e2e::WaitForText(out, "ready", 10000)) throw std::runtime_error("hostile clients did not connect");
    }
    FloodSeries(name, guard->process().pid(), runs_, hostile_rows_);
    if (clients) {
      const std::string told = e2e::ReadFile(out);
      const std::size_t last = told.rfind("connects ");
      hostile_note_ = told.substr(last, told.find('\n', last) - last);
      clients->Stop(SIGKILL, 5000);
    }
    if (!guard->process().Running()) Note(name + ": velmora ended during the floods: " + guard->Stderr());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  std::string only;
  std::string program;
  std::string beside;
  int botnet = 20000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--botnet") botnet = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--only") only = argv[i + 1];
    if (std::string(argv[i]) == "--program") program = argv[i + 1];
    if (std::string(argv[i]) == "--beside") beside = argv[i + 1];
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "flood_bench makes network namespaces and cuts connections: run it as root\n");
    return 2;
  }
  // The memory section's servers and holders keep their connections as sockets: as many as
  // root may have.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const rlimit raised{1 << 20, 1 << 20};
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  getrlimit(RLIMIT_NOFILE, &files);
  const auto descriptors = static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20));
  // The wide attacker addresses are those of a /16.
  constexpr int kMostAddresses = 60000;
  if (botnet > kMostAddresses) {
    std::fprintf(stderr, "flood_bench: a botnet of %d addresses at most\n", kMostAddresses);
    botnet = kMostAddresses;
  }
  if (!std::filesystem::exists(program.empty() ? VELMORA_PROGRAM : program)) {
    std::fprintf(stderr, "build the program first: %s is missing\n",
                 program.empty() ? VELMORA_PROGRAM : program.c_str());
    return 2;
  }
  if ((only.empty() || only == "churn") && std::getenv("DISPLAY") == nullptr) {
    // The window under churn needs a display, a bus and a tray: a throwaway desktop.
    std::vector<char*> again{const_cast<char*>(WITH_DESKTOP)};
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    again.push_back(nullptr);
    execv(WITH_DESKTOP, again.data());
    std::perror("flood_bench: " WITH_DESKTOP);
    return 2;
  }
  try {
    Bench bench(runs, program, beside, botnet, descriptors);
    if (only.empty() || only == "latency") bench.Latency();
    if (only.empty() || only == "halfopen") bench.HalfOpen();
    if (only.empty() || only == "ban") bench.Ban();
    if (only.empty() || only == "idle") bench.Idle();
    if (only.empty() || only == "tick") bench.Tick();
    if (only.empty() || only == "churn") bench.Churn();
    if (only.empty() || only == "botnet") bench.Botnet();
    if (only.empty() || only == "memory") bench.Memory();
    if (only.empty() || only == "hostile") bench.Hostile();
    bench.Print();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flood_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
