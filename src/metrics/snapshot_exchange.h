#pragma once
// Hands the newest snapshot from one writer thread to one reader thread without either
// ever waiting for the other: three slots, one the writer fills, one the reader reads,
// and one between them, swapped with a single atomic exchange. The writer (the guard's
// tick) never blocks, spins or allocates for a reader that is slow or stopped.
#include <array>
#include <atomic>
#include <cstdint>

namespace metrics {

template <typename Snapshot>
class SnapshotExchange {
 public:
  // The writer's side: the slot to fill, then Publish.
  Snapshot& Back() { return slots_[back_]; }
  void Publish() {
    const std::uint8_t previous =
        middle_.exchange(static_cast<std::uint8_t>(back_ | kFresh), std::memory_order_acq_rel);
    back_ = previous & kSlotMask;
  }

  // The reader's side: the newest published snapshot (the one read before when nothing
  // newer came; a default Snapshot before the first Publish).
  const Snapshot& Newest() {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) != 0) {
      const std::uint8_t previous = middle_.exchange(front_, std::memory_order_acq_rel);
      front_ = previous & kSlotMask;
    }
    return slots_[front_];
  }

 private:
  static constexpr std::uint8_t kFresh = 4;
  static constexpr std::uint8_t kSlotMask = 3;

  std::array<Snapshot, 3> slots_{};
  std::uint8_t back_ = 0;                // the writer's alone
  std::uint8_t front_ = 1;               // the reader's alone
  std::atomic<std::uint8_t> middle_{2};  // the slot between, and whether it is newer than front_
};

}  // namespace metrics
