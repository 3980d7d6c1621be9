#pragma once
// Which process owns a socket, by the socket's inode. Finding out means reading every
// descriptor link under /proc (about 3 us each), so answers are kept and the sweep runs
// only for inodes never seen. Lookups run for every row of every fetch, so the answers
// sit in one flat open-addressing table: one probe, mostly one cache line.
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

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
  struct Entry {
    std::uint32_t inode;  // 0: a free slot (no socket has inode 0)
    std::uint32_t pid;
  };

  // One pass over /proc/<pid>/fd, taking the owners of wanted_ that it meets into kept_.
  void Sweep();
  // Rebuilds slots_ from kept_.
  void Rebuild();
  std::size_t SlotOf(std::uint32_t inode) const;

  std::vector<Entry> slots_;  // a power of two in size, at most half full
  std::vector<Entry> kept_;
  std::unordered_set<std::uint32_t> wanted_;
};

}  // namespace platform
