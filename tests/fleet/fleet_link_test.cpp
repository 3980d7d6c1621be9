// The fleet against real nats-server processes, each test in a network namespace of its own
// with servers it starts in temporary folders: bans travel between hosts, a late starter
// takes those in force, a server restart and a lost cluster node lose none, malformed and
// oversized messages are counted and dropped, TLS and credentials are checked.
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fleet/fleet.h"
#include "fleet/nats_link.h"
#include "nats_server.h"
#include "support/ci.h"
#include "support/own_netns.h"
#include "support/temp_folder.h"

namespace {

using fleet::BanKind;
using platform::IpAddress;
using support::Eventually;

IpAddress Address(const std::string& text) { return *platform::ParseIpAddress(text); }

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// One host's guard as the fleet sees it: its ban list, what it will not ban, what it was
// told; and a loop of its own that wakes the fleet when its descriptor says so.
class Host : public fleet::FleetTarget {
 public:
  Host(const std::string& name, const std::vector<std::string>& servers, fleet::FleetSettings settings = {}) {
    settings.servers = servers;
    settings.name = name;
    settings.tls = !servers.empty() && servers.front().starts_with("tls://");
    fleet_ = std::make_unique<fleet::Fleet>(settings, *this);
    loop_ = std::thread([this] {
      pollfd watched{fleet_->WakeFd(), POLLIN, 0};
      while (!stopping_) {
        if (::poll(&watched, 1, 20) > 0) {
          const std::lock_guard<std::mutex> lock(mutex_);
          fleet_->Wake(Now());
        }
      }
    });
  }
  ~Host() override {
    stopping_ = true;
    loop_.join();
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  bool BanFromFleet(const IpAddress& address, const std::string&) override {
    if (ignored_.contains(address) || banned_.contains(address)) return false;
    banned_.insert(address);
    return true;
  }
  void LiftFromFleet(const IpAddress& address) override { banned_.erase(address); }
  void FleetSays(const std::string& line, bool trouble) override {
    said_.push_back(line);
    EXPECT_EQ(trouble, line.find("conectada") == std::string::npos) << line;
  }

  // This host's guard bans `address` itself.
  void Ban(const std::string& address, std::int64_t hold = 600) {
    const std::lock_guard<std::mutex> lock(mutex_);
    banned_.insert(Address(address));
    fleet_->BanMade(Address(address), BanKind::kAutomatic, hold, Now());
  }
  void LiftEverywhere(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    banned_.erase(Address(address));
    fleet_->LiftEverywhere(Address(address), Now());
  }
  void Ignore(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ignored_.insert(Address(address));
  }
  bool Bans(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return banned_.contains(Address(address));
  }
  std::size_t BanCount() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return banned_.size();
  }
  bool IsFleetBan(const std::string& address) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fleet_->IsFleetBan(Address(address));
  }
  fleet::FleetStatus Status() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fleet_->Status();
  }
  std::vector<std::string> Said() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return said_;
  }
  bool Connected() { return Status().connected; }

 private:
  std::mutex mutex_;
  std::set<IpAddress> banned_;
  std::set<IpAddress> ignored_;
  std::vector<std::string> said_;
  std::unique_ptr<fleet::Fleet> fleet_;
  std::atomic<bool> stopping_{false};
  std::thread loop_;
};

// Why the test cannot run here, or nothing.
const char* CannotRun() {
  if (::geteuid() != 0) return "needs root (network namespaces of its own)";
  if (::access("/usr/sbin/nats-server", X_OK) != 0) return "needs nats-server (scripts/install-deps.sh)";
  return nullptr;
}

#define SKIP_UNLESS_ROOT_AND_SERVER() REQUIRE_OR_SKIP(CannotRun() == nullptr, CannotRun())

// Runs `body` in a network namespace of its own, where a NATS server (`config` added to its
// own) has started on port 4222.
void OnOneServer(const std::function<void(fleet_test::NatsServer&)>& body, const std::string& config = {}) {
  support::InOwnNetns([&] {
    fleet_test::NatsServer server("n1", 4222, config);
    server.Start();
    body(server);
  });
}

bool AllConnect(std::initializer_list<Host*> hosts, int seconds = 10) {
  return Eventually(
      [&] { return std::all_of(hosts.begin(), hosts.end(), [](Host* host) { return host->Connected(); }); },
      seconds);
}

// Whether a ban `from` makes of `address` reaches `to` through the fleet.
bool BanReaches(Host& from, Host& to, const std::string& address) {
  from.Ban(address);
  return Eventually([&] { return to.Bans(address); });
}

// Publishes raw bytes on `subject`, as a peer that goes wrong (or an attacker with the
// fleet's credentials) would.
void PublishRaw(const std::string& url, const std::string& subject, const std::string& bytes) {
  natsConnection* connection = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&connection, url.c_str()), NATS_OK);
  EXPECT_EQ(natsConnection_Publish(connection, subject.c_str(), bytes.data(), static_cast<int>(bytes.size())),
            NATS_OK);
  EXPECT_EQ(natsConnection_FlushTimeout(connection, 2000), NATS_OK);
  natsConnection_Destroy(connection);
}

TEST(FleetLink, BansReachTheOtherHostsAndALateStarterTakesThoseInForce) {
  SKIP_UNLESS_ROOT_AND_SERVER();
  OnOneServer([](fleet_test::NatsServer& server) {
    Host first("game-1", {server.Url()});
    Host second("game-2", {server.Url()});
    Host third("game-3", {server.Url()});
    ASSERT_TRUE(AllConnect({&first, &second, &third}));

    first.Ban("203.0.113.9");
    first.Ban("2001:db8:1:2::/64");
    first.Ban("198.51.100.7", 1);  // over before the late starter comes
    for (Host* other : {&second, &third}) {
      EXPECT_TRUE(Eventually([&] { return other->Bans("203.0.113.9") && other->Bans("2001:db8:1:2::/64"); }));
      EXPECT_TRUE(other->IsFleetBan("203.0.113.9"));
    }
    EXPECT_FALSE(first.IsFleetBan("203.0.113.9"));  // its own ban, not taken back from the fleet
    // Its time up, the short ban ends on the hosts that took it.
    EXPECT_TRUE(Eventually([&] { return !second.Bans("198.51.100.7") && !third.Bans("198.51.100.7"); }));

    second.Ban("192.0.2.50");
    EXPECT_TRUE(Eventually([&] { return first.Bans("192.0.2.50") && third.Bans("192.0.2.50"); }));
    // A lift for every host replaces the ban in the stream: the late starter never sees it.
    third.LiftEverywhere("192.0.2.50");
    EXPECT_TRUE(Eventually([&] { return !first.Bans("192.0.2.50") && !second.Bans("192.0.2.50"); }));

    Host late("game-4", {server.Url()});
    EXPECT_TRUE(Eventually([&] { return late.Bans("203.0.113.9") && late.Bans("2001:db8:1:2::/64"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(late.BanCount(), 2U);
    EXPECT_EQ(first.Status().published, 3U);
  });
}

TEST(FleetLink, BansMadeWhileTheServerIsDownArePublishedWhenItIsBack) {
  SKIP_UNLESS_ROOT_AND_SERVER();
  OnOneServer([](fleet_test::NatsServer& server) {
    Host first("game-1", {server.Url()});
    Host second("game-2", {server.Url()});
    ASSERT_TRUE(AllConnect({&first, &second}));
    ASSERT_TRUE(BanReaches(first, second, "203.0.113.1"));

    server.Stop();
    ASSERT_TRUE(Eventually([&] { return !first.Connected() && !second.Connected(); }));
    for (int k = 2; k <= 6; ++k) first.Ban("203.0.113." + std::to_string(k));
    EXPECT_EQ(first.Status().unpublished, 5U);
    server.Start();
    EXPECT_TRUE(Eventually([&] { return second.BanCount() == 6; }, 20)) << second.BanCount();
    EXPECT_TRUE(Eventually([&] { return first.Connected() && first.Status().unpublished == 0; }));
    // Told once each way, not once a retry.
    const std::vector<std::string> said = first.Said();
    ASSERT_GE(said.size(), 3U);
    EXPECT_NE(said[1].find("sin conexión"), std::string::npos) << said[1];
    EXPECT_NE(said[2].find("conectada"), std::string::npos) << said[2];
    EXPECT_LE(said.size(), 4U);
  });
}

TEST(FleetLink, BansStillFlowWithOneNodeOfAThreeNodeClusterStopped) {
  SKIP_UNLESS_ROOT_AND_SERVER();
  support::InOwnNetns([] {
    std::vector<std::unique_ptr<fleet_test::NatsServer>> nodes;
    for (int k = 0; k < 3; ++k) {
      std::string routes;
      for (int other = 0; other < 3; ++other) {
        if (other != k)
          routes += (routes.empty() ? "" : ", ") + ("nats://127.0.0.1:" + std::to_string(6222 + other));
      }
      nodes.push_back(std::make_unique<fleet_test::NatsServer>(
          "n" + std::to_string(k + 1), 4222 + k,
          "cluster { name: velmora-fleet, listen: 127.0.0.1:" + std::to_string(6222 + k) + ", routes: [" +
              routes + "] }\n"));
    }
    for (auto& node : nodes) node->Start();
    const std::vector<std::string> all = {nodes[0]->Url(), nodes[1]->Url(), nodes[2]->Url()};
    // Each host starts on a node of its own; the list lets it move to the others.
    Host first("game-1", {all[0], all[1], all[2]});
    Host second("game-2", {all[1], all[2], all[0]});
    Host third("game-3", {all[2], all[0], all[1]});
    // The cluster elects its JetStream leader first; the stream comes after.
    ASSERT_TRUE(AllConnect({&first, &second, &third}, 30));
    first.Ban("203.0.113.1");
    ASSERT_TRUE(Eventually([&] { return second.Bans("203.0.113.1") && third.Bans("203.0.113.1"); }, 30));

    nodes[0]->Stop();
    first.Ban("203.0.113.2");
    second.Ban("203.0.113.3");
    EXPECT_TRUE(Eventually([&] { return second.Bans("203.0.113.2") && third.Bans("203.0.113.2"); }, 30));
    EXPECT_TRUE(Eventually([&] { return first.Bans("203.0.113.3") && third.Bans("203.0.113.3"); }, 30));
    Host late("game-4", {all[1]});
    EXPECT_TRUE(Eventually([&] { return late.BanCount() == 3; }, 30)) << late.BanCount();
  });
}

// The stream as an operator might have made it by hand, with no size limit of its own: the
// fleet's own checks are all that stand between a large message and the guard.
void MakeStreamWithoutSizeLimit(const std::string& url) {
  natsConnection* connection = nullptr;
  ASSERT_EQ(natsConnection_ConnectTo(&connection, url.c_str()), NATS_OK);
  jsCtx* jetStream = nullptr;
  ASSERT_EQ(natsConnection_JetStream(&jetStream, connection, nullptr), NATS_OK);
  jsStreamConfig config;
  jsStreamConfig_Init(&config);
  const char* subjects[] = {fleet::kSubjects};
  config.Name = fleet::kStreamName;
  config.Subjects = subjects;
  config.SubjectsLen = 1;
  config.MaxMsgsPerSubject = 1;
  EXPECT_EQ(js_AddStream(nullptr, jetStream, &config, nullptr, nullptr), NATS_OK);
  jsCtx_Destroy(jetStream);
  natsConnection_Destroy(connection);
}

TEST(FleetLink, DropsAndCountsWhatNoHostWouldSendAndTakesNothingItWillNot) {
  SKIP_UNLESS_ROOT_AND_SERVER();
  OnOneServer([](fleet_test::NatsServer& server) {
    MakeStreamWithoutSizeLimit(server.Url());
    fleet::FleetSettings capped;
    capped.mostHeld = 3;
    Host receiver("game-2", {server.Url()}, capped);
    Host sender("game-1", {server.Url()});
    ASSERT_TRUE(AllConnect({&receiver, &sender}));
    receiver.Ignore("203.0.113.77");

    const std::string good = "velmora-ban1 auto 192.0.2.9 " + std::to_string(Now()) + " 600 game-9";
    const std::string garbage[] = {
        "garbage",
        good + " extra",
        "velmora-ban1 auto 0.0.0.0/0 " + std::to_string(Now()) + " 600 game-9",
        std::string(4096, 'x'),  // oversized
        good,                    // well formed, but on another address's subject
    };
    int subject = 0;
    for (const std::string& bytes : garbage) {
      PublishRaw(server.Url(), "velmora.bans.198-51-100-" + std::to_string(++subject), bytes);
    }
    sender.Ban("203.0.113.77");  // in the receiver's IpsIgnoradas
    for (int k = 1; k <= 5; ++k) sender.Ban("192.0.2." + std::to_string(k));

    EXPECT_TRUE(Eventually([&] {
      return receiver.Status().malformed == 5 && receiver.Status().dropped == 2;
    })) << receiver.Status().malformed
        << " " << receiver.Status().dropped;
    EXPECT_EQ(receiver.BanCount(), 3U);
    EXPECT_FALSE(receiver.Bans("203.0.113.77"));
    EXPECT_FALSE(receiver.Bans("192.0.2.9"));
    EXPECT_EQ(receiver.Status().held, 3U);
  });
}

// A self-made CA signs the server's certificate: a host given that CA connects, a host given
// another CA is refused and says why.
TEST(FleetLink, VerifiesTlsServersAgainstTheGivenCa) {
  SKIP_UNLESS_ROOT_AND_SERVER();
  const TempFolder pki;
  {
    const std::string make =
        "cd " + pki.path() +
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=fleet-ca -keyout ca.key -out ca.pem"
        " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout other.key -out "
        "other.pem"
        " && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile "
        "san.ext"
        " -out server.pem";
    support::Output(make + " 2>&1");
  }
  const std::string tls =
      "tls { cert_file: \"" + pki.File("server.pem") + "\", key_file: \"" + pki.File("server.key") + "\" }\n";
  OnOneServer(
      [&](fleet_test::NatsServer&) {
        const std::string url = "tls://127.0.0.1:4222";

        fleet::FleetSettings right;
        right.caPath = pki.File("ca.pem");
        Host first("game-1", {url}, right);
        Host second("game-2", {url}, right);
        fleet::FleetSettings wrong;
        wrong.caPath = pki.File("other.pem");
        Host refused("game-3", {url}, wrong);

        ASSERT_TRUE(AllConnect({&first, &second}));
        EXPECT_TRUE(BanReaches(first, second, "203.0.113.5"));
        ASSERT_TRUE(Eventually([&] { return !refused.Said().empty(); }));
        EXPECT_FALSE(refused.Connected());
        EXPECT_FALSE(refused.Bans("203.0.113.5"));
        const std::string said = refused.Said().front();
        EXPECT_NE(said.find("certificate"), std::string::npos) << said;
        std::this_thread::sleep_for(std::chrono::seconds(2));  // several retries: still said once
        EXPECT_EQ(refused.Said().size(), 1U);
      },
      tls);
}

// A server that asks for a user: the one from the credentials file is let in.
TEST(FleetLink, SignsInWithTheCredentialsFile) {
  SKIP_UNLESS_ROOT_AND_SERVER();
  OnOneServer(
      [](fleet_test::NatsServer& server) {
        fleet::FleetSettings known;
        known.credentialsPath = "given";
        known.user = "velmora";
        known.password = "s3cret";
        fleet::FleetSettings unknown = known;
        unknown.password = "guess";
        Host first("game-1", {server.Url()}, known);
        Host second("game-2", {server.Url()}, known);
        Host stranger("game-3", {server.Url()}, unknown);
        ASSERT_TRUE(AllConnect({&first, &second}));
        EXPECT_TRUE(BanReaches(first, second, "203.0.113.6"));
        ASSERT_TRUE(Eventually([&] { return !stranger.Said().empty(); }));
        EXPECT_FALSE(stranger.Connected());
        EXPECT_NE(stranger.Said().front().find("uthoriz"), std::string::npos) << stranger.Said().front();
      },
      "authorization { users: [ {user: velmora, password: s3cret} ] }\n");
}

}  // namespace
