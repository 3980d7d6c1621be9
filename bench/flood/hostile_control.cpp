// Hostile clients of the guard's control socket, for as long as it runs:
//   hostile-control SOCKET IDLE
// IDLE connections that send nothing (each opened again once the guard closes it, at most
// every 100 ms), one that sends bytes without ever a newline, and one that asks for the
// tally again and again and never reads. Prints "ready" once all are open, then each second
// what the guard did to them: "connects N closed N sent-bytes N".
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Idle, Garbage, NeverReads };

struct Client {
  Kind kind = Kind::Idle;
  int fd = -1;
  Clock::time_point next{};  // when it may be opened again
};

sockaddr_un address{};
long connects = 0;
long closed = 0;
long sent = 0;

void Open(Client& client, Clock::time_point now) {
  client.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (client.fd >= 0 &&
      ::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    ++connects;
    return;
  }
  if (client.fd >= 0) ::close(client.fd);
  client.fd = -1;
  client.next = now + std::chrono::milliseconds(100);
}

void Close(Client& client, Clock::time_point now) {
  ::close(client.fd);
  client.fd = -1;
  ++closed;
  client.next = now + std::chrono::milliseconds(100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[1]) >= sizeof address.sun_path) {
    std::fprintf(stderr, "usage: hostile-control SOCKET IDLE\n");
    return 2;
  }
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, argv[1]);
  std::vector<Client> clients(static_cast<std::size_t>(std::atoi(argv[2])));
  clients.push_back({Kind::Garbage});
  clients.push_back({Kind::NeverReads});
  const std::string garbage(65536, 'x');
  const std::string ask = "{\"command\":\"connections\"}\n";
  bool ready = false;
  auto report = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    const auto now = Clock::now();
    std::vector<pollfd> polled;
    std::vector<Client*> of;
    bool allOpen = true;
    for (Client& client : clients) {
      if (client.fd < 0 && now >= client.next) Open(client, now);
      allOpen = allOpen && client.fd >= 0;
      if (client.fd < 0) continue;
      // The never-reader is only told of its end (POLLHUP is always reported).
      const short events = client.kind == Kind::Garbage ? POLLOUT : client.kind == Kind::Idle ? POLLIN : 0;
      polled.push_back({client.fd, events, 0});
      of.push_back(&client);
    }
    if (allOpen && !ready) {
      std::printf("ready\n");
      std::fflush(stdout);
      ready = true;
    }
    ::poll(polled.data(), polled.size(), 10);
    const auto after = Clock::now();
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Client& client = *of[i];
      const short got = polled[i].revents;
      if (client.kind == Kind::Idle && (got & (POLLIN | POLLHUP | POLLERR)) != 0) {
        // What the guard says before it closes ("busy", or nothing at a timeout), then its end.
        char bytes[512];
        const ssize_t n = ::recv(client.fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n <= 0 && !(n < 0 && errno == EAGAIN)) Close(client, after);
      } else if (client.kind == Kind::Garbage && (got & (POLLOUT | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::send(client.fd, garbage.data(), garbage.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += n;
        if ((n < 0 && errno != EAGAIN) || (got & (POLLHUP | POLLERR)) != 0) Close(client, after);
      } else if (client.kind == Kind::NeverReads) {
        if ((got & (POLLHUP | POLLERR)) != 0) {
          Close(client, after);
          continue;
        }
        const ssize_t n = ::send(client.fd, ask.data(), ask.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += n;
      }
    }
    if (after >= report) {
      std::printf("connects %ld closed %ld sent-bytes %ld\n", connects, closed, sent);
      std::fflush(stdout);
      report += std::chrono::seconds(1);
    }
  }
}
