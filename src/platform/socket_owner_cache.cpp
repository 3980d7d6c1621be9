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

std::size_t SocketOwnerCache::SlotOf(std::uint32_t inode) const {
  // Inodes are handed out in sequence; an odd multiplier spreads them over the slots.
  return (inode * 0x9E3779B1U) & (slots_.size() - 1);
}

bool SocketOwnerCache::Lookup(std::uint32_t inode, std::uint32_t* pid) const {
  if (slots_.empty() || inode == 0) return false;
  for (std::size_t slot = SlotOf(inode);; slot = (slot + 1) & (slots_.size() - 1)) {
    if (slots_[slot].inode == inode) {
      *pid = slots_[slot].pid;
      return true;
    }
    if (slots_[slot].inode == 0) return false;
  }
}

void SocketOwnerCache::Resolve(const std::uint32_t* inodes, std::size_t count) {
  kept_.clear();
  wanted_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t pid;
    if (inodes[i] == 0) continue;
    if (Lookup(inodes[i], &pid))
      kept_.push_back(Entry{inodes[i], pid});
    else
      wanted_.insert(inodes[i]);
  }
  if (!wanted_.empty()) Sweep();
  // What the sweep did not find has no owner in sight; keep that too, so that it
  // does not cost a sweep at every call.
  for (const std::uint32_t inode : wanted_) kept_.push_back(Entry{inode, 0});
  wanted_.clear();
  Rebuild();
}

void SocketOwnerCache::Rebuild() {
  std::size_t size = 16;
  while (size < 2 * kept_.size()) size *= 2;
  slots_.assign(size, Entry{0, 0});
  for (const Entry& entry : kept_) {
    std::size_t slot = SlotOf(entry.inode);
    while (slots_[slot].inode != 0 && slots_[slot].inode != entry.inode)
      slot = (slot + 1) & (size - 1);
    slots_[slot] = entry;
  }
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
      if (wanted_.erase(inode) != 0) kept_.push_back(Entry{inode, pid});
    }
    ::closedir(fds);
  }
  ::closedir(proc);
}

}  // namespace platform
