#pragma once
// What the change counter's eBPF program tells of one socket that came into the TCP table's
// counted rows or left them: shared by the program (C) and the stack that reads it.
#include <linux/types.h>

// A record for each TCP socket of the watched namespace that shows in the table and moves
// between an uncounted state and a counted one (counted_states.h). An IPv4-mapped IPv6
// socket (an IPv4 client of a dual-stack listener) is told as the IPv4 socket it is.
struct tcp_change_record {
  // Network order; an IPv4 address in the first word, the other three zero.
  __be32 local_addr[4];
  __be32 remote_addr[4];
  __be16 local_port;  // 0 for a connect the kernel has not yet given a port
  __be16 remote_port;
  __u8 family;     // AF_INET or AF_INET6
  __u8 old_state;  // Linux states
  __u8 new_state;
  __u8 reserved;
};

// The program's counters, one memory-mapped array element.
struct tcp_change_counts {
  __u64 generation;  // every state change of a TCP socket of the namespace
  __u64 lost;        // records that found the ring full
};
