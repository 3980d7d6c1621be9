#include "platform/kernel/tcp_change_counter.h"

#include <bpf/libbpf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "tcp_change_counter.skel.h"

namespace platform {
namespace {

// libbpf explains each failure at length on stderr; the caller reports the errno once.
int Silent(libbpf_print_level, const char*, std::va_list) { return 0; }

}  // namespace

TcpChangeCounter::~TcpChangeCounter() { Unload(); }

void TcpChangeCounter::Unload() {
  if (mapping_ != nullptr) ::munmap(mapping_, mapping_bytes_);
  mapping_ = nullptr;
  generation_ = nullptr;
  lost_ = nullptr;
  ring_buffer__free(ring_);
  ring_ = nullptr;
  tcp_change_counter_bpf::destroy(program_);
  program_ = nullptr;
}

int TcpChangeCounter::Load() {
  if (program_ != nullptr) return EALREADY;
  libbpf_set_print(Silent);
  // The thread's own namespace: a test may run one in a namespace of its own.
  struct stat netns {};
  if (::stat("/proc/thread-self/ns/net", &netns) != 0) return errno;

  program_ = tcp_change_counter_bpf::open();
  if (program_ == nullptr) return errno != 0 ? errno : ENOMEM;
  program_->rodata->watched_netns = static_cast<__u32>(netns.st_ino);
  int error = tcp_change_counter_bpf::load(program_);
  if (error == 0) error = tcp_change_counter_bpf::attach(program_);
  if (error == 0) {
    mapping_bytes_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapping =
        ::mmap(nullptr, mapping_bytes_, PROT_READ, MAP_SHARED, bpf_map__fd(program_->maps.generation), 0);
    if (mapping == MAP_FAILED) {
      error = -errno;
    } else {
      mapping_ = mapping;
      // The record header's __u64 is the same 64 bits under another name.
      const auto* counts = static_cast<const tcp_change_counts*>(mapping);
      static_assert(sizeof counts->generation == sizeof(std::uint64_t));
      generation_ = reinterpret_cast<const std::uint64_t*>(&counts->generation);
      lost_ = reinterpret_cast<const std::uint64_t*>(&counts->lost);
    }
  }
  if (error == 0) {
    // Mapped now, while the capabilities to map it are still held.
    ring_ = ring_buffer__new(bpf_map__fd(program_->maps.changes), Take, this, nullptr);
    if (ring_ == nullptr) error = errno != 0 ? -errno : -ENOMEM;
  }
  if (error != 0) Unload();
  return -error;
}

int TcpChangeCounter::Take(void* context, void* data, std::size_t bytes) {
  auto* self = static_cast<TcpChangeCounter*>(context);
  if (bytes >= sizeof(tcp_change_record)) self->sink_->OnChange(*static_cast<const tcp_change_record*>(data));
  return 0;
}

int TcpChangeCounter::Consume(TcpChangeSink& sink) {
  if (ring_ == nullptr) return EBADF;
  sink_ = &sink;
  const int taken = ring_buffer__consume(ring_);
  sink_ = nullptr;
  return taken < 0 ? -taken : 0;
}

}  // namespace platform
