#include "support/own_netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace support {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// A namespace made from this one gets a hash table of `entries` of its own (the setting
// reads the opener's namespace). Kernels without the setting share the host's table.
void GiveChildrenTheirOwnHash(const char* entries) {
  const int fd = ::open("/proc/sys/net/ipv4/tcp_child_ehash_entries", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const auto length = static_cast<ssize_t>(std::strlen(entries));
  const bool written = ::write(fd, entries, static_cast<std::size_t>(length)) == length;
  ::close(fd);
  Check(written, "tcp_child_ehash_entries");
}

void LoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  Check(up, "loopback up");
}

}  // namespace

void EnterOwnNetns() {
  // The first namespace only hands its setting on; it goes as soon as the thread leaves it.
  Check(::unshare(CLONE_NEWNET) == 0, "unshare");
  GiveChildrenTheirOwnHash("4096");
  Check(::unshare(CLONE_NEWNET) == 0, "unshare");
  LoopbackUp();
}

void InOwnNetns(const std::function<void()>& body) {
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      EnterOwnNetns();
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

// The shell is started from the calling thread, and a new process takes that thread's
// namespaces.
std::string Output(const std::string& command) {
  // Its errors come with its output, for the failure message.
  FILE* pipe = ::popen(("exec 2>&1\n" + command).c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen " + command + ": " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error(command + " failed: " + text);
  return text;
}

bool Eventually(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace support
