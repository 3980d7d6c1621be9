#pragma once
// Which process owns a socket, by the socket's inode. Finding out means reading every
// descriptor link under /proc (about 3 us each, half a second on a busy host), so answers
// are kept, and the sweep for inodes never seen runs in slices of a bounded time per call
// that keep their place in /proc: an owner may arrive only several calls after its inode
// was first asked for. Lookups run for every row of every fetch, so the answers sit in one
// flat open-addressing table: one probe, mostly one cache line.
#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SocketOwnerCache {
 public:
  // Sweep time per Resolve: the guard resolves at the start of every scan pass, about
  // 10 ms apart during a flood, and a flood connection should be cut within ~30 ms.
  static constexpr std::chrono::microseconds kSweepBudget{1000};

  // Sweeps `proc` (a folder laid out as /proc: <pid>/fd/<n> links) for at most `budget`
  // per Resolve; even a zero budget reads a few dozen entries a call.
  explicit SocketOwnerCache(std::string proc = "/proc", std::chrono::nanoseconds budget = kSweepBudget);
  ~SocketOwnerCache();
  SocketOwnerCache(const SocketOwnerCache&) = delete;
  SocketOwnerCache& operator=(const SocketOwnerCache&) = delete;

  // The owner of `inode` when it is known: the pid, or 0 for a socket no process holds
  // (an orphan, or one out of this /proc's sight). Returns false for an inode never seen
  // or still being looked for.
  bool Lookup(std::uint32_t inode, std::uint32_t* pid) const;

  // Takes the `count` inodes at `inodes` as the table (0 entries ignored): forgets every
  // other inode, so the cache stays the table's size, and sweeps on for the owners of
  // those not yet known. An inode counts as without owner once one whole sweep that
  // began after it was first asked for has passed without finding it.
  void Resolve(const std::uint32_t* inodes, std::size_t count);

 private:
  struct Entry {
    std::uint32_t inode;  // 0: a free slot (no socket has inode 0)
    std::uint32_t pid;
    // 0 when the owner is known; else still looked for, and without owner once the sweep
    // numbered `decider` ends without finding it.
    std::uint32_t decider;
  };

  // Goes on with the sweep until nothing is looked for, the budget is spent or the
  // sweep reaches the end of the folder.
  void Sweep();
  // The sweep ran to the end: whatever it was to decide has no owner.
  void EndSweep();
  void CloseSweep();
  // The slot holding `inode`, or the free slot where it would go.
  std::size_t FindSlot(const std::vector<Entry>& slots, std::uint32_t inode) const;

  std::string proc_path_;
  std::chrono::nanoseconds budget_;
  std::vector<Entry> slots_;  // a power of two in size, at most half full
  std::vector<Entry> next_;   // the room the next Resolve builds slots_ in
  std::size_t wanted_ = 0;    // entries still looked for
  // The sweep under way: the folder, the process whose descriptors it reads, and how
  // many sweeps have begun (the one under way included).
  DIR* proc_ = nullptr;
  DIR* fds_ = nullptr;
  std::uint32_t fds_pid_ = 0;
  std::uint32_t sweeps_begun_ = 0;
};

}  // namespace platform
