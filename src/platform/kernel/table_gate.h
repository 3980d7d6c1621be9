#pragma once
// Whether a fetch of the TCP table must ask the kernel, or the last table still stands.
//
// The change counter moves on every state change of a full TCP socket. Request sockets
// (half-open connections), the end of TIME_WAIT and the timewait sockets that stand in for
// an orphaned FIN_WAIT2 connection change with no event: those rows are looked at on their
// own, with a dump of just their states, at least every 100 ms.
//
// A gate told that changes may wait (LetWait) dumps at once only for a fetch its stack
// calls urgent, or when the counter's records were lost; any other change reaches the
// table at the first fetch a period after the last fetch that found the table complete.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace platform {

// The Linux states whose rows change without an event: SYN_RECV, FIN_WAIT2, TIME_WAIT and
// NEW_SYN_RECV (bit n for state n).
constexpr std::uint32_t kUnannouncedStates = 1U << 3 | 1U << 5 | 1U << 6 | 1U << 12;

class TableGate {
 public:
  using Clock = std::chrono::steady_clock;
  // With the guard's 10 ms tick, a look at least every 100 ms.
  static constexpr std::chrono::milliseconds kProbePeriod{90};

  enum class Look {
    kDump,   // dump the whole table
    kProbe,  // dump the unannounced states; the table stands if they are as they were
    kNone,   // the last table stands
  };

  // Follows `generation` (the change counter) and `lost` (its lost records, or null), from
  // now on; without them every fetch dumps.
  void Watch(const std::uint64_t* generation, const std::uint64_t* lost) {
    generation_ = generation;
    lost_ = lost;
  }
  // Whether a change the stack does not call urgent may wait for a later look.
  void LetWait(bool letWait) { let_wait_ = letWait; }

  // What the fetch at `now` asks of the kernel; `urgent` when the stack knows of a change
  // that must be in this fetch's table. Without LetWait, kDump when no table stands, the
  // counter moved since the last dump began, or the last dump was the first after a move:
  // an event comes just before its change is visible, so a dump right after one may miss it.
  Look Next(Clock::time_point now, bool urgent);
  // Reads the counter at `now` as a Next would, without a look: the Next after it finds
  // every change counted here visible to its dump, and its table complete up to `now`.
  void Note(Clock::time_point now);

  // The dump of the fetch that called Next at `now` succeeded: its table stands.
  void Dumped(Clock::time_point now);
  // The probe of that fetch found the unannounced rows as in the table.
  void Probed(Clock::time_point now) { last_look_ = now; }
  // The table changed with no event to tell (a cut of ours), or no table is held.
  void Forget() { standing_ = false; }

  // Letting wait, with a table standing: the time of the first fetch whose Next asks the
  // kernel with nothing urgent (a probe, or the dump of a lagging table). Valid only while
  // Standing(); a fetch before it finds the last table standing, or urgent news.
  bool Standing() const { return standing_; }
  // Letting wait: whether the counter moved past what the standing table surely holds; if
  // not, the next look finds it complete with no Note before it.
  bool Behind() const {
    return !standing_ || generation_ == nullptr ||
           __atomic_load_n(generation_, __ATOMIC_ACQUIRE) != complete_;
  }
  Clock::time_point LookDue() const { return std::min(last_look_, complete_at_) + kProbePeriod; }

 private:
  Look NextOnEveryChange(Clock::time_point now);
  Look NextLettingWait(Clock::time_point now, bool urgent);

  const std::uint64_t* generation_ = nullptr;
  const std::uint64_t* lost_ = nullptr;
  bool let_wait_ = false;
  bool standing_ = false;
  bool settled_ = false;      // the last dump began with the counter where the one before left it
  std::uint64_t seen_ = 0;    // the counter as Next read it
  std::uint64_t dumped_ = 0;  // the counter as the last dump began
  Clock::time_point last_look_{};
  // Letting wait: the counter and the clock at the Next before the last one, the counter
  // up to which the table surely holds every change, the last time it was known to, and
  // the lost records as the last dump began.
  bool looked_ = false;
  bool looked_before_ = false;
  std::uint64_t seen_before_ = 0;
  Clock::time_point seen_before_at_{};
  Clock::time_point seen_at_{};
  std::uint64_t complete_ = 0;
  Clock::time_point complete_at_{};
  std::uint64_t lost_seen_ = 0;
  std::uint64_t lost_dumped_ = 0;
};

}  // namespace platform
