#include "local_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "flood.h"
#include "netlab.h"

namespace e2e {
namespace {

constexpr uid_t kNobody = 65534;

// The child's work, system calls only: it reports one byte, 0 when every connect is under
// way or the step that failed, and then waits to be killed.
[[noreturn]] void BeUser(int report, const Endpoint& from, const std::string& remote,
                         std::uint16_t first_port, int count) {
  const auto fail = [&](char step) {
    (void)!write(report, &step, 1);
    _exit(1);
  };
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
      setresuid(kNobody, kNobody, kNobody) != 0)
    fail('u');
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int on = 1;
    const Endpoint to = Endpoint::V4(remote, static_cast<std::uint16_t>(first_port + i));
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail('s');
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from.addr), from.len) != 0) fail('b');
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to.addr), to.len) == 0 || errno != EINPROGRESS)
      fail('c');
  }
  const char done = 0;
  (void)!write(report, &done, 1);
  for (;;) pause();
}

}  // namespace

LocalUser::LocalUser(const std::string& netns, const std::string& local, std::uint16_t local_port,
                     const std::string& remote, std::uint16_t first_port, int count) {
  const Endpoint from = Endpoint::V4(local, local_port);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // Forked from a thread in the namespace, the child is in it too.
  InNetns(netns, [&] {
    pid_ = fork();
    if (pid_ == 0) BeUser(pipe_fds[1], from, remote, first_port, count);
  });
  close(pipe_fds[1]);
  char step = 'f';
  pollfd ready{pipe_fds[0], POLLIN, 0};
  const bool reported = pid_ > 0 && poll(&ready, 1, 5000) == 1 && read(pipe_fds[0], &step, 1) == 1;
  close(pipe_fds[0]);
  if (!reported || step != 0) {
    End();
    throw std::runtime_error(std::string("local user: failed at step ") + (reported ? step : '?'));
  }
}

LocalUser::~LocalUser() { End(); }

void LocalUser::End() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace e2e
