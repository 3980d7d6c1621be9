// Counts the state changes of TCP sockets in one network namespace: the guard reads the
// count to know whether its last TCP table still stands.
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
#include <bpf/bpf_helpers.h>

struct ns_common {
  unsigned int inum;
} __attribute__((preserve_access_index));

struct net {
  struct ns_common ns;
} __attribute__((preserve_access_index));

typedef struct {
  struct net *net;
} __attribute__((preserve_access_index)) possible_net_t;

struct sock_common {
  possible_net_t skc_net;
} __attribute__((preserve_access_index));

struct sock {
  struct sock_common __sk_common;
  __u16 sk_protocol;
} __attribute__((preserve_access_index));

// The inode of the watched network namespace (/proc/self/ns/net), set before load.
const volatile __u32 watched_netns = 0;

// One 64-bit generation, memory-mapped read-only by the guard.
struct {
  __uint(type, BPF_MAP_TYPE_ARRAY);
  __uint(map_flags, BPF_F_MMAPABLE);
  __uint(max_entries, 1);
  __type(key, __u32);
  __type(value, __u64);
} generation SEC(".maps");

SEC("raw_tp/inet_sock_set_state")
int count_tcp_state_change(struct bpf_raw_tracepoint_args *ctx) {
  const struct sock *sk = (const struct sock *)ctx->args[0];
  if (BPF_CORE_READ(sk, sk_protocol) != IPPROTO_TCP) return 0;
  if (BPF_CORE_READ(sk, __sk_common.skc_net.net, ns.inum) != watched_netns) return 0;
  const __u32 key = 0;
  __u64 *count = bpf_map_lookup_elem(&generation, &key);
  if (count) __sync_fetch_and_add(count, 1);
  return 0;
}

// bpf_probe_read_kernel, under the CO-RE reads, is offered to GPL programs only.
char LICENSE[] SEC("license") = "GPL";
