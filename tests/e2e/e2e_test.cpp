// The built program guarding a real server in network namespaces: a flood from an attacker
// namespace is cut and banned while a user's connection from a third namespace carries on.
// The witnesses are the attacker's and the user's sockets, log.txt and what the program prints.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lab/firewall_watch.h"
#include "lab/flood.h"
#include "lab/guard.h"
#include "lab/lab_needs.h"
#include "lab/local_user.h"
#include "lab/netlab.h"
#include "lab/syn_flood.h"
#include "platform/kernel/nft_ban_set.h"
#include "support/own_netns.h"

namespace e2e {
namespace {

constexpr std::uint16_t kGamePort = 7777;
constexpr std::uint16_t kOtherPort = 8888;

// One user's connection, exchanging a few bytes with the echo server every 20 ms on its
// own thread, and counting the round trips that came back whole.
class Chatter {
 public:
  Chatter(const std::string& netns, const std::string& source, const Endpoint& server) {
    InNetns(netns, [&] {
      fd_ = socket(server.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const Endpoint from = Endpoint::Of(source, 0);
      timeval limit{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (bind(fd_, reinterpret_cast<const sockaddr*>(&from.addr), from.len) != 0 ||
          connect(fd_, reinterpret_cast<const sockaddr*>(&server.addr), server.len) != 0)
        failure_ = std::string("connect: ") + std::strerror(errno);
    });
    if (failure_.empty()) worker_ = std::thread([this] { Talk(); });
  }
  ~Chatter() {
    Stop();
    close(fd_);
  }
  Chatter(const Chatter&) = delete;
  Chatter& operator=(const Chatter&) = delete;

  int rounds() const { return rounds_; }
  // Stops talking; the empty text when every round trip came back whole.
  std::string Stop() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    return failure_;
  }
  bool WaitRounds(int n, int timeout_ms) const {
    for (int waited = 0; rounds_ < n && waited < timeout_ms; waited += 10) usleep(10000);
    return rounds_ >= n;
  }

 private:
  void Talk() {
    for (int i = 0; !stop_; ++i) {
      char out[9];
      std::snprintf(out, sizeof out, "ping%04d", i % 10000);
      char in[8];
      std::size_t got = 0;
      if (send(fd_, out, 8, MSG_NOSIGNAL) != 8) {
        failure_ = std::string("send: ") + std::strerror(errno);
        return;
      }
      while (got < 8) {
        const ssize_t n = recv(fd_, in + got, 8 - got, 0);
        if (n <= 0) {
          failure_ = n == 0 ? "closed by the server" : std::string("recv: ") + std::strerror(errno);
          return;
        }
        got += static_cast<std::size_t>(n);
      }
      if (std::memcmp(in, out, 8) != 0) {
        failure_ = "echo differs";
        return;
      }
      ++rounds_;
      usleep(20000);
    }
  }

  int fd_ = -1;
  std::string failure_;
  std::atomic<int> rounds_{0};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

struct LogLine {
  std::string address;
  std::time_t when = 0;
  int local_port = 0;
  int remote_port = 0;
};

// Splits log.txt into its CR LF lines; a line out of format fails the test.
std::vector<LogLine> ParseLog(const std::string& text) {
  static const std::regex kLine(
      R"(^(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}|[0-9a-f:]*:[0-9a-f:]*(?:/\d{1,3})?)  (\d\d)-(\d\d)-(\d{4})  (\d\d):(\d\d):(\d\d)  (\d+)  (\d+)$)");
  std::vector<LogLine> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) {
      ADD_FAILURE() << "log line out of format: \"" << line << "\"";
      continue;
    }
    std::tm tm{};
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_year = std::stoi(m[4]) - 1900;
    tm.tm_hour = std::stoi(m[5]);
    tm.tm_min = std::stoi(m[6]);
    tm.tm_sec = std::stoi(m[7]);
    tm.tm_isdst = -1;
    lines.push_back({m[1], std::mktime(&tm), std::stoi(m[8]), std::stoi(m[9])});
  }
  EXPECT_EQ(start, text.size()) << "log.txt does not end with CR LF: " << text;
  return lines;
}

// Each test builds its own namespaces (on a subnet of its own) and its own copy of the
// program, and tears both down whatever happens.
class GuardedServer : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_LAB({.files = {VELMORA_PROGRAM}}); }

  void TearDown() override {
    if (HasFailure() && guard_) {
      std::cerr << "program's stdout:\n"
                << guard_->Stdout() << "\nprogram's stderr:\n"
                << guard_->Stderr() << "\nlog.txt:\n"
                << guard_->Log() << "\n";
    }
  }

  // The namespaces, on 10.200.<subnet>.0/24, and the echo server on `endpoints`.
  void ServeOn(int subnet, const std::vector<std::string>& endpoints) {
    lab_ = std::make_unique<Lab>("vme2e", subnet);
    StartEcho(endpoints);
  }
  // The echo server on `endpoints`, in the lab's server namespace.
  void StartEcho(const std::vector<std::string>& endpoints) {
    files_ = std::make_unique<TempDir>("velmora-e2e-srv");
    std::vector<std::string> argv{ECHO_SERVER};
    argv.insert(argv.end(), endpoints.begin(), endpoints.end());
    server_ = std::make_unique<Process>(lab_->server().name(), argv, std::vector<std::string>{},
                                        files_->path() + "/out", files_->path() + "/err");
    ASSERT_TRUE(WaitForText(files_->path() + "/out", "ready", 5000)) << ReadFile(files_->path() + "/err");
  }
  // Serves the game port (and `more` ports) on the server's address.
  void Serve(int subnet, const std::vector<std::uint16_t>& more = {}) {
    std::vector<std::string> endpoints{"10.200." + std::to_string(subnet) +
                                       ".1:" + std::to_string(kGamePort)};
    for (auto port : more)
      endpoints.push_back("10.200." + std::to_string(subnet) + ".1:" + std::to_string(port));
    ServeOn(subnet, endpoints);
  }

  // The program on `config` in the server namespace; log.txt starts as `old_log`.
  void RunGuard(const GuardConfig& config, const std::vector<std::string>& prefix = {},
                const std::string& old_log = {}) {
    guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config);
    if (!old_log.empty()) std::ofstream(guard_->LogPath(), std::ios::binary) << old_log;
    guard_->Start(lab_->server().name(), prefix);
  }

  Endpoint Game() const { return Endpoint::V4(lab_->ServerAddress(), kGamePort); }

  // Opens `count` connections from the attacker namespace; they are pumped by the caller.
  void Attack(Flood& flood, const std::vector<std::string>& sources, int count, const Endpoint& target) {
    InNetns(lab_->attacker().name(), [&] { flood.Open(sources, target, count); });
  }

  // The connections still open, for a failure's message.
  static std::string Unended(const Flood& flood) {
    std::string out = std::to_string(flood.Open()) + " still open:";
    int shown = 0;
    for (const auto& c : flood.connections()) {
      if (c.end != End::kNone || ++shown > 10) continue;
      out +=
          " " + c.source + ":" + std::to_string(c.local_port) + (c.established_ns < 0 ? " (handshake)" : "");
    }
    return out;
  }

  // How the connections ended, for a failure's message.
  static std::string Ends(const Flood& flood) {
    return "reset " + std::to_string(flood.Count(End::kReset)) + ", failed " +
           std::to_string(flood.Count(End::kFailed)) + ", closed " +
           std::to_string(flood.Count(End::kClosed)) + ", open " + std::to_string(flood.Open()) +
           FirstFailure(flood);
  }
  static std::string FirstFailure(const Flood& flood) {
    for (const auto& c : flood.connections())
      if (c.end == End::kFailed) return " (first failure: " + std::string(std::strerror(c.error)) + ")";
    return "";
  }

  // The connections the guard refused: reset, or never answered by the server because its
  // firewall dropped them, before their handshake completed or just after (a flood given
  // up on after GiveUpOnRefused).
  static int Refused(const Flood& flood) {
    int refused = 0;
    for (const auto& c : flood.connections())
      refused += c.end == End::kReset || (c.end == End::kFailed && c.answered_ns < 0) ? 1 : 0;
    return refused;
  }
  // A connection the firewall drops would otherwise be retried, or wait for an answer, for
  // minutes.
  static void GiveUpOnRefused(Flood& flood, int handshake_ms = 500) {
    flood.SetHandshakeTimeout(handshake_ms);
    flood.SetAnswerTimeout(1000);
  }

  // Pumps until every connection of the flood has ended, up to timeout_ms.
  static bool AllEnd(Flood& flood, int timeout_ms) {
    return flood.PumpUntil([&] { return flood.Settled() && flood.Open() == 0; }, timeout_ms);
  }

  // A new connection from the user is accepted and kept: the server still listens.
  void ExpectServerStillAccepts(const Endpoint& target) {
    Flood fresh;
    InNetns(lab_->user().name(), [&] { fresh.Open({lab_->UserAddress()}, target, 1); });
    fresh.PumpUntil([&] { return fresh.Settled(); }, 5000);
    fresh.Pump(300);
    fresh.Touch();
    fresh.Pump(300);
    EXPECT_EQ(fresh.Open(), 1) << "the server no longer takes connections (" << Ends(fresh)
                               << "): its listening socket is gone";
  }

  void ExpectARealFloodBanned(int count);
  void ExpectUnbanned(const std::string& innocent);

  void ExpectStillRunning() {
    EXPECT_TRUE(guard_->process().Running())
        << "the program ended, wait status " << guard_->process().status();
  }

  std::unique_ptr<Lab> lab_;
  std::unique_ptr<TempDir> files_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<TempDir> folders_;  // for copies in folders the test names
  std::unique_ptr<Guard> guard_;
};

TEST_F(GuardedServer, FloodFromOneAddressIsCutAndBannedWhileTheUserCarriesOn) {
  const std::string old_line = "10.9.9.9  01-02-2026  03:04:05  7777  1234\r\n";
  ASSERT_NO_FATAL_FAILURE(Serve(11));
  RunGuard({}, {}, old_line);
  Chatter user(lab_->user().name(), lab_->UserAddress(), Game());
  ASSERT_TRUE(user.WaitRounds(5, 5000)) << user.Stop();

  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 200, Game());
  GiveUpOnRefused(flood);
  const int rounds_before = user.rounds();
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 200) << Ends(flood);

  // Banned: connections opened after the flood, fewer than the maximum, are refused too.
  Flood again;
  Attack(again, {lab_->AttackerAddress()}, 10, Game());
  GiveUpOnRefused(again);
  EXPECT_TRUE(AllEnd(again, 5000)) << Unended(again);
  EXPECT_EQ(Refused(again), 10) << Ends(again);

  const std::string log = guard_->Log();
  ASSERT_EQ(log.rfind(old_line, 0), 0u) << "the earlier line was not kept: " << log;
  const auto lines = ParseLog(log.substr(old_line.size()));
  ASSERT_EQ(lines.size(), 1u) << log;
  EXPECT_EQ(lines[0].address, lab_->AttackerAddress());
  EXPECT_EQ(lines[0].local_port, kGamePort);
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), lines[0].when)), 120.0);
  std::set<int> attacker_ports;
  for (const auto& c : flood.connections()) attacker_ports.insert(c.local_port);
  EXPECT_EQ(attacker_ports.count(lines[0].remote_port), 1u) << lines[0].remote_port;
  // The same ban, once, on standard error: a service's journal holds the attack history.
  const std::string logged = log.substr(old_line.size(), log.size() - old_line.size() - 2);
  const std::string err = guard_->Stderr();
  EXPECT_NE(err.find("velmora: " + logged + "\n"), std::string::npos) << err;
  EXPECT_EQ(err.find(lab_->AttackerAddress() + "  "), err.rfind(lab_->AttackerAddress() + "  ")) << err;

  // The user's connection went on talking through all of it, and the server still
  // takes new connections.
  EXPECT_TRUE(user.WaitRounds(user.rounds() + 10, 5000));
  ExpectServerStillAccepts(Game());
  EXPECT_GT(user.rounds(), rounds_before);
  EXPECT_EQ(user.Stop(), "");
  ExpectStillRunning();
}

TEST_F(GuardedServer, PortBlockingCutsEveryPortButTheAllowedOne) {
  GuardConfig config;
  config.block_ports = "1";
  config.allowed_ports = {kGamePort};
  ASSERT_NO_FATAL_FAILURE(Serve(12, {kOtherPort}));
  RunGuard(config);
  Chatter user(lab_->user().name(), lab_->UserAddress(), Game());
  ASSERT_TRUE(user.WaitRounds(5, 5000)) << user.Stop();

  Flood other;
  InNetns(lab_->user().name(),
          [&] { other.Open({lab_->UserAddress()}, Endpoint::V4(lab_->ServerAddress(), kOtherPort), 1); });
  EXPECT_TRUE(AllEnd(other, 5000)) << "the connection to the other port was not cut";
  EXPECT_EQ(other.Count(End::kReset), 1) << Ends(other);

  const int rounds = user.rounds();
  EXPECT_TRUE(user.WaitRounds(rounds + 20, 5000));
  EXPECT_EQ(user.Stop(), "");
  // A blocked port is cut, never counted: nobody is banned.
  EXPECT_EQ(guard_->Log(), "");
  ExpectStillRunning();
}

TEST_F(GuardedServer, BanExpiresAfterItsTicksAndTheAttackerMayConnectAgain) {
  GuardConfig config;
  config.max_conex = "5";
  config.min_ban = "0.5";  // 300 ticks: 3 s
  ASSERT_NO_FATAL_FAILURE(Serve(13));
  RunGuard(config);

  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 10, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 10000)) << Unended(flood);
  ASSERT_EQ(Refused(flood), 10) << Ends(flood);
  std::int64_t banned_at = INT64_MAX;
  for (const auto& c : flood.connections())
    if (c.end == End::kReset) banned_at = std::min(banned_at, c.ended_ns);

  // One connection at a time, below the maximum: refused while the ban stands, kept after.
  int cut = 0;
  std::unique_ptr<Flood> probe;
  for (const std::int64_t give_up = NowNs() + 20'000'000'000; NowNs() < give_up;) {
    probe = std::make_unique<Flood>();
    Attack(*probe, {lab_->AttackerAddress()}, 1, Game());
    GiveUpOnRefused(*probe, 300);
    if (!AllEnd(*probe, 600)) break;
    ASSERT_EQ(Refused(*probe), 1) << "a probe was not refused but " << Ends(*probe);
    ++cut;
    probe.reset();
    // Long enough for a tick to see the table without the probe: only a change in the
    // number of rows starts a scan.
    usleep(200000);
  }
  ASSERT_TRUE(probe) << "the ban never expired";
  EXPECT_GE(cut, 1) << "the ban was not in force after the flood";
  const double kept_after_s = static_cast<double>(probe->connections()[0].established_ns - banned_at) / 1e9;
  EXPECT_GE(kept_after_s, 2.8) << "the ban expired before its 300 ticks";

  Flood more;
  Attack(more, {lab_->AttackerAddress()}, 3, Game());
  ASSERT_TRUE(more.PumpUntil([&] { return more.Settled(); }, 5000));
  more.Pump(1000);
  probe->Pump(0);
  more.Touch();
  probe->Touch();
  more.Pump(300);
  probe->Pump(300);
  EXPECT_EQ(more.Open(), 3);
  EXPECT_EQ(probe->Open(), 1);
  EXPECT_EQ(ParseLog(guard_->Log()).size(), 1u);
  ExpectStillRunning();
}

TEST_F(GuardedServer, FloodFromAHundredAddressesBansEachOnce) {
  GuardConfig config;
  config.max_conex = "5";
  ASSERT_NO_FATAL_FAILURE(Serve(14));
  lab_->AddAttackerAddresses(10, 100);
  std::vector<std::string> sources;
  for (int h = 10; h < 110; ++h) sources.push_back(lab_->Address(h));
  RunGuard(config);
  Chatter user(lab_->user().name(), lab_->UserAddress(), Game());
  ASSERT_TRUE(user.WaitRounds(5, 5000)) << user.Stop();

  // Exactly the maximum from each address, all at once: each address reaches it once.
  Flood flood;
  Attack(flood, sources, 500, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 30000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 500) << Ends(flood);

  Flood again;
  Attack(again, sources, 100, Game());
  GiveUpOnRefused(again);
  EXPECT_TRUE(AllEnd(again, 10000)) << Unended(again);
  EXPECT_EQ(Refused(again), 100) << Ends(again);

  std::map<std::string, int> logged;
  for (const auto& line : ParseLog(guard_->Log())) {
    ++logged[line.address];
    EXPECT_EQ(line.local_port, kGamePort);
  }
  EXPECT_EQ(logged.size(), 100u);
  for (const auto& source : sources) EXPECT_EQ(logged[source], 1) << source;
  EXPECT_EQ(user.Stop(), "");
  ExpectServerStillAccepts(Game());
  ExpectStillRunning();
}

TEST_F(GuardedServer, DualStackListenerIsGuardedLikeAnIpv4One) {
  ASSERT_NO_FATAL_FAILURE(ServeOn(15, {"[::]:" + std::to_string(kGamePort)}));
  RunGuard({});
  Chatter user(lab_->user().name(), lab_->UserAddress(), Game());
  ASSERT_TRUE(user.WaitRounds(5, 5000)) << user.Stop();

  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 100, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 100) << Ends(flood);

  const auto lines = ParseLog(guard_->Log());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].address, lab_->AttackerAddress());
  EXPECT_EQ(lines[0].local_port, kGamePort);
  EXPECT_EQ(user.Stop(), "");
  ExpectServerStillAccepts(Game());
  ExpectStillRunning();
}

// The connections the server answered once the flood's address was first cut that are
// still open: the guard has yet to cut them. How soon it does is bench/flood's to measure.
int StandingAfterTheFirstCut(const Flood& flood) {
  std::int64_t banned = INT64_MAX;
  for (const auto& c : flood.connections())
    if (c.end == End::kReset) banned = std::min(banned, c.ended_ns);
  int standing = 0;
  for (const auto& c : flood.connections())
    if (c.established_ns >= banned && c.answered_ns >= 0 && c.end == End::kNone) ++standing;
  return standing;
}

std::string TableOf(const Guard& guard) { return FirewallTableOf(guard.folder()); }

// An attacker who adapts: 30 connections, each replaced at once when it is reset or its
// handshake fails (or has not completed in 200 ms), for five seconds.
class AdaptiveAttacker : public GuardedServer, public ::testing::WithParamInterface<bool> {};

TEST_P(AdaptiveAttacker, GetsNothingOnceBanned) {
  const bool firewall = GetParam();
  GuardConfig config;
  config.max_conex = "10";
  config.more = {firewall ? "Cortafuegos=1" : "Cortafuegos=0"};
  ASSERT_NO_FATAL_FAILURE(Serve(firewall ? 22 : 23));
  RunGuard(config);
  Chatter user(lab_->user().name(), lab_->UserAddress(), Game());
  ASSERT_TRUE(user.WaitRounds(5, 5000)) << user.Stop();

  Flood flood;
  std::int64_t in_set = -1;
  {
    SetWatch watch(lab_->server().name(), TableOf(*guard_), lab_->AttackerAddress());
    const std::int64_t until = NowNs() + 5'000'000'000;
    InNetns(lab_->attacker().name(), [&] {
      flood.Open({lab_->AttackerAddress()}, Game(), 30);
      GiveUpOnRefused(flood, 200);
      flood.SetReconnect(true);
      flood.PumpUntil([&] { return NowNs() >= until; }, 10'000);
      // No more replacements: whatever the attack left standing is cut now.
      flood.SetReconnect(false);
      flood.PumpUntil([&] { return StandingAfterTheFirstCut(flood) == 0; }, 10'000);
    });
    in_set = watch.seen_ns();
  }

  std::int64_t banned = INT64_MAX;
  for (const auto& c : flood.connections())
    if (c.end == End::kReset) banned = std::min(banned, c.ended_ns);
  ASSERT_NE(banned, INT64_MAX) << "nothing was cut: " << Ends(flood);
  int after_ban = 0;
  int after_set = 0;
  for (const auto& c : flood.connections()) {
    if (c.established_ns < 0) continue;
    // A SYN sent once the set held the address must meet the firewall; one sent just before
    // may complete its handshake a moment after.
    if (in_set >= 0 && c.started_ns > in_set) ++after_set;
    // One the server never answered holds nothing there (its last ACK met the firewall).
    if (c.established_ns >= banned && c.answered_ns >= 0) ++after_ban;
  }
  // Cut, not left standing (they stood for the whole attack when a ban did not hold).
  EXPECT_EQ(StandingAfterTheFirstCut(flood), 0)
      << after_ban << " connections got in after the ban and some were never cut (" << Ends(flood) << ")";
  if (firewall) {
    ASSERT_GE(in_set, 0) << "the address never reached the firewall's set";
    EXPECT_EQ(after_set, 0) << "handshakes begun after the address was in the set completed";
  } else {
    EXPECT_EQ(in_set, -1);
    EXPECT_EQ(NftIn(lab_->server().name(), "list tables"), "") << "Cortafuegos=0 touches no firewall";
  }
  EXPECT_EQ(ParseLog(guard_->Log()).size(), 1u) << guard_->Log();
  EXPECT_EQ(user.Stop(), "");
  ExpectServerStillAccepts(Game());
  ExpectStillRunning();
}

INSTANTIATE_TEST_SUITE_P(Cortafuegos, AdaptiveAttacker, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("WithTheFirewall") : std::string("ByCutsAlone");
                         });

using support::Eventually;

// However the program ends (a service manager's stop, Ctrl+C, a closed terminal, or a kill
// that leaves it no say), no table of it is left, and the next start in the same folder
// begins with an empty set.
TEST_F(GuardedServer, NoFirewallTableOutlivesTheProgram) {
  GuardConfig config;
  config.max_conex = "5";
  ASSERT_NO_FATAL_FAILURE(Serve(24));
  RunGuard(config);
  const std::string table = TableOf(*guard_);
  const auto tables = [&] { return NftIn(lab_->server().name(), "list tables"); };
  const auto set = [&] { return NftIn(lab_->server().name(), "list set inet " + table + " banned"); };
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL, 0}) {
    SCOPED_TRACE(sig == 0 ? "a last start" : strsignal(sig));
    if (sig != SIGTERM) guard_->Start(lab_->server().name());
    ASSERT_TRUE(Eventually([&] { return tables().find(table) != std::string::npos; }))
        << "no table at start: " << guard_->Stderr();
    EXPECT_EQ(set().find(lab_->AttackerAddress()), std::string::npos) << "a ban left from before: " << set();
    if (sig == 0) break;
    Flood flood;
    Attack(flood, {lab_->AttackerAddress()}, 10, Game());
    // A guard woken by the fifth connection may have the address in the set before the
    // last SYNs of the ten leave a loaded machine: those are retried for minutes.
    GiveUpOnRefused(flood);
    EXPECT_TRUE(AllEnd(flood, 10000)) << Unended(flood);
    EXPECT_NE(set().find(lab_->AttackerAddress()), std::string::npos) << "not in the set: " << set();
    const int status = guard_->process().Stop(sig, 10000);
    if (sig != SIGKILL) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      EXPECT_EQ(guard_->Stderr().find("Sin "), std::string::npos) << guard_->Stderr();
    }
    EXPECT_TRUE(Eventually([&] { return tables().empty(); })) << tables();
  }
}

// Two installations guard one namespace side by side, each with a table and a control
// socket of its own, in folders whose paths differ in one character. Each leaves alone the address the other
// bans (IpsIgnoradas), so that each table holds a ban of its own copy's: a second start of one is refused and
// touches nothing, and a copy killed with SIGKILL takes its own table along and leaves the other's as it was.
TEST_F(GuardedServer, TwoInstallationsInOneNamespaceKeepTheirOwnTables) {
  ASSERT_NO_FATAL_FAILURE(Serve(28));
  folders_ = std::make_unique<TempDir>("velmora-e2e-two");
  GuardConfig config;
  config.max_conex = "5";
  config.more = {"IpsIgnoradas=" + lab_->UserAddress()};
  guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config, folders_->path() + "/velmora1");
  guard_->Start(lab_->server().name());
  config.more = {"IpsIgnoradas=" + lab_->AttackerAddress()};
  Guard other(VELMORA_PROGRAM, config, folders_->path() + "/velmora2");
  other.Start(lab_->server().name());
  const std::string mine = TableOf(*guard_);
  const std::string theirs = TableOf(other);
  ASSERT_NE(mine, theirs);
  const auto tables = [&] { return NftIn(lab_->server().name(), "list tables"); };
  const auto set = [&](const std::string& table) {
    return NftIn(lab_->server().name(), "list set inet " + table + " banned");
  };
  ASSERT_TRUE(Eventually([&] {
    const std::string listed = tables();
    return listed.find(mine) != std::string::npos && listed.find(theirs) != std::string::npos;
  })) << tables()
      << guard_->Stderr() << other.Stderr();

  // The attacker is banned by this copy alone, the user by the other alone.
  const std::pair<const Netns*, std::string> floods[] = {{&lab_->attacker(), lab_->AttackerAddress()},
                                                         {&lab_->user(), lab_->UserAddress()}};
  for (const auto& [from, address] : floods) {
    Flood flood;
    InNetns(from->name(), [&] { flood.Open({address}, Game(), 20); });
    GiveUpOnRefused(flood);
    ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
    EXPECT_EQ(Refused(flood), 20) << address << ": " << Ends(flood);
  }
  const auto holds = [&](const std::string& table, const std::string& address) {
    return set(table).find(address) != std::string::npos;
  };
  EXPECT_TRUE(Eventually([&] { return holds(mine, lab_->AttackerAddress()); })) << set(mine);
  EXPECT_TRUE(Eventually([&] { return holds(theirs, lab_->UserAddress()); })) << set(theirs);
  EXPECT_FALSE(holds(mine, lab_->UserAddress())) << set(mine);
  EXPECT_FALSE(holds(theirs, lab_->AttackerAddress())) << set(theirs);

  // The commands of each installation reach its own guard, and --folder the other's.
  const auto bans = [&](const std::vector<std::string>& options) {
    std::vector<std::string> argv{guard_->folder() + "/velmora"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.emplace_back("bans");
    const CommandRun run = RunCommand(argv, {"PATH=/usr/bin:/bin"}, folders_->path());
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  const std::string ours = bans({});
  EXPECT_NE(ours.find(lab_->AttackerAddress() + " "), std::string::npos) << ours;
  EXPECT_EQ(ours.find(lab_->UserAddress() + " "), std::string::npos) << ours;
  const std::string others = bans({"--folder", other.folder()});
  EXPECT_NE(others.find(lab_->UserAddress() + " "), std::string::npos) << others;
  EXPECT_EQ(others.find(lab_->AttackerAddress() + " "), std::string::npos) << others;

  // A second start from the first folder ends at once, and the tables stand as they were.
  const std::unique_ptr<Process> again = guard_->StartAgain(lab_->server().name(), "again");
  ASSERT_TRUE(Eventually([&] { return !again->Running(); }, 30)) << "the second start did not end";
  EXPECT_TRUE(WIFEXITED(again->status()) && WEXITSTATUS(again->status()) == 1) << again->status();
  EXPECT_NE(ReadFile(guard_->folder() + "/again.err").find("velmora: Ya tiene el Velmora abierto!!!!"),
            std::string::npos)
      << ReadFile(guard_->folder() + "/again.err");
  EXPECT_TRUE(holds(mine, lab_->AttackerAddress())) << set(mine);

  other.process().Stop(SIGKILL, 10000);
  EXPECT_TRUE(Eventually([&] { return tables().find(theirs) == std::string::npos; })) << tables();
  EXPECT_TRUE(holds(mine, lab_->AttackerAddress())) << set(mine);
  ExpectStillRunning();
}

// A table the program cannot make at start (here another process holds its name) is tried
// again every few seconds: once it is made, its set holds the bans made meanwhile, and the
// journal says that the firewall works again.
TEST_F(GuardedServer, AFirewallTableTakenAtStartIsMadeOnceFreeAndTheRecoveryIsTold) {
  GuardConfig config;
  config.max_conex = "5";
  ASSERT_NO_FATAL_FAILURE(Serve(29));
  guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config);
  const std::string table = TableOf(*guard_);
  std::optional<platform::NftBanSet> holder;
  InNetns(lab_->server().name(), [&] {
    holder.emplace(table);
    ASSERT_EQ(holder->Create(), 0);
  });
  guard_->Start(lab_->server().name());
  ASSERT_TRUE(WaitForText(guard_->folder() + "/stderr.txt",
                          "Sin cortafuegos: otro proceso tiene la tabla de esta instalacion", 5000))
      << guard_->Stderr();

  // Banned meanwhile by cuts alone.
  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 10, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 10000)) << Unended(flood);
  ASSERT_TRUE(WaitForText(guard_->LogPath(), lab_->AttackerAddress() + "  ", 5000)) << guard_->Log();

  holder.reset();
  const auto set = [&] { return NftIn(lab_->server().name(), "list set inet " + table + " banned"); };
  EXPECT_TRUE(support::Eventually([&] { return set().find(lab_->AttackerAddress()) != std::string::npos; }))
      << "the table was not made again: " << set() << guard_->Stderr();
  const std::string kBack = "velmora: el cortafuegos funciona de nuevo";
  EXPECT_TRUE(WaitForText(guard_->folder() + "/stderr.txt", kBack, 5000)) << guard_->Stderr();
  const std::string err = guard_->Stderr();
  EXPECT_EQ(err.find(kBack), err.rfind(kBack)) << "told more than once: " << err;
  ExpectStillRunning();
}

// How often `text` stands in `in`.
int Occurrences(const std::string& in, const std::string& text) {
  int found = 0;
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++found;
  return found;
}

// A set update that fails (the nf_tables send itself, stood in for by a library preloaded into
// the program) leaves the ban to the cuts; a few seconds after the send works again the table
// is made afresh with every ban in it, and the journal says so. The same failure after that
// recovery is told again, and so is the next recovery.
TEST_F(GuardedServer, AFailedSetUpdateComesBackAndEachFailureAndRecoveryIsTold) {
  GuardConfig config;
  config.max_conex = "5";
  ASSERT_NO_FATAL_FAILURE(Serve(30));
  lab_->AddAttackerAddresses(10, 1);
  guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config);
  const std::string fault = guard_->folder() + "/nft-send-fails";
  guard_->Start(lab_->server().name(), {},
                {std::string("LD_PRELOAD=") + NFT_SEND_FAULT, "VELMORA_NFT_SEND_FAULT=" + fault});
  const std::string table = TableOf(*guard_);
  const auto set = [&] { return NftIn(lab_->server().name(), "list set inet " + table + " banned"); };
  ASSERT_TRUE(support::Eventually([&] { return set().find("type ipv4_addr") != std::string::npos; }))
      << "no table at start: " << guard_->Stderr();

  const std::string kFailed = "velmora: el cortafuegos no acepta los baneos (No buffer space available)";
  const std::string kBack = "velmora: el cortafuegos funciona de nuevo";
  const std::string sources[] = {lab_->AttackerAddress(), lab_->Address(10)};
  for (int round = 1; round <= 2; ++round) {
    const std::string& source = sources[round - 1];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + source);
    std::ofstream(fault).close();
    Flood flood;
    Attack(flood, {source}, 10, Game());
    GiveUpOnRefused(flood);
    ASSERT_TRUE(AllEnd(flood, 10000)) << Unended(flood);
    ASSERT_TRUE(WaitForText(guard_->LogPath(), source + "  ", 5000)) << guard_->Log();
    EXPECT_TRUE(support::Eventually([&] { return Occurrences(guard_->Stderr(), kFailed) == round; }))
        << guard_->Stderr();
    EXPECT_EQ(set().find(source), std::string::npos) << "the update reached the kernel: " << set();

    std::filesystem::remove(fault);
    EXPECT_TRUE(support::Eventually([&] { return set().find(source) != std::string::npos; }))
        << "the table was not made again: " << set();
    EXPECT_TRUE(support::Eventually([&] { return Occurrences(guard_->Stderr(), kBack) == round; }))
        << guard_->Stderr();
  }
  EXPECT_NE(set().find(sources[0]), std::string::npos) << "a ban from before the second table: " << set();
  EXPECT_EQ(Occurrences(guard_->Stderr(), kFailed), 2) << guard_->Stderr();
  ExpectStillRunning();
}

TEST_F(GuardedServer, AThousandInterleavedAddressesAreEachBannedAndLoggedOnce) {
  GuardConfig config;
  config.max_conex = "5";
  ASSERT_NO_FATAL_FAILURE(Serve(25));
  const std::vector<std::string> sources = lab_->AddWideAttackerAddresses(1000);
  RunGuard(config);

  // Taken in turn, so the addresses' connections interleave in the server's table.
  Flood flood;
  Attack(flood, sources, 10'000, Game());
  // A SYN the firewall drops is not waited for long.
  GiveUpOnRefused(flood, 200);
  ASSERT_TRUE(AllEnd(flood, 60'000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 10'000) << Ends(flood);

  // Every connection the server answered was cut: the first ones of each address with its
  // ban. How soon is bench/flood's to measure.
  int answered = 0;
  int cut = 0;
  for (const auto& c : flood.connections()) {
    if (c.answered_ns < 0) continue;
    ++answered;
    if (c.end == End::kReset) ++cut;
  }
  ASSERT_GT(answered, 0) << Ends(flood);
  EXPECT_EQ(cut, answered) << Ends(flood);

  std::map<std::string, int> logged;
  const std::vector<LogLine> lines = ParseLog(guard_->Log());
  for (const auto& line : lines) ++logged[line.address];
  EXPECT_EQ(lines.size(), 1000u);
  EXPECT_EQ(logged.size(), 1000u);
  int more_than_once = 0;
  for (const auto& [address, count] : logged) more_than_once += count > 1 ? 1 : 0;
  EXPECT_EQ(more_than_once, 0) << "addresses logged more than once";
  ExpectServerStillAccepts(Game());
  ExpectStillRunning();
}

// A web server beside the game closes first, so each request leaves a TIME_WAIT row on the
// server: a client making ordinary requests one at a time holds one connection at most.
TEST_F(GuardedServer, AClientOfAServerThatClosesFirstIsNeverBanned) {
  GuardConfig config;
  config.max_conex = "20";
  ASSERT_NO_FATAL_FAILURE(ServeOn(26, {"--close-first", "10.200.26.1:" + std::to_string(kGamePort)}));
  RunGuard(config);

  int answered = 0;
  InNetns(lab_->user().name(), [&] {
    for (int i = 0; i < 40; ++i) {
      Flood request;
      request.Open({lab_->UserAddress()}, Game(), 1);
      request.PumpUntil([&] { return request.Settled() && request.Open() == 0; }, 5000);
      answered += request.Count(End::kClosed);
      usleep(100'000);
    }
  });
  EXPECT_EQ(answered, 40) << "requests the server answered and closed in order";
  int time_wait = 0;
  InNetns(lab_->server().name(), [&] {
    std::ifstream tcp("/proc/thread-self/net/tcp");
    for (std::string line; std::getline(tcp, line);)
      time_wait += line.find(" 06 ") != std::string::npos ? 1 : 0;
  });
  EXPECT_GE(time_wait, 21) << "the server's side should wait in TIME_WAIT after each request";
  EXPECT_EQ(guard_->Log(), "") << "an ordinary client was banned";
  ExpectStillRunning();
}

// IpsIgnoradas: an address on it holds ten times the maximum and keeps every connection,
// while another address beside it is cut and banned as ever; a bad entry is told and skipped.
TEST_F(GuardedServer, AnIgnoredAddressKeepsItsConnectionsWhileAnotherIsBanned) {
  ASSERT_NO_FATAL_FAILURE(Serve(27));
  lab_->AddAttackerAddresses(10, 1);
  const std::string ignored = lab_->AttackerAddress();
  const std::string other = lab_->Address(10);
  GuardConfig config;
  config.more = {"IpsIgnoradas=198.51.100.0/24, " + ignored + ", not-an-address"};
  RunGuard(config);
  EXPECT_TRUE(WaitForText(guard_->folder() + "/stderr.txt", "IpsIgnoradas: \"not-an-address\"", 5000))
      << guard_->Stderr();

  Flood kept;
  Attack(kept, {ignored}, 200, Game());
  ASSERT_TRUE(kept.PumpUntil([&] { return kept.Settled(); }, 20000)) << Unended(kept);
  ASSERT_EQ(kept.Open(), 200) << Ends(kept);

  // Once the other flood is cut and banned, the guard has walked tables that held all 200.
  Flood flood;
  Attack(flood, {other}, 40, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 40) << Ends(flood);
  const auto lines = ParseLog(guard_->Log());
  ASSERT_EQ(lines.size(), 1u) << guard_->Log();
  EXPECT_EQ(lines[0].address, other);

  kept.Touch();
  kept.Pump(300);
  EXPECT_EQ(kept.Open(), 200) << Ends(kept);
  EXPECT_EQ(kept.Count(End::kReset), 0) << Ends(kept);
  const std::string set =
      NftIn(lab_->server().name(), "list set inet " + FirewallTableOf(guard_->folder()) + " banned");
  EXPECT_NE(set.find(other), std::string::npos) << set;
  EXPECT_EQ(set.find(ignored + ","), std::string::npos) << set;
  EXPECT_EQ(set.find(ignored + " "), std::string::npos) << set;
  ExpectStillRunning();
}

TEST_F(GuardedServer, WithoutNetAdminItWarnsOnceAndCutsNothing) {
  const std::string kWarning = "Sin permiso para cortar conexiones";
  ASSERT_NO_FATAL_FAILURE(Serve(16));
  RunGuard({}, {"setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-net_admin", "--"});
  // Qt may print lines of its own; the program's warning is one line among them.
  EXPECT_TRUE(WaitForText(guard_->folder() + "/stderr.txt", kWarning, 5000))
      << "no warning on stderr: " << guard_->Stderr();

  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 40, Game());
  ASSERT_TRUE(flood.PumpUntil([&] { return flood.Settled(); }, 10000));
  flood.Pump(1500);
  flood.Touch();
  flood.PumpUntil([] { return false; }, 300);
  EXPECT_EQ(flood.Open(), 40);
  EXPECT_EQ(flood.Count(End::kReset), 0) << Ends(flood);

  const std::string err = guard_->Stderr();
  EXPECT_EQ(err.find(kWarning), err.rfind(kWarning)) << "warned more than once: " << err;
  // Nor may it change the firewall: it says so once, and leaves the host's rules alone.
  const std::string kNoFirewall = "Sin permiso para usar el cortafuegos";
  EXPECT_NE(err.find(kNoFirewall), std::string::npos) << err;
  EXPECT_EQ(err.find(kNoFirewall), err.rfind(kNoFirewall)) << "warned more than once: " << err;
  EXPECT_EQ(NftIn(lab_->server().name(), "list tables"), "");
  ExpectStillRunning();
}

// The capability sets in /proc/<pid>/status, by name ("CapEff"), as bit masks.
std::map<std::string, std::uint64_t> CapabilitySets(pid_t pid) {
  std::map<std::string, std::uint64_t> sets;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Cap", 0) == 0 && line.find(':') == 6)
      sets[line.substr(0, 6)] = std::stoull(line.substr(7), nullptr, 16);
  return sets;
}

TEST_F(GuardedServer, KeepsOnlyNetAdminOnceStartedAsRoot) {
  constexpr std::uint64_t kNetAdmin = 1ULL << 12;
  ASSERT_NO_FATAL_FAILURE(Serve(17));
  RunGuard({});
  // The program starts with every capability and gives them up before its window exists.
  std::map<std::string, std::uint64_t> sets;
  for (int i = 0; i < 500; ++i) {
    sets = CapabilitySets(guard_->process().pid());
    if (sets["CapPrm"] == kNetAdmin) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::map<std::string, std::uint64_t> expected{
      {"CapAmb", 0}, {"CapBnd", kNetAdmin}, {"CapEff", kNetAdmin}, {"CapInh", 0}, {"CapPrm", kNetAdmin}};
  EXPECT_EQ(sets, expected);

  // And it still cuts, from the table the change counter lets it keep.
  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 40, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 40) << Ends(flood);
  EXPECT_EQ(guard_->Stderr().find("velmora: cannot watch"), std::string::npos) << guard_->Stderr();
  ExpectStillRunning();
}

TEST_F(GuardedServer, WithoutBpfItSaysSoOnceAndCutsFromAFullDumpEachTick) {
  const std::string kWarning = "velmora: cannot watch the kernel for TCP state changes";
  ASSERT_NO_FATAL_FAILURE(Serve(18));
  // CAP_SYS_ADMIN stands for CAP_BPF and CAP_PERFMON, so it goes too.
  RunGuard({}, {"setpriv", "--inh-caps=-all", "--ambient-caps=-all",
                "--bounding-set=-bpf,-perfmon,-sys_admin", "--"});
  EXPECT_TRUE(WaitForText(guard_->folder() + "/stderr.txt", kWarning, 5000))
      << "no warning on stderr: " << guard_->Stderr();

  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 40, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 40) << Ends(flood);

  const std::string err = guard_->Stderr();
  EXPECT_EQ(err.find(kWarning), err.rfind(kWarning)) << "warned more than once: " << err;
  ExpectStillRunning();
}

// A SYN needs no handshake, so its source can be anyone's: half-open connections are never
// counted, cut or banned for, however many an address holds. A real flood from the
// attacker's own address, banned while they stand, shows that the program looked at them.
TEST_F(GuardedServer, HalfOpenFloodBansNobody) {
  ASSERT_NO_FATAL_FAILURE(Serve(19));
  RunGuard({});
  Chatter user(lab_->user().name(), lab_->UserAddress(), Game());
  ASSERT_TRUE(user.WaitRounds(5, 5000)) << user.Stop();

  const std::string spoofed = lab_->Address(200);  // no namespace holds it
  InNetns(lab_->attacker().name(), [&] { SendSyns(spoofed, Game(), 100); });
  int held = 0;
  for (int i = 0; i < 500 && held < 100; ++i) {
    InNetns(lab_->server().name(), [&] { held = HalfOpenFrom(spoofed); });
    if (held < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(held, 100) << "the server's table holds the SYNs";

  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, 40, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  ASSERT_TRUE(WaitForText(guard_->LogPath(), lab_->AttackerAddress() + "  ", 10000)) << guard_->Log();

  EXPECT_EQ(guard_->Log().find(spoofed + "  "), std::string::npos) << guard_->Log();
  InNetns(lab_->server().name(), [&] { held = HalfOpenFrom(spoofed); });
  EXPECT_EQ(held, 100) << "half-open connections from " << spoofed << " were cut";
  EXPECT_EQ(user.Stop(), "");
  ExpectStillRunning();
}

// What the guard counts is what nobody can forge: inbound connections whose handshake
// completed. Each attack below framed an innocent address (a player, any remote address, the
// host itself) and got it banned; the innocent is left unbanned and goes on connecting, while
// a real flood from the attacker's own address is cut and banned at MaxConex as ever. That
// ban is also the witness that the guard has walked tables holding the attack's rows.

// The user's namespace as a player behind a NAT router: a packet conntrack cannot place (a
// SYN-ACK to a SYN the player never sent) is dropped, and no reset goes back.
void BehindARouter(const Netns& player) {
  Run({"ip", "netns", "exec", player.name(), "nft", "-f", "-"},
      "table inet router {\n"
      "  chain input {\n"
      "    type filter hook input priority filter;\n"
      "    ct state invalid drop\n"
      "  }\n"
      "}\n");
}

// A host whose firewall drops new connections to `ports` silently, as many do.
void FilteredPorts(const Netns& host, const std::string& ports) {
  Run({"ip", "netns", "exec", host.name(), "nft", "-f", "-"},
      "table inet filter {\n"
      "  chain input {\n"
      "    type filter hook input priority filter;\n"
      "    tcp dport " +
          ports +
          " drop\n"
          "  }\n"
          "}\n");
}

// The attacker's flood from its own address, MaxConex connections and more: cut and banned.
void GuardedServer::ExpectARealFloodBanned(int count) {
  Flood flood;
  Attack(flood, {lab_->AttackerAddress()}, count, Game());
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), count) << Ends(flood);
  ASSERT_TRUE(WaitForText(guard_->LogPath(), lab_->AttackerAddress() + "  ", 5000)) << guard_->Log();
}

// The innocent address was never banned: not logged, not refused by the firewall, and it
// still connects.
void GuardedServer::ExpectUnbanned(const std::string& innocent) {
  const auto lines = ParseLog(guard_->Log());
  for (const auto& line : lines) EXPECT_NE(line.address, innocent) << guard_->Log();
  const std::string set =
      NftIn(lab_->server().name(), "list set inet " + FirewallTableOf(guard_->folder()) + " banned");
  EXPECT_EQ(set.find(innocent + ","), std::string::npos) << set;
  EXPECT_EQ(set.find(innocent + " "), std::string::npos) << set;
  EXPECT_EQ(set.find(innocent + "\n"), std::string::npos) << set;
}

TEST_F(GuardedServer, SpoofedSynsInAPlayersNameBanNobody) {
  GuardConfig config;
  config.max_conex = "10";
  ASSERT_NO_FATAL_FAILURE(Serve(40));
  BehindARouter(lab_->user());
  RunGuard(config);
  const std::string player = lab_->UserAddress();
  Flood playing;
  InNetns(lab_->user().name(), [&] { playing.Open({player}, Game(), 3); });
  ASSERT_TRUE(playing.PumpUntil([&] { return playing.Settled(); }, 5000));
  ASSERT_EQ(playing.Open(), 3) << Ends(playing);

  // Thirty SYNs from the attacker's namespace with the player's address: the server answers
  // each, the player's router drops the answers, and each stays half-open in the server's table.
  InNetns(lab_->attacker().name(), [&] { SendSyns(player, Game(), 30); });
  int half_open = 0;
  EXPECT_TRUE(support::Eventually([&] {
    InNetns(lab_->server().name(), [&] { half_open = HalfOpenFrom(player); });
    return half_open == 30;
  })) << half_open
      << " half-open connections in the player's name";
  ASSERT_NO_FATAL_FAILURE(ExpectARealFloodBanned(20));
  InNetns(lab_->server().name(), [&] { half_open = HalfOpenFrom(player); });
  EXPECT_EQ(half_open, 30) << "the half-open connections were cut";

  ExpectUnbanned(player);
  playing.Touch();
  playing.Pump(300);
  EXPECT_EQ(playing.Open(), 3) << "the player's connections were cut: " << Ends(playing);
  ExpectServerStillAccepts(Game());
  ExpectStillRunning();
}

// A local user needs no privilege to open outbound connections from one port of its own
// (SO_REUSEADDR) to silent ports of any address: a dozen rows of one (remote address, local
// port) pair, none of them a client of this host.
TEST_F(GuardedServer, ALocalUsersOutboundConnectionsBanNobody) {
  GuardConfig config;
  config.max_conex = "10";
  ASSERT_NO_FATAL_FAILURE(Serve(41));
  FilteredPorts(lab_->user(), "9000-9099");
  RunGuard(config);
  const std::string target = lab_->UserAddress();
  Chatter user(lab_->user().name(), target, Game());
  ASSERT_TRUE(user.WaitRounds(5, 5000)) << user.Stop();

  LocalUser local(lab_->server().name(), lab_->ServerAddress(), 40777, target, 9000, 12);
  int waiting = 0;
  InNetns(lab_->server().name(), [&] { waiting = SynSentTo(target); });
  ASSERT_EQ(waiting, 12) << "connections from the local user waiting for an answer";
  ASSERT_NO_FATAL_FAILURE(ExpectARealFloodBanned(20));

  ExpectUnbanned(target);
  const int rounds = user.rounds();
  EXPECT_TRUE(user.WaitRounds(rounds + 10, 5000)) << "the user's connection stopped";
  EXPECT_EQ(user.Stop(), "");
  ExpectServerStillAccepts(Game());
  ExpectStillRunning();
}

// Connections between the host's own addresses, one of them added while the program runs.
TEST_F(GuardedServer, ConnectionsFromTheHostsOwnAddressesBanNobody) {
  GuardConfig config;
  config.max_conex = "10";
  ASSERT_NO_FATAL_FAILURE(ServeOn(42, {"0.0.0.0:" + std::to_string(kGamePort)}));
  RunGuard(config);
  const auto tables = [&] { return NftIn(lab_->server().name(), "list tables"); };
  ASSERT_TRUE(support::Eventually([&] { return tables().find(TableOf(*guard_)) != std::string::npos; }))
      << "the program did not start: " << guard_->Stderr();
  const std::string added = lab_->Address(50);
  lab_->server().Ip({"addr", "add", added + "/24", "dev", "br0"});

  const std::pair<std::string, std::string> pairs[] = {{lab_->ServerAddress(), added},
                                                       {added, lab_->ServerAddress()}};
  std::vector<std::unique_ptr<Flood>> own;
  for (const auto& [from, to] : pairs) {
    own.push_back(std::make_unique<Flood>());
    Flood& flood = *own.back();
    InNetns(lab_->server().name(), [&] { flood.Open({from}, Endpoint::V4(to, kGamePort), 12); });
    ASSERT_TRUE(flood.PumpUntil([&] { return flood.Settled(); }, 5000)) << from;
    ASSERT_EQ(flood.Open(), 12) << from << ": " << Ends(flood);
  }
  ASSERT_NO_FATAL_FAILURE(ExpectARealFloodBanned(20));

  for (std::size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE("from " + pairs[i].first);
    ExpectUnbanned(pairs[i].first);
    own[i]->Touch();
    own[i]->Pump(300);
    EXPECT_EQ(own[i]->Open(), 12) << "the host's own connections were cut: " << Ends(*own[i]);
  }
  ExpectServerStillAccepts(Game());
  ExpectStillRunning();
}

// The host's own connection to an address (an update or master server) goes on when that
// address is banned, and the host may make new ones: only its clients are refused.
TEST_F(GuardedServer, TheHostsOwnConnectionsToABannedAddressKeepWorking) {
  constexpr std::uint16_t kAttackersPort = 9999;
  GuardConfig config;
  config.max_conex = "10";
  ASSERT_NO_FATAL_FAILURE(Serve(43));
  const Endpoint attackers = Endpoint::V4(lab_->AttackerAddress(), kAttackersPort);
  Process theirs(lab_->attacker().name(),
                 {ECHO_SERVER, lab_->AttackerAddress() + ":" + std::to_string(kAttackersPort)}, {},
                 files_->path() + "/theirs.out", files_->path() + "/theirs.err");
  ASSERT_TRUE(WaitForText(files_->path() + "/theirs.out", "ready", 5000));
  RunGuard(config);
  Chatter before(lab_->server().name(), lab_->ServerAddress(), attackers);
  ASSERT_TRUE(before.WaitRounds(5, 5000)) << before.Stop();

  ASSERT_NO_FATAL_FAILURE(ExpectARealFloodBanned(20));
  const std::string set = NftIn(lab_->server().name(), "list set inet " + TableOf(*guard_) + " banned");
  ASSERT_NE(set.find(lab_->AttackerAddress()), std::string::npos) << set;

  Chatter after(lab_->server().name(), lab_->ServerAddress(), attackers);
  EXPECT_TRUE(after.WaitRounds(5, 5000)) << "a new connection to the banned address: " << after.Stop();
  EXPECT_TRUE(before.WaitRounds(before.rounds() + 10, 5000)) << "the connection from before the ban";
  EXPECT_EQ(before.Stop(), "");
  EXPECT_EQ(after.Stop(), "");
  ExpectStillRunning();
}

// ---- IPv6 ----

// The namespaces with their IPv6 addresses too, and the echo server on `endpoints`.
class GuardedIpv6Server : public GuardedServer {
 protected:
  // `endpoints` may name the server's IPv6 address in the attacker's /64 as "{a}".
  void ServeOn6(int subnet, std::vector<std::string> endpoints) {
    lab_ = std::make_unique<Lab>("vme2e6", subnet);
    lab_->AddIpv6();
    for (std::string& endpoint : endpoints)
      if (const auto at = endpoint.find("{a}"); at != std::string::npos)
        endpoint.replace(at, 3, lab_->ServerAddress6('a'));
    StartEcho(endpoints);
  }
  Endpoint Game6(char net) const { return Endpoint::Of(lab_->ServerAddress6(net), kGamePort); }
  // `velmora ARGS...` run beside the guard, asking it through its control socket: its output,
  // and whether it ended with status 0.
  std::string Ask(const std::vector<std::string>& args, bool* done) {
    std::vector<std::string> argv{guard_->folder() + "/velmora"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = files_->path() + "/command.out";
    Process run(lab_->server().name(), argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, out,
                files_->path() + "/command.err");
    Eventually([&] { return !run.Running(); });
    *done = WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0;
    return ReadFile(out) + ReadFile(files_->path() + "/command.err");
  }
  std::string Command(const std::vector<std::string>& args) {
    bool done = false;
    const std::string said = Ask(args, &done);
    EXPECT_TRUE(done) << said;
    return said;
  }
  // Until the guard's control socket answers: a loaded machine starts the program slowly.
  void WaitForControl() {
    bool done = false;
    ASSERT_TRUE(Eventually([&] {
      Ask({"status"}, &done);
      return done;
    })) << Ask({"status"}, &done);
  }
  // The attacker's /64 as the ban list and the log name it.
  std::string AttackerPrefix() const {
    const std::string address = lab_->Address6('a', 0);  // fd96:S:0:a::0, written "...:a::"
    return address.substr(0, address.size() - 1) + "/64";
  }
};

// An attacker that opens each connection from a new address of its /64 is one prefix: cut,
// banned once, and its reconnects from further addresses of the /64 refused by the kernel
// (no handshake); a user of another /64, and one over IPv4, carry on. A dual-stack listener.
TEST_F(GuardedIpv6Server, AFloodFromOnePrefixIsCutBannedAndRefused) {
  ASSERT_NO_FATAL_FAILURE(ServeOn6(70, {"[::]:" + std::to_string(kGamePort)}));
  RunGuard({});
  Chatter user6(lab_->user().name(), lab_->UserAddress6(), Game6('b'));
  Chatter user4(lab_->user().name(), lab_->UserAddress(), Game());
  ASSERT_TRUE(user6.WaitRounds(5, 5000)) << user6.Stop();
  ASSERT_TRUE(user4.WaitRounds(5, 5000)) << user4.Stop();

  const std::vector<std::string> sources = lab_->AddAttackerAddresses6(0x100, 100);
  Flood flood;
  Attack(flood, sources, 200, Game6('a'));
  GiveUpOnRefused(flood);
  ASSERT_TRUE(AllEnd(flood, 20000)) << Unended(flood);
  EXPECT_EQ(Refused(flood), 200) << Ends(flood);

  // Fewer than the maximum, each from an address the flood never used: refused unanswered.
  const std::vector<std::string> fresh = lab_->AddAttackerAddresses6(0x200, 10);
  ASSERT_TRUE(Eventually([&] {
    return NftIn(lab_->server().name(), "list set inet " + TableOf(*guard_) + " banned6")
               .find(AttackerPrefix()) != std::string::npos;
  })) << NftIn(lab_->server().name(), "list ruleset");
  Flood again;
  Attack(again, fresh, 10, Game6('a'));
  GiveUpOnRefused(again);
  EXPECT_TRUE(AllEnd(again, 5000)) << Unended(again);
  EXPECT_EQ(again.Established(), 0) << "handshakes completed after the prefix was in the set: "
                                    << Ends(again);

  const auto lines = ParseLog(guard_->Log());
  ASSERT_EQ(lines.size(), 1u) << guard_->Log();
  EXPECT_EQ(lines[0].address, AttackerPrefix());
  EXPECT_EQ(lines[0].local_port, kGamePort);
  EXPECT_NE(guard_->Stderr().find("velmora: " + AttackerPrefix() + "  "), std::string::npos)
      << guard_->Stderr();
  // All of it under the change watch: the flood was found from its IPv6 records.
  EXPECT_EQ(guard_->Stderr().find("cannot watch the kernel for TCP state changes"), std::string::npos)
      << guard_->Stderr();

  EXPECT_TRUE(user6.WaitRounds(user6.rounds() + 10, 5000));
  EXPECT_EQ(user6.Stop(), "");
  EXPECT_EQ(user4.Stop(), "");
  ExpectStillRunning();
}

// An IPv6-only listener beside an IPv4 one, IPv4 and IPv6 floods at once: one log line for
// each banned unit, the address and the prefix.
TEST_F(GuardedIpv6Server, InterleavedFloodsOfBothFamiliesBanEachOnce) {
  ASSERT_NO_FATAL_FAILURE(
      ServeOn6(71, {"[{a}]:" + std::to_string(kGamePort), "10.200.71.1:" + std::to_string(kGamePort)}));
  RunGuard({});
  Flood flood4;
  Flood flood6;
  Attack(flood4, {lab_->AttackerAddress()}, 100, Game());
  Attack(flood6, {lab_->AttackerAddress6()}, 100, Game6('a'));
  GiveUpOnRefused(flood4);
  GiveUpOnRefused(flood6);
  const auto ended = [](const Flood& f) { return f.Settled() && f.Open() == 0; };
  const std::int64_t until = NowNs() + 20'000'000'000;
  while (!(ended(flood4) && ended(flood6)) && NowNs() < until) {
    flood4.Pump(5);
    flood6.Pump(5);
  }
  EXPECT_EQ(Refused(flood4), 100) << Ends(flood4);
  EXPECT_EQ(Refused(flood6), 100) << Ends(flood6);
  const auto lines = ParseLog(guard_->Log());
  std::set<std::string> banned;
  for (const auto& line : lines) banned.insert(line.address);
  EXPECT_EQ(lines.size(), 2u) << guard_->Log();
  EXPECT_EQ(banned, (std::set<std::string>{lab_->AttackerAddress(), AttackerPrefix()})) << guard_->Log();
  ExpectStillRunning();
}

// IpsIgnoradas with an IPv6 range: the attacker's /64 inside it is never cut or banned, and
// with IPv6=0 no IPv6 connection is.
TEST_F(GuardedIpv6Server, AnIgnoredRangeAndIpv6OffLeaveIpv6FloodsAlone) {
  ASSERT_NO_FATAL_FAILURE(ServeOn6(72, {"[::]:" + std::to_string(kGamePort)}));
  for (const std::string& more : {"IpsIgnoradas=10.9.0.0/16, " + AttackerPrefix(), std::string("IPv6=0")}) {
    SCOPED_TRACE(more);
    GuardConfig config;
    config.more = {more};
    RunGuard(config);
    // An IPv4 flood beside it, banned: the guard is at work.
    Flood control;
    Attack(control, {lab_->AttackerAddress()}, 40, Game());
    GiveUpOnRefused(control);
    Flood flood;
    Attack(flood, {lab_->AttackerAddress6()}, 40, Game6('a'));
    ASSERT_TRUE(AllEnd(control, 20000)) << Unended(control);
    flood.PumpUntil([&] { return flood.Settled(); }, 5000);
    flood.Pump(500);
    flood.Touch();
    flood.Pump(300);
    EXPECT_EQ(flood.Open(), 40) << Ends(flood);
    const auto lines = ParseLog(guard_->Log());
    ASSERT_EQ(lines.size(), 1u) << guard_->Log();
    EXPECT_EQ(lines[0].address, lab_->AttackerAddress());
    ASSERT_EQ(guard_->process().Stop(SIGTERM, 5000), 0);
  }
}

// A prefix banned by hand: its open connection is cut and a new address of it gets no
// handshake; unbanned, it connects again.
TEST_F(GuardedIpv6Server, APrefixBannedAndUnbannedByHand) {
  ASSERT_NO_FATAL_FAILURE(ServeOn6(73, {"[::]:" + std::to_string(kGamePort)}));
  RunGuard({});
  ASSERT_NO_FATAL_FAILURE(WaitForControl());
  const std::vector<std::string> others = lab_->AddAttackerAddresses6(0x300, 2);
  Flood held;
  Attack(held, {lab_->AttackerAddress6()}, 1, Game6('a'));
  ASSERT_TRUE(held.PumpUntil([&] { return held.Settled() && held.Established() == 1; }, 5000)) << Ends(held);

  const std::string typed = lab_->Address6('a', 0) + "/64";  // not in its compressed form
  EXPECT_NE(Command({"ban", typed}).find("banned"), std::string::npos);
  EXPECT_NE(Command({"bans"}).find(AttackerPrefix()), std::string::npos) << "listed in its compressed form";
  EXPECT_TRUE(held.PumpUntil(
      [&] {
        held.Touch();
        return held.Count(End::kReset) == 1;
      },
      5000))
      << "the open connection of the banned prefix was not cut: " << Ends(held);
  Flood refused;
  Attack(refused, {others[0]}, 1, Game6('a'));
  GiveUpOnRefused(refused);
  EXPECT_TRUE(AllEnd(refused, 5000)) << Unended(refused);
  EXPECT_EQ(refused.Established(), 0) << Ends(refused);

  Command({"unban", AttackerPrefix()});
  Flood welcome;
  Attack(welcome, {others[1]}, 1, Game6('a'));
  EXPECT_TRUE(welcome.PumpUntil([&] { return welcome.Settled() && welcome.Established() == 1; }, 5000))
      << Ends(welcome);
  ExpectStillRunning();
}

}  // namespace
}  // namespace e2e
