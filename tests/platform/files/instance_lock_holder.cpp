// For the tests: takes the instance lock of the folder argv[1] and says what came of it on
// its own line ("Locked", "HeldElsewhere", "CannotOpen", "NotAFile", "OpenToOthers"); when
// locked, holds it until it is killed.
#include <unistd.h>

#include <cstdio>

#include "platform/files/instance_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::InstanceLock lock(argv[1]);
  using State = platform::InstanceLock::State;
  const State state = lock.TryLock();
  const char* names[] = {"Locked", "HeldElsewhere", "CannotOpen", "NotAFile", "OpenToOthers"};
  std::puts(names[static_cast<int>(state)]);
  std::fflush(stdout);
  if (state != State::Locked) return 1;
  for (;;) ::pause();
}
