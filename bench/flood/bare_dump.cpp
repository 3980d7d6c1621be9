// The least a guard polling every 10 ms must do: one NETLINK_SOCK_DIAG dump of every TCP
// connection and listener, IPv4 and IPv6 (IPv4 clients of a dual-stack listener are IPv6 sockets), a
// hundred times a second, walking the answers and nothing more.
//   bare-dump          dumps every 10 ms until killed
//   bare-dump --one-walk   the same with the older TCPDIAG_GETSOCK request, which lists both
//                          families in one walk of the kernel's tables (as the program does)
//   bare-dump --once   prints the number of IPv4 rows (and IPv4-mapped IPv6 rows) once
//   bare-dump --rounds N   dumps both families N times back to back, prints microseconds a round
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Every state a table row can have, ESTABLISHED (1) to NEW_SYN_RECV (12). Not 13,
// bound-but-inactive sockets: no table lists them, and asking walks the bind hash.
constexpr unsigned kTableStates = ((1U << 13) - 1) & ~1U;

// Reads the answer to a dump; returns its rows (of AF_INET6 only the IPv4-mapped ones), or -1.
long Rows(int fd, std::vector<char>& buf);

// One dump of `family`.
long Dump(int fd, unsigned char family, std::vector<char>& buf) {
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.sdiag_family = family;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = kTableStates;
  if (send(fd, &msg, sizeof msg, 0) < 0) return -1;
  return Rows(fd, buf);
}

// One dump of both families in one walk.
long DumpBoth(int fd, std::vector<char>& buf) {
  struct {
    nlmsghdr nlh;
    inet_diag_req req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = TCPDIAG_GETSOCK;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.req.idiag_states = kTableStates;
  if (send(fd, &msg, sizeof msg, 0) < 0) return -1;
  return Rows(fd, buf);
}

long Rows(int fd, std::vector<char>& buf) {
  long rows = 0;
  for (;;) {
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return -1;
    auto left = static_cast<unsigned int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return rows;
      if (h->nlmsg_type == NLMSG_ERROR) return -1;
      const auto* d = reinterpret_cast<const inet_diag_msg*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
      const auto* a = reinterpret_cast<const unsigned char*>(d->id.idiag_dst);
      static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      if (d->idiag_family == AF_INET || std::memcmp(a, kMapped, 12) == 0) ++rows;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    std::perror("netlink");
    return 1;
  }
  std::vector<char> buf(64 * 1024);
  if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
    std::printf("%ld\n", Dump(fd, AF_INET, buf) + Dump(fd, AF_INET6, buf));
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "--rounds") == 0) {
    const long rounds = std::max(1L, std::atol(argv[2]));
    timespec t0{};
    timespec t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (long i = 0; i < rounds; ++i) {
      Dump(fd, AF_INET, buf);
      Dump(fd, AF_INET6, buf);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double us =
        static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e6 + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e3;
    std::printf("%.0f\n", us / static_cast<double>(rounds));
    return 0;
  }
  const bool oneWalk = argc > 1 && std::strcmp(argv[1], "--one-walk") == 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    if (oneWalk) {
      DumpBoth(fd, buf);
    } else {
      Dump(fd, AF_INET, buf);
      Dump(fd, AF_INET6, buf);
    }
    next.tv_nsec += 10'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}
