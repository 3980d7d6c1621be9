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
  __u16 skc_num;
  unsigned short skc_family;
  volatile unsigned char skc_state;
  possible_net_t skc_net;
  struct in6_addr skc_v6_daddr;
  struct in6_addr skc_v6_rcv_saddr;
} __attribute__((preserve_access_index));

struct sock {
  struct sock_common __sk_common;
  __u16 sk_protocol;
} __attribute__((preserve_access_index));

struct bpf_iter_meta {
  void *seq;
} __attribute__((preserve_access_index));

struct bpf_iter__tcp {
  struct bpf_iter_meta *meta;
  struct sock_common *sk_common;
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

// What wakes the reader, memory-mapped for it to write.
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(map_flags, BPF_F_MMAPABLE);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, struct tcp_wake_rules);
} wake_rules SEC(".maps");

// The counted sockets of each remote address and local port, from the records since load
// and the sockets found at load. A pair that finds the map full wakes the reader.
struct {
  __uint(type, BPF_MAP_TYPE_HASH);
  __uint(max_entries, 65536);
  __type(key, struct tcp_pair);
  __type(value, __u32);
} pair_counts SEC(".maps");

// The banned addresses and prefixes, written by the reader.
struct {
  __uint(type, BPF_MAP_TYPE_LPM_TRIE);
  __uint(map_flags, BPF_F_NO_PREALLOC);
  __uint(max_entries, 65536);
  __type(key, struct tcp_banned_key);
  __type(value, __u8);
} banned SEC(".maps");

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
// table. A socket's sock_common is its first member: a struct sock is one too.
static int table_addresses(const struct sock_common *skc, struct tcp_change_record *record) {
  const unsigned short family = BPF_CORE_READ(skc, skc_family);
  if (family == kAfInet) {
    record->family = kAfInet;
    record->local_addr[0] = BPF_CORE_READ(skc, skc_rcv_saddr);
    record->remote_addr[0] = BPF_CORE_READ(skc, skc_daddr);
    return 1;
  }
  if (family != kAfInet6) return 0;
  __be32 local[4];
  __be32 remote[4];
  BPF_CORE_READ_INTO(&local, skc, skc_v6_rcv_saddr.in6_u.u6_addr32);
  BPF_CORE_READ_INTO(&remote, skc, skc_v6_daddr.in6_u.u6_addr32);
  if (!is_mapped(local) || !is_mapped(remote)) {
    record->family = kAfInet6;
    for (int i = 0; i < 4; ++i) {
      record->local_addr[i] = local[i];
      record->remote_addr[i] = remote[i];
    }
    return 1;
  }
  record->family = kAfInet;
  record->local_addr[0] = local[3];
  record->remote_addr[0] = remote[3];
  return 1;
}

// An IPv6 socket's pair is its remote address's prefix of ipv6_prefix bits.
static void pair_of(const struct tcp_change_record *record, const struct tcp_wake_rules *rules,
                    struct tcp_pair *pair) {
  for (int i = 0; i < 4; ++i) pair->remote_addr[i] = record->remote_addr[i];
  if (record->family == kAfInet6) {
    const int length = rules ? (int)rules->ipv6_prefix : 128;
    for (int i = 0; i < 4; ++i) {
      const int bits = length - 32 * i;
      if (bits <= 0)
        pair->remote_addr[i] = 0;
      else if (bits < 32)
        pair->remote_addr[i] &= bpf_htonl(~0U << (32 - bits));
    }
  }
  pair->local_port = record->local_port;
  pair->family = record->family;
}

// One more counted socket of `pair`: its count now, or 0 when the map is full.
static __u32 count_in(const struct tcp_pair *pair) {
  __u32 *count = bpf_map_lookup_elem(&pair_counts, pair);
  if (count) return __sync_fetch_and_add(count, 1) + 1;
  const __u32 one = 1;
  if (bpf_map_update_elem(&pair_counts, pair, &one, BPF_NOEXIST) == 0) return 1;
  // Another CPU may have made it meanwhile.
  count = bpf_map_lookup_elem(&pair_counts, pair);
  return count ? __sync_fetch_and_add(count, 1) + 1 : 0;
}

// One counted socket of `pair` fewer. A count that reaches 0 goes, so that the map holds
// only the pairs that have sockets now.
static void count_out(const struct tcp_pair *pair) {
  __u32 *count = bpf_map_lookup_elem(&pair_counts, pair);
  if (count && __sync_fetch_and_add(count, -1) <= 1) bpf_map_delete_elem(&pair_counts, pair);
}

// The guard passes these over: they are never urgent.
static int passed_over(const struct tcp_change_record *record, const struct tcp_wake_rules *rules) {
  if (record->family == kAfInet6) {
    const __be32 *r = record->remote_addr;
    const __be32 *l = record->local_addr;
    if (rules->ipv6_prefix == 0) return 1;
    if (r[0] == 0 && r[1] == 0 && r[2] == 0 && (r[3] == 0 || r[3] == bpf_htonl(1))) return 1;
    return r[0] == l[0] && r[1] == l[1] && r[2] == l[2] && r[3] == l[3];
  }
  if (record->family != kAfInet) return 0;
  const __be32 remote = record->remote_addr[0];
  return remote == 0 || remote == bpf_htonl(0x7F000001) || remote == record->local_addr[0];
}

static int is_banned(const struct tcp_change_record *record) {
  struct tcp_banned_key key = {.prefix_length = 8 + 128, .family = record->family};
  __builtin_memcpy(key.addr, record->remote_addr, sizeof key.addr);
  return bpf_map_lookup_elem(&banned, &key) != 0;
}

// Whether a socket that came into the counted rows is one the guard would act on at once:
// what the pass would cut or ban for. Its pair is counted either way.
static int is_urgent(const struct tcp_change_record *record, const struct tcp_wake_rules *rules) {
  // A connect the kernel has not yet given a port: where it goes is not known.
  if (record->local_port == 0) return 1;
  struct tcp_pair pair = {};
  pair_of(record, rules, &pair);
  const __u32 count = count_in(&pair);
  if (passed_over(record, rules)) return 0;
  if (count == 0 || count >= rules->max_conex) return 1;
  const __u16 port = bpf_ntohs(record->local_port);
  if (rules->block_ports && !(rules->allowed_ports[port >> 6] >> (port & 63) & 1)) return 1;
  return is_banned(record);
}

// The ring's flags for `record`, which tells of a socket that came into the counted rows
// (`appeared`) or left them.
static __u64 wake_flags(const struct tcp_change_record *record, int appeared) {
  const __u32 key = 0;
  struct tcp_wake_rules *rules = bpf_map_lookup_elem(&wake_rules, &key);
  if (!rules) return BPF_RB_NO_WAKEUP;
  int urgent = 0;
  if (appeared) {
    urgent = is_urgent(record, rules);
  } else if (record->local_port != 0) {
    struct tcp_pair pair = {};
    pair_of(record, rules, &pair);
    count_out(&pair);
  }
  if (!rules->wake) return BPF_RB_NO_WAKEUP;
  const int due = urgent || bpf_ringbuf_query(&changes, BPF_RB_AVAIL_DATA) + sizeof *record >= rules->wake_bytes;
  return due && __sync_fetch_and_or(&rules->woken, 1) == 0 ? BPF_RB_FORCE_WAKEUP : BPF_RB_NO_WAKEUP;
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
    if (table_addresses((const struct sock_common *)sk, &record)) {
      record.local_port = BPF_CORE_READ((const struct inet_sock *)sk, inet_sport);
      record.remote_port = BPF_CORE_READ(sk, __sk_common.skc_dport);
      record.old_state = (__u8)old_state;
      record.new_state = (__u8)new_state;
      const __u64 flags = wake_flags(&record, counted(new_state));
      if (bpf_ringbuf_output(&changes, &record, sizeof record, flags) != 0)
        __sync_fetch_and_add(&counts->lost, 1);
    }
  }
  // After the record: whoever sees the count move finds the record in the ring.
  __sync_fetch_and_add(&counts->generation, 1);
  return 0;
}

// Run once at load, after the tracepoint is attached: the counted sockets that were there
// before, into the pair counts. A socket that changes meanwhile may be counted twice, which
// can only wake the reader early. Request sockets tell no records: they are not counted.
SEC("iter/tcp")
int count_tcp_sockets_at_load(struct bpf_iter__tcp *ctx) {
  const struct sock_common *skc = ctx->sk_common;
  if (!skc) return 0;
  if (BPF_CORE_READ(skc, skc_net.net, ns.inum) != watched_netns) return 0;
  const int state = BPF_CORE_READ(skc, skc_state);
  if (!counted(state) || state == LINUX_TCP_NEW_SYN_RECV) return 0;
  struct tcp_change_record record = {};
  if (!table_addresses(skc, &record)) return 0;
  record.local_port = bpf_htons(BPF_CORE_READ(skc, skc_num));
  const __u32 key = 0;
  const struct tcp_wake_rules *rules = bpf_map_lookup_elem(&wake_rules, &key);
  struct tcp_pair pair = {};
  pair_of(&record, rules, &pair);
  count_in(&pair);
  return 0;
}

// bpf_probe_read_kernel, under the CO-RE reads, is offered to GPL programs only.
char LICENSE[] SEC("license") = "GPL";
