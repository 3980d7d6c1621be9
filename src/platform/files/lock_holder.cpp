#include "platform/files/lock_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

namespace platform {
namespace {

// The next field of `line` separated by blanks, taken off its front.
std::string_view NextField(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

template <class Number>
bool ParseWhole(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "fe:00:10969163": the device's major and minor number in hex, the inode in decimal.
bool SameFile(std::string_view field, dev_t device, ino_t inode) {
  const std::size_t first = field.find(':');
  const std::size_t second = field.find(':', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return false;
  unsigned int devMajor = 0;
  unsigned int devMinor = 0;
  unsigned long long number = 0;
  return ParseWhole(field.substr(0, first), devMajor, 16) &&
         ParseWhole(field.substr(first + 1, second - first - 1), devMinor, 16) &&
         ParseWhole(field.substr(second + 1), number) && devMajor == major(device) &&
         devMinor == minor(device) && number == inode;
}

}  // namespace

pid_t FlockHolderIn(std::string_view locks, dev_t device, ino_t inode) {
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10969163 0 EOF"; a waiter's has "->" after the number.
  while (!locks.empty()) {
    const std::size_t end = std::min(locks.find('\n'), locks.size());
    std::string_view line = locks.substr(0, end);
    locks.remove_prefix(std::min(end + 1, locks.size()));
    NextField(line);
    if (NextField(line) != "FLOCK") continue;
    NextField(line);
    NextField(line);
    pid_t pid = 0;
    if (!ParseWhole(NextField(line), pid) || pid <= 0) continue;
    if (SameFile(NextField(line), device, inode)) return pid;
  }
  return 0;
}

pid_t FlockHolderOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 0;
  const int locks = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (locks < 0) return 0;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(locks, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(locks);
  return FlockHolderIn(text, info.st_dev, info.st_ino);
}

}  // namespace platform
