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

// Nothing when the file cannot be read (a folder gives EISDIR on the read).
std::optional<std::string> ReadAll(int fd) {
  std::string bytes;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, chunk, sizeof chunk)) != 0) {
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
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
  std::optional<std::string> Find(const char* path, std::string_view section, std::string_view key) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::optional<std::string> value = FindOpen(fd, path, section, key);
    ::close(fd);
    return value;
  }

 private:
  std::optional<std::string> FindOpen(int fd, const std::string& path, std::string_view section,
                                      std::string_view key) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const FileVersion version{info.st_dev, info.st_ino, info.st_size,
                              info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!index_ || path != path_ || version != version_) {
      index_.reset();
      const std::optional<std::string> text = ReadAll(fd);
      if (!text) return std::nullopt;
      index_ = ParseFile(*text);
      path_ = path;
      version_ = version;
    }
    const auto keys = index_->find(AsciiLower(section));
    if (keys == index_->end()) return std::nullopt;
    const auto value = keys->second.find(AsciiLower(key));
    if (value == keys->second.end()) return std::nullopt;
    return value->second;
  }

  std::mutex mutex_;
  std::string path_;
  FileVersion version_;
  std::optional<Index> index_;
};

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
  static ParsedFileCache cache;
  const std::optional<std::string> value = cache.Find(path, section, key);
  if (value) return CopyCut(*value, buffer, size);
  return CopyCut(defaultValue != nullptr ? defaultValue : "", buffer, size);
}

}  // namespace platform
