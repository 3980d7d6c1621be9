#include "platform/process/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

int writeEnd = -1;

// Only what is safe in a handler: one write, and errno as it was.
void OnEndSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
  errno = saved;
}

}  // namespace

int WatchEndSignals() {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  writeEnd = ends[1];
  struct sigaction action {};
  action.sa_handler = &OnEndSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int number : kEndSignals) {
    if (::sigaction(number, &action, nullptr) != 0) {
      const int error = errno;
      for (const int undone : kEndSignals) ::signal(undone, SIG_DFL);
      ::close(ends[0]);
      ::close(ends[1]);
      writeEnd = -1;
      errno = error;
      return -1;
    }
  }
  return ends[0];
}

int TakeEndSignal(int fd) {
  int last = 0;
  char bytes[16];
  for (ssize_t got; (got = ::read(fd, bytes, sizeof bytes)) > 0;)
    last = static_cast<unsigned char>(bytes[got - 1]);
  return last;
}

}  // namespace platform
