// The control socket's server and client over real Unix sockets in a temporary folder: what a
// request gets, and what each kind of hostile or careless client costs (bounded, never a
// wait). Time is the test's own: Serve is given the moment it is called at.
#include "platform/control/control_server.h"

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/control/control_client.h"
#include "platform/control/control_path.h"
#include "support/ci.h"
#include "support/temp_folder.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Clock = ControlServer::Clock;

ControlServer::Replies TestReplies() {
  return {[](const PeerCredentials& peer) { return "refused uid " + std::to_string(peer.uid); }, "busy",
          "request too long", "reply too long"};
}

PeerRule OwnRule() { return {::geteuid(), ::getegid()}; }

// The server at `path` answering "echo:" and the request.
struct EchoServer {
  explicit EchoServer(const std::string& path, ControlServer::Limits limits = {}, PeerRule rule = OwnRule())
      : server(
            rule, [](std::string_view request) { return "echo:" + std::string(request); }, TestReplies(),
            limits) {
    EXPECT_EQ(server.Listen(path), 0);
  }
  // Serves until `done` is ready, as an event loop would: waiting on the descriptor.
  template <typename T>
  T ServeUntil(std::future<T>& done) {
    while (done.wait_for(0ms) != std::future_status::ready) {
      pollfd ready{server.Descriptor(), POLLIN, 0};
      ::poll(&ready, 1, 5);
      server.Serve(Clock::now());
    }
    return done.get();
  }
  ControlServer server;
};

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket file nobody listens at, as a server killed with -9 leaves it.
void LeaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// What the server has sent on `fd` so far, without waiting; "EOF" appended once it closed.
std::string Received(int fd) {
  std::string all;
  char bytes[65536];
  for (;;) {
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got > 0) {
      all.append(bytes, static_cast<std::size_t>(got));
      continue;
    }
    // A close with our bytes unread comes as a reset, after what was sent before it.
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) all += "EOF";
    return all;
  }
}

// Serve a few times, as the loop would when the descriptor is readable.
void ServeAWhile(ControlServer& server, Clock::time_point now) {
  for (int i = 0; i < 5; ++i) {
    pollfd ready{server.Descriptor(), POLLIN, 0};
    ::poll(&ready, 1, 2);
    server.Serve(now);
  }
}

ControlExchange Ask(const std::string& path, const std::string& request) {
  return ExchangeLine(path, request, 5s, 1U << 20U);
}

TEST(ControlServer, AnswersEachRequestLineInOrder) {
  TempFolder folder;
  EchoServer echo(folder.File("velmora.sock"));
  std::future<ControlExchange> one =
      std::async(std::launch::async, Ask, folder.File("velmora.sock"), "status");
  const ControlExchange answered = echo.ServeUntil(one);
  EXPECT_EQ(answered.error, 0);
  EXPECT_EQ(answered.reply, "echo:status");

  // Two in one write, the second with a CR LF end: answered one after the other.
  const int fd = Connect(folder.File("velmora.sock"));
  ASSERT_GE(fd, 0);
  Send(fd, "first\nsecond\r\n");
  ServeAWhile(echo.server, Clock::now());
  EXPECT_EQ(Received(fd), "echo:first\necho:second\n");
  ::close(fd);
}

TEST(ControlServer, SendsAwayWhatItWillNotHold) {
  TempFolder folder;
  ControlServer::Limits limits;
  limits.connections = 2;
  limits.requestBytes = 64;
  EchoServer echo(folder.File("velmora.sock"), limits);
  const auto now = Clock::now();

  // No newline within the cap: told so, and closed; a line one byte short of it is answered.
  const int endless = Connect(folder.File("velmora.sock"));
  Send(endless, std::string(200, 'x'));
  ServeAWhile(echo.server, now);
  EXPECT_EQ(Received(endless), "request too long\nEOF");
  ::close(endless);
  const int longest = Connect(folder.File("velmora.sock"));
  Send(longest, std::string(63, 'y') + "\n");
  ServeAWhile(echo.server, now);
  EXPECT_EQ(Received(longest), "echo:" + std::string(63, 'y') + "\n");

  // Past the connection cap: told so and closed; the ones admitted are still served.
  const int second = Connect(folder.File("velmora.sock"));
  ServeAWhile(echo.server, now);
  const int third = Connect(folder.File("velmora.sock"));
  ServeAWhile(echo.server, now);
  EXPECT_EQ(Received(third), "busy\nEOF");
  EXPECT_EQ(echo.server.OpenConnections(), 2U);
  Send(second, "still here\n");
  ServeAWhile(echo.server, now);
  EXPECT_EQ(Received(second), "echo:still here\n");
  for (const int fd : {longest, second, third}) ::close(fd);
}

// Clients that connected and left before the server came to them hold no slot: a command
// that comes after them is answered, not sent away as busy.
TEST(ControlServer, SlotsOfClientsThatLeftAreTakenBack) {
  TempFolder folder;
  ControlServer::Limits limits;
  limits.connections = 2;
  EchoServer echo(folder.File("velmora.sock"), limits);
  for (int i = 0; i < 2; ++i) ::close(Connect(folder.File("velmora.sock")));
  const int command = Connect(folder.File("velmora.sock"));
  Send(command, "status\n");
  ServeAWhile(echo.server, Clock::now());
  EXPECT_EQ(Received(command), "echo:status\n");
  EXPECT_EQ(echo.server.OpenConnections(), 1U);
  ::close(command);
}

TEST(ControlServer, ClosesWhatOutstaysItsTime) {
  TempFolder folder;
  ControlServer::Limits limits;
  limits.timeout = 5s;
  limits.replyBytes = 64U << 20U;
  ControlServer server(
      OwnRule(), [](std::string_view) { return std::string(16U << 20U, 'z'); }, TestReplies(), limits);
  ASSERT_EQ(server.Listen(folder.File("velmora.sock")), 0);
  const auto start = Clock::now();

  const int idle = Connect(folder.File("velmora.sock"));
  const int neverReads = Connect(folder.File("velmora.sock"));
  ServeAWhile(server, start);
  Send(neverReads, "give me a lot\n");
  // Its reply fills the socket's buffer and waits; the server does not.
  ServeAWhile(server, start + 1s);
  EXPECT_EQ(server.OpenConnections(), 2U);
  EXPECT_EQ(server.TimeToNextDeadline(start + 1s), 4000ms);

  // The idle one's time ends 5 s after it came; the other's 5 s after its request.
  server.Serve(start + 5s);
  EXPECT_EQ(server.OpenConnections(), 1U);
  server.Serve(start + 6s);
  EXPECT_EQ(server.OpenConnections(), 0U);
  EXPECT_EQ(server.TimeToNextDeadline(start + 6s), -1ms);
  EXPECT_EQ(Received(idle), "EOF");
  ::close(idle);
  ::close(neverReads);
}

TEST(ControlServer, ReplacesAReplyPastItsCap) {
  TempFolder folder;
  ControlServer::Limits limits;
  limits.replyBytes = 1000;
  ControlServer server(
      OwnRule(), [](std::string_view request) { return std::string(std::stoul(std::string(request)), 'r'); },
      TestReplies(), limits);
  ASSERT_EQ(server.Listen(folder.File("velmora.sock")), 0);
  const int fd = Connect(folder.File("velmora.sock"));
  Send(fd, "999\n1000\n");
  ServeAWhile(server, Clock::now());
  EXPECT_EQ(Received(fd), std::string(999, 'r') + "\nreply too long\n");
  ::close(fd);
}

TEST(ControlServer, WhereItListens) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> before;
    int error;
  };
  const std::vector<Case> cases = {
      {"a free path", [](const std::string&) {}, 0},
      {"a socket left by a copy killed with -9", &LeaveStaleSocket, 0},
      {"a regular file", [](const std::string& path) { std::ofstream(path) << "data"; }, EEXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    c.before(folder.File("velmora.sock"));
    ControlServer server(OwnRule(), nullptr, TestReplies());
    EXPECT_EQ(server.Listen(folder.File("velmora.sock")), c.error);
  }

  TempFolder folder;
  ControlServer live(OwnRule(), nullptr, TestReplies());
  ASSERT_EQ(live.Listen(folder.File("velmora.sock")), 0);
  struct stat made {};
  ASSERT_EQ(::stat(folder.File("velmora.sock").c_str(), &made), 0);
  EXPECT_TRUE(S_ISSOCK(made.st_mode));
  EXPECT_EQ(made.st_mode & 07777, 0660U);
  EXPECT_EQ(made.st_gid, ::getegid());
  ControlServer second(OwnRule(), nullptr, TestReplies());
  EXPECT_EQ(second.Listen(folder.File("velmora.sock")), EADDRINUSE);
  EXPECT_EQ(second.Listen("/tmp/" + std::string(120, 'n')), ENAMETOOLONG);
  {
    ControlServer ending(OwnRule(), nullptr, TestReplies());
    ASSERT_EQ(ending.Listen(folder.File("other.sock")), 0);
  }
  EXPECT_NE(::access(folder.File("other.sock").c_str(), F_OK), 0) << "the ended server's socket stays";
  ControlServer stopped(OwnRule(), nullptr, TestReplies());
  ASSERT_EQ(stopped.Listen(folder.File("stopped.sock")), 0);
  const int client = Connect(folder.File("stopped.sock"));
  stopped.Serve(Clock::now());
  stopped.Stop();
  EXPECT_NE(::access(folder.File("stopped.sock").c_str(), F_OK), 0) << "a stopped server's socket stays";
  EXPECT_EQ(Received(client), "EOF") << "a stopped server's connection stays open";
  EXPECT_EQ(stopped.Descriptor(), -1);
  ::close(client);
}

TEST(ControlClient, SaysWhyNoReplyCame) {
  TempFolder folder;
  EXPECT_EQ(Ask(folder.File("none.sock"), "status").error, ENOENT);
  LeaveStaleSocket(folder.File("stale.sock"));
  EXPECT_EQ(Ask(folder.File("stale.sock"), "status").error, ECONNREFUSED);
  // Listening, never served: the reply does not come in time.
  ControlServer silent(OwnRule(), nullptr, TestReplies());
  ASSERT_EQ(silent.Listen(folder.File("silent.sock")), 0);
  EXPECT_EQ(ExchangeLine(folder.File("silent.sock"), "status", 100ms, 1000).error, ETIMEDOUT);
  // A reply past what the client takes.
  ControlServer::Limits limits;
  ControlServer big(
      OwnRule(), [](std::string_view) { return std::string(5000, 'b'); }, TestReplies(), limits);
  ASSERT_EQ(big.Listen(folder.File("big.sock")), 0);
  std::future<ControlExchange> asked = std::async(
      std::launch::async, [&] { return ExchangeLine(folder.File("big.sock"), "status", 5s, 1000); });
  while (asked.wait_for(1ms) != std::future_status::ready) big.Serve(Clock::now());
  EXPECT_EQ(asked.get().error, EMSGSIZE);
}

TEST(ControlClient, WaitsForABacklogThatIsFull) {
  TempFolder folder;
  EchoServer echo(folder.File("velmora.sock"));
  // Connects the server has not accepted yet, past its backlog: the next is refused with
  // EAGAIN, as when hostile clients crowd the socket.
  std::vector<int> crowd;
  for (int i = 0; i < 100; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, folder.File("velmora.sock").c_str(), sizeof address.sun_path - 1);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    crowd.push_back(fd);
    if (result != 0 && errno == EAGAIN) break;
  }
  ASSERT_LT(crowd.size(), 100U) << "the backlog never filled";
  std::future<ControlExchange> asked =
      std::async(std::launch::async, Ask, folder.File("velmora.sock"), "status");
  EXPECT_EQ(asked.wait_for(100ms), std::future_status::timeout) << "gave up on a full backlog";
  // The crowd leaves; the server, served again, takes the command's connection in turn.
  for (const int fd : crowd) ::close(fd);
  const ControlExchange answered = echo.ServeUntil(asked);
  EXPECT_EQ(answered.error, 0);
  EXPECT_EQ(answered.reply, "echo:status");
}

TEST(PeerAdmission, RootTheGuardsUserAndTheGroup) {
  const PeerRule rule{1000, 2000};
  struct Case {
    const char* who;
    PeerCredentials peer;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"root", {1, 0, 0, {}}, true},
      {"the guard's user", {1, 1000, 1000, {}}, true},
      {"the group as primary group", {1, 1001, 2000, {}}, true},
      {"the group as a supplementary one", {1, 1001, 1001, {27, 2000}}, true},
      {"anyone else", {1, 1001, 1001, {27, 100}}, false},
      {"a user whose number is the group's", {1, 2000, 1001, {}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Admits(rule, c.peer), c.admitted) << c.who;
}

// Runs `body` in a child that has become uid/gid 65534 with `groups`; its exit status.
int AsNobody(const std::vector<gid_t>& groups, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(255);
    }
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

TEST(ControlServer, ChecksEachPeerWithTheKernelsWord) {
  REQUIRE_OR_SKIP(::geteuid() == 0, "needs root to connect as other users");
  TempFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  // Root's guard, installation group 4242: nobody is admitted only as a member of it.
  EchoServer echo(folder.File("velmora.sock"), {}, PeerRule{0, 4242});
  const std::string path = folder.File("velmora.sock");
  // Open to all at the file, so that the server's own check is what answers.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  struct Case {
    std::vector<gid_t> groups;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {{}, "refused uid 65534"}, {{4242}, "echo:status"}, {{100, 4242}, "echo:status"}};
  for (const Case& c : cases) {
    std::future<int> asked = std::async(std::launch::async, [&] {
      return AsNobody(c.groups, [&] {
        const ControlExchange answered = Ask(path, "status");
        return answered.error == 0 && answered.reply == c.reply ? 0 : 1;
      });
    });
    EXPECT_EQ(echo.ServeUntil(asked), 0) << c.reply;
  }
  EXPECT_EQ(echo.server.OpenConnections(), 0U);
}

TEST(ControlPath, OneSocketAnInstallation) {
  TempFolder runtime;
  const std::vector<std::string> a =
      ControlSocketPaths("/opt/a", {runtime.path(), "/run/velmora", runtime.path()});
  const std::vector<std::string> b = ControlSocketPaths("/opt/b", {runtime.path()});
  ASSERT_EQ(a.size(), 3U) << "each place once, the folder's last";
  EXPECT_NE(a[0], b[0]);
  EXPECT_EQ(a[0].rfind(runtime.path() + "/velmora-", 0), 0U);
  EXPECT_EQ(a[1].substr(a[1].rfind('/')), a[0].substr(a[0].rfind('/')));
  EXPECT_EQ(a[2], "/opt/a/velmora.sock");
  // The runtime folder is the service's when this user owns it.
  EXPECT_EQ(ControlSocketToListen("/opt/a", runtime.path()), a[0]);
  EXPECT_EQ(ControlSocketToListen("/opt/a", ""), "/opt/a/velmora.sock");
  EXPECT_EQ(ControlSocketToListen("/opt/a", runtime.File("missing")), "/opt/a/velmora.sock");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(runtime.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(ControlSocketToListen("/opt/a", runtime.path()), "/opt/a/velmora.sock");
  }
}

}  // namespace
}  // namespace platform
