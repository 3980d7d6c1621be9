#pragma once
// Linux TCP states (include/net/tcp_states.h) as the sock_diag dump asks for them; their
// numbers in the table's own numbering are in counted_states.h, beside the counted ones.
#include <cstdint>

#include "platform/counted_states.h"

namespace platform {

// The dump asks for exactly the states of kTableStateOfLinuxState (bits 1 to 12); later
// kernels add states (bound but inactive sockets) that are no connections.
constexpr std::uint32_t kLinuxTableStates = ((1U << kTableStateOfLinuxState.size()) - 1U) & ~1U;

}  // namespace platform
