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
      generation_ = static_cast<const std::uint64_t*>(mapping);
    }
  }
  if (error != 0) Unload();
  return -error;
}

}  // namespace platform
