#pragma once
// A hash table of keys and their values in one block: open addressing with linear probing,
// and removal by shifting the rest of a run back (no tombstones, so a table that is filled
// and emptied again and again keeps its probes short). Emptying keeps the room, so a table
// refilled to the size it had allocates nothing. For small plain keys held by value; the
// hash must spread its low bits (MixHash does).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

template <typename Key, typename Value, typename Hash>
class OpenTable {
 public:
  // The value of `key`, or null.
  Value* Find(const Key& key) {
    if (size_ == 0) return nullptr;
    for (std::size_t at = Home(key);; at = Next(at)) {
      if (!slots_[at].used) return nullptr;
      if (slots_[at].key == key) return &slots_[at].value;
    }
  }
  const Value* Find(const Key& key) const { return const_cast<OpenTable*>(this)->Find(key); }

  // The value of `key`, made Value{} when the table did not hold it; `added` says which.
  Value& Insert(const Key& key, bool* added = nullptr) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    std::size_t at = Home(key);
    for (; slots_[at].used; at = Next(at)) {
      if (slots_[at].key == key) {
        if (added != nullptr) *added = false;
        return slots_[at].value;
      }
    }
    slots_[at] = Slot{key, Value{}, true};
    ++size_;
    if (added != nullptr) *added = true;
    return slots_[at].value;
  }

  // Removes `key`; whether the table held it.
  bool Erase(const Key& key) {
    if (size_ == 0) return false;
    std::size_t hole = Home(key);
    for (;; hole = Next(hole)) {
      if (!slots_[hole].used) return false;
      if (slots_[hole].key == key) break;
    }
    // Each later key of the run whose home is not between the hole and itself moves into
    // the hole, so that every key stays reachable from its home without a gap.
    for (std::size_t at = Next(hole); slots_[at].used; at = Next(at)) {
      const std::size_t home = Home(slots_[at].key);
      const bool reachable = hole <= at ? hole < home && home <= at : hole < home || home <= at;
      if (reachable) continue;
      slots_[hole] = slots_[at];
      hole = at;
    }
    slots_[hole].used = false;
    --size_;
    return true;
  }

  // Empties the table and keeps its room.
  void Clear() {
    if (size_ == 0) return;
    for (Slot& slot : slots_) slot.used = false;
    size_ = 0;
  }

  std::size_t Size() const { return size_; }

 private:
  struct Slot {
    Key key{};
    Value value{};
    bool used = false;
  };

  std::size_t Home(const Key& key) const {
    return static_cast<std::size_t>(Hash{}(key)) & (slots_.size() - 1);
  }
  std::size_t Next(std::size_t at) const { return (at + 1) & (slots_.size() - 1); }

  // Twice the room (at least 16 slots), every key placed again: the table stays at most
  // half full.
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 16 : 2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (!slot.used) continue;
      std::size_t at = Home(slot.key);
      while (slots_[at].used) at = Next(at);
      slots_[at] = slot;
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, or empty
  std::size_t size_ = 0;
};

}  // namespace platform
