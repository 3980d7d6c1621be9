#include "guard/attack_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files/regular_file.h"

namespace guard {
namespace {

std::string LogPath(const std::string& folder) {
  return (std::filesystem::path(folder) / "log.txt").string();
}

LogFailure WriteAll(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t wrote = ::write(fd, line.data(), line.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return {LogFailure::Step::Write, wrote < 0 ? errno : ENOSPC};
    line.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

std::string AttackLogLine(const ModGetStack::ConnectionSlot& slot, const std::tm& localTime) {
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d  %02d:%02d:%02d", localTime.tm_mon + 1,
                localTime.tm_mday, localTime.tm_year + 1900, localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec);
  std::string line;
  line.reserve(64);
  line.append(slot.RemoteAddress).append("  ").append(stamp).append("  ");
  line.append(slot.LocalPort).append("  ").append(slot.RemotePort).append("\r\n");
  return line;
}

LogFailure AppendToLog(const std::string& folder, std::string_view line) {
  // A FIFO without a reader fails the open (ENXIO) instead of blocking it.
  const platform::RegularFile file =
      platform::OpenRegularFile(LogPath(folder).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
  if (file.notRegular) return {LogFailure::Step::NotAFile, 0};
  if (file.fd < 0) return {LogFailure::Step::Open, file.error};
  LogFailure failure = WriteAll(file.fd, line);
  if (::close(file.fd) != 0 && !failure) failure = {LogFailure::Step::Close, errno};
  return failure;
}

void AttackLog::Append(const std::string& folder, std::string_view line) {
  const LogFailure failure = AppendToLog(folder, line);
  if (!failure || !reported_.emplace(failure.step, failure.error).second) return;
  const std::string path = LogPath(folder);
  if (failure.step == LogFailure::Step::NotAFile) {
    std::fprintf(stderr, "velmora: the attack log %s is not a regular file: bans go on without their lines\n",
                 path.c_str());
    return;
  }
  const char* what = failure.step == LogFailure::Step::Open ? "open" : "write";
  std::fprintf(stderr, "velmora: cannot %s the attack log %s (%s): bans go on without their lines\n", what,
               path.c_str(), std::strerror(failure.error));
}

}  // namespace guard
