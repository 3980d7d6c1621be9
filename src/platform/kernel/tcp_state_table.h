#pragma once
// Linux TCP states (include/net/tcp_states.h) in the table's own numbering.
#include <array>
#include <cstdint>

#include "platform/tcp_stack.h"

namespace platform {

// Indexed by the Linux state; 0 marks a number that is no TCP state of a table row.
constexpr std::array<std::uint32_t, 13> kTableStateOfLinuxState = {
    0,                // (none)
    kTcpEstablished,  // TCP_ESTABLISHED
    kTcpSynSent,      // TCP_SYN_SENT
    kTcpSynReceived,  // TCP_SYN_RECV
    kTcpFinWait1,     // TCP_FIN_WAIT1
    kTcpFinWait2,     // TCP_FIN_WAIT2
    kTcpTimeWait,     // TCP_TIME_WAIT
    kTcpClosed,       // TCP_CLOSE
    kTcpCloseWait,    // TCP_CLOSE_WAIT
    kTcpLastAck,      // TCP_LAST_ACK
    kTcpListen,       // TCP_LISTEN
    kTcpClosing,      // TCP_CLOSING
    kTcpSynReceived,  // TCP_NEW_SYN_RECV: a connection request not yet accepted
};

// The dump asks for exactly the states above (bits 1 to 12); later kernels add states
// (bound but inactive sockets) that are no connections.
constexpr std::uint32_t kLinuxTableStates = ((1U << kTableStateOfLinuxState.size()) - 1U) & ~1U;

// The table's number for `linux_state`, or 0 when it has none.
constexpr std::uint32_t TableState(std::uint8_t linux_state) {
  return linux_state < kTableStateOfLinuxState.size() ? kTableStateOfLinuxState[linux_state] : 0;
}

}  // namespace platform
