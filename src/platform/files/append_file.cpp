#include "platform/files/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/regular_file.h"

namespace platform {
namespace {

AppendFailure WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return {AppendFailure::Step::Write, wrote < 0 ? errno : ENOSPC};
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

AppendFailure AppendingFile::Append(const std::string& path, std::string_view text, mode_t createMode) {
  if (fd_ < 0) {
    // A FIFO without a reader fails the open (ENXIO) instead of blocking it.
    const RegularFile file = OpenRegularFile(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, createMode);
    if (file.notRegular) return {AppendFailure::Step::NotAFile, 0};
    if (file.fd < 0) return {AppendFailure::Step::Open, file.error};
    fd_ = file.fd;
  }
  const AppendFailure failure = WriteAll(fd_, text);
  if (failure) Close();
  return failure;
}

AppendFailure AppendingFile::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return {AppendFailure::Step::Close, errno};
  return {};
}

AppendFailure AppendToFile(const std::string& path, std::string_view text, mode_t createMode) {
  AppendingFile file;
  const AppendFailure failure = file.Append(path, text, createMode);
  const AppendFailure closed = file.Close();
  return failure ? failure : closed;
}

}  // namespace platform
