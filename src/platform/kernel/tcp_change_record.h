#pragma once
// What the change counter's eBPF program tells of one socket that came into the TCP table's
// counted rows or left them: shared by the program (C) and the stack that reads it.
#include <linux/types.h>

// A record for each TCP socket of the watched namespace that shows in the IPv4 table (an
// AF_INET one, or an AF_INET6 one between two IPv4-mapped addresses) and moves between an
// uncounted state (CLOSE, LISTEN, TIME_WAIT) and a counted one (every other).
struct tcp_change_record {
  __be32 local_addr;
  __be32 remote_addr;
  __be16 local_port;  // 0 for a connect the kernel has not yet given a port
  __be16 remote_port;
  __u8 old_state;  // Linux states
  __u8 new_state;
  __u8 reserved[2];
};

// The program's counters, one memory-mapped array element.
struct tcp_change_counts {
  __u64 generation;  // every state change of a TCP socket of the namespace
  __u64 lost;        // records that found the ring full
};
