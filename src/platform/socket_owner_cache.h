#pragma once
// Which process owns a socket, by the socket's inode. Finding out means reading every
// descriptor link under /proc (about 3 us each), so answers are kept and the sweep runs
// only for inodes never seen.
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace platform {

class SocketOwnerCache {
 public:
  // The owner of `inode` when it is known: the pid, or 0 for a socket no process holds
  // (an orphan, or one out of this /proc's sight). Returns false for an inode never seen.
  bool Lookup(std::uint32_t inode, std::uint32_t* pid) const;

  // Makes the `count` inodes at `inodes` known (0 entries ignored), sweeping /proc once
  // if some are new, and forgets every other inode so the cache stays the table's size.
  void Resolve(const std::uint32_t* inodes, std::size_t count);

 private:
  struct Owner {
    std::uint32_t pid;
    std::uint32_t generation;  // the last Resolve whose table held the inode
  };

  // One pass over /proc/<pid>/fd, taking the owners of wanted_ that it meets.
  void Sweep();

  std::unordered_map<std::uint32_t, Owner> owners_;
  std::unordered_set<std::uint32_t> wanted_;
  std::uint32_t generation_ = 0;
};

}  // namespace platform
