#pragma once
// Which process owns a socket, by the socket's inode. Finding out means reading every
// descriptor link under /proc (about 3 us each, half a second on a busy host), so answers
// are kept, and the sweep for inodes never seen runs in slices of a bounded time, at most
// one per period, that keep their place in /proc: an owner may arrive only several slices
// after its inode was first asked for. A slice looks first in the descriptors of the
// processes that own the table's known sockets (a busy server's new connections are
// mostly its own), with at most half its time, then goes on with the sweep. Lookups run
// for every row of every fetch, so the
// answers sit in one flat open-addressing table: one probe, mostly one cache line.
#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SocketOwnerCache {
 public:
  // Sweep time per slice: the guard resolves at the start of every scan pass, about
  // 10 ms apart during a flood, and a flood connection should be cut within ~30 ms.
  static constexpr std::chrono::microseconds kSweepBudget{1000};
  // Time from one slice to the next for the guard: a table that changes on every tick
  // (a flood, or a busy server's steady churn) brings new inodes to every pass, and a
  // slice each pass would spend a tenth of a core on owners that nothing waits for.
  static constexpr std::chrono::milliseconds kGuardSweepPeriod{500};

  // Sweeps `proc` (a folder laid out as /proc: <pid>/fd/<n> links) for at most `budget`
  // per slice, a slice per Resolve that has something to look for once `period` has
  // passed since the last slice began; even a zero budget reads a few dozen entries a slice.
  explicit SocketOwnerCache(std::string proc = "/proc", std::chrono::nanoseconds budget = kSweepBudget,
                            std::chrono::nanoseconds period = std::chrono::nanoseconds{0});
  ~SocketOwnerCache();
  SocketOwnerCache(const SocketOwnerCache&) = delete;
  SocketOwnerCache& operator=(const SocketOwnerCache&) = delete;

  // The owner of `inode` when it is known: the pid, or 0 for a socket no process holds
  // (an orphan, or one out of this /proc's sight). Returns false for an inode never seen
  // or still being looked for.
  bool Lookup(std::uint32_t inode, std::uint32_t* pid) const;

  // Takes the `count` inodes at `inodes` as the table (0 entries ignored): forgets every
  // other inode, so the cache stays the table's size, and sweeps on for the owners of
  // those not yet known when a slice is due. An inode counts as without owner once one
  // whole sweep that began after it was first asked for has passed without finding it.
  void Resolve(const std::uint32_t* inodes, std::size_t count);

 private:
  struct Entry {
    std::uint32_t inode;  // 0: a free slot (no socket has inode 0)
    std::uint32_t pid;
    // 0 when the owner is known; else still looked for, and without owner once the sweep
    // numbered `decider` ends without finding it.
    std::uint32_t decider;
  };

  // The first slice's part: the descriptors of the known owners, one after the other, until
  // `deadline`; true once nothing is looked for.
  bool SweepOwners(std::chrono::steady_clock::time_point deadline);
  // The owners the next round of SweepOwners reads, from the known entries.
  void CollectOwners();
  // The descriptor `name` of `fds` (process `pid`'s fd folder): if it is a socket looked
  // for, its owner is found.
  void Match(DIR* fds, const char* name, std::uint32_t pid);
  // When a slice is due, goes on with the sweep until nothing is looked for, the budget
  // is spent or the sweep reaches the end of the folder.
  void Sweep();
  // The sweep ran to the end: whatever it was to decide has no owner.
  void EndSweep();
  void CloseSweep();
  // The slot holding `inode`, or the free slot where it would go.
  std::size_t FindSlot(const std::vector<Entry>& slots, std::uint32_t inode) const;

  std::string proc_path_;
  std::chrono::nanoseconds budget_;
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_slice_{};
  std::vector<Entry> slots_;  // a power of two in size, at most half full
  std::vector<Entry> next_;   // the room the next Resolve builds slots_ in
  std::size_t wanted_ = 0;    // entries still looked for
  // The sweep under way: the folder, the process whose descriptors it reads, and how
  // many sweeps have begun (the one under way included).
  DIR* proc_ = nullptr;
  DIR* fds_ = nullptr;
  std::uint32_t fds_pid_ = 0;
  std::uint32_t sweeps_begun_ = 0;
  // The round of known owners under way: their pids, the next to read, and the folder read.
  std::vector<std::uint32_t> owners_;
  std::size_t owner_next_ = 0;
  DIR* owner_fds_ = nullptr;
  std::uint32_t owner_fds_pid_ = 0;
};

}  // namespace platform
