#include "guard/attack_log.h"

#include <cstdio>
#include <filesystem>

namespace guard {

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

std::string AttackLogLine(std::string_view address, const ModGetStack::ConnectionSlot& slot,
                          const std::tm& localTime) {
  const LogStamp stamp = StampOf(localTime);
  std::string line;
  line.reserve(64);
  line.append(address).append("  ").append(stamp.date).append("  ").append(stamp.time).append("  ");
  line.append(slot.LocalPort).append("  ").append(slot.RemotePort).append("\r\n");
  return line;
}

}  // namespace guard
