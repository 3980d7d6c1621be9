#pragma once
// The guard's answers on its control socket: each request line parsed, run as the target's
// operation, and answered with one line of JSON:
//   {"ok":true, ...what the command shows...}
//   {"ok":false,"refusal":"..."}   the operation refused, with the window's reason
//   {"ok":false,"error":"..."}     no request the guard understands
#include <string>
#include <string_view>

#include "control/control_target.h"
#include "platform/control/control_server.h"

namespace control {

class ControlService {
 public:
  explicit ControlService(ControlTarget& target) : target_(target) {}

  std::string Answer(std::string_view line);

  // The server's own replies (a peer refused, every connection busy, a request or reply too
  // long) in the same form. `rule` is who the socket admits, for the refusal to say.
  static platform::ControlServer::Replies Replies(const platform::PeerRule& rule);

 private:
  ControlTarget& target_;
};

}  // namespace control
