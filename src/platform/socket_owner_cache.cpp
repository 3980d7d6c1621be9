#include "platform/socket_owner_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

namespace platform {
namespace {

// Parses a decimal name or link part; false unless all of `text` is the number.
template <typename Number>
bool ParseWhole(std::string_view text, Number* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The inode of a descriptor link "socket:[12345]"; false for anything else.
bool SocketInode(std::string_view link, std::uint32_t* inode) {
  constexpr std::string_view kPrefix = "socket:[";
  if (link.size() <= kPrefix.size() + 1 || link.substr(0, kPrefix.size()) != kPrefix ||
      link.back() != ']')
    return false;
  return ParseWhole(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1), inode);
}

}  // namespace

bool SocketOwnerCache::Lookup(std::uint32_t inode, std::uint32_t* pid) const {
  const auto found = owners_.find(inode);
  if (found == owners_.end()) return false;
  *pid = found->second.pid;
  return true;
}

void SocketOwnerCache::Resolve(const std::uint32_t* inodes, std::size_t count) {
  ++generation_;
  wanted_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (inodes[i] == 0) continue;
    const auto found = owners_.find(inodes[i]);
    if (found == owners_.end())
      wanted_.insert(inodes[i]);
    else
      found->second.generation = generation_;
  }
  if (!wanted_.empty()) Sweep();
  // What the sweep did not find has no owner in sight; keep that too, so that it
  // does not cost a sweep at every call.
  for (const std::uint32_t inode : wanted_) owners_[inode] = Owner{0, generation_};
  wanted_.clear();
  std::erase_if(owners_, [this](const auto& entry) { return entry.second.generation != generation_; });
}

void SocketOwnerCache::Sweep() {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  char link[64];
  while (!wanted_.empty()) {
    const dirent* process = ::readdir(proc);
    if (process == nullptr) break;
    std::uint32_t pid;
    if (!ParseWhole(std::string_view(process->d_name), &pid)) continue;

    char path[32];
    std::snprintf(path, sizeof path, "%u/fd", pid);
    const int fd_dir = ::openat(::dirfd(proc), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_dir < 0) continue;  // gone, or a kernel thread's
    DIR* fds = ::fdopendir(fd_dir);
    if (fds == nullptr) {
      ::close(fd_dir);
      continue;
    }
    while (!wanted_.empty()) {
      const dirent* descriptor = ::readdir(fds);
      if (descriptor == nullptr) break;
      const ssize_t length = ::readlinkat(fd_dir, descriptor->d_name, link, sizeof link);
      std::uint32_t inode;
      if (length <= 0 ||
          !SocketInode(std::string_view(link, static_cast<std::size_t>(length)), &inode))
        continue;
      if (wanted_.erase(inode) != 0) owners_[inode] = Owner{pid, generation_};
    }
    ::closedir(fds);
  }
  ::closedir(proc);
}

}  // namespace platform
