#pragma once
// A count of the state changes of the TCP sockets in one network namespace, and a record of
// each socket that came into the TCP table's counted rows or left them, kept by an eBPF
// program of our own (tcp_change_counter.bpf.c): the count is read as one memory load, the
// records from a ring in shared memory.
#include <cstddef>
#include <cstdint>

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

 private:
  void Unload();
  static int Take(void* context, void* data, std::size_t bytes);

  tcp_change_counter_bpf* program_ = nullptr;
  ring_buffer* ring_ = nullptr;
  TcpChangeSink* sink_ = nullptr;  // during a Consume
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  const std::uint64_t* generation_ = nullptr;
  const std::uint64_t* lost_ = nullptr;
};

}  // namespace platform
