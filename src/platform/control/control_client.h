#pragma once
// The command line's end of the control socket: one request, one reply.
#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

struct ControlExchange {
  // 0 when `reply` holds the server's reply line (without its newline). Otherwise the errno
  // value of the step that failed: ENOENT or ECONNREFUSED when no server listens at the path,
  // EACCES when this user may not open the socket, ETIMEDOUT when the reply did not come in
  // time, ECONNRESET when the server closed the connection before a whole line, EMSGSIZE for
  // a reply past `maxReply`.
  int error = 0;
  std::string reply;
};

// Connects to `path`, sends `request` and a newline, and waits at most `timeout` in all for
// the reply line.
ControlExchange ExchangeLine(const std::string& path, const std::string& request,
                             std::chrono::milliseconds timeout, std::size_t maxReply);

}  // namespace platform
