#include "platform/kernel/socket_owner_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>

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
  if (link.size() <= kPrefix.size() + 1 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']')
    return false;
  return ParseWhole(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1), inode);
}

// The clock is read only every few dozen entries; each costs microseconds anyway.
constexpr unsigned kEntriesPerClockRead = 32;
// Known owners read first each round: a server's processes, a few at most.
constexpr std::size_t kOwnersFirst = 4;

}  // namespace

SocketOwnerCache::SocketOwnerCache(std::string proc, std::chrono::nanoseconds budget,
                                   std::chrono::nanoseconds period)
    : proc_path_(std::move(proc)), budget_(budget), period_(period) {}

SocketOwnerCache::~SocketOwnerCache() { CloseSweep(); }

std::size_t SocketOwnerCache::FindSlot(const std::vector<Entry>& slots, std::uint32_t inode) const {
  // Inodes are handed out in sequence; an odd multiplier spreads them over the slots.
  const std::size_t mask = slots.size() - 1;
  std::size_t slot = (inode * 0x9E3779B1U) & mask;
  while (slots[slot].inode != 0 && slots[slot].inode != inode) slot = (slot + 1) & mask;
  return slot;
}

bool SocketOwnerCache::Lookup(std::uint32_t inode, std::uint32_t* pid) const {
  if (slots_.empty() || inode == 0) return false;
  const Entry& entry = slots_[FindSlot(slots_, inode)];
  if (entry.inode != inode || entry.decider != 0) return false;
  *pid = entry.pid;
  return true;
}

void SocketOwnerCache::Resolve(const std::uint32_t* inodes, std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  next_.assign(size, Entry{0, 0, 0});
  wanted_ = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t inode = inodes[i];
    if (inode == 0) continue;
    Entry& entry = next_[FindSlot(next_, inode)];
    if (entry.inode == inode) continue;  // the same socket twice
    const Entry* known = slots_.empty() ? nullptr : &slots_[FindSlot(slots_, inode)];
    // One sweep under way may already have passed this inode's owner: only the next
    // sweep may decide it has none.
    entry = known != nullptr && known->inode == inode ? *known : Entry{inode, 0, sweeps_begun_ + 1};
    if (entry.decider != 0) ++wanted_;
  }
  slots_.swap(next_);
  Sweep();
}

void SocketOwnerCache::Match(DIR* fds, const char* name, std::uint32_t pid) {
  char link[64];
  const ssize_t length = ::readlinkat(::dirfd(fds), name, link, sizeof link);
  std::uint32_t inode;
  if (length <= 0 || !SocketInode(std::string_view(link, static_cast<std::size_t>(length)), &inode)) return;
  Entry& entry = slots_[FindSlot(slots_, inode)];
  if (entry.inode == inode && entry.decider != 0) {
    entry.pid = pid;
    entry.decider = 0;
    --wanted_;
  }
}

void SocketOwnerCache::CollectOwners() {
  owners_.clear();
  owner_next_ = 0;
  for (const Entry& entry : slots_) {
    if (entry.inode == 0 || entry.decider != 0 || entry.pid == 0) continue;
    if (std::find(owners_.begin(), owners_.end(), entry.pid) != owners_.end()) continue;
    owners_.push_back(entry.pid);
    if (owners_.size() == kOwnersFirst) return;
  }
}

bool SocketOwnerCache::SweepOwners(std::chrono::steady_clock::time_point deadline) {
  if (owner_fds_ == nullptr && owner_next_ == owners_.size()) CollectOwners();
  for (unsigned entries = 1; wanted_ != 0; ++entries) {
    if (entries % kEntriesPerClockRead == 0 && std::chrono::steady_clock::now() >= deadline) return false;
    if (owner_fds_ == nullptr) {
      // The round ends here; the next slice begins another with the owners known then.
      if (owner_next_ == owners_.size()) return false;
      owner_fds_pid_ = owners_[owner_next_++];
      owner_fds_ = ::opendir((proc_path_ + '/' + std::to_string(owner_fds_pid_) + "/fd").c_str());
      continue;  // gone, when null: the next owner
    }
    const dirent* descriptor = ::readdir(owner_fds_);
    if (descriptor == nullptr) {
      ::closedir(owner_fds_);
      owner_fds_ = nullptr;
      continue;
    }
    Match(owner_fds_, descriptor->d_name, owner_fds_pid_);
  }
  return true;
}

void SocketOwnerCache::Sweep() {
  if (wanted_ == 0) {
    CloseSweep();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < next_slice_) return;
  next_slice_ = now + period_;
  if (SweepOwners(now + budget_ / 2)) {
    CloseSweep();
    return;
  }
  const auto deadline = now + budget_;
  for (unsigned entries = 1; wanted_ != 0; ++entries) {
    if (entries % kEntriesPerClockRead == 0 && std::chrono::steady_clock::now() >= deadline) return;
    if (proc_ == nullptr) {
      proc_ = ::opendir(proc_path_.c_str());
      if (proc_ == nullptr) return;
      ++sweeps_begun_;
    }
    if (fds_ == nullptr) {
      const dirent* process = ::readdir(proc_);
      if (process == nullptr) {
        EndSweep();
        return;  // the next sweep begins with the next slice
      }
      if (!ParseWhole(std::string_view(process->d_name), &fds_pid_)) continue;
      char path[32];
      std::snprintf(path, sizeof path, "%u/fd", fds_pid_);
      const int fd_dir = ::openat(::dirfd(proc_), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd_dir < 0) continue;  // gone, or a kernel thread's
      fds_ = ::fdopendir(fd_dir);
      if (fds_ == nullptr) ::close(fd_dir);
      continue;
    }
    const dirent* descriptor = ::readdir(fds_);
    if (descriptor == nullptr) {
      ::closedir(fds_);
      fds_ = nullptr;
      continue;
    }
    Match(fds_, descriptor->d_name, fds_pid_);
  }
  // Everything looked for is found: a sweep for inodes asked for later starts afresh.
  CloseSweep();
}

void SocketOwnerCache::EndSweep() {
  CloseSweep();
  for (Entry& entry : slots_) {
    if (entry.decider == 0 || entry.decider > sweeps_begun_) continue;
    entry.decider = 0;  // no owner in sight; kept, so that it costs no sweep again
    --wanted_;
  }
}

void SocketOwnerCache::CloseSweep() {
  if (fds_ != nullptr) ::closedir(fds_);
  if (proc_ != nullptr) ::closedir(proc_);
  fds_ = proc_ = nullptr;
  // The round of owners too: the next begins with the owners known then.
  if (owner_fds_ != nullptr) ::closedir(owner_fds_);
  owner_fds_ = nullptr;
  owner_next_ = owners_.size();
}

}  // namespace platform
