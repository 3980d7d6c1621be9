#include "settings/module1.h"

#include "platform/files/file_search.h"
#include "platform/files/profile_reader.h"

namespace Module1 {

bool FileExists(const std::string& path) { return platform::FindPlainFile(path); }

std::string ReadIni(const std::string& path, const std::string& section, const std::string& key) {
  constexpr std::uint32_t kSize = 255;
  std::string buffer(kSize, ' ');
  const std::uint32_t count = platform::GetPrivateProfileStringA(section.c_str(), key.c_str(), "",
                                                                 buffer.data(), kSize, path.c_str());
  buffer.resize(count);
  return buffer;
}

}  // namespace Module1
