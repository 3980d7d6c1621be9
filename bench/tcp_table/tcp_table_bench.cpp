// Costs of the TCP table with N real loopback connections (each two rows), held by
// several processes because one process may hold only 20,000 descriptors:
//   fetch + free      what the change test does on every tick (owners cached)
//   bare dump         the same two sock_diag dumps, answers walked and dropped: the limit
//   ss -tan           what a user would run, output to /dev/null
//   resolve, cold     ResolveOwners on a fresh stack: one sweep of /proc
// and the cost of one connectivity probe.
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

#include "platform/linux_network_probe.h"
#include "platform/linux_tcp_stack.h"
#include "platform/netlink_socket.h"
#include "platform/sock_diag.h"
#include "platform/tcp_state_table.h"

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

double Median(int repetitions, const std::function<void()>& work,
              const std::function<void()>& before = [] {}) {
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
    if (platform::DumpTcpSockets(socket, family, platform::kLinuxTableStates, buffer.data(),
                                 buffer.size(), discard) != 0)
      Die("bare dump");
}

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

  platform::LinuxTcpStack stack;
  std::uint8_t* warm = nullptr;
  if (stack.AllocateAndGetTcpExTableFromStack(&warm) != 0) Die("fetch");
  stack.ResolveOwners(warm);  // a guard that has copied once: its cache is warm
  stack.FreeTable(warm);

  platform::NetlinkSocket socket;
  if (socket.Open(NETLINK_SOCK_DIAG) != 0) Die("netlink");
  std::vector<std::uint8_t> buffer(platform::kSockDiagReceiveBytes);
  // Taken in turns, so that a change of the machine's load weighs on both alike.
  std::vector<double> fetches, bares;
  for (int i = 0; i < repetitions; ++i) {
    fetches.push_back(Median(1, [&] {
      std::uint8_t* table = nullptr;
      if (stack.AllocateAndGetTcpExTableFromStack(&table) != 0) Die("fetch");
      stack.FreeTable(table);
    }));
    bares.push_back(Median(1, [&] { BareDump(socket, buffer); }));
  }
  const double fetch = MedianOf(fetches);
  const double bare = MedianOf(bares);
  const double ss = Median(repetitions, RunSs);

  platform::LinuxTcpStack* cold = nullptr;
  std::uint8_t* table = nullptr;
  const double resolve = Median(
      std::min(repetitions, 5), [&] { cold->ResolveOwners(table); },
      [&] {
        if (cold != nullptr) {
          cold->FreeTable(table);
          delete cold;
        }
        cold = new platform::LinuxTcpStack;
        if (cold->AllocateAndGetTcpExTableFromStack(&table) != 0) Die("fetch");
      });
  cold->FreeTable(table);
  delete cold;

  std::printf("%7d %8u %12.2f %10.2f %6.3f %9.2f %13.2f\n", connections, RowCount(stack), fetch,
              bare, fetch / bare, ss, resolve);
}

void MeasureProbe() {
  constexpr int kCalls = 20000;
  platform::LinuxNetworkProbe probe;
  std::uint32_t flags;
  const double probe_us = Median(9, [&] {
                            for (int i = 0; i < kCalls; ++i) probe.InternetGetConnectedState(&flags, 0);
                          }) * 1000.0 / kCalls;
  const double getifaddrs_us = Median(9, [] {
                                 for (int i = 0; i < 2000; ++i) {
                                   ifaddrs* list;
                                   if (::getifaddrs(&list) == 0) ::freeifaddrs(list);
                                 }
                               }) * 1000.0 / 2000;
  std::printf("\nconnectivity probe: %.3f us a call (a bare getifaddrs: %.1f us)\n", probe_us,
              getifaddrs_us);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 50000};
  std::printf("medians in ms\n%7s %8s %12s %10s %6s %9s %13s\n", "conns", "rows", "fetch+free",
              "bare dump", "ratio", "ss -tan", "resolve cold");
  for (const int connections : sizes) Measure(connections);
  MeasureProbe();
  return 0;
}
