#include "platform/kernel/tuple_index.h"

namespace platform {

void TupleIndex::Build(const std::vector<TcpExRow>& rows) {
  std::size_t size = 16;
  while (size < 2 * rows.size()) size *= 2;
  slots_.assign(size, kEmpty);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t at = SlotOf(rows[i]);
    while (slots_[at] != kEmpty) at = (at + 1) & Mask();
    slots_[at] = static_cast<std::uint32_t>(i);
  }
}

}  // namespace platform
