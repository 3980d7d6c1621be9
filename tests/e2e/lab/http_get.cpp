#include "http_get.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace e2e {

std::string HttpGet(const Endpoint& to, const std::string& target) {
  const int fd = socket(to.addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string reply;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to.addr), to.len) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: test\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[8192];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  close(fd);
  return reply;
}

std::string Body(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

}  // namespace e2e
