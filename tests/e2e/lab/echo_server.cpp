// A TCP server that keeps every client's connection open and sends back what it reads.
//   e2e-echo-server [--close-first] ENDPOINT...   (10.200.1.1:7777, or [::]:7777 for a
//   dual-stack socket)
// With --close-first it answers once and closes, as a web server does: its side of each
// connection then waits in TIME_WAIT. Prints "ready" once it listens on all of them; runs
// until killed.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "flood.h"

namespace {

int Listen(const e2e::Endpoint& at) {
  const int fd = socket(at.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  const int off = 0;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A [::] socket takes IPv4 clients too, as many game servers listen.
  if (at.addr.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&at.addr), at.len) != 0 || listen(fd, 4096) != 0) {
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

  const int ep = epoll_create1(EPOLL_CLOEXEC);
  std::set<int> listeners;
  bool close_first = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--close-first") == 0) {
      close_first = true;
      continue;
    }
    const int fd = Listen(e2e::Endpoint::Parse(argv[i]));
    if (fd < 0) return 1;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    listeners.insert(fd);
  }
  std::printf("ready\n");
  std::fflush(stdout);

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
