#pragma once
// Runs a check in a child process that holds no privilege over files: as root the tests
// could open a file of mode 0000, so the child becomes nobody first.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The child's exit status: what `check` returned (0 to 255), or 255 when it could not start.
inline int InUnprivilegedChild(const std::function<int()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(255);
    }
    // No exit handlers: the sanitizers' leak check cannot inspect a process that has
    // changed its ids.
    ::_exit(check());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}
