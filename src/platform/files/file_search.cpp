#include "platform/files/file_search.h"

#include <sys/stat.h>

#include <string_view>

namespace platform {

bool FindPlainFile(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (name.empty() || name.front() == '.') return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace platform
