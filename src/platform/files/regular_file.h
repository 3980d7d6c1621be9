#pragma once
// Opening a file of the program's folder that someone else may have replaced: no link is
// followed, a FIFO is not waited on, a terminal never becomes the program's own, and the
// descriptor is not handed to the programs the process starts (the viewer of "Ver log").
#include <sys/types.h>

namespace platform {

struct RegularFile {
  int fd = -1;              // open on a regular file, or -1
  int error = 0;            // the errno of the open or the fstat that failed, else 0
  bool notRegular = false;  // it opened, but is a FIFO, a device or a folder, and was closed
  mode_t mode = 0;          // the file's mode, once open
};

// Opens `path` with `flags` (and `createMode` for O_CREAT) and O_NOFOLLOW, O_NONBLOCK,
// O_CLOEXEC and O_NOCTTY, and keeps it open only when the open descriptor is a regular file.
RegularFile OpenRegularFile(const char* path, int flags, mode_t createMode);

}  // namespace platform
