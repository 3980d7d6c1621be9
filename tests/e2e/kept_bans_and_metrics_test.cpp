// The built program's faces for an operator, in network namespaces of the test's own: bans
// kept across a restart with RecordarBaneos=1 and lifted when they would have been without
// it, and the metrics endpoint scraped by a real Prometheus server whose query API then
// returns the bans made.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lab/firewall_watch.h"
#include "lab/flood.h"
#include "lab/guard.h"
#include "lab/http_get.h"
#include "lab/lab_needs.h"
#include "lab/netlab.h"
#include "support/own_netns.h"

namespace e2e {
namespace {

constexpr std::uint16_t kGamePort = 7777;
constexpr std::uint16_t kMetricsPort = 9464;
constexpr std::uint16_t kPrometheusPort = 9090;

class OperatorFaces : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_LAB({.files = {VELMORA_PROGRAM}}); }
  void TearDown() override {
    if (HasFailure() && guard_) {
      std::cerr << "program's stderr:\n" << guard_->Stderr() << "\nlog.txt:\n" << guard_->Log() << "\n";
    }
  }

  void Serve(int subnet) {
    lab_ = std::make_unique<Lab>("vmkept", subnet);
    files_ = std::make_unique<TempDir>("velmora-e2e-kept");
    server_ = std::make_unique<Process>(
        lab_->server().name(),
        std::vector<std::string>{ECHO_SERVER, lab_->ServerAddress() + ":" + std::to_string(kGamePort)},
        std::vector<std::string>{}, files_->path() + "/out", files_->path() + "/err");
    ASSERT_TRUE(WaitForText(files_->path() + "/out", "ready", 5000)) << ReadFile(files_->path() + "/err");
  }
  Endpoint Game() const { return Endpoint::V4(lab_->ServerAddress(), kGamePort); }

  // A flood of `count` from the attacker, to its end; the moment of its first cut.
  std::int64_t FloodUntilCut(int count) {
    Flood flood;
    InNetns(lab_->attacker().name(), [&] { flood.Open({lab_->AttackerAddress()}, Game(), count); });
    flood.SetHandshakeTimeout(500);
    flood.SetAnswerTimeout(1000);
    EXPECT_TRUE(flood.PumpUntil([&] { return flood.Settled() && flood.Open() == 0; }, 10000));
    std::int64_t first_cut = INT64_MAX;
    for (const auto& c : flood.connections())
      if (c.end == End::kReset) first_cut = std::min(first_cut, c.ended_ns);
    EXPECT_NE(first_cut, INT64_MAX) << "the flood was not cut";
    return first_cut;
  }

  // One connection from the attacker: whether it is refused (reset, or no handshake).
  bool Refused() {
    Flood probe;
    InNetns(lab_->attacker().name(), [&] { probe.Open({lab_->AttackerAddress()}, Game(), 1); });
    probe.SetHandshakeTimeout(300);
    probe.SetAnswerTimeout(600);
    probe.PumpUntil([&] { return probe.Settled(); }, 2000);
    // Long enough for a pass to cut a connection that got in.
    probe.Pump(300);
    probe.Touch();
    probe.Pump(200);
    return probe.Open() == 0;
  }

  std::unique_ptr<Lab> lab_;
  std::unique_ptr<TempDir> files_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Guard> guard_;
};

// MinBan 1: a ban lasts 6 s. The guard is stopped a second after the ban and started again
// two seconds later: the ban holds from the first moment of the new run, and is lifted 6 s
// after it was made, where a clock that forgot the time it was down would hold it to 8 s,
// and one that started afresh to 9 s.
TEST_F(OperatorFaces, RestartWithRecordarBaneosKeepsABanAndLiftsItOnTime) {
  ASSERT_NO_FATAL_FAILURE(Serve(60));
  GuardConfig config;
  config.max_conex = "5";
  config.min_ban = "1";
  config.more = {"RecordarBaneos=1"};
  guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config);
  guard_->Start(lab_->server().name());
  const std::int64_t banned_at = FloodUntilCut(10);
  const std::string kept = guard_->folder() + "/baneos.txt";
  ASSERT_TRUE(support::Eventually([&] {
    return ReadFile(kept).find("automatic " + lab_->AttackerAddress() + "\n") != std::string::npos;
  })) << ReadFile(kept);

  while (NowNs() < banned_at + 1'000'000'000) usleep(10000);
  ASSERT_EQ(guard_->process().Stop(SIGTERM, 5000), 0);
  while (NowNs() < banned_at + 3'000'000'000) usleep(10000);
  guard_->Start(lab_->server().name());
  // The new run's firewall set holds the kept ban before any connection of the address is seen.
  const std::string table = "list table inet " + FirewallTableOf(guard_->folder());
  EXPECT_TRUE(support::Eventually([&] {
    return NftIn(lab_->server().name(), table).find(lab_->AttackerAddress()) != std::string::npos;
  })) << NftIn(lab_->server().name(), table);
  EXPECT_TRUE(Refused()) << "the kept ban was not in force after the restart";
  std::int64_t lifted_at = 0;
  while (NowNs() < banned_at + 12'000'000'000) {
    if (!Refused()) {
      lifted_at = NowNs();
      break;
    }
  }
  ASSERT_NE(lifted_at, 0) << "the kept ban was never lifted";
  const double held_s = static_cast<double>(lifted_at - banned_at) / 1e9;
  EXPECT_GE(held_s, 5.8) << "lifted before its 600 ticks";
  EXPECT_LE(held_s, 7.5) << "lifted as if the clock had not counted the time the guard was down";
  EXPECT_TRUE(guard_->process().Running());
}

// A kept file that is not all the program's: its good ban holds from the start, its bad lines
// are skipped and told once, and the guard runs.
TEST_F(OperatorFaces, AKeptFileWithBadLinesKeepsItsGoodBansAndSaysSoOnce) {
  ASSERT_NO_FATAL_FAILURE(Serve(63));
  GuardConfig config;
  config.max_conex = "5";
  config.more = {"RecordarBaneos=1"};
  guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::ofstream(guard_->folder() + "/baneos.txt")
      << "clock 0 " << now << " 0\nban 1 hand " << lab_->AttackerAddress() << "\nban 1 hand ../../etc\n"
      << std::string(300, 'x') << "\nban 1 hand 10.200.63.7 ; rm -rf /\n";
  guard_->Start(lab_->server().name());
  const std::string table = "list table inet " + FirewallTableOf(guard_->folder());
  EXPECT_TRUE(support::Eventually([&] {
    return NftIn(lab_->server().name(), table).find(lab_->AttackerAddress()) != std::string::npos;
  })) << guard_->Stderr();
  EXPECT_TRUE(Refused());
  const std::string err = guard_->Stderr();
  const std::string told = "has 3 lines the program does not write (the first: line 3), skipped";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find(told), err.rfind(told)) << err;
  EXPECT_EQ(err.find("10.200.63.7"), std::string::npos) << err;
  EXPECT_TRUE(guard_->process().Running());
}

// Without the key the file is neither written nor read: a restart forgets the ban.
TEST_F(OperatorFaces, WithoutRecordarBaneosARestartStartsWithNoBans) {
  ASSERT_NO_FATAL_FAILURE(Serve(61));
  GuardConfig config;
  config.max_conex = "5";
  config.min_ban = "10";
  guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config);
  // A ban that would hold for its whole MinBan, were the file read.
  const std::string kept = "clock 0 " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()) +
                           " 0\nban 1 hand " + lab_->AttackerAddress() + "\n";
  std::ofstream(guard_->folder() + "/baneos.txt") << kept;
  guard_->Start(lab_->server().name());
  FloodUntilCut(10);
  ASSERT_EQ(guard_->process().Stop(SIGTERM, 5000), 0);
  EXPECT_EQ(ReadFile(guard_->folder() + "/baneos.txt"), kept);
  guard_->Start(lab_->server().name());
  EXPECT_TRUE(support::Eventually([&] { return !Refused(); }, 5));
}

// A real Prometheus server, in the guard's namespace and a folder of the test's, scrapes the
// endpoint every second; its query API gives back the ban the flood made. `velmora metrics`
// tells the same, and the text scraped passes promtool's lint.
TEST_F(OperatorFaces, PrometheusScrapesTheBansMade) {
  REQUIRE_LAB({.tools = {"prometheus", "promtool"}});
  ASSERT_NO_FATAL_FAILURE(Serve(62));
  const Endpoint metrics = Endpoint::V4(lab_->ServerAddress(), kMetricsPort);
  GuardConfig config;
  config.max_conex = "5";
  config.more = {"Metricas=" + lab_->ServerAddress() + ":" + std::to_string(kMetricsPort)};
  guard_ = std::make_unique<Guard>(VELMORA_PROGRAM, config);
  guard_->Start(lab_->server().name());

  std::string scraped;
  ASSERT_TRUE(support::Eventually([&] {
    InNetns(lab_->server().name(), [&] { scraped = HttpGet(metrics, "/metrics"); });
    return scraped.rfind("HTTP/1.1 200", 0) == 0;
  })) << scraped
      << guard_->Stderr();
  EXPECT_NE(scraped.find("velmora_bans_total{kind=\"automatic\"} 0\n"), std::string::npos) << scraped;

  TempDir prometheus_files("velmora-e2e-prometheus");
  const std::string config_file = prometheus_files.path() + "/prometheus.yml";
  std::ofstream(config_file) << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                             << "scrape_configs:\n  - job_name: velmora\n    static_configs:\n"
                             << "      - targets: ['" << lab_->ServerAddress() << ":" << kMetricsPort
                             << "']\n";
  const std::string prometheus_address = "127.0.0.1:" + std::to_string(kPrometheusPort);
  Process prometheus(lab_->server().name(),
                     {"/usr/bin/prometheus", "--config.file=" + config_file,
                      "--storage.tsdb.path=" + prometheus_files.path() + "/data",
                      "--web.listen-address=" + prometheus_address, "--log.level=warn"},
                     {"HOME=" + prometheus_files.path()}, prometheus_files.path() + "/out",
                     prometheus_files.path() + "/err");

  FloodUntilCut(10);
  const Endpoint api = Endpoint::V4("127.0.0.1", kPrometheusPort);
  // The query of the bans made automatically; the value, once a scrape after the ban came.
  const std::regex value(R"re("value":\[[0-9.]+,"([0-9]+)"\])re");
  std::string answer;
  const bool seen = support::Eventually(
      [&] {
        InNetns(lab_->server().name(), [&] {
          answer = Body(HttpGet(api, "/api/v1/query?query=velmora_bans_total%7Bkind%3D%22automatic%22%7D"));
        });
        std::smatch m;
        return std::regex_search(answer, m, value) && m[1] == "1";
      },
      30);
  EXPECT_TRUE(seen) << answer << "\nprometheus:\n" << ReadFile(prometheus_files.path() + "/err");
  InNetns(lab_->server().name(),
          [&] { answer = Body(HttpGet(api, "/api/v1/query?query=velmora_bans_in_force")); });
  std::smatch m;
  EXPECT_TRUE(std::regex_search(answer, m, value) && m[1] == "1") << answer;

  // The same figures from the command line, through the control socket.
  const std::string command = support::Output("'" + guard_->folder() + "/velmora' metrics 2>&1");
  EXPECT_NE(command.find("velmora_bans_total{kind=\"automatic\"} 1\n"), std::string::npos) << command;
  EXPECT_NE(command.find("velmora_bans_in_force 1\n"), std::string::npos) << command;

  InNetns(lab_->server().name(), [&] { scraped = Body(HttpGet(metrics, "/metrics")); });
  const std::string scraped_file = prometheus_files.path() + "/scraped.txt";
  std::ofstream(scraped_file) << scraped;
  const std::string lint =
      support::Output("promtool check metrics < '" + scraped_file + "' 2>&1 || echo failed");
  EXPECT_EQ(lint, "") << scraped;
  EXPECT_TRUE(guard_->process().Running());
}

}  // namespace
}  // namespace e2e
