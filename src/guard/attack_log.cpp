#include "guard/attack_log.h"

#include <cstdio>
#include <filesystem>

namespace guard {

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

bool AppendToLog(const std::string& folder, std::string_view line) {
  const std::filesystem::path path = std::filesystem::path(folder) / "log.txt";
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  // Unbuffered, the line goes out in one write and stdio does not stat the file to size
  // a buffer it would use once: a flood can log a line per connection.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace guard
