#pragma once
// Who holds an flock, as the kernel lists its locks in /proc/locks: read without trying the
// lock, which could take it.
#include <sys/types.h>

#include <string_view>

namespace platform {

// The process id that `locks` (the text of /proc/locks) gives for the flock on the file with
// `device` and `inode`, or 0 when it gives none: no such lock, or a holder the reader's pid
// namespace cannot see. Waiters, and lines that are not of that form, are passed over.
pid_t FlockHolderIn(std::string_view locks, dev_t device, ino_t inode);

// The same for the file open on `fd`, from the kernel's list now; 0 also when it cannot be read.
pid_t FlockHolderOf(int fd);

}  // namespace platform
