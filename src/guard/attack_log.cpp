#include "guard/attack_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/files/regular_file.h"

namespace guard {
namespace {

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

std::string LogPath(const std::string& folder) {
  return (std::filesystem::path(folder) / "log.txt").string();
}

LogStamp StampOf(const std::tm& localTime) {
  char date[40];
  char time[40];
  std::snprintf(date, sizeof date, "%02d-%02d-%04d", localTime.tm_mon + 1, localTime.tm_mday,
                localTime.tm_year + 1900);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", localTime.tm_hour, localTime.tm_min, localTime.tm_sec);
  return {date, time};
}

std::string AttackLogLine(const ModGetStack::ConnectionSlot& slot, const std::tm& localTime) {
  const LogStamp stamp = StampOf(localTime);
  std::string line;
  line.reserve(64);
  line.append(slot.RemoteAddress)
      .append("  ")
      .append(stamp.date)
      .append("  ")
      .append(stamp.time)
      .append("  ");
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

}  // namespace guard
