// Counts the state changes of TCP sockets in one network namespace, and tells which sockets
// came into the TCP table's counted rows or left them: the guard reads the count to know
// whether its last TCP table still stands, and the records to know whether it can wait.
//
// Attached to the sock:inet_sock_set_state raw tracepoint, which fires on every state
// change of a full TCP socket (connect, accept, close, reset, destroy), just before the new
// state is stored. Request sockets and TIME_WAIT expiry fire nothing: the guard looks for
// those itself.
//
// The kernel types below name only the fields read; CO-RE finds their offsets in the
// running kernel's BTF at load, so the object does not depend on the build machine's kernel.
#include <linux/bpf.h>
#include <linux/in.h>
#include <linux/types.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_endian.h>
#include <bpf/bpf_helpers.h>

#include "platform/counted_states.h"
#include "platform/kernel/tcp_change_record.h"

struct ns_common {
  unsigned int inum;
} __attribute__((preserve_access_index));

struct net {
  struct ns_common ns;
} __attribute__((preserve_access_index));

typedef struct {
  struct net *net;
} __attribute__((preserve_access_index)) possible_net_t;

struct in6_addr {
  union {
    __be32 u6_addr32[4];
  } in6_u;
} __attribute__((preserve_access_index));

// The kernel keeps the address and port fields in anonymous unions: CO-RE finds them there.
struct sock_common {
  __be32 skc_daddr;
  __be32 skc_rcv_saddr;
  __be16 skc_dport;
  unsigned short skc_family;
  possible_net_t skc_net;
  struct in6_addr skc_v6_daddr;
  struct in6_addr skc_v6_rcv_saddr;
} __attribute__((preserve_access_index));

struct sock {
  struct sock_common __sk_common;
  __u16 sk_protocol;
} __attribute__((preserve_access_index));

// The local port as the socket's packets carry it: skc_num is cleared when a closing
// socket gives its port back, before the tracepoint fires, and inet_sport is not.
struct inet_sock {
  __be16 inet_sport;
} __attribute__((preserve_access_index));

enum {
  kAfInet = 2,
  kAfInet6 = 10,
};

// The inode of the watched network namespace (/proc/self/ns/net), set before load.
const volatile __u32 watched_netns = 0;

// The counters, memory-mapped read-only by the guard.
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(map_flags, BPF_F_MMAPABLE);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct tcp_change_counts);
} generation SEC(".maps");

// Room for some 10,900 records (40 bytes and the ring's 8-byte header each): a guard that
// reads it every 10 ms loses none below about a million sockets coming or going a second.
struct {
  __uint(type, BPF_MAP_TYPE_RINGBUF);
  __uint(max_entries, 512 * 1024);
} changes SEC(".maps");

static int counted(int state) { return state >= 0 && state < 32 && (COUNTED_LINUX_TCP_STATES >> state & 1U) != 0; }

static int is_mapped(const __be32 *address) {
  return address[0] == 0 && address[1] == 0 && address[2] == bpf_htonl(0xFFFF);
}

// The socket's family and addresses as the table shows them; 0 for a socket not in the
// table.
static int table_addresses(const struct sock *sk, struct tcp_change_record *record) {
  const unsigned short family = BPF_CORE_READ(sk, __sk_common.skc_family);
  if (family == kAfInet) {
    record->family = kAfInet;
    record->local_addr[0] = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
    record->remote_addr[0] = BPF_CORE_READ(sk, __sk_common.skc_daddr);
    return 1;
  }
  if (family != kAfInet6) return 0;
  __be32 local[4];
  __be32 remote[4];
  BPF_CORE_READ_INTO(&local, sk, __sk_common.skc_v6_rcv_saddr.in6_u.u6_addr32);
  BPF_CORE_READ_INTO(&remote, sk, __sk_common.skc_v6_daddr.in6_u.u6_addr32);
  if (!is_mapped(local) || !is_mapped(remote)) return 0;
  record->family = kAfInet;
  record->local_addr[0] = local[3];
  record->remote_addr[0] = remote[3];
  return 1;
}

SEC("raw_tp/inet_sock_set_state")
int count_tcp_state_change(struct bpf_raw_tracepoint_args *ctx) {
  const struct sock *sk = (const struct sock *)ctx->args[0];
  if (BPF_CORE_READ(sk, sk_protocol) != IPPROTO_TCP) return 0;
  if (BPF_CORE_READ(sk, __sk_common.skc_net.net, ns.inum) != watched_netns) return 0;
  const __u32 key = 0;
  struct tcp_change_counts *counts = bpf_map_lookup_elem(&generation, &key);
  if (!counts) return 0;

  const int old_state = (int)ctx->args[1];
  const int new_state = (int)ctx->args[2];
  if (counted(old_state) != counted(new_state)) {
    struct tcp_change_record record = {};
    if (table_addresses(sk, &record)) {
      record.local_port = BPF_CORE_READ((const struct inet_sock *)sk, inet_sport);
      record.remote_port = BPF_CORE_READ(sk, __sk_common.skc_dport);
      record.old_state = (__u8)old_state;
      record.new_state = (__u8)new_state;
      // No wakeup: the guard looks at the ring on its own tick, and nobody waits on it.
      if (bpf_ringbuf_output(&changes, &record, sizeof record, BPF_RB_NO_WAKEUP) != 0)
        __sync_fetch_and_add(&counts->lost, 1);
    }
  }
  // After the record: whoever sees the count move finds the record in the ring.
  __sync_fetch_and_add(&counts->generation, 1);
  return 0;
}

// bpf_probe_read_kernel, under the CO-RE reads, is offered to GPL programs only.
char LICENSE[] SEC("license") = "GPL";
