#include "platform/process/display_cookie.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/files/regular_file.h"

namespace platform {
namespace {

// A cookie file holds a few entries of a few dozen bytes each.
constexpr off_t kLargestCookieFile = 1 << 20;

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t wrote = ::write(fd, data.data(), data.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : ENOSPC;
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

int ReadAll(int fd, std::string& data) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    data.append(buffer, static_cast<std::size_t>(got));
    if (static_cast<off_t>(data.size()) > kLargestCookieFile) return EFBIG;
  }
}

}  // namespace

DisplayCookie::~DisplayCookie() {
  if (copy_ >= 0) ::close(copy_);
}

int DisplayCookie::Keep() {
  const char* named = std::getenv("XAUTHORITY");
  if (named == nullptr || *named == '\0') return 0;
  path_ = named;
  struct stat info {};
  // A file of the process's own user it reads as well after the drop as before.
  if (::stat(path_.c_str(), &info) != 0 || info.st_uid == ::geteuid()) return 0;
  const RegularFile file = OpenRegularFile(path_.c_str(), O_RDONLY, 0);
  if (file.fd < 0) return file.notRegular ? EINVAL : file.error;
  std::string cookie;
  const int readError = ReadAll(file.fd, cookie);
  ::close(file.fd);
  if (readError != 0) return readError;
  const int copy = ::memfd_create("velmora-xauthority", MFD_CLOEXEC);
  if (copy < 0) return errno;
  if (const int error = WriteAll(copy, cookie); error != 0) {
    ::close(copy);
    return error;
  }
  copy_ = copy;
  ::setenv("XAUTHORITY", ("/proc/self/fd/" + std::to_string(copy_)).c_str(), 1);
  return 0;
}

void DisplayCookie::Restore() {
  if (copy_ < 0) return;
  ::setenv("XAUTHORITY", path_.c_str(), 1);
  ::close(copy_);
  copy_ = -1;
}

}  // namespace platform
