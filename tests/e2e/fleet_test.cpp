// Three Velmora hosts in network namespaces of their own share their bans through a real
// nats-server that the test starts in a hub namespace: a flood on the first is banned there,
// and the others refuse the attacker in the kernel before it ever tries them; a host started
// later takes the bans in force; a host that lists the address in IpsIgnoradas leaves it be.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lab/firewall_watch.h"
#include "lab/fleet_lab.h"
#include "lab/flood.h"
#include "lab/guard.h"
#include "lab/lab_needs.h"
#include "support/own_netns.h"

namespace e2e {
namespace {

using support::Eventually;

constexpr std::uint16_t kGamePort = 7777;

class FleetOfHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_LAB({.files = {VELMORA_PROGRAM}, .tools = {"nats-server"}});
    lab_ = std::make_unique<FleetLab>("vmfl", 1, 3);
    nats_ = lab_->StartNats(natsFolder_.path());
    lab_->attacker().Ip({"addr", "add", lab_->Address(101) + "/24", "dev", "eth0"});
    lab_->attacker().Ip({"addr", "add", lab_->Address(102) + "/24", "dev", "eth0"});
    for (int k = 0; k < 3; ++k) {
      const std::string folder = files_.path() + "/srv" + std::to_string(k);
      std::filesystem::create_directory(folder);
      servers_.push_back(std::make_unique<Process>(
          lab_->host(k).name(),
          std::vector<std::string>{ECHO_SERVER, lab_->HostAddress(k) + ":" + std::to_string(kGamePort)},
          std::vector<std::string>{}, folder + "/out", folder + "/err"));
      ASSERT_TRUE(WaitForText(folder + "/out", "ready", 5000)) << ReadFile(folder + "/err");
    }
  }

  void TearDown() override {
    if (!HasFailure()) return;
    for (std::size_t k = 0; k < guards_.size(); ++k) {
      if (guards_[k]) std::cerr << "host " << k << "'s stderr:\n" << guards_[k]->Stderr() << "\n";
    }
    std::cerr << "nats-server:\n" << ReadFile(natsFolder_.path() + "/nats.err") << "\n";
  }

  // Host k's Velmora, in its namespace, in the fleet as game-k.
  Guard& StartHost(int k, const std::vector<std::string>& more = {}) {
    GuardConfig config;
    config.more = {"Flota=" + lab_->NatsUrl(), "FlotaNombre=game-" + std::to_string(k)};
    config.more.insert(config.more.end(), more.begin(), more.end());
    if (guards_.size() <= static_cast<std::size_t>(k)) guards_.resize(static_cast<std::size_t>(k) + 1);
    guards_[static_cast<std::size_t>(k)] = std::make_unique<Guard>(VELMORA_PROGRAM, config);
    Guard& guard = *guards_[static_cast<std::size_t>(k)];
    guard.Start(lab_->host(k).name());
    EXPECT_TRUE(Eventually([&] { return guard.Stderr().find("Flota: conectada") != std::string::npos; }))
        << guard.Stderr();
    return guard;
  }

  // Whether host k's firewall set holds `address`.
  bool Refuses(int k, const std::string& address) {
    const std::string set =
        NftIn(lab_->host(k).name(), "list set inet " + FirewallTableOf(guards_[k]->folder()) + " banned");
    return std::regex_search(
        set, std::regex("[{ ,]" + std::regex_replace(address, std::regex("\\."), "\\.") + "[ ,}\n]"));
  }

  // A flood of `count` connections from `source` to host k, pumped until it has ended.
  void Flood(int k, const std::string& source, int count) {
    e2e::Flood flood;
    InNetns(lab_->attacker().name(),
            [&] { flood.Open({source}, Endpoint::V4(lab_->HostAddress(k), kGamePort), count); });
    flood.SetHandshakeTimeout(500);
    flood.SetAnswerTimeout(1000);
    EXPECT_TRUE(flood.PumpUntil([&] { return flood.Settled() && flood.Open() == 0; }, 20000));
  }

  // How many of `count` connects from `source` to host k complete their handshake.
  int Handshakes(int k, const std::string& source, int count) {
    e2e::Flood tries;
    InNetns(lab_->attacker().name(),
            [&] { tries.Open({source}, Endpoint::V4(lab_->HostAddress(k), kGamePort), count); });
    tries.SetHandshakeTimeout(500);
    tries.PumpUntil([&] { return tries.Settled() && tries.Open() == 0; }, 5000);
    int completed = 0;
    for (const Connection& c : tries.connections()) completed += c.established_ns >= 0 ? 1 : 0;
    return completed;
  }

  // One of the velmora commands, run against host k's guard; its standard output.
  std::string Command(int k, const std::vector<std::string>& args) {
    std::vector<std::string> argv{guards_[static_cast<std::size_t>(k)]->folder() + "/velmora"};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = files_.path() + "/command.out";
    Process run(lab_->host(k).name(), argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, out,
                files_.path() + "/command.err");
    EXPECT_TRUE(Eventually([&] { return !run.Running(); }));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0)
        << ReadFile(out) << ReadFile(files_.path() + "/command.err");
    return ReadFile(out);
  }

  TempDir natsFolder_{"velmora-e2e-nats"};
  TempDir files_{"velmora-e2e-fleet"};
  std::unique_ptr<FleetLab> lab_;
  std::unique_ptr<Process> nats_;
  std::vector<std::unique_ptr<Process>> servers_;
  std::vector<std::unique_ptr<Guard>> guards_;
};

TEST_F(FleetOfHosts, ABanOnOneHostIsRefusedByTheOthersBeforeTheAttackerTriesThem) {
  const std::string attacker = lab_->AttackerAddress();
  const std::string ignored = lab_->Address(101);
  const std::string marker = lab_->Address(102);
  StartHost(0);
  StartHost(1, {"IpsIgnoradas=" + ignored});

  Flood(0, attacker, 100);
  ASSERT_TRUE(Eventually([&] { return Refuses(0, attacker); })) << guards_[0]->Stderr();
  EXPECT_TRUE(Eventually([&] { return Refuses(1, attacker); }));
  EXPECT_EQ(Handshakes(1, attacker, 5), 0);

  // Started after the ban, the third host takes it from the fleet before the attacker comes.
  StartHost(2);
  EXPECT_TRUE(Eventually([&] { return Refuses(2, attacker); }));
  EXPECT_EQ(Handshakes(2, attacker, 5), 0);

  // An address the second host leaves alone is banned by the others, never by it; the marker
  // banned after it comes to the second host after it, so by then it was passed over.
  Flood(0, ignored, 100);
  Flood(0, marker, 100);
  EXPECT_TRUE(Eventually([&] { return Refuses(2, ignored) && Refuses(2, marker); }));
  EXPECT_TRUE(Eventually([&] { return Refuses(1, marker); }));
  EXPECT_FALSE(Refuses(1, ignored));
  EXPECT_EQ(Handshakes(1, ignored, 3), 3);

  // The commands tell the fleet's bans apart, and say how the fleet is doing.
  const std::string bans = Command(1, {"bans"});
  EXPECT_TRUE(
      std::regex_search(bans, std::regex(std::regex_replace(attacker, std::regex("\\."), "\\.") + " +fleet")))
      << bans;
  EXPECT_NE(Command(1, {"status"}).find("fleet: connected to " + lab_->NatsUrl()), std::string::npos);

  // Lifted on every host from any one of them, the first's own ban included.
  EXPECT_NE(Command(2, {"unban", "--flota", attacker}).find("on every host"), std::string::npos);
  EXPECT_TRUE(
      Eventually([&] { return !Refuses(0, attacker) && !Refuses(1, attacker) && !Refuses(2, attacker); }));
  EXPECT_EQ(Handshakes(1, attacker, 3), 3);

  // The fleet's bans are the fleet's: never written to the other hosts' log.txt as their own.
  EXPECT_NE(guards_[0]->Log().find(attacker + "  "), std::string::npos) << guards_[0]->Log();
  EXPECT_EQ(guards_[1]->Log().find(attacker), std::string::npos) << guards_[1]->Log();
  for (auto& guard : guards_) EXPECT_TRUE(guard->process().Running());
}

// The server stopped while the first host bans, and started again on its store: the bans
// made meanwhile reach the second host, none lost, and each host says once that it is alone
// and once that it is back.
TEST_F(FleetOfHosts, BansMadeWhileTheServerIsDownReachTheOthersWhenItIsBack) {
  StartHost(0);
  StartHost(1);
  const std::vector<std::string> addresses = {lab_->Address(201), lab_->Address(202), lab_->Address(203)};
  nats_->Stop(SIGTERM, 5000);
  for (int k : {0, 1}) {
    EXPECT_TRUE(Eventually([&] { return Command(k, {"status"}).find("fleet: alone") != std::string::npos; }));
  }
  for (const std::string& address : addresses) Command(0, {"ban", address});
  EXPECT_NE(Command(0, {"metrics"}).find("velmora_fleet_bans_unpublished 3"), std::string::npos);
  EXPECT_FALSE(Refuses(1, addresses[0]));

  nats_ = lab_->StartNats(natsFolder_.path());
  for (const std::string& address : addresses) {
    EXPECT_TRUE(Eventually([&] { return Refuses(1, address); }, 20)) << address;
  }
  for (int k : {0, 1}) {
    const std::string err = guards_[static_cast<std::size_t>(k)]->Stderr();
    const std::size_t alone = err.find("Flota: sin conexión");
    EXPECT_NE(alone, std::string::npos) << err;
    EXPECT_EQ(alone, err.rfind("Flota: sin conexión")) << err;
    EXPECT_NE(err.find("Flota: conectada", alone), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace e2e
