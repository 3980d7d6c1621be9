#include "guard/attack_log.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace guard {
namespace {

std::string LogPath(const std::string& folder) {
  return (std::filesystem::path(folder) / "log.txt").string();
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
  return platform::AppendToFile(LogPath(folder), line, 0640);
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
