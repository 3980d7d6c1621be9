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

// When a record wakes the reader, one memory-mapped array element the reader writes: a
// record that tells of a socket the guard would act on at once (see tcp_change_counter.h),
// or one that finds this many bytes of records waiting. The program keeps its own count
// of the counted sockets of each remote address and local port for it.
struct tcp_wake_rules {
  __u32 wake;         // 0: no record wakes the reader, which looks on its own clock
  __u32 max_conex;    // the count of one remote address and local port that wakes; at least 1
  __u32 block_ports;  // nonzero: a socket on a local port not in allowed_ports wakes
  __u32 wake_bytes;
  // Set by the program when it wakes the reader, cleared by the reader once it has taken
  // the ring: one wake-up for all that comes meanwhile, not one a record (each costs the
  // kernel work on the CPU that handles the packets, which a flood needs for its resets).
  __u32 woken;
  // An IPv6 socket counts under its remote address's prefix of this many bits, as the
  // guard counts it (PrefijoIPv6); 0: IPv6 sockets are not guarded and never wake.
  __u32 ipv6_prefix;
  __u64 allowed_ports[1024];  // bit p % 64 of word p / 64 for local port p (host order)
};

// A remote address and local port, as the program counts by them.
struct tcp_pair {
  __be32 remote_addr[4];
  __be16 local_port;
  __u8 family;
  __u8 reserved;
};

// An address or prefix of the banned ones that wake the reader: a key of an LPM trie, the
// family's byte first, so prefix_length is 8 + the address's prefix length.
struct tcp_banned_key {
  __u32 prefix_length;
  __u8 family;
  __u8 addr[16];
};
