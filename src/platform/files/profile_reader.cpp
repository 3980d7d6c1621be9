#include "platform/files/profile_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only: bytes above 127 belong to the code page and compare exactly.
std::string AsciiLower(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\'')) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Sections by lowered name, each holding its values by lowered key name.
using Keys = std::unordered_map<std::string, std::string>;
using Index = std::unordered_map<std::string, Keys>;

// The first section and the first key of each name win: later ones are not indexed.
// A section line without ']' names the rest of the line.
Index ParseFile(std::string_view text) {
  // A UTF-8 mark some editors put first would otherwise hide the first section line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Index index;
  Keys* section = nullptr;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = TrimBlanks(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      const std::string_view name = line.substr(1, close == std::string_view::npos ? close : close - 1);
      const auto [entry, isFirst] = index.try_emplace(AsciiLower(TrimBlanks(name)));
      section = isFirst ? &entry->second : nullptr;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (section == nullptr || equals == std::string_view::npos) continue;
    section->try_emplace(AsciiLower(TrimBlanks(line.substr(0, equals))),
                         Unquote(TrimBlanks(line.substr(equals + 1))));
  }
  return index;
}

// What tells one version of a file from another without reading it.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileVersion&) const = default;
};

// The file's bytes, or the errno that stopped the read (a folder gives EISDIR); EFBIG once
// it holds more than kMostProfileBytes, read no further whatever its size says.
std::optional<std::string> ReadAll(int fd, int* error) {
  std::string bytes;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
      if (bytes.size() > kMostProfileBytes) {
        *error = EFBIG;
        return std::nullopt;
      }
    } else if (errno != EINTR) {
      *error = errno;
      return std::nullopt;
    }
  }
  return bytes;
}

// Every call opens the file afresh, but the loader asks for up to 32767 keys of one file
// in a row: parsing it anew each time made the load quadratic (5000 ports: 0.8 s). The
// last file parsed is kept while its version stays the same.
class ParsedFileCache {
 public:
  // 0 when the file could be read, or why not.
  int Check(const char* path) {
    const std::lock_guard<std::mutex> hold(mutex_);
    return Load(path);
  }

  std::optional<std::string> Find(const char* path, std::string_view section, std::string_view key) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (Load(path) != 0) return std::nullopt;
    const auto keys = index_->find(AsciiLower(section));
    if (keys == index_->end()) return std::nullopt;
    const auto value = keys->second.find(AsciiLower(key));
    if (value == keys->second.end()) return std::nullopt;
    return value->second;
  }

 private:
  // Makes index_ that of the file at `path` as it is now.
  int Load(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = LoadOpen(fd, path);
    ::close(fd);
    return error;
  }

  int LoadOpen(int fd, const std::string& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return errno;
    const FileVersion version{info.st_dev, info.st_ino, info.st_size,
                              info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
    if (index_ && path == path_ && version == version_) return 0;
    index_.reset();
    // A file that says it is too large is not read at all: a sparse one may claim gigabytes.
    if (info.st_size > static_cast<off_t>(kMostProfileBytes)) return EFBIG;
    int error = 0;
    const std::optional<std::string> text = ReadAll(fd, &error);
    if (!text) return error;
    index_ = ParseFile(*text);
    path_ = path;
    version_ = version;
    return 0;
  }

  std::mutex mutex_;
  std::string path_;
  FileVersion version_;
  std::optional<Index> index_;
};

ParsedFileCache& Cache() {
  static ParsedFileCache cache;
  return cache;
}

std::uint32_t CopyCut(std::string_view value, char* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), count);
  buffer[count] = '\0';
  return static_cast<std::uint32_t>(count);
}

}  // namespace

std::uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                       char* buffer, std::uint32_t size, const char* path) {
  const std::optional<std::string> value = Cache().Find(path, section, key);
  if (value) return CopyCut(*value, buffer, size);
  return CopyCut(defaultValue != nullptr ? defaultValue : "", buffer, size);
}

int ProfileFileError(const char* path) { return Cache().Check(path); }

bool ProfileKeyExists(const char* section, const char* key, const char* path) {
  return Cache().Find(path, section, key).has_value();
}

std::optional<std::string> ProfileValue(const char* section, const char* key, const char* path) {
  return Cache().Find(path, section, key);
}

}  // namespace platform
