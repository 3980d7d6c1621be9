// The guard engine over the kernel's real firewall, in network namespaces of its own: a ban
// or an unban reaches the kernel's set within the operation, while the guard is paused too,
// as seen by an address that tries to connect to a real server.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "guard/guard_engine.h"
#include "lab/flood.h"
#include "lab/lab_needs.h"
#include "lab/netlab.h"
#include "platform/kernel/nft_ban_set.h"

namespace e2e {
namespace {

constexpr std::uint16_t kGamePort = 7777;
constexpr int kSubnet = 41;

// Whether a connection from the attacker's namespace to `server` completes its handshake
// within `timeoutMs`: a banned address's SYN is dropped, so its connect never completes.
bool Connects(const std::string& netns, const Endpoint& server, int timeoutMs) {
  bool connected = false;
  InNetns(netns, [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server.addr), server.len) == 0 ||
        errno == EINPROGRESS) {
      pollfd waiting{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      connected = poll(&waiting, 1, timeoutMs) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
  });
  return connected;
}

class PausedGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_LAB({.files = {ECHO_SERVER}});
    lab_ = std::make_unique<Lab>("vmpause", kSubnet);
    files_ = std::make_unique<TempDir>("velmora-e2e-pause");
    server_ = std::make_unique<Process>(
        lab_->server().name(), std::vector<std::string>{ECHO_SERVER, lab_->ServerAddress() + ":7777"},
        std::vector<std::string>{}, files_->path() + "/out", files_->path() + "/err");
    ASSERT_TRUE(WaitForText(files_->path() + "/out", "ready", 5000)) << ReadFile(files_->path() + "/err");
  }

  bool AttackerConnects(int timeoutMs) {
    return Connects(lab_->attacker().name(), Endpoint::V4(lab_->ServerAddress(), kGamePort), timeoutMs);
  }

  std::unique_ptr<Lab> lab_;
  std::unique_ptr<TempDir> files_;
  std::unique_ptr<Process> server_;
};

// No tick runs in this test at all: what reaches the kernel, reaches it within the operation.
TEST_F(PausedGuard, AnUnbanWhilePausedLetsTheAddressConnectAtOnce) {
  const std::string attacker = lab_->AttackerAddress();
  // The firewall's socket is opened in the server's namespace, where the engine works.
  InNetns(lab_->server().name(), [&] {
    platform::NftBanSet firewall(platform::NftBanSet::TableNameFor(files_->path()));
    guard::GuardEngine engine(files_->path());
    engine.UseFirewall(&firewall);
    guard::GuardSettings settings;
    settings.maxConex = 20;
    engine.ApplySettings(settings);
    ASSERT_EQ(engine.StartFirewall(), 0);

    ASSERT_TRUE(AttackerConnects(2000)) << "the server answers before any ban";
    ASSERT_TRUE(engine.Ban(attacker));
    EXPECT_FALSE(AttackerConnects(300)) << "refused once banned";

    ASSERT_TRUE(engine.Pause());
    ASSERT_TRUE(engine.Unban(attacker));
    EXPECT_TRUE(AttackerConnects(2000)) << "unbanned while paused";

    ASSERT_TRUE(engine.Ban(attacker));
    EXPECT_FALSE(AttackerConnects(300)) << "banned by hand while paused";
    ASSERT_EQ(engine.State().List1.Count(), 1);
    ASSERT_TRUE(engine.UnbanRow(0));
    EXPECT_TRUE(AttackerConnects(2000)) << "the row lifted while paused";
    engine.StopFirewall();
  });
}

}  // namespace
}  // namespace e2e
