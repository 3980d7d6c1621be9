// For the tests: runs the privileged-start scrub and says what it saw, e.g.
// "secure=1 QT_PLUGIN_PATH=unset QT_WIDGETS_RHI=unset DISPLAY=:7".
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process/secure_environment.h"

namespace {

const char* ValueOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "unset";
}

}  // namespace

int main() {
  platform::ScrubEnvironmentIfPrivileged();
  std::printf("secure=%d QT_PLUGIN_PATH=%s QT_WIDGETS_RHI=%s DISPLAY=%s\n",
              ::getauxval(AT_SECURE) != 0 ? 1 : 0, ValueOf("QT_PLUGIN_PATH"), ValueOf("QT_WIDGETS_RHI"),
              ValueOf("DISPLAY"));
  std::fflush(stdout);
  // Skips the exit handlers: the sanitizers' leak check cannot inspect a process that has
  // changed its ids, and would fail it.
  ::_exit(0);
}
