#pragma once
// Row numbers by the hash of a key their rows hold, so that finding a row costs O(1) however
// many rows there are. Open addressing with linear probing in one block sized for every row
// up front: adding allocates nothing and never rehashes. The keys stay in the rows; a lookup
// compares the stored hash and asks the caller whether a row with that hash holds the key.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class RowIndex {
 public:
  static constexpr std::uint32_t kNoRow = 0xFFFFFFFFU;

  // Empties the index, with room for `rows` rows.
  void Reset(std::size_t rows);

  // Adds `row`, whose key hashes to `hash`. At most the rows of the last Reset, so the
  // block stays at most half full and every probe ends soon.
  void Add(std::uint64_t hash, std::uint32_t row);

  // Calls `visit(row)` for each row added with `hash` for which `holdsKey(row)`, in the order
  // they were added.
  template <typename HoldsKey, typename Visit>
  void ForEachMatch(std::uint64_t hash, HoldsKey holdsKey, Visit visit) const {
    if (slots_.empty()) return;
    const auto tag = Tag(hash);
    for (std::size_t at = hash & Mask(); slots_[at].row != kNoRow; at = (at + 1) & Mask()) {
      if (slots_[at].tag == tag && holdsKey(slots_[at].row)) visit(slots_[at].row);
    }
  }

  // The first row added with `hash` for which `holdsKey(row)`, or kNoRow.
  template <typename HoldsKey>
  std::uint32_t Find(std::uint64_t hash, HoldsKey holdsKey) const {
    if (slots_.empty()) return kNoRow;
    const auto tag = Tag(hash);
    for (std::size_t at = hash & Mask(); slots_[at].row != kNoRow; at = (at + 1) & Mask()) {
      if (slots_[at].tag == tag && holdsKey(slots_[at].row)) return slots_[at].row;
    }
    return kNoRow;
  }

 private:
  // The hash's high half: the low bits chose the slot, so these tell keys of one run apart.
  static std::uint32_t Tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  std::size_t Mask() const { return slots_.size() - 1; }

  struct Slot {
    std::uint32_t tag;
    std::uint32_t row;
  };
  std::vector<Slot> slots_;  // a power of two in size
};

}  // namespace platform
