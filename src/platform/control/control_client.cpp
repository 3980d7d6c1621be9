#include "platform/control/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline passes; 0 or an errno value.
int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd ready{fd, events, 0};
    const int result = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (result > 0) return 0;
    if (result == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

int Exchange(int fd, const std::string& path, const std::string& request, Clock::time_point deadline,
             std::size_t maxReply, std::string& reply) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  // A full backlog (a server that is there but busy) refuses a non-blocking connect with
  // EAGAIN and no connection: it is tried again until the deadline.
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EAGAIN) return errno;
    if (Clock::now() >= deadline) return ETIMEDOUT;
    ::poll(nullptr, 0, 10);
  }
  const std::string line = request + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EAGAIN || errno == EINTR) {
      if (const int error = WaitFor(fd, POLLOUT, deadline); error != 0) return error;
      continue;
    }
    // A server that refuses a peer answers and closes at once: its answer may still be there.
    if (errno == EPIPE || errno == ECONNRESET) break;
    return errno;
  }
  char bytes[65536];
  for (;;) {
    if (const std::size_t newline = reply.find('\n'); newline != std::string::npos) {
      if (newline > maxReply) return EMSGSIZE;
      reply.resize(newline);
      return 0;
    }
    if (reply.size() > maxReply) return EMSGSIZE;
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
    if (got > 0) {
      reply.append(bytes, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) return ECONNRESET;
    if (errno != EAGAIN && errno != EINTR) return errno;
    if (const int error = WaitFor(fd, POLLIN, deadline); error != 0) return error;
  }
}

}  // namespace

ControlExchange ExchangeLine(const std::string& path, const std::string& request,
                             std::chrono::milliseconds timeout, std::size_t maxReply) {
  ControlExchange result;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  result.error = Exchange(fd, path, request, Clock::now() + timeout, maxReply, result.reply);
  ::close(fd);
  if (result.error != 0) result.reply.clear();
  return result;
}

}  // namespace platform
