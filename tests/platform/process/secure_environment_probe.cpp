// For the tests: runs the privileged-start scrub and says what it saw, e.g.
// "secure=1 QT_PLUGIN_PATH=unset".
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process/secure_environment.h"

int main() {
  platform::ScrubEnvironmentIfPrivileged();
  std::printf("secure=%d QT_PLUGIN_PATH=%s\n", ::getauxval(AT_SECURE) != 0 ? 1 : 0,
              std::getenv("QT_PLUGIN_PATH") != nullptr ? "set" : "unset");
  std::fflush(stdout);
  // Skips the exit handlers: the sanitizers' leak check cannot inspect a process that has
  // changed its ids, and would fail it.
  ::_exit(0);
}
