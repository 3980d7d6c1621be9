#include "guard/connection_urgency.h"

#include "guard/connection_rule.h"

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

}  // namespace guard
