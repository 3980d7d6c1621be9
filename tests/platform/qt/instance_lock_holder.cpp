// For the tests: takes the instance lock named by argv[1], says "locked" or "refused" on its
// own line, and, when locked, holds it until it is killed.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "platform/qt/instance_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QCoreApplication app(argc, argv);
  platform::InstanceLock lock(QString::fromLocal8Bit(argv[1]));
  const bool locked = lock.TryLock();
  std::puts(locked ? "locked" : "refused");
  std::fflush(stdout);
  if (!locked) return 1;
  for (;;) ::pause();
}
