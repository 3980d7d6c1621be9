#include "guard/connection_urgency.h"

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "guard/connection_snapshot.h"

namespace guard {
namespace {

constexpr std::uint32_t kLoopback = 0x0100007FU;  // 127.0.0.1 as a row holds it

}  // namespace

bool GuardUrgency::IsUrgent(std::uint32_t remoteAddr, std::uint32_t localPort, std::uint32_t count) const {
  // As the pass: these rows are never cut, counted or banned.
  if (remoteAddr == 0 || remoteAddr == kLoopback || state_.Ignored.Contains(remoteAddr)) return false;
  if (state_.BlockPorts == 1) {
    char text[8];
    const char* end = std::to_chars(text, text + sizeof text, ModGetStack::PortToHost(localPort)).ptr;
    if (!state_.List5.Contains(std::string_view(text, static_cast<std::size_t>(end - text)))) return true;
  }
  if (state_.List1.Count() >= 1 && state_.List1.Contains(ModGetStack::IpToString(remoteAddr))) return true;
  // The pass bans at MaxConex rows of one address and local port.
  return static_cast<std::int64_t>(count) >= state_.MaxConex;
}

}  // namespace guard
