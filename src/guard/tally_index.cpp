#include "guard/tally_index.h"

#include <functional>

namespace guard {

TallyIndex::TallyIndex(std::size_t rows) {
  std::size_t capacity = 16;
  while (capacity < 2 * rows) capacity *= 2;
  entries_.assign(capacity, Entry{0, kEmpty});
}

int TallyIndex::Find(const GuardState& state, std::string_view address, std::string_view port) const {
  const std::size_t key = Key(address, port);
  for (std::size_t at = key & Mask(); entries_[at].row != kEmpty; at = (at + 1) & Mask()) {
    const Entry& entry = entries_[at];
    if (entry.key == key && state.List2.Text(entry.row) == address && state.List3.Text(entry.row) == port) {
      return entry.row;
    }
  }
  return -1;
}

void TallyIndex::Add(std::string_view address, std::string_view port, int row) {
  const std::size_t key = Key(address, port);
  std::size_t at = key & Mask();
  while (entries_[at].row != kEmpty) at = (at + 1) & Mask();
  entries_[at] = Entry{key, row};
}

std::size_t TallyIndex::Key(std::string_view address, std::string_view port) {
  const std::hash<std::string_view> hash;
  const std::size_t mixed = hash(address) * 0x9e3779b97f4a7c15u ^ hash(port);
  return mixed ^ (mixed >> 29);
}

}  // namespace guard
