#include "guard/connection_urgency.h"

#include <charconv>
#include <string_view>

#include "guard/connection_rule.h"
#include "guard/connection_snapshot.h"

namespace guard {

bool GuardUrgency::IsUrgent(std::uint32_t localAddr, std::uint32_t localPort, std::uint32_t remoteAddr,
                            std::uint32_t count) const {
  // The stack asks of rows in the counted states alone, all of them after the handshake.
  const platform::TcpExRow row{platform::kTcpEstablished, localAddr, localPort, remoteAddr, 0, 0};
  switch (TreatmentOf(state_, row)) {
    case Treatment::PassOver: return false;
    case Treatment::CutPortBlocked:
    case Treatment::CutBanned: return true;
    case Treatment::Count: return ReachesMaxConex(state_, count);
  }
  return false;
}

bool GuardUrgency::IsUrgent6(const platform::Ipv6Bytes& localAddr, std::uint32_t localPort,
                             const platform::Ipv6Bytes& remoteAddr, std::uint32_t count) const {
  const platform::Tcp6ExRow row{platform::kTcpEstablished, localAddr, localPort, remoteAddr, 0, 0};
  char text[8];
  const char* end = std::to_chars(text, text + sizeof text, ModGetStack::PortToHost(localPort)).ptr;
  switch (TreatmentOf6(state_, row, std::string_view(text, static_cast<std::size_t>(end - text)))) {
    case Treatment::PassOver: return false;
    case Treatment::CutPortBlocked:
    case Treatment::CutBanned: return true;
    case Treatment::Count: return ReachesMaxConex(state_, count);
  }
  return false;
}

}  // namespace guard
