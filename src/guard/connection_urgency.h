#pragma once
// Which new connections the scan pass would act on as soon as it saw them: the stack shows
// those in the very next table, and may keep the others waiting for a later look.
#include <cstdint>

#include "guard/guard_state.h"
#include "platform/tcp_stack.h"

namespace guard {

class GuardUrgency final : public platform::ConnectionUrgency {
 public:
  // Reads `state` at every question: bans, allowed ports, listeners and settings as they are
  // then.
  explicit GuardUrgency(const GuardState& state) : state_(state) {}

  // Yes for a connection the pass would cut or ban for, by the pass's own rule
  // (connection_rule.h): its port blocked, its address banned, or `count` at MaxConex.
  bool IsUrgent(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                std::uint32_t count) const override;
  // The same for an IPv6 connection, `count` of its prefix (connection_rule.h's IPv6 side).
  bool IsUrgent6(const platform::Ipv6Bytes& localAddr, std::uint32_t localPort,
                 const platform::Ipv6Bytes& remoteAddr, std::uint32_t count) const override;

 private:
  const GuardState& state_;
};

}  // namespace guard
