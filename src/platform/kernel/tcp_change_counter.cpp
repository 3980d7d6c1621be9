#include "platform/kernel/tcp_change_counter.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "tcp_change_counter.skel.h"

namespace platform {
namespace {

// libbpf explains each failure at length on stderr; the caller reports the errno once.
int Silent(libbpf_print_level, const char*, std::va_list) { return 0; }

std::size_t PageRounded(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

tcp_banned_key KeyOf(const IpAddress& address) {
  tcp_banned_key key;
  std::memset(&key, 0, sizeof key);
  const IpAddress prefix = address.Prefix(address.PrefixLength());
  key.prefix_length = 8 + static_cast<std::uint32_t>(prefix.PrefixLength());
  key.family = prefix.IsV4() ? AF_INET : AF_INET6;
  std::memcpy(key.addr, prefix.Bytes().data(), sizeof key.addr);
  return key;
}

}  // namespace

TcpChangeCounter::~TcpChangeCounter() { Unload(); }

void TcpChangeCounter::Unload() {
  if (wake_rules_ != nullptr) ::munmap(wake_rules_, wake_rules_bytes_);
  wake_rules_ = nullptr;
  banned_failed_ = false;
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
    wake_rules_bytes_ = PageRounded(sizeof(tcp_wake_rules));
    void* mapping = ::mmap(nullptr, wake_rules_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED,
                           bpf_map__fd(program_->maps.wake_rules), 0);
    if (mapping == MAP_FAILED) {
      error = -errno;
    } else {
      wake_rules_ = static_cast<tcp_wake_rules*>(mapping);
    }
  }
  if (error == 0) {
    // Mapped now, while the capabilities to map it are still held.
    ring_ = ring_buffer__new(bpf_map__fd(program_->maps.changes), Take, this, nullptr);
    if (ring_ == nullptr) error = errno != 0 ? -errno : -ENOMEM;
  }
  if (error == 0) error = -CountSocketsAtLoad();
  if (error != 0) Unload();
  return -error;
}

int TcpChangeCounter::CountSocketsAtLoad() {
  bpf_link*& link = program_->links.count_tcp_sockets_at_load;
  if (link == nullptr) return ENOENT;
  const int iterator = bpf_iter_create(bpf_link__fd(link));
  int error = iterator < 0 ? errno : 0;
  if (error == 0) {
    // The program writes nothing: each read runs it over the next batch of sockets.
    char sink[64];
    ssize_t got = 0;
    while ((got = ::read(iterator, sink, sizeof sink)) > 0) {
    }
    if (got < 0) error = errno;
    ::close(iterator);
  }
  bpf_link__destroy(link);
  link = nullptr;
  return error;
}

int TcpChangeCounter::WakeDescriptor() const { return ring_ != nullptr ? ring_buffer__epoll_fd(ring_) : -1; }

void TcpChangeCounter::WakeOn(const WakeRules& rules) {
  if (wake_rules_ == nullptr) return;
  std::array<std::uint64_t, std::size(tcp_wake_rules{}.allowed_ports)> allowed{};
  for (const std::uint16_t port : rules.AllowedPorts) allowed[port >> 6] |= std::uint64_t{1} << (port & 63);
  tcp_wake_rules& shared = *wake_rules_;
  max_conex_ = std::max<std::uint32_t>(rules.MaxConex, 1);
  shared.max_conex = banned_failed_ ? 1 : max_conex_;
  shared.block_ports = rules.BlockPorts ? 1 : 0;
  std::memcpy(shared.allowed_ports, allowed.data(), sizeof shared.allowed_ports);
  shared.wake_bytes = rules.WaitingBytes;
  shared.ipv6_prefix = std::min<std::uint32_t>(rules.Ipv6Prefix, 128);
  __atomic_store_n(&shared.woken, 0U, __ATOMIC_RELAXED);
  __atomic_store_n(&shared.wake, 1U, __ATOMIC_RELEASE);
}

void TcpChangeCounter::WakeNever() {
  if (wake_rules_ != nullptr) __atomic_store_n(&wake_rules_->wake, 0U, __ATOMIC_RELEASE);
}

int TcpChangeCounter::Ban(const IpAddress& address, bool banned) {
  if (program_ == nullptr || wake_rules_ == nullptr) return EBADF;
  const tcp_banned_key key = KeyOf(address);
  const int map = bpf_map__fd(program_->maps.banned);
  const std::uint8_t one = 1;
  int error = 0;
  if (banned) {
    if (bpf_map_update_elem(map, &key, &one, BPF_ANY) != 0) error = errno;
  } else if (bpf_map_delete_elem(map, &key) != 0 && errno != ENOENT) {
    error = errno;
  }
  if (error != 0) {
    // The map no longer knows every banned address: each new socket wakes the reader.
    banned_failed_ = true;
    __atomic_store_n(&wake_rules_->max_conex, 1U, __ATOMIC_RELAXED);
  }
  return error;
}

int TcpChangeCounter::Take(void* context, void* data, std::size_t bytes) {
  auto* self = static_cast<TcpChangeCounter*>(context);
  if (bytes >= sizeof(tcp_change_record)) self->sink_->OnChange(*static_cast<const tcp_change_record*>(data));
  return 0;
}

int TcpChangeCounter::Consume(TcpChangeSink& sink) {
  if (ring_ == nullptr) return EBADF;
  sink_ = &sink;
  int taken = ring_buffer__consume(ring_);
  // The program woke the reader once and stays quiet until told it was heard. Told after
  // the ring was taken, with what came since taken too: a record that came before the word
  // woke no one, and one after it wakes the reader again.
  if (taken >= 0 && wake_rules_ != nullptr && __atomic_load_n(&wake_rules_->woken, __ATOMIC_ACQUIRE) != 0) {
    __atomic_store_n(&wake_rules_->woken, 0U, __ATOMIC_SEQ_CST);
    taken = ring_buffer__consume(ring_);
  }
  sink_ = nullptr;
  return taken < 0 ? -taken : 0;
}

}  // namespace platform
