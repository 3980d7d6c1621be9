#include "platform/row_index.h"

namespace platform {

void RowIndex::Reset(std::size_t rows) {
  std::size_t size = 16;
  while (size < 2 * rows) size *= 2;
  slots_.assign(size, Slot{0, kNoRow});
}

void RowIndex::Add(std::uint64_t hash, std::uint32_t row) {
  std::size_t at = hash & Mask();
  while (slots_[at].row != kNoRow) at = (at + 1) & Mask();
  slots_[at] = Slot{Tag(hash), row};
}

}  // namespace platform
