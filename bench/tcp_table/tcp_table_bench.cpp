// Costs of the TCP table with N real loopback connections (each two rows), held by
// several processes because one process may hold only 20,000 descriptors:
//   fetch + free      what the change test does on every tick (owners cached)
//   bare dump         the same two sock_diag dumps, answers walked and dropped: the limit
//   ss -tan           what a user would run, output to /dev/null
//   changed           the guard's TcpTableChanged, owners cached: what an idle tick pays
//   copy              the guard's BuildConnectionTable right after it, its ResolveOwners
//                     included, with a yield like the window's (a clock read on every call,
//                     ~0.7 us of work at most once a millisecond)
// then, on a fresh stack (cold owner cache), one fetched table resolved again and again
// until every connection row has its owner, with a slice of the sweep on every call (the
// guard runs one at most every 500 ms, however often it resolves):
//   first call        the first ResolveOwners, the one a flood's first pass pays
//   median call       a typical one of them
//   slowest call      the dearest of them all (each sweeps /proc for a bounded time)
//   calls, total      how many calls that took, and their time summed
// and the cost of one connectivity probe, and of the gate's look at the unannounced rows in
// the host's namespace; then, in a network namespace of the bench's own
// (the change counter counts that namespace alone; the host's churn would keep it moving),
// with the same N connections there, what the gate costs:
//   still fetch       a fetch while the change counter stands: the last table handed out again
//   copying it        what that fetch would cost if it copied the table instead
//   probe             the dump of the states that change with no event, at least every 100 ms,
//                     in one walk for both families (and, beside it, in one walk for each)
//   full dump         the bare dump of every state there, for scale
//
//   tcp_table_bench [N ...]     (default 1000 10000 50000)
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/window_like_yield.h"
#include "guard/connection_snapshot.h"
#include "platform/kernel/linux_network_probe.h"
#include "platform/kernel/linux_tcp_stack.h"
#include "platform/kernel/netlink_socket.h"
#include "platform/kernel/sock_diag.h"
#include "platform/kernel/table_gate.h"
#include "platform/kernel/tcp_change_counter.h"
#include "platform/kernel/tcp_state_table.h"
#include "platform/yield.h"
#include "support/own_netns.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnectionsPerHolder = 8000;

[[noreturn]] void Die(const char* what) {
  std::perror(what);
  std::_Exit(1);
}

// Closed with a reset, so that a finished run leaves no TIME_WAIT rows for the next.
void NoLinger(int fd) {
  const linger reset{1, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) Die("SO_LINGER");
}

// One process with a listener and `count` connections to it from `client`.
void HoldConnections(int count, std::uint32_t client, int ready, int hold) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof server;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length) != 0)
    Die("listener");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = client;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) Die("socket");
    NoLinger(fd);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
      Die("connect");
    const int accepted = ::accept(listener, nullptr, nullptr);
    if (accepted < 0) Die("accept");
    NoLinger(accepted);
  }
  char byte = 1;
  if (::write(ready, &byte, 1) != 1) Die("ready");
  (void)!::read(hold, &byte, 1);  // until the bench closes its end
  std::_Exit(0);
}

class Holders {
 public:
  explicit Holders(int connections) {
    if (::pipe(hold_) != 0) Die("pipe");
    int ready[2];
    if (::pipe(ready) != 0) Die("pipe");
    const int holders = (connections + kConnectionsPerHolder - 1) / kConnectionsPerHolder;
    for (int h = 0; h < holders; ++h) {
      const int count = connections / holders + (h < connections % holders ? 1 : 0);
      const std::uint32_t client = htonl(0x7F000000U | (200U + static_cast<std::uint32_t>(h)) << 16 | 2U);
      const pid_t child = ::fork();
      if (child < 0) Die("fork");
      if (child == 0) {
        ::close(hold_[1]);
        ::close(ready[0]);
        HoldConnections(count, client, ready[1], hold_[0]);
      }
      children_.push_back(child);
    }
    ::close(ready[1]);
    for (int h = 0; h < holders; ++h) {
      char byte;
      if (::read(ready[0], &byte, 1) != 1) Die("holder failed");
    }
    ::close(ready[0]);
    ::close(hold_[0]);
  }
  ~Holders() {
    ::close(hold_[1]);
    for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
  }

 private:
  int hold_[2];
  std::vector<pid_t> children_;
};

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double MedianOf(std::vector<double> times) {
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

double Median(
    int repetitions, const std::function<void()>& work, const std::function<void()>& before = [] {}) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    before();
    const auto start = Clock::now();
    work();
    times.push_back(Milliseconds(Clock::now() - start));
  }
  return MedianOf(std::move(times));
}

class Discard final : public platform::TcpSocketSink {
 public:
  int OnSocket(const inet_diag_msg&) override { return 0; }
};

void BareDump(platform::NetlinkSocket& socket, std::vector<std::uint8_t>& buffer) {
  Discard discard;
  for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}})
    if (platform::DumpTcpSockets(socket, family, platform::kLinuxTableStates, buffer.data(), buffer.size(),
                                 discard) != 0)
      Die("bare dump");
}

// The guard's module on `stack` for one scope, the way the guard's tests set it up.
class GuardOn {
 public:
  explicit GuardOn(platform::TcpStack& stack) {
    ModGetStack::UseStack(stack);
    ModGetStack::Reset();
    platform::SetYield(bench::WindowLikeYield());
  }
  ~GuardOn() {
    platform::SetYield(nullptr);
    ModGetStack::Reset();
  }
  GuardOn(const GuardOn&) = delete;
  GuardOn& operator=(const GuardOn&) = delete;
};

void RunSs() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char ss[] = "ss", tan[] = "-tan";
  char* argv[] = {ss, tan, nullptr};
  pid_t child;
  if (posix_spawnp(&child, "ss", &actions, nullptr, argv, environ) != 0) Die("ss");
  ::waitpid(child, nullptr, 0);
  posix_spawn_file_actions_destroy(&actions);
}

// The client addresses of the holders, 127.<200 + holder>.0.2.
bool IsHolderClient(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  return (host & 0xFF00FFFFU) == 0x7F000002U && (host >> 16 & 0xFFU) >= 200;
}

// Rows of the holders' connections that still have no owner.
std::uint32_t Unowned(const std::uint8_t* table) {
  std::uint32_t count, unowned = 0;
  std::memcpy(&count, table, sizeof count);
  for (std::uint32_t i = 0; i < count; ++i) {
    platform::TcpExRow row;
    std::memcpy(&row, table + platform::kTableHeaderBytes + i * platform::kTableRowBytes, sizeof row);
    if ((IsHolderClient(row.LocalAddr) || IsHolderClient(row.RemoteAddr)) && row.ProcessId == 0) ++unowned;
  }
  return unowned;
}

// The owner sweep's period for the stacks whose owners are resolved here: none.
constexpr std::chrono::nanoseconds kEverySlice{0};

struct ColdResolve {
  double first_call, median_call, slowest_call, total;
  int calls;
};

// Resolves one fetched table until all the holders' rows have owners.
ColdResolve ResolveAll(platform::LinuxTcpStack& stack) {
  constexpr int kMaxCalls = 100000;
  std::uint8_t* table = nullptr;
  if (stack.AllocateAndGetTcpExTableFromStack(&table) != 0) Die("fetch");
  ColdResolve cold{0, 0, 0, 0, 0};
  std::vector<double> times;
  while (Unowned(table) != 0) {
    if (cold.calls == kMaxCalls) Die("owners never all found");
    const auto start = Clock::now();
    stack.ResolveOwners(table);
    const double time = Milliseconds(Clock::now() - start);
    if (cold.calls++ == 0) cold.first_call = time;
    times.push_back(time);
    cold.slowest_call = std::max(cold.slowest_call, time);
    cold.total += time;
  }
  stack.FreeTable(table);
  if (!times.empty()) cold.median_call = MedianOf(std::move(times));
  return cold;
}

std::uint32_t RowCount(platform::TcpStack& stack) {
  std::uint8_t* table = nullptr;
  if (stack.AllocateAndGetTcpExTableFromStack(&table) != 0) Die("fetch");
  std::uint32_t count;
  std::memcpy(&count, table, sizeof count);
  stack.FreeTable(table);
  return count;
}

void Measure(int connections) {
  const Holders holders(connections);
  const int repetitions = connections >= 50000 ? 21 : 61;

  platform::LinuxTcpStack stack(kEverySlice);
  ResolveAll(stack);  // a guard that has copied for a while: its cache is warm

  platform::NetlinkSocket socket;
  if (socket.Open(NETLINK_SOCK_DIAG) != 0) Die("netlink");
  std::vector<std::uint8_t> buffer(platform::kSockDiagReceiveBytes);
  // Taken in turns, so that a change of the machine's load weighs on all alike.
  std::vector<double> fetches, bares, changes, copies;
  {
    const GuardOn guard(stack);
    for (int i = 0; i < repetitions; ++i) {
      fetches.push_back(Median(1, [&] {
        std::uint8_t* table = nullptr;
        if (stack.AllocateAndGetTcpExTableFromStack(&table) != 0) Die("fetch");
        stack.FreeTable(table);
      }));
      bares.push_back(Median(1, [&] { BareDump(socket, buffer); }));
      changes.push_back(Median(1, [] { ModGetStack::TcpTableChanged(); }));
      copies.push_back(Median(1, ModGetStack::BuildConnectionTable));
    }
  }
  const double fetch = MedianOf(fetches);
  const double bare = MedianOf(bares);
  const double changed = MedianOf(changes);
  const double copy = MedianOf(copies);
  const double ss = Median(repetitions, RunSs);

  std::vector<double> first_calls, median_calls, slowest_calls, totals, calls;
  for (int i = 0; i < 5; ++i) {
    platform::LinuxTcpStack fresh(kEverySlice);
    const ColdResolve cold = ResolveAll(fresh);
    first_calls.push_back(cold.first_call);
    median_calls.push_back(cold.median_call);
    slowest_calls.push_back(cold.slowest_call);
    totals.push_back(cold.total);
    calls.push_back(cold.calls);
  }

  std::printf(
      "%7d %8u %10.2f %6.3f %9.2f %8.2f %6.3f %8.2f %6.3f %9.2f"
      " | %10.3f %11.3f %12.3f %6.0f %8.1f\n",
      connections, RowCount(stack), fetch, fetch / bare, bare, changed, changed / bare, copy, copy / bare, ss,
      MedianOf(first_calls), MedianOf(median_calls), MedianOf(slowest_calls), MedianOf(calls),
      MedianOf(totals));
}

void MeasureProbe() {
  constexpr int kCalls = 20000;
  platform::LinuxHostAddresses changes;
  platform::LinuxNetworkProbe probe(changes);
  std::uint32_t flags;
  const double probe_us = Median(9,
                                 [&] {
                                   for (int i = 0; i < kCalls; ++i)
                                     probe.InternetGetConnectedState(&flags, 0);
                                 }) *
                          1000.0 / kCalls;
  const double getifaddrs_us = Median(9,
                                      [] {
                                        for (int i = 0; i < 2000; ++i) {
                                          ifaddrs* list;
                                          if (::getifaddrs(&list) == 0) ::freeifaddrs(list);
                                        }
                                      }) *
                               1000.0 / 2000;
  std::printf("\nconnectivity probe: %.3f us a call (a bare getifaddrs: %.1f us)\n", probe_us, getifaddrs_us);
}

// The gate's look at the unannounced rows costs the walk of the namespace's hash, whatever
// its rows: here, in the host's own namespace, whose hash is sized by the machine's memory.
void MeasureUnannouncedLook() {
  platform::NetlinkSocket socket;
  if (socket.Open(NETLINK_SOCK_DIAG) != 0) Die("netlink");
  std::vector<std::uint8_t> buffer(platform::kSockDiagReceiveBytes);
  const double look = Median(61, [&] {
    Discard discard;
    if (platform::DumpTcpSocketsOfBothFamilies(socket, platform::kUnannouncedStates, buffer.data(),
                                               buffer.size(), discard) != 0)
      Die("probe");
  });
  std::printf("a look at the unannounced rows in this namespace: %.3f ms\n", look);
}

// Microseconds per call of `work`, the median of batches of `calls`.
double MicrosecondsPerCall(int calls, const std::function<void()>& work) {
  return Median(31,
                [&] {
                  for (int i = 0; i < calls; ++i) work();
                }) *
         1000.0 / calls;
}

void MeasureGate(int connections) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    support::EnterOwnNetns();
    const Holders holders(connections);
    platform::TcpChangeCounter changes;
    if (const int error = changes.Load(); error != 0) {
      errno = error;
      Die("loading the change counter");
    }
    platform::LinuxTcpStack gated;
    gated.WatchChanges(changes);
    std::uint8_t* table = nullptr;
    for (std::uint8_t* last = nullptr; table == nullptr || table != last;) {
      last = table;
      if (gated.AllocateAndGetTcpExTableFromStack(&table) != 0) Die("fetch");
      gated.FreeTable(table);
    }
    std::uint32_t rows;
    std::memcpy(&rows, table, sizeof rows);
    const double still = MicrosecondsPerCall(10000, [&] {
      std::uint8_t* again = nullptr;
      if (gated.AllocateAndGetTcpExTableFromStack(&again) != 0) Die("fetch");
      gated.FreeTable(again);
    });
    const std::size_t bytes =
        platform::kTableHeaderBytes + std::size_t{rows} * (platform::kTableRowBytes + 4);
    const double copy = MicrosecondsPerCall(1000, [&] {
      auto* copied = static_cast<std::uint8_t*>(std::malloc(bytes));
      if (copied == nullptr) Die("malloc");
      std::memcpy(copied, table, bytes);
      asm volatile("" : : "r"(copied) : "memory");
      std::free(copied);
    });
    platform::NetlinkSocket socket;
    if (socket.Open(NETLINK_SOCK_DIAG) != 0) Die("netlink");
    std::vector<std::uint8_t> buffer(platform::kSockDiagReceiveBytes);
    // The probe's one walk for both families, beside the two walks it would take otherwise.
    const double probe = Median(61, [&] {
      Discard discard;
      if (platform::DumpTcpSocketsOfBothFamilies(socket, platform::kUnannouncedStates, buffer.data(),
                                                 buffer.size(), discard) != 0)
        Die("probe");
    });
    const double probe_by_family = Median(61, [&] {
      Discard discard;
      for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}})
        if (platform::DumpTcpSockets(socket, family, platform::kUnannouncedStates, buffer.data(),
                                     buffer.size(), discard) != 0)
          Die("probe");
    });
    const double full = Median(61, [&] { BareDump(socket, buffer); });
    std::printf("%7d %8u %14.3f %12.2f %10.3f %16.3f %10.3f %8.3f\n", connections, rows, still, copy, probe,
                probe_by_family, full, probe / full);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "the gate's measurement failed\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 50000};
  std::printf(
      "medians in ms, ratios to the bare dump%62s\n"
      "%7s %8s %10s %6s %9s %8s %6s %8s %6s %9s | %10s %11s %12s %6s %8s\n",
      "| resolve, cold cache", "conns", "rows", "fetch+free", "ratio", "bare dump", "changed", "ratio",
      "copy", "ratio", "ss -tan", "first call", "median call", "slowest call", "calls", "total");
  for (const int connections : sizes) Measure(connections);
  MeasureProbe();
  MeasureUnannouncedLook();
  std::printf(
      "\nthe gate, in a namespace of its own (fetch and copy in us, dumps in ms)\n"
      "%7s %8s %14s %12s %10s %16s %10s %8s\n",
      "conns", "rows", "still fetch", "copying it", "probe", "probe by family", "full dump", "ratio");
  for (const int connections : sizes) MeasureGate(connections);
  return 0;
}
