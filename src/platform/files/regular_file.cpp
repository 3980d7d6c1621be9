#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

RegularFile OpenRegularFile(const char* path, int flags, mode_t createMode) {
  RegularFile file;
  const int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, createMode);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  // Checked on what was opened: the name may have been swapped since any earlier look.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    file.error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    file.notRegular = true;
  } else {
    file.fd = fd;
    file.mode = info.st_mode;
    return file;
  }
  ::close(fd);
  return file;
}

}  // namespace platform
