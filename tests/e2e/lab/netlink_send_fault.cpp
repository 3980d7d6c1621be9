// A stand-in for the program's nf_tables send, preloaded into it (LD_PRELOAD): while the file
// that VELMORA_NFT_SEND_FAULT names exists, every send on a NETLINK_NETFILTER socket fails
// with ENOBUFS, as a kernel short of memory would have it, and nothing reaches the kernel.
// Every other send goes through.
#include <dlfcn.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool Failing(int fd) {
  int domain = 0;
  int protocol = 0;
  socklen_t length = sizeof domain;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_NETLINK) return false;
  length = sizeof protocol;
  if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != NETLINK_NETFILTER)
    return false;
  const char* file = std::getenv("VELMORA_NFT_SEND_FAULT");
  return file != nullptr && access(file, F_OK) == 0;
}

}  // namespace

extern "C" ssize_t sendto(int fd, const void* buffer, size_t length, int flags, const sockaddr* to,
                          socklen_t to_length) {
  using Send = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "sendto"));
  if (Failing(fd)) {
    errno = ENOBUFS;
    return -1;
  }
  return real(fd, buffer, length, flags, to, to_length);
}
