#pragma once
// A count of the state changes of the TCP sockets in one network namespace, and a record of
// each socket that came into the TCP table's counted rows or left them, kept by an eBPF
// program of our own (tcp_change_counter.bpf.c): the count is read as one memory load, the
// records from a ring in shared memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ip_address.h"
#include "platform/kernel/tcp_change_record.h"

struct tcp_change_counter_bpf;
struct ring_buffer;

namespace platform {

// Takes the records of a Consume, one at a time.
class TcpChangeSink {
 public:
  virtual ~TcpChangeSink() = default;
  virtual void OnChange(const tcp_change_record& record) = 0;
};

// What makes a record wake the reader: one that tells of a socket the guard would act on at
// once, or one that finds enough records waiting. A socket from a banned address or prefix
// (see Ban) wakes it too.
struct WakeRules {
  // A remote address and local port at this many counted sockets (0 counts as 1).
  std::uint32_t MaxConex = 1;
  // A socket on a local port that is not one of AllowedPorts (host order).
  bool BlockPorts = false;
  std::vector<std::uint16_t> AllowedPorts;
  // An IPv6 socket counts under its remote address's prefix of this many bits; 0: IPv6
  // sockets never wake.
  std::uint32_t Ipv6Prefix = 0;
  // So many bytes of records waiting (each takes 48).
  std::uint32_t WaitingBytes = 64 * 1024;
};

class TcpChangeCounter {
 public:
  TcpChangeCounter() = default;
  ~TcpChangeCounter();
  TcpChangeCounter(const TcpChangeCounter&) = delete;
  TcpChangeCounter& operator=(const TcpChangeCounter&) = delete;

  // Loads and attaches the program for the calling thread's network namespace and maps
  // its counters and ring. Needs CAP_BPF and CAP_PERFMON (or root) and a kernel with BTF;
  // once loaded it needs neither. Returns 0, or an errno (EPERM without the capabilities,
  // ENOENT or ESRCH without BTF or the tracepoint); after a failure nothing stays loaded.
  int Load();

  // The counter: it moves whenever a TCP socket of the namespace changes state, before
  // the new state is visible, and after the socket's record is in the ring. Null until
  // loaded. Read it with an atomic load.
  const std::uint64_t* Generation() const { return generation_; }
  // How many records found the ring full and were lost. Null until loaded; atomic load.
  const std::uint64_t* Lost() const { return lost_; }

  // Hands `sink` the records in the ring, oldest first, and frees their room. With none,
  // it reads two positions in shared memory and asks nothing of the kernel. Returns 0 or
  // an errno.
  int Consume(TcpChangeSink& sink);

  // A descriptor to wait on (poll, epoll): readable once a record woke the reader, until a
  // Consume has taken every record. -1 until loaded. After Load no record wakes it.
  int WakeDescriptor() const;
  // From now on a record wakes the reader as `rules` say (needs no capability: the rules
  // are in shared memory).
  void WakeOn(const WakeRules& rules);
  // From now on no record wakes the reader.
  void WakeNever();
  // A socket from `address` (or inside the prefix) wakes the reader from now on, or no
  // longer does. The banned addresses live in a map of the loaded program, which a
  // descriptor opened at load reaches without any capability. Returns 0 or an errno
  // (EBADF before Load); after a failure every socket that comes wakes the reader.
  int Ban(const IpAddress& address, bool banned);

 private:
  void Unload();
  static int Take(void* context, void* data, std::size_t bytes);
  // Runs the program's look at the sockets there were before it was attached.
  int CountSocketsAtLoad();

  tcp_change_counter_bpf* program_ = nullptr;
  ring_buffer* ring_ = nullptr;
  TcpChangeSink* sink_ = nullptr;  // during a Consume
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  const std::uint64_t* generation_ = nullptr;
  const std::uint64_t* lost_ = nullptr;
  tcp_wake_rules* wake_rules_ = nullptr;  // in shared memory
  std::size_t wake_rules_bytes_ = 0;
  std::uint32_t max_conex_ = 1;  // as the last WakeOn asked
  bool banned_failed_ = false;   // a ban the map did not take: every socket wakes the reader
};

}  // namespace platform
