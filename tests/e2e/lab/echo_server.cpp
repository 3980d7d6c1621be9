// A TCP server that keeps every client's connection open and sends back what it reads.
//   e2e-echo-server [--close-first] [--workers N] [--backlog N] ENDPOINT...
//   (10.200.1.1:7777, or [::]:7777 for a dual-stack socket)
// With --close-first it answers once and closes, as a web server does: its side of each
// connection then waits in TIME_WAIT. With --workers N it runs N processes, each with
// listeners of its own on the same endpoints (SO_REUSEPORT: the kernel shares the clients
// out among them), so that together they hold more clients than one process may have
// descriptors; they end with the first. --backlog is each listener's (4096 unless given; the
// namespace's net.core.somaxconn caps it). Prints "ready" once every worker listens on all
// of them; runs until killed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "flood.h"

namespace {

int Listen(const e2e::Endpoint& at, bool shared, int backlog) {
  const int fd = socket(at.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  const int off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (shared) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  // A [::] socket takes IPv4 clients too, as many game servers listen.
  if (at.addr.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&at.addr), at.len) != 0 ||
      listen(fd, backlog) != 0) {
    std::perror("listen");
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  // Hold as many clients as this process may have descriptors.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  bool close_first = false;
  int workers = 1;
  int backlog = 4096;
  std::vector<e2e::Endpoint> endpoints;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--close-first") {
      close_first = true;
    } else if ((arg == "--workers" || arg == "--backlog") && i + 1 < argc) {
      (arg == "--workers" ? workers : backlog) = std::max(1, std::atoi(argv[++i]));
    } else {
      endpoints.push_back(e2e::Endpoint::Parse(arg));
    }
  }
  // Each worker says on this pipe that it listens; the first prints "ready" once all have.
  int listening[2];
  if (pipe(listening) != 0) return 1;
  const pid_t first = getpid();
  for (int w = 1; w < workers; ++w) {
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != first) _exit(1);
      break;
    }
  }
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  std::set<int> listeners;
  for (const e2e::Endpoint& at : endpoints) {
    const int fd = Listen(at, workers > 1, backlog);
    if (fd < 0) return 1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    listeners.insert(fd);
  }
  if (write(listening[1], "x", 1) != 1) return 1;
  if (getpid() == first) {
    for (int w = 0; w < workers; ++w) {
      char byte = 0;
      if (read(listening[0], &byte, 1) != 1) return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
  }

  epoll_event events[512];
  char buf[4096];
  for (;;) {
    const int n = epoll_wait(ep, events, 512, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (listeners.count(fd) != 0) {
        for (int client; (client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          epoll_event ev{};
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.fd = client;
          epoll_ctl(ep, EPOLL_CTL_ADD, client, &ev);
        }
        continue;
      }
      ssize_t got = 0;
      bool answered = false;
      while ((got = recv(fd, buf, sizeof buf, 0)) > 0) {
        answered = true;
        if (send(fd, buf, static_cast<size_t>(got), MSG_NOSIGNAL) < 0) break;
      }
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) || (close_first && answered)) close(fd);
    }
  }
}
