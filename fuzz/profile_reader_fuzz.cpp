// The settings-file reader on any file, held to the plain model of the same rules: every
// section and key the file names (in other letter case too), and some it does not, come
// back as the model says, cut to the buffer, terminated, nothing written past it.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "platform/files/profile_reader.h"
#include "profile_model.h"

namespace {

constexpr const char* kDefault = "\x01no such key";
// Lookups asked of one file: every name would make long files cost a square of their lines.
constexpr std::size_t kMostLookups = 48;

using Lookup = std::pair<std::string, std::string>;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Each key line asked under the section it stands in, as written and in capitals, and each
// section asked for a key it may lack.
std::vector<Lookup> LookupsFor(std::string_view text) {
  std::vector<Lookup> lookups{{"Configuracion", "MaxConex"}};
  std::string section;
  std::size_t start = 0;
  while (start < text.size() && lookups.size() < kMostLookups) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = fuzz::Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[') {
      section = std::string(fuzz::SectionName(line));
      lookups.emplace_back(section, "k");
    } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      const std::string key(fuzz::Trimmed(line.substr(0, equals)));
      lookups.emplace_back(section, key);
      lookups.emplace_back(Upper(section), Upper(key));
    }
  }
  return lookups;
}

// The file in memory, under a path the reader opens like any other.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("Config.ini", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(wrote > 0);
      done += static_cast<std::size_t>(wrote);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

void CheckLookup(const MemoryFile& file, std::string_view text, const Lookup& lookup, std::uint32_t size) {
  const std::string expected = fuzz::ModelLookup(text, lookup.first, lookup.second).value_or(kDefault);
  const std::size_t count = size == 0 ? 0 : std::min<std::size_t>(expected.size(), size - 1);
  char buffer[300];
  std::memset(buffer, '#', sizeof buffer);
  const std::uint32_t got = platform::GetPrivateProfileStringA(lookup.first.c_str(), lookup.second.c_str(),
                                                               kDefault, buffer, size, file.path());
  FUZZ_CHECK(got == count);
  FUZZ_CHECK(std::memcmp(buffer, expected.data(), count) == 0);
  if (size > 0) FUZZ_CHECK(buffer[count] == '\0');
  FUZZ_CHECK(std::all_of(buffer + size, buffer + sizeof buffer, [](char c) { return c == '#'; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const MemoryFile file(text);
  std::uint32_t cut = 0;
  for (const Lookup& lookup : LookupsFor(text)) {
    // A name with a NUL in it cannot be asked for through the C interface.
    if (lookup.first.find('\0') != std::string::npos || lookup.second.find('\0') != std::string::npos)
      continue;
    CheckLookup(file, text, lookup, 255);
    CheckLookup(file, text, lookup, cut++ % 8);
  }
  return 0;
}
