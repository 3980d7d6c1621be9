#pragma once
// Who holds an flock on a file, as the kernel lists its locks in /proc/locks: a witness that
// a program holds its lock that takes nothing from it (trying the lock could take it).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace support {

// The process id shown for the flock on the file at `path`, or 0 when there is none.
inline pid_t FlockHolder(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  std::ifstream locks("/proc/locks");
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10969163 0 EOF"; a waiter's line has "->" after the number.
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    pid_t pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind != "FLOCK") continue;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &devMajor, &devMinor, &inode) == 3 &&
        devMajor == major(info.st_dev) && devMinor == minor(info.st_dev) && inode == info.st_ino) {
      return pid;
    }
  }
  return 0;
}

}  // namespace support
