#pragma once
// Who holds an flock on a file, as the kernel lists its locks in /proc/locks: a witness that
// a program holds its lock that takes nothing from it (trying the lock could take it).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/files/lock_holder.h"

namespace support {

// The process id shown for the flock on the file at `path`, or 0 when there is none.
inline pid_t FlockHolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return 0;
  const pid_t holder = platform::FlockHolderOf(fd);
  ::close(fd);
  return holder;
}

}  // namespace support
