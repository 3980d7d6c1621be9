/* The TCP states in which a row counts toward its remote address's connections: one
 * definition for the change counter's eBPF program (C, Linux's numbering) and the C++ side
 * (both numberings), so that what the kernel reports as a change and what the guard counts
 * cannot drift apart. The states after a completed handshake and before TIME_WAIT: a
 * half-open row (SYN_SENT, SYN_RECV) can be forged by anyone who sends a SYN. */
#pragma once

/* Linux's TCP states (include/net/tcp_states.h). */
enum linux_tcp_state {
  LINUX_TCP_ESTABLISHED = 1,
  LINUX_TCP_SYN_SENT = 2,
  LINUX_TCP_SYN_RECV = 3,
  LINUX_TCP_FIN_WAIT1 = 4,
  LINUX_TCP_FIN_WAIT2 = 5,
  LINUX_TCP_TIME_WAIT = 6,
  LINUX_TCP_CLOSE = 7,
  LINUX_TCP_CLOSE_WAIT = 8,
  LINUX_TCP_LAST_ACK = 9,
  LINUX_TCP_LISTEN = 10,
  LINUX_TCP_CLOSING = 11,
  LINUX_TCP_NEW_SYN_RECV = 12,
};

/* Bit n for Linux state n. */
#define COUNTED_LINUX_TCP_STATES                                                               \
  ((1U << LINUX_TCP_ESTABLISHED) | (1U << LINUX_TCP_FIN_WAIT1) | (1U << LINUX_TCP_FIN_WAIT2) | \
   (1U << LINUX_TCP_CLOSE_WAIT) | (1U << LINUX_TCP_LAST_ACK) | (1U << LINUX_TCP_CLOSING))

#ifdef __cplusplus
#include <array>
#include <cstdint>

#include "platform/tcp_stack.h"

namespace platform {

constexpr std::uint32_t kCountedLinuxStates = COUNTED_LINUX_TCP_STATES;

constexpr bool IsCountedLinuxState(std::uint32_t linux_state) {
  return linux_state < 32 && (kCountedLinuxStates >> linux_state & 1U) != 0;
}

// The table's number of each Linux state, indexed by the Linux state; 0 marks a number
// that is no TCP state of a table row.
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

// The table's number for `linux_state`, or 0 when it has none.
constexpr std::uint32_t TableState(std::uint32_t linux_state) {
  return linux_state < kTableStateOfLinuxState.size() ? kTableStateOfLinuxState[linux_state] : 0;
}

// The counted states in the table's numbering (bit n for table state n), from the Linux ones.
constexpr std::uint32_t kCountedTableStates = [] {
  std::uint32_t states = 0;
  for (std::uint32_t linux_state = 0; linux_state < kTableStateOfLinuxState.size(); ++linux_state)
    if (IsCountedLinuxState(linux_state)) states |= 1U << TableState(linux_state);
  return states;
}();

// Two Linux states share one table number (SYN_RECV and NEW_SYN_RECV): they must be counted
// alike, or a table row could not tell whether it counts.
static_assert([] {
  for (std::uint32_t linux_state = 1; linux_state < kTableStateOfLinuxState.size(); ++linux_state)
    if (IsCountedLinuxState(linux_state) != ((kCountedTableStates >> TableState(linux_state) & 1U) != 0))
      return false;
  return true;
}());

// Whether a row in `table_state` (the table's numbering) counts.
constexpr bool IsCountedTableState(std::uint32_t table_state) {
  return table_state < 32 && (kCountedTableStates >> table_state & 1U) != 0;
}

}  // namespace platform
#endif
