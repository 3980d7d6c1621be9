#pragma once
// A count of the state changes of the TCP sockets in one network namespace, kept by an
// eBPF program of our own (tcp_change_counter.bpf.c) and read as one memory load.
#include <cstddef>
#include <cstdint>

struct tcp_change_counter_bpf;

namespace platform {

class TcpChangeCounter {
 public:
  TcpChangeCounter() = default;
  ~TcpChangeCounter();
  TcpChangeCounter(const TcpChangeCounter&) = delete;
  TcpChangeCounter& operator=(const TcpChangeCounter&) = delete;

  // Loads and attaches the program for the calling thread's network namespace and maps
  // its counter read-only. Needs CAP_BPF and CAP_PERFMON (or root) and a kernel with BTF;
  // once loaded it needs neither. Returns 0, or an errno (EPERM without the capabilities,
  // ENOENT or ESRCH without BTF or the tracepoint); after a failure nothing stays loaded.
  int Load();

  // The counter: it moves whenever a TCP socket of the namespace changes state, before
  // the new state is visible. Null until loaded. Read it with an atomic load.
  const std::uint64_t* Generation() const { return generation_; }

 private:
  void Unload();

  tcp_change_counter_bpf* program_ = nullptr;
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  const std::uint64_t* generation_ = nullptr;
};

}  // namespace platform
